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

}  // namespace

void ResultRows::park(size_t from, size_t to) {
    for (size_t i = from; i < to && i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        const bool bytes = chunk.bytes.detach();
        const bool ends = chunk.ends.detach();
        chunk.parked = chunk.parked || bytes || ends;
    }
}

void ResultRows::unpark(Chunk& chunk) {
    chunk.bytes.attach();
    chunk.ends.attach();
    chunk.parked = false;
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
        Chunk& chunk = writableChunk();
        chunk.bytes.reserve(chunk.bytes.size() + other.m_byteCount);
        chunk.ends.reserve(chunk.ends.size() + static_cast<size_t>(other.m_count));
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

void ResultRows::appendCopy(const ResultRows& other) {
    {
        // All the room first, so that a failure leaves the rows as they were.
        Chunk& chunk = writableChunk();
        chunk.bytes.reserve(chunk.bytes.size() + other.m_byteCount);
        chunk.ends.reserve(chunk.ends.size() + static_cast<size_t>(other.m_count));
    }
    for (const Chunk& source : other.m_chunks) {
        if (source.ends.empty())
            continue;
        Chunk& chunk = writableChunk();
        raw_memory::Pin bytesPin;
        raw_memory::Pin endsPin;
        const std::uint64_t* sourceEnds = source.ends.pinned(endsPin);
        const std::uint64_t base = chunk.bytes.size();
        chunk.bytes.append(source.bytes.pinned(bytesPin), source.bytes.size());
        std::uint64_t* ends = chunk.ends.extend(source.ends.size());
        for (size_t i = 0; i < source.ends.size(); ++i)
            ends[i] = base + sourceEnds[i];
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
        *this = std::move(other);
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

void ResultRows::append(RawBuffer<char>&& row) {
    if (!m_chunks.empty() && m_chunks.back().ends.empty()) {
        m_chunks.pop_back();
        m_firstRows.pop_back();
    }
    addChunk();
    Chunk& chunk = m_chunks.back();
    chunk.bytes = std::move(row);
    chunk.ends.push_back(chunk.bytes.size());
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
    chunk.ends.resize(rows);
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
    chunk.bytes.reserve(chunk.bytes.size() + bytes);
}

void ResultRows::shrinkToFit() {
    for (Chunk& chunk : m_chunks) {
        // A block that shrinks below the size of page blocks moves to the C
        // heap, which may have no room: it then stays as it was, rows and all.
        try {
            chunk.bytes.shrinkToFit();
            chunk.ends.shrinkToFit();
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
    for (const Chunk& chunk : m_chunks)
        bytes += chunk.bytes.capacity() + chunk.ends.capacity() * sizeof(std::uint64_t);
    return bytes;
}

ResultRows::Row ResultRows::row(qsizetype index) const {
    size_t c = 0;
    if (m_chunks.size() > 1) {
        c = static_cast<size_t>(std::upper_bound(m_firstRows.begin(), m_firstRows.end(), index) -
                                m_firstRows.begin()) -
            1;
    }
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

ResultRows::PinnedBlock ResultRows::block(size_t index) const {
    const Chunk& chunk = m_chunks[index];
    PinnedBlock block;
    block.view = {chunk.bytes.pinned(block.bytesPin), chunk.ends.pinned(block.endsPin),
                  chunk.ends.size(), m_firstRows[index]};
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
    std::uint64_t* ends = chunk.ends.extend(last - first);
    try {
        chunk.bytes.append(block.bytes + begin, static_cast<size_t>(end - begin));
    } catch (...) {
        chunk.ends.resize(rows);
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
    char* const bytes = chunk.bytes.pinned(bytesPin);
    std::uint64_t* const ends = chunk.ends.pinned(endsPin);
    // Rows only move towards the front: each byte and end is read before
    // anything is written over it.
    std::uint64_t written = 0;
    size_t rows = 0;
    size_t first = 0;
    size_t last = 0;
    while (nextStretch(context, first, last)) {
        const std::uint64_t begin = first == 0 ? 0 : ends[first - 1];
        const std::uint64_t end = ends[last - 1];
        if (begin != written)
            std::memmove(bytes + written, bytes + begin, static_cast<size_t>(end - begin));
        const std::uint64_t shift = begin - written;
        for (size_t i = first; i < last; ++i)
            ends[rows++] = ends[i] - shift;
        written += end - begin;
    }
    chunk.bytes.resize(static_cast<size_t>(written));
    chunk.ends.resize(rows);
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
