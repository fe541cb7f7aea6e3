#pragma once

#include "filter/line_filter.h"
#include "results/raw_buffer.h"
#include "results/result_rows.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace strandel {

// The text that a part's lines are read from, a block at a time: the bytes of
// a plain file, mapped or read into a buffer, or the text a decompressor
// makes. Offsets are those of the text the source reads, from its start.
class TextSource {
public:
    virtual ~TextSource() = default;

    // The bytes held: from offset base() of the text on.
    virtual std::string_view data() const = 0;
    qint64 base() const { return m_base; }
    // True once the text has no bytes after those held.
    bool atEnd() const { return m_atEnd; }
    // True when the text ends in damage rather than at its end: its last
    // line, unless a LF ends it, is not whole and gives no row.
    bool brokeOff() const { return m_brokeOff; }
    // Reads a block of text behind the bytes held (nothing at the end);
    // throws ReadStopped when the run stops.
    virtual void readMore() = 0;
    // Lets go of the first `count` bytes held.
    virtual void dropFront(size_t count) = 0;

    // The part's last line is the one that holds this offset: a line that
    // starts after it belongs to the parts after, and so does the first line
    // ending at or after it, in reverse. -1 while it is not known (the
    // source learns it once it has read the part's own bytes), and for the
    // last part, which reads to the end of the text.
    virtual qint64 lastLineAt() const = 0;

    // Line number `line` of the part (from 1) starts at text offset `offset`:
    // told after each block of lines filtered.
    virtual void lineStartsAt(qint64 /*offset*/, quint64 /*line*/) {}
    // A line read piece by piece, known to be long, holds no line end from
    // `from` to `to`.
    virtual void noteNoLineEnd(qint64 /*from*/, qint64 /*to*/) {}
    // True when the source keeps a long line's bytes as they go by, so that
    // it need not read them again when the line passes (text made by a
    // decompressor, which cannot go back); a file is read again instead.
    virtual bool keepsLongLines() const { return false; }
    // Reads the `length` bytes of the line at `lineOffset`, which passes,
    // again into a row of line number `line`.
    virtual void copyLine(qint64 lineOffset, qint64 length, std::uint32_t line,
                          ResultRows& out) = 0;
    // Reads the line at `lineOffset`, which passes, again into a row of line
    // number `line`, to its end, and holds what follows it.
    virtual void copyLineAndGoOn(qint64 lineOffset, std::uint32_t line, ResultRows& out) = 0;

protected:
    qint64 m_base = 0;
    bool m_atEnd = false;
    bool m_brokeOff = false;
};

// Filters the lines of a part of a text, whatever its source: one loop that
// splits the text into lines block by block, filters them in bulk, and reads
// a line too long to hold whole in pieces.
class LineLoop {
public:
    // A line longer than `longLine` bytes is not held whole while it is read.
    // `linesFiltered`, when set, is called after each block of lines
    // (ReadBuffer::linesFiltered).
    LineLoop(const LineFilter& filter, TextSource& source, size_t longLine,
             const std::function<void(ResultRows&)>& linesFiltered, ResultRows& out)
        : m_filter(filter),
          m_source(source),
          m_longLine(longLine),
          m_linesFiltered(linesFiltered),
          m_out(out) {}

    // Drops the text up to and with the first LF before lastLineAt(): the
    // line it ends belongs to a part before. False when there is none: then
    // no line of the part's own starts in it.
    bool skipFirstLine();
    // Filters the lines from the front of the bytes held, where a line
    // starts, up to and with the part's last line.
    void filterLines();
    // The lines that started in the part and were filtered: the rows are
    // numbered from 1, the part's first line (the file's, in its first part).
    quint64 linesFiltered() const { return m_line - 1; }
    // True when the part's lines went on to the end of the text (or to where
    // it broke off), rather than ending at a line end before it.
    bool reachedEnd() const { return m_reachedEnd; }

    // The most bytes of a long line kept while it is read (keepsLongLines()):
    // a longer line that passes is read again.
    static constexpr size_t kMostKept = size_t{32} << 20;

private:
    void blockDone() {
        if (m_linesFiltered)
            m_linesFiltered(m_out);
    }
    // Filters the line at the front of the bytes held, known to be long,
    // without holding all of it.
    void streamLongLine();
    // The line at the front of the bytes held passes, and its first bytes
    // are `m_kept`: reads it on to its end into a row of line number `line`.
    void finishKeptLine(std::uint32_t line);

    const LineFilter& m_filter;
    TextSource& m_source;
    const size_t m_longLine;
    const std::function<void(ResultRows&)>& m_linesFiltered;
    ResultRows& m_out;
    // The bytes of the long line being read that have been let go of.
    RawBuffer<char> m_kept;
    // The number of the line at the front of the bytes held, from 1.
    quint64 m_line = 1;
    bool m_reachedEnd = false;
};

}  // namespace strandel
