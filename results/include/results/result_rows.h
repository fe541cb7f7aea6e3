#pragma once

#include "results/raw_buffer.h"

#include <QtGlobal>

#include <cstdint>
#include <string_view>
#include <vector>

namespace strandel {

// Compact storage for millions of result rows: the bytes of the rows one after
// another, plus the end offset of each row (8 bytes a row). The rows sit in a
// few large chunks, so that the results of parts of a run join in order
// without copying a byte. Rows are addressed from 0 here; the window's
// commands count them from 1.
class ResultRows {
public:
    void append(std::string_view row) {
        Chunk& chunk = writableChunk();
        chunk.ends.push_back(chunk.bytes.size() + row.size());
        try {
            chunk.bytes.append(row.data(), row.size());
        } catch (...) {
            chunk.ends.resize(chunk.ends.size() - 1);
            throw;
        }
        ++m_count;
        m_byteCount += row.size();
    }
    // A row with its line number in its source file (kept with the row soon).
    void append(std::string_view row, std::uint32_t /*line*/) { append(row); }
    void append(RawBuffer<char>&& row, std::uint32_t /*line*/) { append(std::move(row)); }
    // Makes room so that appending `other` (moved when `moving`, else copied)
    // cannot fail for want of memory. Throws when the room cannot be had; the
    // rows stay as they are then. Moved rows need no room for rows, only
    // places in the lists of chunks.
    void reserveFor(const ResultRows& other, bool moving);
    // Appends every row of `other`, in order.
    void append(const ResultRows& other);
    // Appends every row of `other`, in order, taking over its storage. Small
    // results are copied onto the last chunk, or, where there is no room for
    // the copy, join as chunks of their own: this never fails for want of room
    // for rows.
    void append(ResultRows&& other);
    // Appends one row made of all of `row`, taking over its storage (for very
    // long rows, which are then never copied).
    void append(RawBuffer<char>&& row);
    void clear();
    // Removes the rows from `count` on, keeping the room they took for rows
    // appended next (the rows of a file that failed part-way, say).
    void truncate(qsizetype count);
    // Removes the last chunk of rows and gives back its memory, so that a
    // large list can be let go of a piece at a time; false when none is left.
    bool releaseLastChunk();
    void reserve(size_t rows, size_t bytes);
    // Gives back memory held beyond what the rows need, where that needs no
    // fresh memory it cannot have; never fails.
    void shrinkToFit();

    qsizetype count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // A row, readable as `text` while the Row lives: the rows past the memory
    // budget may be mapped only while something reads them (see
    // raw_memory::detach()), and the Row keeps them mapped.
    struct Row {
        std::string_view text;
        raw_memory::Pin pin;
    };
    Row row(qsizetype index) const;
    size_t byteCount() const { return m_byteCount; }
    // The memory the storage holds, in bytes.
    size_t memoryBytes() const;

    // The rows of one chunk, for reading them in place: row k of the block is
    // [ends[k-1], ends[k]) of `bytes` (row 0 starts at 0), and row `firstRow`
    // of the list.
    struct Block {
        const char* bytes = nullptr;
        const std::uint64_t* ends = nullptr;
        size_t count = 0;
        qsizetype firstRow = 0;
    };
    // A block, readable as `view` while the PinnedBlock lives (as a Row).
    struct PinnedBlock {
        Block view;
        raw_memory::Pin bytesPin;
        raw_memory::Pin endsPin;
    };
    size_t blockCount() const { return m_chunks.size(); }
    PinnedBlock block(size_t index) const;
    // Appends rows [first, last) of `block`, in order, copying their bytes at once.
    void appendRows(const Block& block, size_t first, size_t last);

    // Removing rows in place, without fresh memory: keepInBlock() keeps, of the
    // rows of block `index`, only the stretches of rows [first, last) that
    // `nextStretch` gives (counted within the block, in order, apart), moved
    // to the front of the block over the rows that go. It touches that block
    // alone, so several threads may each do blocks of their own at once.
    // settleBlocks() then numbers the rows anew, drops the empty blocks from
    // block `from` on (those before keep their numbers) and gives back the
    // room the blocks no longer need; in between, no row is read.
    using NextStretch = bool (*)(void* context, size_t& first, size_t& last);
    void keepInBlock(size_t index, NextStretch nextStretch, void* context);
    void settleBlocks(size_t from = 0);

private:
    struct Chunk {
        RawBuffer<char> bytes;
        RawBuffer<std::uint64_t> ends;  // end of each row, from the chunk's start
        // Either buffer is detached from its mapping: the chunk takes no more
        // rows until it is attached again.
        bool parked = false;
    };

    Chunk& writableChunk() {
        if (m_chunks.empty())
            addChunk();
        Chunk& chunk = m_chunks.back();
        if (chunk.parked) [[unlikely]]
            unpark(chunk);
        return chunk;
    }
    void addChunk();
    // Detaches the blocks of chunks [from, to) that are in the file from
    // their mappings, where that is done (see raw_memory::detach()).
    void park(size_t from, size_t to);
    static void unpark(Chunk& chunk);
    void appendCopy(const ResultRows& other);
    // True when appending `other` by moving copies it instead.
    bool copiesOnMove(const ResultRows& other) const;

    std::vector<Chunk> m_chunks;
    std::vector<qsizetype> m_firstRows;  // index of each chunk's first row
    qsizetype m_count = 0;
    size_t m_byteCount = 0;
};

}  // namespace strandel
