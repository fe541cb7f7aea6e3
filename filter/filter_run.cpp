#include "filter/filter_run.h"

#include "filter/mapped_window.h"
#include "filter/source_file.h"
#include "filter/text_decoding.h"
#include "platform/failure.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace strandel {

namespace {

size_t findByte(std::string_view text, size_t from, char byte) {
    if (from >= text.size())
        return std::string_view::npos;
    const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

int workerCount(const FilterRunOptions& options) {
    if (options.threads > 0)
        return options.threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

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

void LineFilter::filterText(std::string_view content, ResultRows& out) const {
    const size_t lastLineEnd = content.rfind('\n');
    const size_t whole = lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
    filterLines(content.substr(0, whole), out);
    // A last line without a line end is a line too.
    if (whole < content.size() && passes(content.substr(whole)))
        out.append(content.substr(whole));
}

void LineFilter::filterFile(const QString& path, ResultRows& out) const {
    const SourceFile file(path);
    ReadBuffer buffer;
    ResultRows rows;
    filterPart(file, 0, -1, buffer, rows);
    out.append(std::move(rows));
}

namespace {

// Reads the lines of one part of a file block by block and filters them.
class PartFilter {
public:
    PartFilter(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
               ReadBuffer& buffer, ResultRows& out)
        : m_filter(filter),
          m_file(file),
          m_begin(begin),
          m_end(end),
          m_bytes(buffer.bytes),
          m_block(std::max<size_t>(buffer.blockSize, 1)),
          m_longLine(4 * m_block),
          m_copyThreads(buffer.longLineThreads),
          m_out(out) {}

    void run();

private:
    // Blocks mapped at a time when the file is mapped.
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
    [[noreturn]] void throwChanged() const;
    bool findFirstLine();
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
    ResultRows& m_out;

    qint64 m_base = 0;  // file offset of data()[0]
    bool m_atEndOfFile = false;
    // A plain file is mapped window by window rather than copied into the
    // buffer; the view of it ends at m_viewEnd.
    bool m_mapped = false;
    MappedWindow m_window;
    qint64 m_viewEnd = 0;
};

void PartFilter::throwChanged() const {
    throw Failure(QStringLiteral("Cannot read \"%1\": the file changed while it was being read")
                      .arg(m_file.path()));
}

void PartFilter::stopMapping() {
    const size_t have = viewSize();
    m_mapped = false;
    m_window.unmap();
    m_bytes.clear();
    if (have > 0 && m_file.read(m_bytes.extend(have), have, m_base) != have)
        throwChanged();
}

void PartFilter::readMoreMapped() {
    if (m_window.lostPages())
        throwChanged();
    const qint64 size = m_file.size();
    const qint64 wanted =
        std::max(m_base, std::min<qint64>(size, m_viewEnd + static_cast<qint64>(m_block)));
    if (!m_window.isMapped() || m_base < m_window.offset() ||
        wanted > m_window.offset() + static_cast<qint64>(m_window.length())) {
        // Map a new window from the start of the unfinished line.
        const qint64 length = std::min(
            size - m_base, std::max(wanted - m_base, kWindowBlocks * static_cast<qint64>(m_block)));
        if (!m_window.map(m_file.descriptor(), m_base, static_cast<size_t>(length))) {
            stopMapping();
            readMore();
            return;
        }
    }
    m_viewEnd = wanted;
    m_atEndOfFile = wanted >= size;
}

void PartFilter::readMore() {
    if (m_mapped) {
        readMoreMapped();
        return;
    }
    const size_t filled = m_bytes.size();
    char* into = m_bytes.extend(m_block);
    const size_t got = m_file.read(into, m_block, m_base + static_cast<qint64>(filled));
    m_bytes.resize(filled + got);
    m_atEndOfFile = got < m_block;
}

void PartFilter::dropFront(size_t count) {
    if (m_mapped) {
        m_base += static_cast<qint64>(count);
        return;
    }
    const size_t rest = m_bytes.size() - count;
    std::memmove(m_bytes.data(), m_bytes.data() + count, rest);
    m_bytes.resize(rest);
    m_base += static_cast<qint64>(count);
}

bool PartFilter::findFirstLine() {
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

bool PartFilter::streamLongLine() {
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
                    throw Failure(QStringLiteral("Cannot read \"%1\": the file changed while it "
                                                 "was being read")
                                      .arg(m_file.path()));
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

bool PartFilter::copyLongLine(qint64 lineOffset) {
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

size_t PartFilter::copyStretch(RawBuffer<char>& row, qint64 lineOffset, size_t length) {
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

void PartFilter::run() {
    if (m_end >= 0 && m_end <= m_begin)
        return;
    m_bytes.clear();
    m_base = m_begin;
    m_viewEnd = m_begin;
    m_mapped = m_file.isPlainFile() && MappedWindow::available();
    filterLines();
    // Rows read from pages that the file lost meanwhile are not its lines.
    if (m_mapped && m_window.lostPages())
        throwChanged();
}

void PartFilter::filterLines() {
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
                    return;
                }
            }
        }
        const size_t lastLineEnd = findLastByte(bytes.substr(scanned), '\n');
        size_t lineStart = 0;
        if (lastLineEnd != std::string_view::npos) {
            lineStart = scanned + lastLineEnd + 1;
            m_filter.filterLines(bytes.substr(0, lineStart), m_out);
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

void LineFilter::filterPart(const SourceFile& file, qint64 begin, qint64 end, ReadBuffer& buffer,
                            ResultRows& out) const {
    PartFilter(*this, file, begin, end, buffer, out).run();
}

// ---------------------------------------------------------------------------

struct FilterRun::Part {
    qint64 sequence = 0;
    int file = 0;
    std::shared_ptr<SourceFile> source;  // null when the file could not be opened
    QString openFailure;
    qint64 begin = 0;
    qint64 end = -1;
    bool lastOfFile = true;
};

FilterRun::FilterRun(const FilterRule& rule, QStringList paths, FilterRunOptions options)
    : m_filter(rule),
      m_paths(std::move(paths)),
      m_options(options),
      m_window(qint64{2} * workerCount(options) + 2) {
    const int threads = workerCount(options);
    try {
        for (int i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    } catch (...) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_resultTaken.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
        throw;
    }
}

FilterRun::~FilterRun() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_resultTaken.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

std::optional<FilterRun::Part> FilterRun::takePart(std::unique_lock<std::mutex>& lock) {
    Part part;
    for (;;) {
        if (m_stopping || (m_current == nullptr && m_nextFile >= m_paths.size()))
            return std::nullopt;
        const qint64 sequence = m_firstPending + static_cast<qint64>(m_outcomes.size());
        if (m_opening || sequence >= m_firstPending + m_window) {
            m_resultTaken.wait(lock);
            continue;
        }
        if (m_current != nullptr)
            break;
        // Open the next file without holding the lock, so that a slow open
        // (a network share) holds up neither the other workers' results nor
        // the thread taking them. The other workers wait for it meanwhile.
        const QString path = m_paths.at(m_nextFile);
        m_opening = true;
        lock.unlock();
        std::shared_ptr<SourceFile> opened;
        try {
            opened = std::make_shared<SourceFile>(path);
        } catch (const Failure& failure) {
            part.openFailure = failure.description();
        } catch (const std::exception& error) {
            part.openFailure = QStringLiteral("Cannot open \"%1\": %2")
                                   .arg(path, QString::fromLocal8Bit(error.what()));
        }
        lock.lock();
        m_opening = false;
        m_resultTaken.notify_all();
        if (m_stopping)
            return std::nullopt;
        m_current = std::move(opened);
        m_currentOffset = 0;
        if (m_current == nullptr)
            break;  // the part that reports the failure
    }
    part.sequence = m_firstPending + static_cast<qint64>(m_outcomes.size());
    part.file = m_nextFile;
    part.source = m_current;
    if (m_current != nullptr) {
        part.begin = m_currentOffset;
        const qint64 size = m_current->size();
        const qint64 partSize = std::max<qint64>(m_options.partSize, 1);
        part.lastOfFile = size - m_currentOffset <= partSize;
        part.end = part.lastOfFile ? -1 : m_currentOffset + partSize;
        m_currentOffset += partSize;
    }
    if (part.lastOfFile) {
        m_current.reset();
        ++m_nextFile;
    }
    Outcome& outcome = m_outcomes.emplace_back();
    outcome.file = part.file;
    outcome.lastOfFile = part.lastOfFile;
    return part;
}

void FilterRun::filterOnePart(Part& part, ReadBuffer& buffer, Outcome& outcome) const {
    if (part.source == nullptr) {
        outcome.failed = true;
        outcome.failure = part.openFailure;
        return;
    }
    if (part.source->failed.load())
        return;  // another part of the file has failed and reports it
    try {
        // Room for the part's rows is only address space until rows fill it;
        // reserving it spares the storage from growing step by step.
        const qint64 length =
            (part.end < 0 ? part.source->size() : part.end) - part.begin + qint64{4096};
        if (length > 0)
            outcome.rows.reserve(static_cast<size_t>(length) / 16, static_cast<size_t>(length));
        m_filter.filterPart(*part.source, part.begin, part.end, buffer, outcome.rows);
        outcome.rows.shrinkToFit();
    } catch (const Failure& failure) {
        outcome.failed = true;
        outcome.failure = failure.description();
    } catch (const std::bad_alloc&) {
        outcome.failed = true;
        outcome.failure =
            QStringLiteral("Not enough memory to filter \"%1\"").arg(part.source->path());
    } catch (const std::exception& error) {
        outcome.failed = true;
        outcome.failure = QStringLiteral("Cannot read \"%1\": %2")
                              .arg(part.source->path(), QString::fromLocal8Bit(error.what()));
    }
    if (outcome.failed) {
        part.source->failed.store(true);
        outcome.rows.clear();
    }
    // A large buffer grown for a long line is not kept for the next part.
    if (buffer.bytes.capacity() > 4 * buffer.blockSize)
        buffer.bytes = RawBuffer<char>();
}

void FilterRun::work() {
    ReadBuffer buffer(m_options.blockSize);
    buffer.longLineThreads = workerCount(m_options);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::optional<Part> part = takePart(lock);
        if (!part)
            return;
        lock.unlock();
        Outcome outcome;
        outcome.file = part->file;
        outcome.lastOfFile = part->lastOfFile;
        filterOnePart(*part, buffer, outcome);
        const qint64 sequence = part->sequence;
        part.reset();  // the file closes once its last part is done
        m_rowsFound += outcome.rows.count();
        lock.lock();
        if (m_stopping)
            return;
        outcome.ready = true;
        m_outcomes[static_cast<size_t>(sequence - m_firstPending)] = std::move(outcome);
        m_partDone.notify_all();
    }
}

std::optional<FileFilterResult> FilterRun::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_filesDelivered >= m_paths.size())
            return std::nullopt;
        if (!m_outcomes.empty() && m_outcomes.front().ready) {
            Outcome outcome = std::move(m_outcomes.front());
            m_outcomes.pop_front();
            ++m_firstPending;
            m_resultTaken.notify_all();
            if (outcome.failed && !m_gatheredFailed) {
                m_gatheredFailed = true;
                m_gatheredFailure = outcome.failure;
            }
            if (!m_gatheredFailed)
                m_gathered.append(std::move(outcome.rows));
            if (!outcome.lastOfFile)
                continue;
            FileFilterResult result;
            result.index = outcome.file;
            result.failed = m_gatheredFailed;
            result.failure = m_gatheredFailure;
            if (!result.failed)
                result.rows = std::move(m_gathered);
            m_gathered.clear();
            m_gatheredFailed = false;
            m_gatheredFailure.clear();
            ++m_filesDelivered;
            return result;
        }
        if (m_partDone.wait_until(lock, deadline) == std::cv_status::timeout &&
            (m_outcomes.empty() || !m_outcomes.front().ready))
            return std::nullopt;
    }
}

bool FilterRun::atEnd() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesDelivered >= m_paths.size();
}

int FilterRun::filesDelivered() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesDelivered;
}

void runFilter(const FilterRule& rule, const QStringList& paths,
               const std::function<void(FileFilterResult&&)>& deliver, FilterRunOptions options) {
    FilterRun run(rule, paths, options);
    while (!run.atEnd()) {
        if (std::optional<FileFilterResult> result = run.next(std::chrono::milliseconds(100)))
            deliver(std::move(*result));
    }
}

}  // namespace strandel
