#include "line_loop.h"

#include "text/byte_search.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <utility>

namespace strandel {

bool LineLoop::skipFirstLine() {
    for (;;) {
        qint64 lastAt = m_source.lastLineAt();
        if (lastAt >= 0 && m_source.base() >= lastAt)
            return false;  // inside a line that a part before reads
        m_source.readMore();
        const std::string_view bytes = m_source.data();
        // Only a line end before the part's last line's offset ends the line
        // of a part before: one at or after it ends the part's own last line.
        lastAt = m_source.lastLineAt();
        size_t limit = bytes.size();
        bool limited = false;
        if (lastAt >= 0 && lastAt - m_source.base() < static_cast<qint64>(limit)) {
            limit = static_cast<size_t>(std::max<qint64>(0, lastAt - m_source.base()));
            limited = true;
        }
        const size_t lineEnd = findByte(bytes.substr(0, limit), 0, '\n');
        if (lineEnd != std::string_view::npos) {
            m_source.dropFront(lineEnd + 1);
            m_line = 1;
            return true;
        }
        if (limited)
            return false;
        if (m_source.atEnd()) {
            m_reachedEnd = true;
            return false;
        }
        m_source.dropFront(bytes.size());
    }
}

void LineLoop::filterLines() {
    size_t scanned = 0;  // no LF in [0, scanned): the bytes held start with a line
    for (;;) {
        const std::string_view bytes = m_source.data();
        const qint64 lastAt = m_source.lastLineAt();
        if (lastAt >= 0) {
            if (m_source.base() > lastAt)
                return;
            // The last line of the part is the one holding offset lastAt.
            const auto last = static_cast<size_t>(lastAt - m_source.base());
            if (last < bytes.size()) {
                const size_t lineEnd = findByte(bytes, std::max(scanned, last), '\n');
                if (lineEnd != std::string_view::npos) {
                    m_line += m_filter.filterLines(bytes.substr(0, lineEnd + 1), m_out, m_line);
                    m_source.lineStartsAt(m_source.base() + static_cast<qint64>(lineEnd) + 1,
                                          m_line);
                    blockDone();
                    return;
                }
            }
        }
        const size_t lastLineEnd = findLastByte(bytes.substr(scanned), '\n');
        size_t lineStart = 0;
        if (lastLineEnd != std::string_view::npos) {
            lineStart = scanned + lastLineEnd + 1;
            m_line += m_filter.filterLines(bytes.substr(0, lineStart), m_out, m_line);
            m_source.lineStartsAt(m_source.base() + static_cast<qint64>(lineStart), m_line);
            blockDone();
        }
        if (m_source.atEnd()) {
            // A last line without a line end is a line too, unless the text
            // broke off in it.
            m_reachedEnd = true;
            const std::string_view lastLine = bytes.substr(lineStart);
            if (m_source.brokeOff())
                return;
            if (m_filter.passes(lastLine)) {
                m_out.append(lastLine, LineFilter::rowLine(m_line));
                blockDone();
            }
            if (!lastLine.empty())
                ++m_line;
            return;
        }
        // Keep the unfinished line at the front and read on after it.
        m_source.dropFront(lineStart);
        scanned = m_source.data().size();
        if (scanned >= m_longLine) {
            streamLongLine();
            scanned = 0;
            continue;
        }
        m_source.readMore();
    }
}

void LineLoop::streamLongLine() {
    const LineMatcher& matcher = m_filter.matcher();
    const bool containing = m_filter.kind() == FilterRule::Kind::Containing;
    // A match spans at most four bytes a character of the text: pieces of the
    // line that overlap by that much find every match.
    const size_t overlap = 4 * static_cast<size_t>(matcher.needle().size()) + 4;
    const qint64 lineOffset = m_source.base();
    const std::uint32_t line = LineFilter::rowLine(m_line);
    ++m_line;  // the line is done with here, whatever becomes of it
    bool found = false;
    bool keeping = m_source.keepsLongLines();
    m_kept.clear();
    for (;;) {
        const std::string_view bytes = m_source.data();
        const size_t lineEnd = findByte(bytes, 0, '\n');
        if (lineEnd == std::string_view::npos && m_source.atEnd() && m_source.brokeOff()) {
            // The text broke off inside the line: it is not whole.
            m_reachedEnd = true;
            m_source.dropFront(bytes.size());
            m_kept = RawBuffer<char>();
            return;
        }
        const bool complete = lineEnd != std::string_view::npos || m_source.atEnd();
        size_t stop = lineEnd;  // end of the line's text in the bytes held
        if (lineEnd == std::string_view::npos)
            stop = bytes.size();
        else if (lineEnd > 0 && bytes[lineEnd - 1] == '\r')
            --stop;
        // Test what is certain to be whole characters of the line: all of it
        // once it is complete, otherwise all but its last three bytes.
        size_t tested = stop;
        if (!complete)
            tested = stop < 3 ? 0 : sequenceStart(bytes, stop - 3);
        if (!found && tested > 0)
            found = matcher.contains(bytes.substr(0, tested));
        if (found && containing) {
            if (keeping)
                finishKeptLine(line);
            else
                m_source.copyLineAndGoOn(lineOffset, line, m_out);
            blockDone();
            return;
        }
        if (found && keeping) {
            // Under "not containing" the line cannot pass any more.
            keeping = false;
            m_kept = RawBuffer<char>();
        }
        if (complete) {
            const qint64 length = m_source.base() + static_cast<qint64>(stop) - lineOffset;
            if (found == containing && length > 0) {
                if (keeping) {
                    m_kept.append(bytes.data(), stop);
                    m_kept.shrinkToFit();
                    m_out.append(std::move(m_kept), line);
                } else {
                    m_source.copyLine(lineOffset, length, line, m_out);
                }
            }
            m_source.dropFront(lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1);
            m_kept = RawBuffer<char>();
            blockDone();
            return;
        }
        // Keep the last piece, for matches that go on into the next block.
        const size_t keep = std::min(tested, bytes.size());
        const size_t from = sequenceStart(bytes, keep > overlap ? keep - overlap : 0);
        m_source.noteNoLineEnd(lineOffset, m_source.base() + static_cast<qint64>(bytes.size()));
        if (keeping) {
            if (m_kept.size() + from > kMostKept) {
                keeping = false;
                m_kept = RawBuffer<char>();
            } else {
                m_kept.append(bytes.data(), from);
            }
        }
        m_source.dropFront(from);
        m_source.readMore();
    }
}

void LineLoop::finishKeptLine(std::uint32_t line) {
    RawBuffer<char> row = std::move(m_kept);
    m_kept = RawBuffer<char>();
    for (;;) {
        const std::string_view bytes = m_source.data();
        const size_t lineEnd = findByte(bytes, 0, '\n');
        if (lineEnd != std::string_view::npos) {
            row.append(bytes.data(), lineEnd);
            m_source.dropFront(lineEnd + 1);
            // A CR belongs to the line end only in front of a LF.
            if (!row.empty() && row[row.size() - 1] == '\r')
                row.resize(row.size() - 1);
            break;
        }
        row.append(bytes.data(), bytes.size());
        m_source.dropFront(bytes.size());
        if (m_source.atEnd()) {
            m_reachedEnd = true;
            if (m_source.brokeOff())
                return;  // not a whole line
            break;
        }
        m_source.readMore();
    }
    row.shrinkToFit();
    if (!row.empty())
        m_out.append(std::move(row), line);
}

}  // namespace strandel
