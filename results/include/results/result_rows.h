#pragma once

#include "results/raw_buffer.h"

#include <QtGlobal>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace strandel {

// Where a row came from: its source file, as an index into the run's list of
// paths (-1 where unknown), and its line number in that file, from 1 (0 where
// unknown: rows appended without one, and lines past 2^32 - 1).
struct RowOrigin {
    int file = -1;
    std::uint32_t line = 0;

    friend bool operator==(const RowOrigin&, const RowOrigin&) = default;
};

// Compact storage for millions of result rows: the bytes of the rows one after
// another, plus the end offset of each row (8 bytes a row) and its origin. The
// rows sit in a few large chunks, so that the results of parts of a run join
// in order without copying a byte. Rows are addressed from 0 here; the
// window's commands count them from 1.
//
// The origin of a row is its line number, 4 bytes a row beside its end, and
// its file, kept per chunk as runs of rows of one file: a run starts only
// where the file changes, so rows of one file cost nothing more.
class ResultRows {
public:
    // The source file of the rows appended from now on (-1: unknown, the
    // default). Cheap when unchanged. Kept by clear() and truncate().
    void setFile(int file) { m_file = file; }
    int file() const { return m_file; }

    // Appends a row of the current file with its line number (0: unknown).
    // Inlined into the filter's loop, where it runs once a row.
    [[gnu::always_inline]] void append(std::string_view row, std::uint32_t line) {
        Chunk& chunk = writableChunk();
        const size_t rows = chunk.ends.size();
        if (chunk.lastFile() != m_file) [[unlikely]]
            startFileRun(chunk, rows, m_file);
        try {
            chunk.ends.push_back(chunk.bytes.size() + row.size());
            chunk.lines.push_back(line);
            chunk.bytes.append(row.data(), row.size());
        } catch (...) {
            dropRows(chunk, rows);
            throw;
        }
        ++m_count;
        m_byteCount += row.size();
    }
    // Appends a row of the current file whose line is unknown.
    void append(std::string_view row) { append(row, 0); }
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
    // Appends one row of the current file made of all of `row`, taking over
    // its storage (for very long rows, which are then never copied).
    void append(RawBuffer<char>&& row, std::uint32_t line);
    void append(RawBuffer<char>&& row) { append(std::move(row), 0); }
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
    // Adds `delta` to the line of every row whose line is known: the rows of
    // a part of a file, numbered from the part's first line, numbered in the
    // file. A line past 2^32 - 1 becomes unknown (0).
    void offsetLines(quint64 delta);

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
    RowOrigin origin(qsizetype index) const;
    size_t byteCount() const { return m_byteCount; }
    // The memory the storage holds, in bytes.
    size_t memoryBytes() const;

    // A run of rows of one file within a chunk: from row `firstRow` of the
    // chunk up to the next run's first row. Rows before a chunk's first run
    // are of an unknown file.
    struct FileRun {
        size_t firstRow = 0;
        int file = -1;
    };

    // The rows of one chunk, for reading them in place: row k of the block is
    // [ends[k-1], ends[k]) of `bytes` (row 0 starts at 0), from line lines[k]
    // of file fileOf(k), and row `firstRow` of the list.
    struct Block {
        const char* bytes = nullptr;
        const std::uint64_t* ends = nullptr;
        size_t count = 0;
        qsizetype firstRow = 0;
        const std::uint32_t* lines = nullptr;
        // The block's runs of rows of one file, in order.
        const FileRun* fileRuns = nullptr;
        size_t fileRunCount = 0;

        int fileOf(size_t k) const;
    };
    // A block, readable as `view` while the PinnedBlock lives (as a Row).
    struct PinnedBlock {
        Block view;
        raw_memory::Pin bytesPin;
        raw_memory::Pin endsPin;
        raw_memory::Pin linesPin;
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
        RawBuffer<std::uint64_t> ends;   // end of each row, from the chunk's start
        RawBuffer<std::uint32_t> lines;  // line of each row, as many as ends
        // In order of their first rows, each below the count of rows; a run
        // starts only where the file changes.
        std::vector<FileRun> files;
        // A buffer is detached from its mapping: the chunk takes no more rows
        // until it is attached again.
        bool parked = false;

        int lastFile() const { return files.empty() ? -1 : files.back().file; }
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
    // Makes `file` the file of the rows of `chunk` from `row` on, its count of
    // rows; no run is added for the file the rows before are of.
    static void startFileRun(Chunk& chunk, size_t row, int file);
    // Appends, for rows appended to `chunk` from its row `row` on, the files
    // of rows [first, last) of a block whose runs are `runs`.
    static void appendFileRuns(Chunk& chunk, size_t row, const FileRun* runs, size_t runCount,
                               size_t first, size_t last);
    // Removes the rows of `chunk` from `rows` on, with their lines and runs;
    // never fails.
    static void dropRows(Chunk& chunk, size_t rows);
    // Detaches the blocks of chunks [from, to) that are in the file from
    // their mappings, where that is done (see raw_memory::detach()).
    void park(size_t from, size_t to);
    static void unpark(Chunk& chunk);
    // Makes room on the last chunk for a copy of `other`'s rows.
    void reserveCopyOf(const ResultRows& other);
    void appendCopy(const ResultRows& other);
    size_t chunkOf(qsizetype index) const;
    // True when appending `other` by moving copies it instead.
    bool copiesOnMove(const ResultRows& other) const;

    std::vector<Chunk> m_chunks;
    std::vector<qsizetype> m_firstRows;  // index of each chunk's first row
    qsizetype m_count = 0;
    size_t m_byteCount = 0;
    int m_file = -1;  // of the rows appended from now on
};

}  // namespace strandel
