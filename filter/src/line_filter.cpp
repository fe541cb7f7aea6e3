#include "filter/line_filter.h"

#include "text/byte_search.h"

namespace strandel {

LineFilter::LineFilter(const FilterRule& rule)
    : m_matcher(rule.text, rule.matchCase), m_kind(rule.kind) {}

bool LineFilter::passes(std::string_view line) const {
    if (line.empty())
        return false;
    const bool found = m_matcher.contains(line);
    return m_kind == FilterRule::Kind::Containing ? found : !found;
}

void LineFilter::appendEveryLine(std::string_view lines, ResultRows& out) const {
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = findByte(lines, start, '\n');
        const size_t next = end == std::string_view::npos ? lines.size() : end + 1;
        if (end == std::string_view::npos)
            end = lines.size();
        else if (end > start && lines[end - 1] == '\r')
            --end;
        if (end > start)
            out.append(lines.substr(start, end - start));
        start = next;
    }
}

void LineFilter::filterLines(std::string_view lines, ResultRows& out) const {
    const bool containing = m_kind == FilterRule::Kind::Containing;
    if (m_matcher.isEmpty()) {
        // An empty text is in every line.
        if (containing)
            appendEveryLine(lines, out);
        return;
    }
    LineMatcher::Scan scan(m_matcher, lines);
    size_t at = 0;
    LineBounds match;
    while (scan.next(at, match)) {
        if (containing)
            out.append(lines.substr(match.begin, match.end - match.begin));
        else
            appendEveryLine(lines.substr(at, match.begin - at), out);
        at = match.next;
    }
    if (!containing)
        appendEveryLine(lines.substr(at), out);
}

}  // namespace strandel
