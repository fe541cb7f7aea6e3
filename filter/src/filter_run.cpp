#include "filter/filter_run.h"

#include "common/failure.h"
#include "filter/source_file.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace strandel {

namespace {

int workerCount(const FilterRunOptions& options) {
    if (options.threads > 0)
        return options.threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// How long stopping a run waits for its workers to end before it leaves those
// that are stuck (in a read that does not come back) to end on their own.
constexpr auto kStopGrace = std::chrono::milliseconds(5);

}  // namespace

// The workers still running. Each worker leaves it after it has let go of the
// pool, so that a FilterRun that has seen every worker leave destroys the pool
// itself.
struct FilterRun::Workers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;

    void leave() {
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        ended.notify_all();
    }
    // True when every worker left within `timeout`.
    bool waitForAll(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(lock, timeout, [&] { return running == 0; });
    }
    void waitForAll() {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return running == 0; });
    }
};

// Everything the workers share with the thread taking the results. Each worker
// holds the pool, so that a worker finishing after the FilterRun is gone finds
// it still in place.
struct FilterRun::Pool {
    struct Part {
        qint64 sequence = 0;
        int file = 0;
        std::shared_ptr<SourceFile> source;  // null when the file could not be opened
        QString openFailure;
        qint64 begin = 0;
        qint64 end = -1;
        bool lastOfFile = true;
    };
    struct Outcome {
        bool ready = false;
        int file = 0;
        bool lastOfFile = false;
        ResultRows rows;
        bool failed = false;
        QString failure;
    };

    Pool(const FilterRule& rule, QStringList paths, FilterRunOptions options)
        : filter(rule),
          paths(std::move(paths)),
          options(std::move(options)),
          window(qint64{2} * workerCount(this->options) + 2) {}

    void stop();
    std::optional<Part> takePart(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<SourceFile> open(const QString& path) const;
    void work();
    void filterOnePart(Part& part, ReadBuffer& buffer, Outcome& outcome) const;
    std::optional<FileFilterResult> next(std::chrono::milliseconds timeout);

    const LineFilter filter;
    const QStringList paths;
    const FilterRunOptions options;
    const qint64 window;  // parts a worker may run ahead of the results taken

    mutable std::mutex mutex;
    std::condition_variable partDone;
    std::condition_variable resultTaken;
    bool stopping = false;
    // Set with `stopping`, read by the part readers without the lock.
    std::atomic<bool> stopRequested{false};
    bool opening = false;  // a worker is opening the next file
    // The file being cut into parts, and the next part's start.
    int nextFile = 0;
    std::shared_ptr<SourceFile> current;
    qint64 currentOffset = 0;
    // Outcomes of the parts handed out, from the first one not yet taken.
    std::deque<Outcome> outcomes;
    qint64 firstPending = 0;  // sequence number of outcomes.front()
    // The file whose parts are being gathered for delivery.
    ResultRows gathered;
    bool gatheredFailed = false;
    QString gatheredFailure;
    int filesDelivered = 0;
    std::atomic<qsizetype> rowsFound{0};
};

void FilterRun::Pool::stop() {
    // Results not taken are dropped now, not when the last worker ends, and
    // outside the lock that the workers wait for.
    std::deque<Outcome> dropped;
    ResultRows droppedRows;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        stopRequested.store(true);
        dropped.swap(outcomes);
        droppedRows = std::move(gathered);
        gathered.clear();
        current.reset();
    }
    resultTaken.notify_all();
    partDone.notify_all();
}

std::shared_ptr<SourceFile> FilterRun::Pool::open(const QString& path) const {
    if (options.open)
        return options.open(path);
    return std::make_shared<SourceFile>(path);
}

std::optional<FilterRun::Pool::Part> FilterRun::Pool::takePart(std::unique_lock<std::mutex>& lock) {
    Part part;
    for (;;) {
        if (stopping || (current == nullptr && nextFile >= paths.size()))
            return std::nullopt;
        const qint64 sequence = firstPending + static_cast<qint64>(outcomes.size());
        if (opening || sequence >= firstPending + window) {
            resultTaken.wait(lock);
            continue;
        }
        if (current != nullptr)
            break;
        // Open the next file without holding the lock, so that a slow open
        // (a network share) holds up neither the other workers' results nor
        // the thread taking them. The other workers wait for it meanwhile.
        const QString path = paths.at(nextFile);
        opening = true;
        lock.unlock();
        std::shared_ptr<SourceFile> opened;
        try {
            opened = open(path);
        } catch (const Failure& failure) {
            part.openFailure = failure.description();
        } catch (const std::exception& error) {
            part.openFailure = QStringLiteral("Cannot open \"%1\": %2")
                                   .arg(path, QString::fromLocal8Bit(error.what()));
        }
        lock.lock();
        opening = false;
        resultTaken.notify_all();
        if (stopping)
            return std::nullopt;
        current = std::move(opened);
        currentOffset = 0;
        if (current == nullptr)
            break;  // the part that reports the failure
    }
    part.sequence = firstPending + static_cast<qint64>(outcomes.size());
    part.file = nextFile;
    part.source = current;
    if (current != nullptr) {
        part.begin = currentOffset;
        const qint64 size = current->size();
        const qint64 partSize = std::max<qint64>(options.partSize, 1);
        part.lastOfFile = size - currentOffset <= partSize;
        part.end = part.lastOfFile ? -1 : currentOffset + partSize;
        currentOffset += partSize;
    }
    if (part.lastOfFile) {
        current.reset();
        ++nextFile;
    }
    Outcome& outcome = outcomes.emplace_back();
    outcome.file = part.file;
    outcome.lastOfFile = part.lastOfFile;
    return part;
}

void FilterRun::Pool::filterOnePart(Part& part, ReadBuffer& buffer, Outcome& outcome) const {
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
        readPart(filter, *part.source, part.begin, part.end, buffer, outcome.rows);
        outcome.rows.shrinkToFit();
    } catch (const ReadStopped&) {
        outcome.rows.clear();  // the run is over; nobody takes it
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

void FilterRun::Pool::work() {
    ReadBuffer buffer(options.blockSize);
    buffer.longLineThreads = workerCount(options);
    buffer.stop = &stopRequested;
    std::unique_lock<std::mutex> lock(mutex);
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
        rowsFound += outcome.rows.count();
        lock.lock();
        if (stopping)
            return;
        outcome.ready = true;
        outcomes[static_cast<size_t>(sequence - firstPending)] = std::move(outcome);
        partDone.notify_all();
    }
}

std::optional<FileFilterResult> FilterRun::Pool::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping || filesDelivered >= paths.size())
            return std::nullopt;
        if (!outcomes.empty() && outcomes.front().ready) {
            Outcome outcome = std::move(outcomes.front());
            outcomes.pop_front();
            ++firstPending;
            resultTaken.notify_all();
            if (outcome.failed && !gatheredFailed) {
                gatheredFailed = true;
                gatheredFailure = outcome.failure;
            }
            if (!gatheredFailed)
                gathered.append(std::move(outcome.rows));
            if (!outcome.lastOfFile)
                continue;
            FileFilterResult result;
            result.index = outcome.file;
            result.failed = gatheredFailed;
            result.failure = gatheredFailure;
            if (!result.failed)
                result.rows = std::move(gathered);
            gathered.clear();
            gatheredFailed = false;
            gatheredFailure.clear();
            ++filesDelivered;
            return result;
        }
        if (partDone.wait_until(lock, deadline) == std::cv_status::timeout &&
            (outcomes.empty() || !outcomes.front().ready))
            return std::nullopt;
    }
}

FilterRun::FilterRun(const FilterRule& rule, QStringList paths, FilterRunOptions options)
    : m_pool(std::make_shared<Pool>(rule, std::move(paths), std::move(options))),
      m_workers(std::make_shared<Workers>()) {
    const int threads = workerCount(m_pool->options);
    try {
        for (int i = 0; i < threads; ++i) {
            {
                const std::lock_guard<std::mutex> lock(m_workers->mutex);
                ++m_workers->running;
            }
            try {
                std::thread([pool = m_pool, workers = m_workers]() mutable {
                    pool->work();
                    pool.reset();
                    workers->leave();
                }).detach();
            } catch (...) {
                m_workers->leave();
                throw;
            }
        }
    } catch (...) {
        m_pool->stop();
        m_workers->waitForAll(kStopGrace);
        throw;
    }
}

FilterRun::~FilterRun() {
    const bool finished = atEnd() && !isCancelled();
    m_pool->stop();
    // After the last result no worker can be in a read: they are all leaving.
    // Otherwise a worker stuck in a read is left to end on its own.
    if (finished)
        m_workers->waitForAll();
    else
        m_workers->waitForAll(kStopGrace);
}

void FilterRun::cancel() {
    m_pool->stop();
}

bool FilterRun::isCancelled() const {
    const std::lock_guard<std::mutex> lock(m_pool->mutex);
    return m_pool->stopping;
}

std::optional<FileFilterResult> FilterRun::next(std::chrono::milliseconds timeout) {
    return m_pool->next(timeout);
}

bool FilterRun::atEnd() const {
    const std::lock_guard<std::mutex> lock(m_pool->mutex);
    return m_pool->stopping || m_pool->filesDelivered >= m_pool->paths.size();
}

int FilterRun::fileCount() const {
    return static_cast<int>(m_pool->paths.size());
}

int FilterRun::filesDelivered() const {
    const std::lock_guard<std::mutex> lock(m_pool->mutex);
    return m_pool->filesDelivered;
}

qsizetype FilterRun::rowsFound() const {
    return m_pool->rowsFound.load();
}

}  // namespace strandel
