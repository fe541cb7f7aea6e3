#pragma once

#include "filter/matcher.h"
#include "filter/raw_buffer.h"
#include "filter/result_rows.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace strandel {

class SourceFile;

// The one filter rule of a run.
struct FilterRule {
    enum class Kind { Containing, NotContaining };
    Kind kind = Kind::Containing;
    QString text;
    bool matchCase = false;
};

// The buffer a file is read into, block by block; reused from file to file.
struct ReadBuffer {
    // Bytes read from the file at a time.
    static constexpr size_t kDefaultBlockSize = size_t{256} << 10;

    explicit ReadBuffer(size_t blockSize = kDefaultBlockSize) : blockSize(blockSize) {}

    size_t blockSize;
    RawBuffer<char> bytes;
    // Threads that may read a very long passing line into its row side by side.
    int longLineThreads = 1;
};

// Tests lines against a rule: empty lines never pass; under "containing" a
// line passes when it holds the text, under "not containing" when it does not.
class LineFilter {
public:
    explicit LineFilter(const FilterRule& rule);

    bool passes(std::string_view line) const;
    // Appends every passing line of `content`, in order, to `out`.
    void filterText(std::string_view content, ResultRows& out) const;
    // Appends every passing line of `lines`, a run of whole lines each ended by
    // a LF, in order, to `out`. The run is searched as one block.
    void filterLines(std::string_view lines, ResultRows& out) const;
    // Reads the file at `path` and appends its passing lines to `out`. Throws
    // Failure, naming the path and the cause, when it cannot be read; then
    // nothing of that file is appended.
    void filterFile(const QString& path, ResultRows& out) const;
    // Appends the passing lines among those that start at a byte offset in
    // [begin, end) of `file` (end < 0: up to the end of the file), reading it
    // block by block into `buffer`. The lines are exactly those of the whole
    // file read at once. Throws Failure when reading fails.
    void filterPart(const SourceFile& file, qint64 begin, qint64 end, ReadBuffer& buffer,
                    ResultRows& out) const;

    const LineMatcher& matcher() const { return m_matcher; }
    FilterRule::Kind kind() const { return m_kind; }

private:
    void appendEveryLine(std::string_view lines, ResultRows& out) const;

    LineMatcher m_matcher;
    FilterRule::Kind m_kind;
};

struct FilterRunOptions {
    // Worker threads; 0: one for each processor core.
    int threads = 0;
    size_t blockSize = ReadBuffer::kDefaultBlockSize;
    // Files are cut into parts of this many bytes, filtered side by side.
    qint64 partSize = qint64{16} << 20;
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
class FilterRun {
public:
    FilterRun(const FilterRule& rule, QStringList paths, FilterRunOptions options = {});
    // Stops the workers; results not taken are dropped.
    ~FilterRun();
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // Waits at most `timeout` for the result of the next file; nothing when it
    // did not come in time or when every file has been delivered.
    std::optional<FileFilterResult> next(std::chrono::milliseconds timeout);
    // True once every file's result has been delivered.
    bool atEnd() const;

    int fileCount() const { return static_cast<int>(m_paths.size()); }
    int filesDelivered() const;
    // Rows found so far, delivered or not.
    qsizetype rowsFound() const { return m_rowsFound.load(); }

private:
    struct Part;
    struct Outcome {
        bool ready = false;
        int file = 0;
        bool lastOfFile = false;
        ResultRows rows;
        bool failed = false;
        QString failure;
    };

    std::optional<Part> takePart(std::unique_lock<std::mutex>& lock);
    void work();
    void filterOnePart(Part& part, ReadBuffer& buffer, Outcome& outcome) const;

    const LineFilter m_filter;
    const QStringList m_paths;
    const FilterRunOptions m_options;
    const qint64 m_window;  // parts a worker may run ahead of the results taken

    mutable std::mutex m_mutex;
    std::condition_variable m_partDone;
    std::condition_variable m_resultTaken;
    bool m_stopping = false;
    bool m_opening = false;  // a worker is opening the next file
    // The file being cut into parts, and the next part's start.
    int m_nextFile = 0;
    std::shared_ptr<SourceFile> m_current;
    qint64 m_currentOffset = 0;
    // Outcomes of the parts handed out, from the first one not yet taken.
    std::deque<Outcome> m_outcomes;
    qint64 m_firstPending = 0;  // sequence number of m_outcomes.front()
    // The file whose parts are being gathered for delivery.
    ResultRows m_gathered;
    bool m_gatheredFailed = false;
    QString m_gatheredFailure;
    int m_filesDelivered = 0;
    std::atomic<qsizetype> m_rowsFound{0};
    std::vector<std::thread> m_workers;
};

// Runs a filter over `paths` to its end and passes each file's result to
// `deliver`, in list order, on the calling thread.
void runFilter(const FilterRule& rule, const QStringList& paths,
               const std::function<void(FileFilterResult&&)>& deliver,
               FilterRunOptions options = {});

}  // namespace strandel
