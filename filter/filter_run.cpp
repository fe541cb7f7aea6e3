#include "filter/filter_run.h"

#include "filter/line_reader.h"

namespace strandel {

LineFilter::LineFilter(const FilterRule& rule)
    : m_matcher(rule.text, rule.matchCase), m_kind(rule.kind) {}

bool LineFilter::passes(std::string_view line) const {
    if (line.empty())
        return false;
    const bool found = m_matcher.contains(line);
    return m_kind == FilterRule::Kind::Containing ? found : !found;
}

void LineFilter::filterText(std::string_view content, ResultRows& out) const {
    forEachLine(content, [&](std::string_view line) {
        if (passes(line))
            out.append(line);
    });
}

void LineFilter::filterFile(const QString& path, ResultRows& out) const {
    const QByteArray content = readWholeFile(path);
    filterText(std::string_view(content.constData(), static_cast<size_t>(content.size())), out);
}

}  // namespace strandel
