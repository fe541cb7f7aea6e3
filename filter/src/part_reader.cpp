#include "filter/part_reader.h"

#include "common/failure.h"
#include "compressed_text.h"
#include "filter/source_file.h"
#include "line_loop.h"
#include "platform/mapped_window.h"
#include "text/byte_search.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace strandel {

namespace {

// The bytes of a part of a plain file, block by block: mapped window by
// window, or read into the worker's buffer.
class PlainText final : public TextSource {
public:
    PlainText(const SourceFile& file, qint64 begin, qint64 end, ReadBuffer& buffer)
        : m_file(file),
          m_begin(begin),
          m_end(end),
          m_bytes(buffer.bytes),
          m_block(std::max<size_t>(buffer.blockSize, 1)),
          m_copyThreads(buffer.longLineThreads),
          m_stop(buffer.stop),
          m_mapFrom(buffer.mapFrom),
          m_mapWindow(std::max(buffer.mapWindow, kWindowBlocks * static_cast<qint64>(m_block))),
          m_keepRestarts(buffer.keepRestarts),
          m_restartEvery(buffer.restartEvery),
          m_restarts(buffer.partRestarts),
          m_lastRestart(begin) {}

    // Filters the part's lines into `out`; returns how many started in it.
    quint64 run(const LineFilter& filter, const std::function<void(ResultRows&)>& linesFiltered,
                ResultRows& out);

    std::string_view data() const override {
        if (m_mapped) {
            if (!m_window.isMapped())
                return {};
            return {m_window.data() + (m_base - m_window.offset()), viewSize()};
        }
        return {m_bytes.data(), m_bytes.size()};
    }
    void readMore() override;
    void dropFront(size_t count) override;
    qint64 lastLineAt() const override { return m_end >= 0 ? m_end - 1 : -1; }
    // A line start about every ReadBuffer::restartEvery bytes is noted.
    void lineStartsAt(qint64 offset, quint64 line) override {
        if (!m_keepRestarts || offset - m_lastRestart < m_restartEvery)
            return;
        m_lastRestart = offset;
        const qint64 inPart = offset - m_begin;
        m_restarts.push_back({{inPart, offset, {}}, inPart, line});
    }
    void noteNoLineEnd(qint64 from, qint64 to) override { m_file.noteNoLineEnd(from, to); }
    void copyLine(qint64 lineOffset, qint64 length, std::uint32_t line, ResultRows& out) override;
    void copyLineAndGoOn(qint64 lineOffset, std::uint32_t line, ResultRows& out) override;

private:
    // Blocks mapped at a time at least when the file is mapped.
    static constexpr qint64 kWindowBlocks = 16;

    size_t viewSize() const {
        return m_mapped ? static_cast<size_t>(m_viewEnd - m_base) : m_bytes.size();
    }
    void readMoreMapped();
    // Goes on reading into the buffer, from where the view ends.
    void stopMapping();
    [[noreturn]] void throwChanged() const { m_file.throwChanged(); }
    void giveUpWhenStopped() const {
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed))
            throw ReadStopped{};
    }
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

    const SourceFile& m_file;
    const qint64 m_begin;
    const qint64 m_end;  // < 0: to the end of the file
    RawBuffer<char>& m_bytes;
    const size_t m_block;
    const int m_copyThreads;
    const std::atomic<bool>* const m_stop;
    const qint64 m_mapFrom;
    const qint64 m_mapWindow;
    const bool m_keepRestarts;
    const qint64 m_restartEvery;
    std::vector<LineRestart>& m_restarts;
    qint64 m_lastRestart;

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

void PlainText::stopMapping() {
    const size_t have = viewSize();
    m_mapped = false;
    m_window.unmap();
    m_bytes.clear();
    if (have > 0 && m_file.read(m_bytes.extend(have), have, m_base) != have)
        throwChanged();
}

void PlainText::readMoreMapped() {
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
    m_atEnd = wanted >= size;
}

void PlainText::readMore() {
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
    m_atEnd = got < m_block;
    // Lines that end early were cut from the file while it was read.
    if (m_atEnd && at + static_cast<qint64>(got) < m_file.size())
        throwChanged();
}

void PlainText::dropFront(size_t count) {
    if (m_mapped) {
        m_base += static_cast<qint64>(count);
        return;
    }
    const size_t rest = m_bytes.size() - count;
    std::memmove(m_bytes.data(), m_bytes.data() + count, rest);
    m_bytes.resize(rest);
    m_base += static_cast<qint64>(count);
}

void PlainText::copyLine(qint64 lineOffset, qint64 length, std::uint32_t line, ResultRows& out) {
    RawBuffer<char> row;
    row.resize(static_cast<size_t>(length));
    if (m_file.read(row.data(), row.size(), lineOffset) != row.size())
        throwChanged();
    out.append(std::move(row), line);
}

void PlainText::copyLineAndGoOn(qint64 lineOffset, std::uint32_t line, ResultRows& out) {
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
        out.append(std::move(row), line);
    // Go on right after the line, with nothing read yet.
    m_base = next;
    m_viewEnd = next;
    m_bytes.clear();
    m_atEnd = next >= size;
}

size_t PlainText::copyStretch(RawBuffer<char>& row, qint64 lineOffset, size_t length) {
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

quint64 PlainText::run(const LineFilter& filter,
                       const std::function<void(ResultRows&)>& linesFiltered, ResultRows& out) {
    if (m_end >= 0 && m_end <= m_begin)
        return 0;
    m_bytes.clear();
    const qint64 length = (m_end < 0 ? m_file.size() : m_end) - m_begin;
    m_mapped = m_file.mappable() != nullptr && length >= m_mapFrom && MappedWindow::available();
    LineLoop lines(filter, *this, 4 * m_block, linesFiltered, out);
    if (m_begin == 0) {
        readMore();
        lines.filterLines();
    } else {
        // Lines belong to the part in which they start: the first one starts
        // right after the first LF at or after offset begin - 1. A stretch
        // known to hold none (a long line another part reads) is passed over.
        m_base = m_file.skipNoLineEnd(m_begin - 1);
        m_viewEnd = m_base;
        if (lines.skipFirstLine())
            lines.filterLines();
    }
    // Rows read from pages that the file lost meanwhile are not its lines.
    if (m_window.lostPages())
        throwChanged();
    if (m_mappedUntil > 0)
        m_file.checkStillReaches(m_mappedUntil);
    return lines.linesFiltered();
}

}  // namespace

quint64 readPart(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
                 ReadBuffer& buffer, ResultRows& out, const PartPoints& points) {
    buffer.partRestarts.clear();
    buffer.partTextLength = -1;
    buffer.partReadsOn = 0;
    // A file that only begins like a compressed one is read as the text it is.
    if (file.compression() != Compression::None) {
        if (const std::optional<quint64> lines =
                readCompressedText(filter, file, begin, end, buffer, out, points))
            return *lines;
    }
    buffer.partRestarts.clear();
    buffer.partTextLength = (end < 0 ? file.size() : end) - begin;
    return PlainText(file, begin, end, buffer).run(filter, buffer.linesFiltered, out);
}

}  // namespace strandel
