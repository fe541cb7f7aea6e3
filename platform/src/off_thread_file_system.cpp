#include "platform/off_thread_file_system.h"

#include <QDir>
#include <QHash>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace strandel {

namespace {

// The wait between two yields to the event loop while a query is slow; the
// loop itself decides whether a yield lets events run.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);

enum State : int { kIdle, kPosted, kDone };

}  // namespace

// What the calling thread and one worker share; each holds it, so whichever
// leaves last frees it.
struct OffThreadFileSystem::Worker {
    std::mutex mutex;
    std::condition_variable posted;    // a query, or the end, for the worker
    std::condition_variable finished;  // the answer, for the caller
    std::atomic<int> state{kIdle};     // changed under `mutex`
    std::atomic<bool> ending{false};   // the caller left; changed under `mutex`
    std::function<void(const std::atomic<bool>& ending)> job;

    static void serve(const std::shared_ptr<Worker>& self) {
        Worker& w = *self;
        for (;;) {
            std::function<void(const std::atomic<bool>&)> job;
            {
                std::unique_lock lock(w.mutex);
                w.posted.wait(lock, [&] { return w.state == kPosted || w.ending; });
                if (w.ending)
                    return;
                job = std::move(w.job);
            }
            job(w.ending);
            job = nullptr;  // the query's own state goes with it
            {
                std::lock_guard lock(w.mutex);
                if (w.ending)
                    return;  // abandoned: nobody waits for the answer
                w.state.store(kDone, std::memory_order_release);
            }
            w.finished.notify_one();
        }
    }
};

OffThreadFileSystem::OffThreadFileSystem(FileSystem& inner, EventLoop& waiting)
    : m_inner(inner), m_waiting(waiting) {}

OffThreadFileSystem::~OffThreadFileSystem() {
    if (!m_worker)
        return;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->ending = true;
    }
    m_worker->posted.notify_one();
}

template <typename Result, typename Query>
Result OffThreadFileSystem::offThread(Query query) {
    // A query made while another one waits (from an event handled during the
    // wait) has no worker free: it runs here.
    if (m_worker && m_worker->state.load(std::memory_order_relaxed) != kIdle)
        return query(m_inner, std::atomic<bool>(false));
    if (!m_worker) {
        auto worker = std::make_shared<Worker>();
        try {
            std::thread([worker] { Worker::serve(worker); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the query runs here.
            return query(m_inner, std::atomic<bool>(false));
        }
        m_worker = std::move(worker);
    }

    struct Answer {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    auto answer = std::make_shared<Answer>();
    Worker& w = *m_worker;
    {
        std::lock_guard lock(w.mutex);
        w.job = [answer, query = std::move(query),
                 &inner = m_inner](const std::atomic<bool>& ending) {
            try {
                answer->value.emplace(query(inner, ending));
            } catch (...) {
                answer->failure = std::current_exception();
            }
        };
        w.state.store(kPosted, std::memory_order_release);
    }
    w.posted.notify_one();

    {
        std::unique_lock lock(w.mutex);
        while (!w.finished.wait_for(lock, kWaitSlice, [&] { return w.state == kDone; })) {
            lock.unlock();
            try {
                m_waiting.yieldIfDue();
            } catch (...) {
                // The wait ends here; the worker finishes the query on its own
                // and drops the answer.
                {
                    std::lock_guard abandon(w.mutex);
                    w.ending = true;
                }
                w.posted.notify_one();
                m_worker.reset();
                throw;
            }
            lock.lock();
        }
    }
    w.state.store(kIdle, std::memory_order_relaxed);
    if (answer->failure)
        std::rethrow_exception(answer->failure);
    return std::move(*answer->value);
}

std::optional<std::uint32_t> OffThreadFileSystem::attributes(const QString& path) {
    const auto listed = m_listedFiles.constFind(path);
    if (listed != m_listedFiles.constEnd() && listed->attributes)
        return listed->attributes;
    return offThread<std::optional<std::uint32_t>>(
        [path](FileSystem& fs, const std::atomic<bool>&) { return fs.attributes(path); });
}

std::optional<QDateTime> OffThreadFileSystem::lastModified(const QString& path) {
    return offThread<std::optional<QDateTime>>(
        [path](FileSystem& fs, const std::atomic<bool>&) { return fs.lastModified(path); });
}

bool OffThreadFileSystem::canOpenFile(const QString& path) {
    const auto listed = m_listedFiles.constFind(path);
    if (listed != m_listedFiles.constEnd())
        return listed->canOpen;
    return offThread<bool>(
        [path](FileSystem& fs, const std::atomic<bool>&) { return fs.canOpenFile(path); });
}

bool OffThreadFileSystem::isEncodable(const QString& name) {
    return m_inner.isEncodable(name);
}

FileListing OffThreadFileSystem::listFileNames(const QString& folder, const QString& pattern) {
    struct Listing {
        FileListing names;
        QHash<QString, ListedFile> files;
    };
    m_listedFiles.clear();
    Listing listing =
        offThread<Listing>([folder, pattern](FileSystem& fs, const std::atomic<bool>& ending) {
            Listing found;
            found.names = fs.listFileNames(folder, pattern);
            const QString base =
                folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator())
                    ? folder
                    : folder + QDir::separator();
            found.files.reserve(found.names.names.size());
            for (const QString& name : std::as_const(found.names.names)) {
                if (ending.load(std::memory_order_relaxed))
                    break;  // abandoned: nobody takes the facts
                const QString path = base + name;
                ListedFile file;
                try {
                    file.canOpen = fs.canOpenFile(path);
                    if (file.canOpen)
                        file.attributes = fs.attributes(path);
                } catch (...) {
                    continue;  // asked again on its own, where the failure belongs
                }
                found.files.insert(path, file);
            }
            return found;
        });
    m_listedFiles = std::move(listing.files);
    return listing.names;
}

SubfolderListing OffThreadFileSystem::listSubfolders(const QString& folder) {
    return offThread<SubfolderListing>(
        [folder](FileSystem& fs, const std::atomic<bool>&) { return fs.listSubfolders(folder); });
}

std::optional<FolderIdentity> OffThreadFileSystem::folderIdentity(const QString& path) {
    return offThread<std::optional<FolderIdentity>>(
        [path](FileSystem& fs, const std::atomic<bool>&) { return fs.folderIdentity(path); });
}

std::optional<QString> OffThreadFileSystem::realPath(const QString& path) {
    return offThread<std::optional<QString>>(
        [path](FileSystem& fs, const std::atomic<bool>&) { return fs.realPath(path); });
}

bool OffThreadFileSystem::isDriveRoot(const QString& path) {
    return m_inner.isDriveRoot(path);
}

int OffThreadFileSystem::maxPathLength() {
    return m_inner.maxPathLength();
}

}  // namespace strandel
