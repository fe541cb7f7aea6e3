#pragma once

#include "filter/line_filter.h"
#include "filter/part_reader.h"
#include "results/result_rows.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace strandel {

class SourceFile;

struct FilterRunOptions {
    // Worker threads; 0: one for each processor core.
    int threads = 0;
    size_t blockSize = ReadBuffer::kDefaultBlockSize;
    // Files are cut into parts of this many bytes, filtered side by side.
    qint64 partSize = qint64{16} << 20;
    // Opens a source file for reading; unset: the file itself (SourceFile's
    // path constructor). Throws Failure when it cannot be opened.
    std::function<std::shared_ptr<SourceFile>(const QString& path)> open;
};

// What one source file gave.
struct FileFilterResult {
    int index = 0;  // in the list of paths, from 0
    ResultRows rows;
    bool failed = false;
    QString failure;  // the description of the failure, when it failed
};

// A filter run over a list of files, worked by a small pool of threads. The
// results come back file by file, in the order of the list, each file's rows
// in file order; a file that cannot be read gives its failure and no rows.
// Workers run at most a few parts ahead of the results taken, so memory stays
// bounded by the results.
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

    // Waits at most `timeout` for the result of the next file; nothing when it
    // did not come in time, when every file has been delivered or when the
    // run was stopped.
    std::optional<FileFilterResult> next(std::chrono::milliseconds timeout);
    // True once every file's result has been delivered, or the run was stopped.
    bool atEnd() const;

    int fileCount() const;
    int filesDelivered() const;
    // Rows found so far, delivered or not.
    qsizetype rowsFound() const;

private:
    struct Pool;
    struct Workers;
    std::shared_ptr<Pool> m_pool;
    std::shared_ptr<Workers> m_workers;
};

}  // namespace strandel
