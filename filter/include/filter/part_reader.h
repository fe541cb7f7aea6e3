#pragma once

#include "filter/line_filter.h"
#include "filter/restart_points.h"
#include "results/raw_buffer.h"
#include "results/result_rows.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace strandel {

class SourceFile;

// What a worker reads a file with, block by block; reused from part to part.
struct ReadBuffer {
    // Bytes read from the file at a time.
    static constexpr size_t kDefaultBlockSize = size_t{256} << 10;
    static constexpr qint64 kDefaultMapFrom = qint64{1} << 20;

    explicit ReadBuffer(size_t blockSize = kDefaultBlockSize) : blockSize(blockSize) {}

    size_t blockSize;
    RawBuffer<char> bytes;
    // Parts of at least this many bytes of a file that can be mapped are
    // mapped window by window; shorter ones are read into `bytes`.
    qint64 mapFrom = kDefaultMapFrom;
    // Bytes of a file mapped at a time, at least 16 blocks: a window is
    // mapped, its pages fetched as they are read and unmapped as a whole, so
    // fewer, larger windows cost fewer system calls and page-table flushes.
    qint64 mapWindow = 0;
    // Threads that may read a very long passing line into its row side by side.
    int longLineThreads = 1;
    // When true, a compressed file read whole is decompressed on a thread of
    // its own, ahead of the lines being filtered: for a file read while a
    // core would otherwise wait.
    bool readAhead = false;
    // When set and true, reading gives up at the next block with ReadStopped.
    const std::atomic<bool>* stop = nullptr;
    // When set, called on the reading thread after each block of text whose
    // lines have been filtered (and after the row of a long line), with the
    // storage the part's rows are appended to: the run counts the rows as
    // they come, and may take those at its end that the part appended (whole
    // lines, in file order) to pass them on before the part ends. The reader
    // only ever appends to that storage, never looks back at it.
    std::function<void(ResultRows& out)> linesFiltered;
    // When set, the run's count of source bytes read: reading a compressed
    // part, whose text may be long, counts the compressed bytes of the part
    // it has consumed here as they come, and how many in `bytesCounted`, which
    // the run sets to 0 before the part; the run counts the rest of the part
    // once it is done.
    std::atomic<qint64>* bytesRead = nullptr;
    qint64 bytesCounted = 0;
    // When true, a part notes in `partRestarts` the places from which its
    // lines can be read again without reading all the text before them,
    // about every `restartEvery` bytes of its text: in a plain file, a line
    // start; in a compressed file read whole, a restart point of its
    // decompressor and the line start nearest after it (gzip's take about
    // 54 KiB each, under 1 % of the text); in a later part of a zstd file,
    // the part's start and its first line (an xz part's: its first
    // block's start). Their lines are counted from the
    // part's first and their text offsets from the start of its text, whose
    // length is `partTextLength` (-1 when not known); readPart() sets both.
    bool keepRestarts = false;
    static constexpr qint64 kRestartEvery = qint64{12} << 20;
    qint64 restartEvery = kRestartEvery;
    std::vector<LineRestart> partRestarts;
    qint64 partTextLength = -1;
    // The parts after the one read whose text it read as its own, their
    // first points being no block's start (PartPoints): their text is not
    // theirs to read. readPart() sets it.
    int partReadsOn = 0;
};

// Where a part of a compressed file is entered and left when its bytes are
// not a run of whole members or frames (blocks of an xz or a bzip2 stream, a
// gzip member entered at a point kept before): the part is read from restart
// point `from` (at the part's first byte; null: the file's start), its own
// text ends where that of the next part's first point, `to.front()`, begins
// (none: the part's bytes end with a member or frame, or the file), and its
// last line is read on from there. The points' text offsets are the file's;
// where they are not known (-1: bzip2 blocks found by a scan), the part's own
// text ends at the first of `to` (the points of the parts after it, in order)
// at which a block does begin: it reads on through the parts whose point is
// only a look-alike of a block's start (ReadBuffer::partReadsOn).
struct PartPoints {
    const RestartPoint* from = nullptr;
    std::span<const RestartPoint> to;
};

// Thrown by readPart() when the flag ReadBuffer::stop asks it to give up.
struct ReadStopped {};

// Appends the passing lines among those that start at a byte offset in
// [begin, end) of `file` (end < 0: up to the end of the file), reading it
// block by block into `buffer`. The lines are exactly those of the whole file
// read at once. Throws Failure when reading fails, also when the file changed
// while it was read so that the bytes read are not all the file's; then the
// rows appended are not the file's. A compressed file is read as its text:
// whole, as one part (begin 0, end -1), or in parts that start where its
// frames do (zstdFrameRuns()), or at restart points (`points`). Where its text breaks off in
// damage, it throws DamagedText once the rows of the part's whole lines before the damage are
// appended. Each row keeps its line number, counted from 1 at the part's first
// line (the file's first in its first part); returns the number of lines that
// start in the part, for the rows of the parts after it to be numbered on.
quint64 readPart(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
                 ReadBuffer& buffer, ResultRows& out, const PartPoints& points = {});

}  // namespace strandel
