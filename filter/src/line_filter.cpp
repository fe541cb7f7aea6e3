/*
 * Keeps or drops each line of a text chunk by whether it contains a rule's text, and appends the
 * kept lines to result rows with their line numbers. filterLines walks the chunk with a
 * LineMatcher scan, and appendEveryLine copies the stretches that need no test. Both count only
 * LF-ended lines, and filterLines returns that count.
 */
#include "filter/line_filter.h"

#include "text/byte_search.h"

namespace strandel {

LineFilter::LineFilter(const FilterRule& rule)
    : m_matcher(rule.text, rule.matchCase), m_kind(rule.kind) {}

bool LineFilter::passes(std::string_view line) const {
    // Empty lines never pass, just as appendEveryLine skips them while still counting them.
    if (line.empty())
        return false;
    const bool found = m_matcher.contains(line);
    return m_kind == FilterRule::Kind::Containing ? found : !found;
}

void LineFilter::appendEveryLine(std::string_view lines, ResultRows& out, quint64& line) {
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = findByte(lines, start, '\n');
        // A last line with no LF ends at the chunk's end and does not advance line.
        const size_t next = end == std::string_view::npos ? lines.size() : end + 1;
        if (end == std::string_view::npos)
            end = lines.size();
        else if (end > start && lines[end - 1] == '\r')
            --end;
        if (end > start)
            out.append(lines.substr(start, end - start), rowLine(line));
        if (next > end)
            ++line;  // a LF ended it
        start = next;
    }
}

size_t LineFilter::filterLines(std::string_view lines, ResultRows& out, quint64 firstLine) const {
    const bool containing = m_kind == FilterRule::Kind::Containing;
    quint64 line = firstLine;
    if (m_matcher.isEmpty()) {
        // An empty text is in every line.
        if (containing)
            appendEveryLine(lines, out, line);
        else
            line += countByte(lines, '\n');
        // Three LFs give 3 here, whether or not any rows were added.
        return static_cast<size_t>(line - firstLine);
    }
    LineMatcher::Scan scan(m_matcher, lines, containing);
    size_t at = 0;
    LineBounds match;
    if (containing) {
        // The lines between the rows are counted by the search as it passes
        // them, where it can.
        while (scan.next(at, match)) {
            out.append(lines.substr(match.begin, match.end - match.begin),
                       rowLine(firstLine + scan.lineEndsBefore(match.begin)));
            scan.lineCounted(match.next, match.next > match.end);
            at = match.next;
        }
        return scan.lineEndsBefore(lines.size());
    }
    while (scan.next(at, match)) {
        // The lines between two matches do not contain the text, so every one of them passes
        // without a test.
        appendEveryLine(lines.substr(at, match.begin - at), out, line);
        line += match.next > match.end ? 1 : 0;  // the LF that ends it
        at = match.next;
    }
    appendEveryLine(lines.substr(at), out, line);
    return static_cast<size_t>(line - firstLine);
}

}  // namespace strandel
