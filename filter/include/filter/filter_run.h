#pragma once

#include "filter/line_filter.h"
#include "filter/part_reader.h"
#include "results/result_rows.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace strandel {

class RestartPointStore;

class SourceFile;

struct FilterRunOptions {
    // Worker threads; 0: one for each processor core.
    int threads = 0;
    size_t blockSize = ReadBuffer::kDefaultBlockSize;
    // Files are cut into parts of this many bytes, filtered side by side.
    qint64 partSize = qint64{16} << 20;
    // Parts at least this long are mapped, when the file can be; shorter ones
    // (small files, the last part of a large one) are read into the worker's
    // buffer, which costs fewer system calls and no unmapping.
    qint64 mapFrom = ReadBuffer::kDefaultMapFrom;
    // Opens a source file for reading; unset: the file itself (SourceFile's
    // path constructor). Throws Failure when it cannot be opened.
    std::function<std::shared_ptr<SourceFile>(const QString& path)> open;
    // A part being read hands the rows it has found so far over to the
    // results at least this often (and whenever they are many), so that the
    // rows of a large file join the list while it is read; 0: after each
    // block of text.
    std::chrono::milliseconds handOverEvery{100};
    // When set, the compressed files read whole keep their restart points
    // here (ReadBuffer::restartPoints).
    std::shared_ptr<RestartPointStore> restartPoints;
    // The text between two of a file's restart points, at least.
    qint64 restartEvery = ReadBuffer::kRestartEvery;
    // With two or more workers, the last file of the list, when compressed
    // and read whole while no other worker reads, is decompressed on a
    // thread of its own while its worker filters the text: the other workers
    // have no file left to take.
    bool readAhead = true;
};

// Why a source file gave no rows, or no more rows.
enum class FileFailure {
    None,
    Unreadable,  // it could not be opened or read
    Changed,     // it changed while it was read
    // Its compressed text breaks off in damage: the rows of the lines before
    // the damage are the file's, the failure comes after them.
    Damaged,
    NoRoom,  // there was no room for its rows: no memory, or no disk for the rows past the budget
};

// What one source file gave, or a run of files next to each other in the list
// that all passed (read one after another by one worker, their rows in one
// storage, which is handed on whole); or, while a large file is read, the
// rows of file `index` found so far (`partial`): the file's next rows, and
// its end, come in later results.
struct FileFilterResult {
    int index = 0;  // in the list of paths, from 0
    // The files from `index` on whose rows `rows` holds, ended here; 1 when
    // it failed, 0 when `partial`.
    int files = 1;
    ResultRows rows;
    bool partial = false;
    // The file failed. Unless it was Damaged, the rows of its earlier partial
    // results are not its own then: they go again.
    bool failed = false;
    FileFailure kind = FileFailure::None;  // why it failed
    QString failure;                       // the description of the failure, when it failed
};

// A filter run over a list of files, worked by a small pool of threads. The
// results come back in the order of the list, a file or a run of files at a
// time, each file's rows in file order, those of a large file in pieces as
// they are found; a file that cannot be read, or whose rows find no room,
// gives its failure, of its kind, and no rows, save the rows before the damage
// of a damaged compressed file. Nothing a worker or the joining
// of a file's parts throws leaves the run: it becomes that file's failure.
// Each worker opens the files it takes itself, a run of files next to each
// other at a time, and writes their rows one after another into storage that
// the results take over whole; a large file is cut into parts that the
// workers share. Workers run at most a few parts' bytes (and a
// bounded number of files) ahead of the results taken, so memory stays
// bounded by the results. Results cross to the taking thread in batches.
//
// A run can be stopped at any time, also while a worker waits for a file that
// does not answer (a hung network share): stopping never waits for a worker.
// A worker that is stuck finishes on its own later, drops what it found and
// ends; it holds its share of the run itself, never the FilterRun object.
class FilterRun {
public:
    FilterRun(const FilterRule& rule, QStringList paths, FilterRunOptions options = {});
    // Stops the run (see cancel()). Waits for the workers to end only as long
    // as they are not stuck: briefly when the run was stopped early.
    ~FilterRun();
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // Stops the run: no further result is delivered and the workers stop
    // after their current block. Returns at once.
    void cancel();
    bool isCancelled() const;

    // Waits at most `timeout` for the next result: the end of the next file or
    // run of files (FileFilterResult::files), or rows found so far of the file
    // being read (FileFilterResult::partial); nothing when none came in time,
    // when every file has been delivered or when the run was stopped. next(),
    // cancel() and stopAndTakeFound() are called from one thread at a time
    // (the one taking the results).
    std::optional<FileFilterResult> next(std::chrono::milliseconds timeout);
    // Stops the run as cancel() does and returns, in order, the results handed
    // over before the stop that come next in the list: whole files, the rows
    // found so far of the file being read (partial), and the failure of that
    // file when it is known to have failed; nothing after the first file or
    // part whose rows are not all in. Never waits for a worker.
    std::deque<FileFilterResult> stopAndTakeFound();
    // True once every file's result has been delivered, or the run was stopped.
    bool atEnd() const;

    int fileCount() const;
    int filesDelivered() const;
    // Rows found so far, delivered or not.
    qsizetype rowsFound() const;
    // The share of the run's source bytes read so far, from 0 to 1 (of a
    // compressed file, its compressed bytes consumed). The files not yet
    // opened are taken to be as large as those opened, on average, until
    // they are opened. A plain file's bytes count a part at a time, a
    // compressed file's as they are consumed.
    double shareRead() const;

private:
    struct Pool;
    struct Workers;
    struct Taken;
    std::shared_ptr<Pool> m_pool;
    std::shared_ptr<Workers> m_workers;
    // The results taken from the workers in one batch and not yet returned,
    // and the rows of a file whose parts are being gathered.
    std::unique_ptr<Taken> m_taken;
};

}  // namespace strandel
