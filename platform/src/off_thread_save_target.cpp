#include "platform/off_thread_save_target.h"

#include "platform/save_target.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace strandel {

namespace {

// The wait between two yields to the event loop while a call is slow; the loop
// itself decides whether a yield lets events run.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);

// How long the program's end waits for a save's worker before it says so.
constexpr auto kWordAfter = std::chrono::milliseconds(250);

// The workers whose target was given up and that have not yet finished with
// it. Never destroyed: a worker may finish after main() has returned.
struct Unfinished {
    std::mutex mutex;
    std::condition_variable emptied;
    std::map<const void*, QString> paths;
};

Unfinished& unfinished() {
    static auto* const workers = new Unfinished;
    return *workers;
}

// What a call answered, taken on the worker for the waiting thread.
struct Answer {
    bool ok = false;
    QString error;
    QString restoreError;
    QString keptCopy;
};

}  // namespace

// What the calling thread and the worker share; each holds it, so whichever
// leaves last frees it. The target itself is made, used and destroyed by the
// worker alone.
struct OffThreadSaveTarget::Worker {
    explicit Worker(QString targetPath) : path(std::move(targetPath)) {}

    const QString path;
    std::mutex mutex;
    std::condition_variable posted;    // a call, or the end, for the worker
    std::condition_variable answered;  // an answer, for the caller
    std::deque<std::function<void(SaveTarget&)>> calls;
    std::uint64_t postedCount = 0;    // under `mutex`
    std::uint64_t answeredCount = 0;  // under `mutex`
    bool closing = false;             // under `mutex`

    static void serve(const std::shared_ptr<Worker>& self) {
        Worker& w = *self;
        {
            // The target discards what was not committed when it goes.
            SaveTarget target(w.path);
            for (;;) {
                std::function<void(SaveTarget&)> call;
                {
                    std::unique_lock lock(w.mutex);
                    w.posted.wait(lock, [&] { return !w.calls.empty() || w.closing; });
                    if (w.calls.empty())
                        break;
                    call = std::move(w.calls.front());
                    w.calls.pop_front();
                }
                call(target);
                call = nullptr;  // what it held (the bytes it wrote) is free again
                {
                    std::lock_guard lock(w.mutex);
                    ++w.answeredCount;
                }
                w.answered.notify_all();
            }
        }
        Unfinished& all = unfinished();
        {
            std::lock_guard lock(all.mutex);
            all.paths.erase(self.get());
        }
        all.emptied.notify_all();
    }
};

OffThreadSaveTarget::OffThreadSaveTarget(QString path, EventLoop& waiting)
    : m_waiting(waiting), m_worker(std::make_shared<Worker>(std::move(path))) {
    ignoreFileSizeSignal();
    // Every worker counts as unfinished until it has let its target go, so
    // that the program's end waits for one that a close cut off.
    Unfinished& all = unfinished();
    {
        std::lock_guard lock(all.mutex);
        all.paths.emplace(m_worker.get(), m_worker->path);
    }
    try {
        std::thread([worker = m_worker] { Worker::serve(worker); }).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(all.mutex);
            all.paths.erase(m_worker.get());
        }
        m_worker.reset();
        setErrorString(QStringLiteral("no thread could be started for the save"));
    }
}

OffThreadSaveTarget::~OffThreadSaveTarget() {
    if (!m_worker)
        return;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->closing = true;
    }
    m_worker->posted.notify_one();
}

bool OffThreadSaveTarget::run(std::function<bool(SaveTarget&)> call) {
    if (!m_worker)
        return false;  // the cause was set when the worker could not start
    auto answer = std::make_shared<Answer>();
    Worker& w = *m_worker;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(w.mutex);
        w.calls.emplace_back([answer, call = std::move(call)](SaveTarget& target) {
            try {
                answer->ok = call(target);
                answer->error = target.errorString();
            } catch (const std::exception& failure) {
                answer->ok = false;
                answer->error = QString::fromLocal8Bit(failure.what());
            }
            answer->restoreError = target.restoreError();
            answer->keptCopy = target.keptCopy();
        });
        ticket = ++w.postedCount;
    }
    w.posted.notify_one();
    {
        std::unique_lock lock(w.mutex);
        while (!w.answered.wait_for(lock, kWaitSlice, [&] { return w.answeredCount >= ticket; })) {
            lock.unlock();
            // What this throws leaves the call to the worker.
            m_waiting.yieldIfDue();
            lock.lock();
        }
    }
    if (!answer->ok)
        setErrorString(answer->error);
    m_restoreError = answer->restoreError;
    m_keptCopy = answer->keptCopy;
    return answer->ok;
}

bool OffThreadSaveTarget::begin() {
    if (!run([](SaveTarget& target) { return target.begin(); }))
        return false;
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool OffThreadSaveTarget::commit() {
    const bool committed = run([](SaveTarget& target) { return target.commit(); });
    if (committed)
        QIODevice::close();
    return committed;
}

bool OffThreadSaveTarget::discard() {
    const bool restored = run([](SaveTarget& target) { return target.discard(); });
    QIODevice::close();
    return restored;
}

qint64 OffThreadSaveTarget::readData(char*, qint64) {
    return -1;
}

qint64 OffThreadSaveTarget::writeData(const char* data, qint64 size) {
    // A copy, since the worker may still write it after the caller has gone:
    // into the same buffer each time unless a write left behind still holds
    // it, so that a save does not take fresh pages for every block.
    if (!m_buffer || m_buffer.use_count() > 1)
        m_buffer = std::make_shared<std::vector<char>>();
    m_buffer->assign(data, data + size);
    const bool written = run([bytes = m_buffer](SaveTarget& target) {
        const auto length = static_cast<qint64>(bytes->size());
        return target.write(bytes->data(), length) == length;
    });
    return written ? size : -1;
}

void finishAbandonedSaves(const std::function<void(const QStringList& paths)>& waiting) {
    Unfinished& all = unfinished();
    std::unique_lock lock(all.mutex);
    // A worker that has just committed lets its target go at once; only one
    // that takes longer is worth a word.
    const auto done = [&] { return all.paths.empty(); };
    if (all.emptied.wait_for(lock, kWordAfter, done))
        return;
    if (waiting) {
        QStringList paths;
        for (const auto& [worker, path] : all.paths)
            paths.append(path);
        lock.unlock();
        waiting(paths);
        lock.lock();
    }
    all.emptied.wait(lock, done);
}

}  // namespace strandel
