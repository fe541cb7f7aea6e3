#include "filter/part_reader.h"

#include "common/failure.h"
#include "compressed_text.h"
#include "filter/source_file.h"
#include "platform/mapped_window.h"
#include "text/byte_search.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace strandel {

namespace {

// Reads the lines of one part of a file block by block and filters them.
class PartReader {
public:
    PartReader(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
               ReadBuffer& buffer, ResultRows& out)
        : m_filter(filter),
          m_file(file),
          m_begin(begin),
          m_end(end),
          m_bytes(buffer.bytes),
          m_block(std::max<size_t>(buffer.blockSize, 1)),
          m_longLine(4 * m_block),
          m_copyThreads(buffer.longLineThreads),
          m_stop(buffer.stop),
          m_mapFrom(buffer.mapFrom),
          m_mapWindow(std::max(buffer.mapWindow, kWindowBlocks * static_cast<qint64>(m_block))),
          m_linesFiltered(buffer.linesFiltered),
          m_out(out) {}

    void run();

private:
    // Blocks mapped at a time at least when the file is mapped.
    static constexpr qint64 kWindowBlocks = 16;

    void filterLines();
    // The bytes read and not yet dropped: from file offset m_base on.
    std::string_view data() const {
        if (m_mapped) {
            if (!m_window.isMapped())
                return {};
            return {m_window.data() + (m_base - m_window.offset()), viewSize()};
        }
        return {m_bytes.data(), m_bytes.size()};
    }
    size_t viewSize() const {
        return m_mapped ? static_cast<size_t>(m_viewEnd - m_base) : m_bytes.size();
    }
    void readMore();
    void readMoreMapped();
    // Goes on reading into the buffer, from where the view ends.
    void stopMapping();
    [[noreturn]] void throwChanged() const { m_file.throwChanged(); }
    void giveUpWhenStopped() const {
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed))
            throw ReadStopped{};
    }
    bool findFirstLine();
    void linesFiltered() {
        if (m_linesFiltered)
            m_linesFiltered(m_out);
    }
    // Drops the first `count` bytes of the buffer.
    void dropFront(size_t count);
    // Filters the line at the front of the buffer, known to be long, without
    // holding all of it; returns true when it was the part's last line.
    bool streamLongLine();
    // Reads the long line that starts at `lineOffset` and is known to pass
    // straight into its row, from its start to its end; returns true when it
    // was the part's last line.
    bool copyLongLine(qint64 lineOffset);
    // Reads `length` bytes of the line from `lineOffset` into `row`, split
    // among the threads the run allows for it when it is long; returns the
    // offset of the first LF in them, or npos.
    size_t copyStretch(RawBuffer<char>& row, qint64 lineOffset, size_t length);

    // Bytes of a long line read at a time: small enough to stay in the cache
    // while their line end is looked for.
    static constexpr size_t kCopyBlock = size_t{1} << 20;
    // The first stretch of a long line read at once, in pieces side by side.
    static constexpr qint64 kFirstStretch = qint64{1} << 30;
    // Stretches shorter than this are read by one thread.
    static constexpr size_t kSplitLength = size_t{16} << 20;
    static constexpr size_t kPieceAlign = size_t{1} << 20;

    const LineFilter& m_filter;
    const SourceFile& m_file;
    const qint64 m_begin;
    const qint64 m_end;  // < 0: to the end of the file
    RawBuffer<char>& m_bytes;
    const size_t m_block;
    // A line longer than this is not held whole while it is read.
    const size_t m_longLine;
    const int m_copyThreads;
    const std::atomic<bool>* const m_stop;
    const qint64 m_mapFrom;
    const qint64 m_mapWindow;
    const std::function<void(ResultRows&)>& m_linesFiltered;
    ResultRows& m_out;

    qint64 m_base = 0;  // file offset of data()[0]
    bool m_atEndOfFile = false;
    // A plain file is mapped window by window rather than copied into the
    // buffer; the view of it ends at m_viewEnd.
    bool m_mapped = false;
    MappedWindow m_window;
    qint64 m_viewEnd = 0;
    // The end of the bytes read through mappings: pages of a file cut short
    // read as zeros up to the end of the page that holds its new end, without
    // any fault, so its size is looked at again once the part is read.
    qint64 m_mappedUntil = 0;
};

void PartReader::stopMapping() {
    const size_t have = viewSize();
    m_mapped = false;
    m_window.unmap();
    m_bytes.clear();
    if (have > 0 && m_file.read(m_bytes.extend(have), have, m_base) != have)
        throwChanged();
}

void PartReader::readMoreMapped() {
    if (m_window.lostPages())
        throwChanged();
    const qint64 size = m_file.size();
    const qint64 wanted =
        std::max(m_base, std::min<qint64>(size, m_viewEnd + static_cast<qint64>(m_block)));
    if (!m_window.isMapped() || m_base < m_window.offset() ||
        wanted > m_window.offset() + static_cast<qint64>(m_window.length())) {
        // Map a new window from the start of the unfinished line.
        const qint64 length = std::min(size - m_base, std::max(wanted - m_base, m_mapWindow));
        if (!m_window.map(*m_file.mappable(), m_base, static_cast<size_t>(length))) {
            stopMapping();
            readMore();
            return;
        }
    }
    m_viewEnd = wanted;
    m_mappedUntil = std::max(m_mappedUntil, wanted);
    m_atEndOfFile = wanted >= size;
}

void PartReader::readMore() {
    giveUpWhenStopped();
    if (m_mapped) {
        readMoreMapped();
        return;
    }
    const size_t filled = m_bytes.size();
    char* into = m_bytes.extend(m_block);
    const qint64 at = m_base + static_cast<qint64>(filled);
    const size_t got = m_file.read(into, m_block, at);
    m_bytes.resize(filled + got);
    m_atEndOfFile = got < m_block;
    // Lines that end early were cut from the file while it was read.
    if (m_atEndOfFile && at + static_cast<qint64>(got) < m_file.size())
        throwChanged();
}

void PartReader::dropFront(size_t count) {
    if (m_mapped) {
        m_base += static_cast<qint64>(count);
        return;
    }
    const size_t rest = m_bytes.size() - count;
    std::memmove(m_bytes.data(), m_bytes.data() + count, rest);
    m_bytes.resize(rest);
    m_base += static_cast<qint64>(count);
}

bool PartReader::findFirstLine() {
    if (m_begin == 0) {
        readMore();
        return true;
    }
    // Lines belong to the part in which they start: the first one starts
    // right after the first LF at or after offset begin - 1 (and before end - 1).
    m_base = m_file.skipNoLineEnd(m_begin - 1);
    m_viewEnd = m_base;
    if (m_end >= 0 && m_base >= m_end - 1)
        return false;  // inside a long line that another part reads
    for (;;) {
        readMore();
        size_t limit = viewSize();
        if (m_end >= 0)
            limit = static_cast<size_t>(std::min<qint64>(limit, m_end - 1 - m_base));
        const size_t lineEnd = findByte(data().substr(0, limit), 0, '\n');
        if (lineEnd != std::string_view::npos) {
            dropFront(lineEnd + 1);
            return true;
        }
        if (limit < viewSize() || m_atEndOfFile)
            return false;
        dropFront(viewSize());
    }
}

bool PartReader::streamLongLine() {
    const LineMatcher& matcher = m_filter.matcher();
    // A match spans at most four bytes a character of the text: pieces of the
    // line that overlap by that much find every match.
    const size_t overlap = 4 * static_cast<size_t>(matcher.needle().size()) + 4;
    const qint64 lineOffset = m_base;
    bool found = false;
    for (;;) {
        const std::string_view bytes = data();
        const size_t lineEnd = findByte(bytes, 0, '\n');
        const bool complete = lineEnd != std::string_view::npos || m_atEndOfFile;
        size_t stop = lineEnd;  // end of the line's text in the buffer
        if (lineEnd == std::string_view::npos) {
            stop = bytes.size();
        } else if (lineEnd > 0 && bytes[lineEnd - 1] == '\r') {
            --stop;
        }
        // Test what is certain to be whole characters of the line: all of it
        // once it is complete, otherwise all but its last three bytes.
        size_t tested = stop;
        if (!complete)
            tested = stop < 3 ? 0 : sequenceStart(bytes, stop - 3);
        if (!found && tested > 0)
            found = matcher.contains(bytes.substr(0, tested));
        if (found && m_filter.kind() == FilterRule::Kind::Containing)
            return copyLongLine(lineOffset);
        if (complete) {
            const qint64 length = m_base + static_cast<qint64>(stop) - lineOffset;
            const bool containing = m_filter.kind() == FilterRule::Kind::Containing;
            if (found == containing && length > 0) {
                // Read the line once more, straight into its row.
                RawBuffer<char> row;
                row.resize(static_cast<size_t>(length));
                if (m_file.read(row.data(), row.size(), lineOffset) != row.size())
                    throwChanged();
                m_out.append(std::move(row));
            }
            const size_t next = lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1;
            const bool lastOfPart = m_atEndOfFile && next == bytes.size()
                                        ? true
                                        : m_end >= 0 && m_base + static_cast<qint64>(next) >= m_end;
            dropFront(next);
            return lastOfPart;
        }
        // Keep the last piece, for matches that go on into the next block.
        const size_t keep = std::min(tested, bytes.size());
        const size_t from = sequenceStart(bytes, keep > overlap ? keep - overlap : 0);
        m_file.noteNoLineEnd(lineOffset, m_base + static_cast<qint64>(bytes.size()));
        dropFront(from);
        readMore();
    }
}

bool PartReader::copyLongLine(qint64 lineOffset) {
    const qint64 size = m_file.size();
    // Parts starting inside the line wait for its end rather than look for it
    // too, leaving the processors to the reading.
    m_file.beginLongLine(lineOffset);
    struct EndUnknown {
        const SourceFile& file;
        qint64 from;
        bool known = false;
        ~EndUnknown() {
            if (!known)
                file.endLongLine(from, -1);
        }
    } ending{m_file, lineOffset};
    RawBuffer<char> row;
    // The first stretch of the line is read in pieces side by side, when the
    // run has threads for it; a longer line goes on block by block.
    const auto first = static_cast<size_t>(std::min(size - lineOffset, kFirstStretch));
    size_t lineEnd = copyStretch(row, lineOffset, first);
    qint64 at = lineOffset + static_cast<qint64>(first);
    while (lineEnd == std::string_view::npos && at < size) {
        giveUpWhenStopped();
        const auto wanted = static_cast<size_t>(std::min<qint64>(size - at, kCopyBlock));
        const size_t filled = row.size();
        char* into = row.extend(wanted);
        if (m_file.read(into, wanted, at) != wanted)
            throwChanged();
        at += static_cast<qint64>(wanted);
        const void* hit = std::memchr(into, '\n', wanted);
        if (hit != nullptr)
            lineEnd = filled + static_cast<size_t>(static_cast<const char*>(hit) - into);
        else
            m_file.noteNoLineEnd(lineOffset, at);
    }
    const qint64 next =
        lineEnd == std::string_view::npos ? size : lineOffset + static_cast<qint64>(lineEnd) + 1;
    m_file.endLongLine(lineOffset, lineEnd == std::string_view::npos ? size : next - 1);
    ending.known = true;
    // A CR belongs to the line end only in front of a LF.
    size_t stop = row.size();
    if (lineEnd != std::string_view::npos) {
        stop = lineEnd;
        if (stop > 0 && row[stop - 1] == '\r')
            --stop;
    }
    row.resize(stop);
    row.shrinkToFit();
    if (!row.empty())
        m_out.append(std::move(row));
    // Go on right after the line, with nothing read yet.
    m_base = next;
    m_viewEnd = next;
    m_bytes.clear();
    m_atEndOfFile = next >= size;
    return m_atEndOfFile || (m_end >= 0 && next >= m_end);
}

size_t PartReader::copyStretch(RawBuffer<char>& row, qint64 lineOffset, size_t length) {
    char* const into = row.resizeUninitialized(length);
    const size_t pieceCount =
        length >= kSplitLength ? static_cast<size_t>(std::max(1, m_copyThreads)) : 1;
    // Pieces start at multiples of the preparing batch, so that no two threads
    // prepare the same memory.
    const size_t pieceLength = ((length / pieceCount) + kPieceAlign - 1) & ~(kPieceAlign - 1);
    // The first line end found so far, as an offset in the line: pieces after
    // it need not be read.
    std::atomic<size_t> firstEnd{std::string_view::npos};
    struct Piece {
        size_t from = 0;
        size_t to = 0;
        bool complete = false;  // read to its end, or to the first LF in it
        std::exception_ptr failure;
    };
    std::vector<Piece> pieces;
    for (size_t from = 0; from < length; from += pieceLength) {
        Piece& piece = pieces.emplace_back();
        piece.from = from;
        piece.to = std::min(length, from + pieceLength);
    }
    const auto copyPiece = [&](Piece& piece) {
        try {
            for (size_t at = piece.from; at < piece.to;) {
                if (firstEnd.load(std::memory_order_relaxed) < piece.from)
                    return;  // an earlier piece holds the line end
                giveUpWhenStopped();
                const size_t wanted = std::min(piece.to - at, kCopyBlock);
                row.prepare(at, at + wanted);
                if (m_file.read(into + at, wanted, lineOffset + static_cast<qint64>(at)) != wanted)
                    return;  // the file is shorter than it was
                const void* hit = std::memchr(into + at, '\n', wanted);
                if (hit != nullptr) {
                    const auto end = static_cast<size_t>(static_cast<const char*>(hit) - into);
                    size_t seen = firstEnd.load();
                    while (end < seen && !firstEnd.compare_exchange_weak(seen, end)) {
                    }
                    break;
                }
                at += wanted;
                if (&piece == &pieces.front())
                    m_file.noteNoLineEnd(lineOffset, lineOffset + static_cast<qint64>(at));
            }
            piece.complete = true;
        } catch (...) {
            piece.failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(pieces.size());  // so that only starting a thread can fail below
    for (size_t i = 1; i < pieces.size(); ++i) {
        try {
            helpers.emplace_back(copyPiece, std::ref(pieces[i]));
        } catch (const std::system_error&) {
            copyPiece(pieces[i]);  // no thread to spare: read it here, after the others
        }
    }
    copyPiece(pieces.front());
    for (std::thread& helper : helpers)
        helper.join();
    // Every piece up to the one holding the line end must have been read whole.
    const size_t end = firstEnd.load();
    for (const Piece& piece : pieces) {
        if (piece.failure)
            std::rethrow_exception(piece.failure);
        if (!piece.complete)
            throwChanged();
        if (end < piece.to)
            break;
    }
    return end;
}

void PartReader::run() {
    if (m_end >= 0 && m_end <= m_begin)
        return;
    m_bytes.clear();
    m_base = m_begin;
    m_viewEnd = m_begin;
    const qint64 length = (m_end < 0 ? m_file.size() : m_end) - m_begin;
    m_mapped = m_file.mappable() != nullptr && length >= m_mapFrom && MappedWindow::available();
    filterLines();
    // Rows read from pages that the file lost meanwhile are not its lines.
    if (m_window.lostPages())
        throwChanged();
    if (m_mappedUntil > 0)
        m_file.checkStillReaches(m_mappedUntil);
}

void PartReader::filterLines() {
    if (!findFirstLine())
        return;
    size_t scanned = 0;  // no LF in [0, scanned): the buffer starts with a line
    for (;;) {
        const std::string_view bytes = data();
        if (m_end >= 0) {
            // The last line of the part is the one holding offset end - 1.
            const auto last = static_cast<size_t>(m_end - 1 - m_base);
            if (last < bytes.size()) {
                const size_t lineEnd = findByte(bytes, std::max(scanned, last), '\n');
                if (lineEnd != std::string_view::npos) {
                    m_filter.filterLines(bytes.substr(0, lineEnd + 1), m_out);
                    linesFiltered();
                    return;
                }
            }
        }
        const size_t lastLineEnd = findLastByte(bytes.substr(scanned), '\n');
        size_t lineStart = 0;
        if (lastLineEnd != std::string_view::npos) {
            lineStart = scanned + lastLineEnd + 1;
            m_filter.filterLines(bytes.substr(0, lineStart), m_out);
            linesFiltered();
        }
        if (m_atEndOfFile) {
            // A last line without a line end is a line too.
            const std::string_view lastLine = bytes.substr(lineStart);
            if (m_filter.passes(lastLine))
                m_out.append(lastLine);
            return;
        }
        // Keep the unfinished line at the front and read on after it.
        dropFront(lineStart);
        scanned = viewSize();
        if (scanned >= m_longLine) {
            if (streamLongLine())
                return;
            scanned = 0;
            continue;
        }
        readMore();
    }
}

}  // namespace

void readPart(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
              ReadBuffer& buffer, ResultRows& out) {
    // A file that only begins like a compressed one is read as the text it is.
    if (file.compression() != Compression::None &&
        readCompressedText(filter, file, begin, end, buffer, out))
        return;
    PartReader(filter, file, begin, end, buffer, out).run();
}

}  // namespace strandel
