#include "results/result_rows.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace strandel {

namespace {

// Results smaller than this are copied onto the end of the last chunk rather
// than kept as chunks of their own, so that many small files do not leave many
// small chunks behind.
constexpr size_t kSmallBytes = size_t{1} << 20;
constexpr qsizetype kSmallRows = 16384;
// A last chunk of this size or more takes no more copied rows.
constexpr size_t kChunkFillBytes = size_t{8} << 20;

using FileRun = ResultRows::FileRun;

// The first of the runs `runs` of a chunk that starts after its row `row`.
const FileRun* runAfter(const FileRun* runs, size_t runCount, size_t row) {
    const auto before = [](size_t r, const FileRun& run) { return r < run.firstRow; };
    return std::upper_bound(runs, runs + runCount, row, before);
}

// The file of row `row` of a chunk whose runs are `runs`.
int fileAt(const FileRun* runs, size_t runCount, size_t row) {
    const FileRun* after = runAfter(runs, runCount, row);
    return after == runs ? -1 : after[-1].file;
}

}  // namespace

int ResultRows::Block::fileOf(size_t k) const {
    return fileAt(fileRuns, fileRunCount, k);
}

void ResultRows::startFileRun(Chunk& chunk, size_t row, int file) {
    std::vector<FileRun>& files = chunk.files;
    // A run that has no rows yet gives way; the place it leaves takes the new one.
    if (!files.empty() && files.back().firstRow >= row)
        files.pop_back();
    if (chunk.lastFile() != file)
        files.push_back({row, file});
}

void ResultRows::appendFileRuns(Chunk& chunk, size_t row, const FileRun* runs, size_t runCount,
                                size_t first, size_t last) {
    const FileRun* const end = runs + runCount;
    const FileRun* run = runAfter(runs, runCount, first);
    startFileRun(chunk, row, run == runs ? -1 : run[-1].file);
    for (; run != end && run->firstRow < last; ++run)
        startFileRun(chunk, row + (run->firstRow - first), run->file);
}

void ResultRows::dropRows(Chunk& chunk, size_t rows) {
    chunk.ends.resize(rows);
    chunk.lines.resize(rows);
    while (!chunk.files.empty() && chunk.files.back().firstRow >= rows)
        chunk.files.pop_back();
}

void ResultRows::park(size_t from, size_t to) {
    for (size_t i = from; i < to && i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        const bool bytes = chunk.bytes.detach();
        const bool ends = chunk.ends.detach();
        const bool lines = chunk.lines.detach();
        chunk.parked = chunk.parked || bytes || ends || lines;
    }
}

void ResultRows::unpark(Chunk& chunk) {
    chunk.bytes.attach();
    chunk.ends.attach();
    chunk.lines.attach();
    chunk.parked = false;
}

void ResultRows::offsetLines(quint64 delta) {
    if (delta == 0)
        return;
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        const bool parked = chunk.parked;
        if (parked)
            unpark(chunk);
        std::uint32_t* const lines = chunk.lines.data();
        for (size_t k = 0; k < chunk.lines.size(); ++k) {
            if (lines[k] == 0)
                continue;
            const quint64 line = lines[k] + delta;
            lines[k] = line <= UINT32_MAX ? static_cast<std::uint32_t>(line) : 0;
        }
        if (parked)
            park(i, i + 1);
    }
}

void ResultRows::addChunk() {
    m_chunks.emplace_back();
    m_firstRows.push_back(m_count);
}

bool ResultRows::copiesOnMove(const ResultRows& other) const {
    const bool small = other.m_byteCount < kSmallBytes && other.m_count < kSmallRows;
    return !isEmpty() && small && m_chunks.back().bytes.size() < kChunkFillBytes;
}

void ResultRows::reserveFor(const ResultRows& other, bool moving) {
    if (other.isEmpty() || (moving && isEmpty()))
        return;
    // Moved chunks need only places in the lists; copied rows go onto the last chunk.
    m_chunks.reserve(m_chunks.size() + other.m_chunks.size() + 1);
    m_firstRows.reserve(m_firstRows.size() + other.m_chunks.size() + 1);
    if (moving && !copiesOnMove(other))
        return;
    try {
        reserveCopyOf(other);
    } catch (const raw_memory::RowStorageFull&) {
        if (!moving)
            throw;
    } catch (const std::bad_alloc&) {
        if (!moving)
            throw;
    }
    // Moved rows that find no room for a copy join as chunks of their own,
    // for which the lists above have room.
}

void ResultRows::reserveCopyOf(const ResultRows& other) {
    Chunk& chunk = writableChunk();
    const auto rows = static_cast<size_t>(other.m_count);
    chunk.bytes.reserve(chunk.bytes.size() + other.m_byteCount);
    chunk.ends.reserve(chunk.ends.size() + rows);
    chunk.lines.reserve(chunk.lines.size() + rows);
    // Each chunk copied may start a run, and brings its own.
    size_t runs = 0;
    for (const Chunk& source : other.m_chunks)
        runs += source.files.size() + 1;
    chunk.files.reserve(chunk.files.size() + runs);
}

void ResultRows::appendCopy(const ResultRows& other) {
    // All the room first, so that a failure leaves the rows as they were.
    reserveCopyOf(other);
    for (const Chunk& source : other.m_chunks) {
        if (source.ends.empty())
            continue;
        Chunk& chunk = writableChunk();
        raw_memory::Pin bytesPin;
        raw_memory::Pin endsPin;
        raw_memory::Pin linesPin;
        const size_t rows = source.ends.size();
        appendFileRuns(chunk, chunk.ends.size(), source.files.data(), source.files.size(), 0, rows);
        const std::uint64_t* sourceEnds = source.ends.pinned(endsPin);
        const std::uint64_t base = chunk.bytes.size();
        chunk.bytes.append(source.bytes.pinned(bytesPin), source.bytes.size());
        std::uint64_t* ends = chunk.ends.extend(rows);
        for (size_t i = 0; i < rows; ++i)
            ends[i] = base + sourceEnds[i];
        chunk.lines.append(source.lines.pinned(linesPin), rows);
    }
    m_count += other.m_count;
    m_byteCount += other.m_byteCount;
}

void ResultRows::append(const ResultRows& other) {
    if (&other == this) {
        const ResultRows copy = other;
        appendCopy(copy);
        return;
    }
    appendCopy(other);
}

void ResultRows::append(ResultRows&& other) {
    if (&other == this) {
        append(static_cast<const ResultRows&>(other));
        return;
    }
    if (other.isEmpty())
        return;
    if (isEmpty()) {
        // The file set here stays for the rows appended next.
        const int file = m_file;
        *this = std::move(other);
        m_file = file;
        other.clear();
        return;
    }
    bool copied = false;
    if (copiesOnMove(other)) {
        // Where there is no room for a copy (no memory, or a full disk for
        // the rows past the budget), the rows join as they are instead: the
        // rows found are never lost for want of room for a second copy.
        try {
            appendCopy(other);
            copied = true;
        } catch (const raw_memory::RowStorageFull&) {
        } catch (const std::bad_alloc&) {
        }
    }
    if (!copied) {
        m_chunks.reserve(m_chunks.size() + other.m_chunks.size());
        m_firstRows.reserve(m_firstRows.size() + other.m_chunks.size());
        if (!m_chunks.empty() && m_chunks.back().ends.empty()) {
            m_chunks.pop_back();
            m_firstRows.pop_back();
        }
        // The chunks before the last take no more rows.
        const size_t from = m_chunks.empty() ? 0 : m_chunks.size() - 1;
        for (Chunk& chunk : other.m_chunks) {
            if (chunk.ends.empty())
                continue;
            m_firstRows.push_back(m_count);
            m_count += static_cast<qsizetype>(chunk.ends.size());
            m_byteCount += chunk.bytes.size();
            m_chunks.push_back(std::move(chunk));
        }
        park(from, m_chunks.size() - 1);
    }
    other.clear();
}

void ResultRows::append(RawBuffer<char>&& row, std::uint32_t line) {
    if (!m_chunks.empty() && m_chunks.back().ends.empty()) {
        m_chunks.pop_back();
        m_firstRows.pop_back();
    }
    addChunk();
    Chunk& chunk = m_chunks.back();
    // All that may fail before the row is taken over.
    try {
        startFileRun(chunk, 0, m_file);
        chunk.ends.push_back(row.size());
        chunk.lines.push_back(line);
    } catch (...) {
        dropRows(chunk, 0);
        throw;
    }
    chunk.bytes = std::move(row);
    ++m_count;
    m_byteCount += chunk.bytes.size();
    // The next short row starts a chunk of its own.
    addChunk();
    park(m_chunks.size() >= 3 ? m_chunks.size() - 3 : 0, m_chunks.size() - 1);
}

void ResultRows::clear() {
    m_chunks.clear();
    m_firstRows.clear();
    m_count = 0;
    m_byteCount = 0;
}

void ResultRows::truncate(qsizetype count) {
    if (count >= m_count)
        return;
    if (count <= 0) {
        clear();
        return;
    }
    // The chunks that start at or after the row that goes.
    while (m_firstRows.back() >= count) {
        m_byteCount -= m_chunks.back().bytes.size();
        m_chunks.pop_back();
        m_firstRows.pop_back();
    }
    Chunk& chunk = m_chunks.back();
    if (chunk.parked)
        unpark(chunk);
    const auto rows = static_cast<size_t>(count - m_firstRows.back());
    const auto bytes = static_cast<size_t>(chunk.ends[rows - 1]);
    m_byteCount -= chunk.bytes.size() - bytes;
    chunk.bytes.resize(bytes);
    dropRows(chunk, rows);
    m_count = count;
}

bool ResultRows::releaseLastChunk() {
    if (m_chunks.empty())
        return false;
    m_count = m_firstRows.back();
    m_byteCount -= m_chunks.back().bytes.size();
    m_chunks.pop_back();
    m_firstRows.pop_back();
    return !m_chunks.empty();
}

void ResultRows::reserve(size_t rows, size_t bytes) {
    Chunk& chunk = writableChunk();
    chunk.ends.reserve(chunk.ends.size() + rows);
    chunk.lines.reserve(chunk.lines.size() + rows);
    chunk.bytes.reserve(chunk.bytes.size() + bytes);
}

void ResultRows::shrinkToFit() {
    for (Chunk& chunk : m_chunks) {
        // A block that shrinks below the size of page blocks moves to the C
        // heap, which may have no room: it then stays as it was, rows and all.
        try {
            chunk.bytes.shrinkToFit();
            chunk.ends.shrinkToFit();
            chunk.lines.shrinkToFit();
            chunk.files.shrink_to_fit();
        } catch (const std::bad_alloc&) {
        } catch (const raw_memory::RowStorageFull&) {
        }
    }
    m_chunks.shrink_to_fit();
    m_firstRows.shrink_to_fit();
    // Done with for now: the next row appended maps the last chunk again.
    park(0, m_chunks.size());
}

size_t ResultRows::memoryBytes() const {
    size_t bytes = m_chunks.capacity() * sizeof(Chunk) + m_firstRows.capacity() * sizeof(qsizetype);
    for (const Chunk& chunk : m_chunks) {
        bytes += chunk.bytes.capacity() + chunk.ends.capacity() * sizeof(std::uint64_t) +
                 chunk.lines.capacity() * sizeof(std::uint32_t) +
                 chunk.files.capacity() * sizeof(FileRun);
    }
    return bytes;
}

size_t ResultRows::chunkOf(qsizetype index) const {
    if (m_chunks.size() <= 1)
        return 0;
    return static_cast<size_t>(std::upper_bound(m_firstRows.begin(), m_firstRows.end(), index) -
                               m_firstRows.begin()) -
           1;
}

ResultRows::Row ResultRows::row(qsizetype index) const {
    const size_t c = chunkOf(index);
    const Chunk& chunk = m_chunks[c];
    const auto i = static_cast<size_t>(index - m_firstRows[c]);
    Row row;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    {
        raw_memory::Pin endsPin;
        const std::uint64_t* ends = chunk.ends.pinned(endsPin);
        begin = i == 0 ? 0 : ends[i - 1];
        end = ends[i];
    }
    row.text = {chunk.bytes.pinned(row.pin) + begin, static_cast<size_t>(end - begin)};
    return row;
}

RowOrigin ResultRows::origin(qsizetype index) const {
    const size_t c = chunkOf(index);
    const Chunk& chunk = m_chunks[c];
    const auto i = static_cast<size_t>(index - m_firstRows[c]);
    raw_memory::Pin linesPin;
    return {fileAt(chunk.files.data(), chunk.files.size(), i), chunk.lines.pinned(linesPin)[i]};
}

ResultRows::PinnedBlock ResultRows::block(size_t index) const {
    const Chunk& chunk = m_chunks[index];
    PinnedBlock block;
    block.view = {chunk.bytes.pinned(block.bytesPin),
                  chunk.ends.pinned(block.endsPin),
                  chunk.ends.size(),
                  m_firstRows[index],
                  chunk.lines.pinned(block.linesPin),
                  chunk.files.data(),
                  chunk.files.size()};
    return block;
}

void ResultRows::appendRows(const Block& block, size_t first, size_t last) {
    if (first >= last)
        return;
    const std::uint64_t begin = first == 0 ? 0 : block.ends[first - 1];
    const std::uint64_t end = block.ends[last - 1];
    Chunk& chunk = writableChunk();
    const std::uint64_t base = chunk.bytes.size();
    const size_t rows = chunk.ends.size();
    std::uint64_t* ends = nullptr;
    try {
        appendFileRuns(chunk, rows, block.fileRuns, block.fileRunCount, first, last);
        ends = chunk.ends.extend(last - first);
        chunk.lines.append(block.lines + first, last - first);
        chunk.bytes.append(block.bytes + begin, static_cast<size_t>(end - begin));
    } catch (...) {
        dropRows(chunk, rows);
        throw;
    }
    for (size_t i = first; i < last; ++i)
        ends[i - first] = base + block.ends[i] - begin;
    m_count += static_cast<qsizetype>(last - first);
    m_byteCount += static_cast<size_t>(end - begin);
}

void ResultRows::keepInBlock(size_t index, NextStretch nextStretch, void* context) {
    Chunk& chunk = m_chunks[index];
    raw_memory::Pin bytesPin;
    raw_memory::Pin endsPin;
    raw_memory::Pin linesPin;
    char* const bytes = chunk.bytes.pinned(bytesPin);
    std::uint64_t* const ends = chunk.ends.pinned(endsPin);
    std::uint32_t* const lines = chunk.lines.pinned(linesPin);
    // The runs of files are written over the same way: a run is written only
    // once a later one has been reached, so never over one still to be read.
    FileRun* const runs = chunk.files.data();
    const size_t runCount = chunk.files.size();
    size_t nextRun = 0;  // the first run not reached yet
    int file = -1;       // of the row reached
    size_t runsWritten = 0;
    int lastFile = -1;  // of the last row kept
    const auto keepFileOf = [&](size_t row, size_t keptAs) {
        while (nextRun < runCount && runs[nextRun].firstRow <= row)
            file = runs[nextRun++].file;
        if (file != lastFile) {
            runs[runsWritten++] = {keptAs, file};
            lastFile = file;
        }
    };
    // Rows only move towards the front: each byte, end and line is read before
    // anything is written over it.
    std::uint64_t written = 0;
    size_t rows = 0;
    size_t first = 0;
    size_t last = 0;
    while (nextStretch(context, first, last)) {
        const size_t keptAs = rows;
        keepFileOf(first, keptAs);
        while (nextRun < runCount && runs[nextRun].firstRow < last)
            keepFileOf(runs[nextRun].firstRow, keptAs + (runs[nextRun].firstRow - first));
        const std::uint64_t begin = first == 0 ? 0 : ends[first - 1];
        const std::uint64_t end = ends[last - 1];
        if (begin != written)
            std::memmove(bytes + written, bytes + begin, static_cast<size_t>(end - begin));
        if (keptAs != first)
            std::memmove(lines + keptAs, lines + first, (last - first) * sizeof(std::uint32_t));
        const std::uint64_t shift = begin - written;
        for (size_t i = first; i < last; ++i)
            ends[rows++] = ends[i] - shift;
        written += end - begin;
    }
    chunk.bytes.resize(static_cast<size_t>(written));
    chunk.ends.resize(rows);
    chunk.lines.resize(rows);
    chunk.files.resize(runsWritten);
}

void ResultRows::settleBlocks(size_t from) {
    size_t kept = 0;
    m_count = 0;
    m_byteCount = 0;
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        if (i >= from && m_chunks[i].ends.empty())
            continue;
        if (kept != i)
            m_chunks[kept] = std::move(m_chunks[i]);
        m_firstRows[kept] = m_count;
        m_count += static_cast<qsizetype>(m_chunks[kept].ends.size());
        m_byteCount += m_chunks[kept].bytes.size();
        ++kept;
    }
    m_chunks.resize(kept);
    m_firstRows.resize(kept);
    shrinkToFit();
}

}  // namespace strandel
