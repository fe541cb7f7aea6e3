#include "platform/off_thread_save_target.h"

#include "platform/save_target.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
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

using Gate = std::function<void(const QString& path, SaveWorkerStep step)>;

// What a call answered, taken on the worker for the waiting thread.
struct Answer {
    std::uint64_t ticket = 0;
    bool ok = false;
    QString error;
    QString restoreError;
    QString keptCopy;
    bool earlierNotPutBack = false;
    // Under the saves' mutex: the caller stopped waiting for it (a yield
    // threw), so a failure to put the old content back is left to the next
    // save of the path to report.
    bool abandoned = false;
};

// The old content of a save that was given up and could not be put back,
// until the next save of the same path says so.
struct NotPutBack {
    QString restoreError;
    QString keptCopy;
};

}  // namespace

// What the calling thread and the worker share; each holds it, so whichever
// leaves last frees it. The target itself is made, used and destroyed by the
// worker alone. The fields that change are guarded by the saves' one mutex
// (saves() below): a worker looks at the others of its path before it begins.
struct OffThreadSaveTarget::Worker {
    struct Call {
        SaveWorkerStep step = SaveWorkerStep::Begin;
        std::function<bool(SaveTarget&)> run;
        std::shared_ptr<Answer> answer;
        bool givenUp = false;  // a discard nobody waits for (giveUp())
    };

    Worker(QString targetPath, Gate stepGate)
        : path(std::move(targetPath)),
          key(QDir::cleanPath(QDir::current().absoluteFilePath(path))),
          gate(std::move(stepGate)) {}

    const QString path;
    const QString key;  // the path made absolute, which tells saves of one file apart
    const Gate gate;
    std::condition_variable posted;    // a call, or the end, for the worker
    std::condition_variable answered;  // an answer, for the caller
    std::deque<Call> calls;
    std::uint64_t postedCount = 0;
    std::uint64_t answeredCount = 0;
    std::uint64_t turn = 0;  // when its save began among all saves; 0 before begin()
    bool closing = false;    // its owner has gone: a discard follows the calls
    bool committing = false;

    // Calls asked of it are still to run, or its target is still to be let go.
    bool busy() const { return answeredCount < postedCount || closing; }
    void pass(SaveWorkerStep step) const {
        if (gate)
            gate(path, step);
    }

    static void serve(const std::shared_ptr<Worker>& self);
    // Waits until every save of the same path that began before this one has
    // finished what was asked of it; then takes over what one of them given
    // up could not put back. False when its owner went meanwhile.
    bool awaitTurn(std::optional<NotPutBack>& earlier);
    // Runs `call` on `target` and fills in its answer.
    void take(Call& call, SaveTarget& target);
};

namespace {

struct Saves {
    std::mutex mutex;
    std::condition_variable changed;  // a worker answered a call or ended
    // Every worker until it has let its target go. Never destroyed: a worker
    // may finish after main() has returned.
    std::vector<OffThreadSaveTarget::Worker*> workers;
    std::map<QString, NotPutBack> notPutBack;  // by the path made absolute
    std::uint64_t turns = 0;
    Gate gate;
};

Saves& saves() {
    static auto* const all = new Saves;
    return *all;
}

// Under the saves' mutex: a discard failed that nobody will report.
void recordNotPutBack(const QString& key, const Answer& answer) {
    saves().notPutBack[key] = NotPutBack{answer.restoreError, answer.keptCopy};
}

std::shared_ptr<Answer> post(OffThreadSaveTarget::Worker& w, SaveWorkerStep step,
                             std::function<bool(SaveTarget&)> call, bool givenUp = false) {
    auto answer = std::make_shared<Answer>();
    Saves& all = saves();
    {
        const std::lock_guard lock(all.mutex);
        if (step == SaveWorkerStep::Begin && w.turn == 0)
            w.turn = ++all.turns;
        answer->ticket = ++w.postedCount;
        w.calls.push_back({step, std::move(call), answer, givenUp});
    }
    w.posted.notify_one();
    return answer;
}

}  // namespace

bool OffThreadSaveTarget::Worker::awaitTurn(std::optional<NotPutBack>& earlier) {
    Saves& all = saves();
    std::unique_lock lock(all.mutex);
    const auto earlierDone = [&] {
        return std::none_of(all.workers.cbegin(), all.workers.cend(), [&](const Worker* other) {
            return other != this && other->key == key && other->turn != 0 && other->turn < turn &&
                   other->busy();
        });
    };
    if (!earlierDone()) {
        lock.unlock();
        pass(SaveWorkerStep::WaitForEarlierSave);
        lock.lock();
        // One whose owner has gone meanwhile touches nothing and need not wait.
        all.changed.wait(lock, [&] { return closing || earlierDone(); });
    }
    if (closing)
        return false;
    if (const auto found = all.notPutBack.find(key); found != all.notPutBack.end()) {
        earlier = std::move(found->second);
        all.notPutBack.erase(found);
    }
    return true;
}

void OffThreadSaveTarget::Worker::take(Call& call, SaveTarget& target) {
    Answer& reply = *call.answer;
    if (call.step == SaveWorkerStep::Begin) {
        std::optional<NotPutBack> earlier;
        if (!awaitTurn(earlier)) {
            // Nothing was touched yet, and nobody waits for it any more.
            reply.error = QStringLiteral("the save was given up");
            return;
        }
        if (earlier) {
            reply.error = QStringLiteral("an earlier save to it was given up");
            reply.earlierNotPutBack = true;
            reply.restoreError = earlier->restoreError;
            reply.keptCopy = earlier->keptCopy;
            return;
        }
    }
    pass(call.step);
    try {
        reply.ok = call.run(target);
        reply.error = target.errorString();
    } catch (const std::exception& failure) {
        reply.ok = false;
        reply.error = QString::fromLocal8Bit(failure.what());
    }
    reply.restoreError = target.restoreError();
    reply.keptCopy = target.keptCopy();
}

void OffThreadSaveTarget::Worker::serve(const std::shared_ptr<Worker>& self) {
    Worker& w = *self;
    Saves& all = saves();
    {
        SaveTarget target(w.path);
        for (;;) {
            Call call;
            {
                std::unique_lock lock(all.mutex);
                w.posted.wait(lock, [&] { return !w.calls.empty() || w.closing; });
                if (w.calls.empty())
                    break;
                call = std::move(w.calls.front());
                w.calls.pop_front();
                w.committing = call.step == SaveWorkerStep::Commit;
            }
            w.take(call, target);
            call.run = nullptr;  // what it held (the bytes it wrote) is free again
            {
                const std::lock_guard lock(all.mutex);
                ++w.answeredCount;
                w.committing = false;
                const Answer& reply = *call.answer;
                if (call.step == SaveWorkerStep::Discard && !reply.ok &&
                    (call.givenUp || reply.abandoned))
                    recordNotPutBack(w.key, reply);
            }
            w.answered.notify_all();
            all.changed.notify_all();
        }
        // Its owner has gone: what was not committed goes too (nothing when
        // the target was committed, discarded or never begun).
        w.pass(SaveWorkerStep::Discard);
        try {
            if (!target.discard()) {
                const std::lock_guard lock(all.mutex);
                all.notPutBack[w.key] = NotPutBack{target.restoreError(), target.keptCopy()};
            }
        } catch (const std::exception&) {
            // The target's destructor tries once more.
        }
    }
    {
        const std::lock_guard lock(all.mutex);
        all.workers.erase(std::remove(all.workers.begin(), all.workers.end(), self.get()),
                          all.workers.end());
    }
    all.changed.notify_all();
}

OffThreadSaveTarget::OffThreadSaveTarget(QString path, EventLoop& waiting) : m_waiting(waiting) {
    ignoreFileSizeSignal();
    Saves& all = saves();
    Gate gate;
    {
        const std::lock_guard lock(all.mutex);
        gate = all.gate;
    }
    m_worker = std::make_shared<Worker>(std::move(path), std::move(gate));
    // Every worker counts until it has let its target go, so that the
    // program's end waits for one that a close cut off, and a later save of
    // the same path for one that is still at work.
    {
        const std::lock_guard lock(all.mutex);
        all.workers.push_back(m_worker.get());
    }
    try {
        std::thread([worker = m_worker] { Worker::serve(worker); }).detach();
    } catch (const std::system_error&) {
        {
            const std::lock_guard lock(all.mutex);
            all.workers.erase(std::remove(all.workers.begin(), all.workers.end(), m_worker.get()),
                              all.workers.end());
        }
        m_worker.reset();
        setErrorString(QStringLiteral("no thread could be started for the save"));
    }
}

OffThreadSaveTarget::~OffThreadSaveTarget() {
    if (!m_worker)
        return;
    Saves& all = saves();
    {
        const std::lock_guard lock(all.mutex);
        m_worker->closing = true;
    }
    m_worker->posted.notify_one();
    all.changed.notify_all();  // for a begin that waits for its turn
}

bool OffThreadSaveTarget::run(SaveWorkerStep step, std::function<bool(SaveTarget&)> call) {
    if (!m_worker)
        return false;  // the cause was set when the worker could not start
    if (m_givenUp) {
        setErrorString(QStringLiteral("the save was given up"));
        return false;
    }
    Worker& w = *m_worker;
    const std::shared_ptr<Answer> answer = post(w, step, std::move(call));
    {
        std::unique_lock lock(saves().mutex);
        while (!w.answered.wait_for(lock, kWaitSlice,
                                    [&] { return w.answeredCount >= answer->ticket; })) {
            lock.unlock();
            try {
                m_waiting.yieldIfDue();
            } catch (...) {
                // What this throws leaves the call to the worker; an answer
                // that came meanwhile is not heard either.
                lock.lock();
                answer->abandoned = true;
                if (w.answeredCount >= answer->ticket && step == SaveWorkerStep::Discard &&
                    !answer->ok)
                    recordNotPutBack(w.key, *answer);
                throw;
            }
            lock.lock();
        }
    }
    if (!answer->ok)
        setErrorString(answer->error);
    m_restoreError = answer->restoreError;
    m_keptCopy = answer->keptCopy;
    m_earlierNotPutBack = answer->earlierNotPutBack;
    return answer->ok;
}

bool OffThreadSaveTarget::begin() {
    if (!run(SaveWorkerStep::Begin, [](SaveTarget& target) { return target.begin(); }))
        return false;
    if (m_givenUp)
        return false;  // given up while it began: the worker discards it
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool OffThreadSaveTarget::commit() {
    const bool committed =
        run(SaveWorkerStep::Commit, [](SaveTarget& target) { return target.commit(); });
    if (committed)
        QIODevice::close();
    return committed;
}

bool OffThreadSaveTarget::discard() {
    if (m_givenUp)
        return true;  // asked of the worker already; the next save hears of a failure
    const bool restored =
        run(SaveWorkerStep::Discard, [](SaveTarget& target) { return target.discard(); });
    QIODevice::close();
    return restored;
}

void OffThreadSaveTarget::giveUp() {
    if (m_givenUp)
        return;
    m_givenUp = true;
    QIODevice::close();
    if (m_worker)
        post(
            *m_worker, SaveWorkerStep::Discard, [](SaveTarget& target) { return target.discard(); },
            true);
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
    const bool written = run(SaveWorkerStep::Write, [bytes = m_buffer](SaveTarget& target) {
        const auto length = static_cast<qint64>(bytes->size());
        return target.write(bytes->data(), length) == length;
    });
    return written ? size : -1;
}

void finishAbandonedSaves(const std::function<void(const QList<UnfinishedSave>& saves)>& waiting) {
    Saves& all = saves();
    std::unique_lock lock(all.mutex);
    // A worker that has just committed lets its target go at once; only one
    // that takes longer is worth a word.
    const auto done = [&] { return all.workers.empty(); };
    if (all.changed.wait_for(lock, kWordAfter, done))
        return;
    if (waiting) {
        QList<UnfinishedSave> unfinished;
        for (const OffThreadSaveTarget::Worker* worker : all.workers)
            unfinished.append(UnfinishedSave{worker->path, worker->committing});
        lock.unlock();
        waiting(unfinished);
        lock.lock();
    }
    all.changed.wait(lock, done);
}

void setSaveWorkerGate(std::function<void(const QString& path, SaveWorkerStep step)> gate) {
    Saves& all = saves();
    const std::lock_guard lock(all.mutex);
    all.gate = std::move(gate);
}

}  // namespace strandel
