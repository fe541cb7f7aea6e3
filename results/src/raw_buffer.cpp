#include "results/raw_buffer.h"

#include "platform/page_memory.h"
#include "platform/save_target.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace strandel::raw_memory {

namespace {

// Blocks from this size on are mapped pages; below it they come from malloc.
constexpr size_t kMapThreshold = size_t{1} << 20;
// Pages made present at a time ahead of writing: a quarter of what the block
// holds up to there, from the first to the last of these, in powers of two,
// so that a block that stays small is not given pages it never fills.
constexpr size_t kFirstPrepareBatch = size_t{16} << 10;
constexpr size_t kPrepareBatch = size_t{256} << 10;

bool isMapped(size_t bytes) {
    return bytes >= kMapThreshold && page_memory::available();
}

size_t pageRound(size_t bytes) {
    const size_t page = page_memory::pageSize();
    return (bytes + page - 1) / page * page;
}

void* mallocBlock(size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

// The folders the file may go to when no folder was set, in order: the
// program's folder in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache; none without a home, rather than one at the root of the system),
// then the temporary folder.
QStringList defaultSpillFolders() {
    QStringList folders;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = qEnvironmentVariable("HOME");
        cache = QDir::isAbsolutePath(home) && QDir::cleanPath(home) != QLatin1String("/")
                    ? home + QStringLiteral("/.cache")
                    : QString();
    }
    if (!cache.isEmpty())
        folders.append(QDir::cleanPath(cache) + QStringLiteral("/strandel"));
    folders.append(QDir::tempPath());
    return folders;
}

bool isOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The unlinked file that holds the blocks past the budget, cut into regions:
// a region is taken from the free ranges or at the end, and given back when
// its block goes, so that the file's disk space follows the rows it holds.
class SpillFile {
public:
    ~SpillFile() {
        if (m_file >= 0)
            page_memory::closeFile(m_file);
    }

    int descriptor() const { return m_file; }

    // A region of `bytes` (a multiple of the page size) with its disk space.
    // The file opens in `folder`, or, when that is empty, in the first of the
    // default folders that can hold it.
    std::int64_t take(size_t bytes, const QString& folder) {
        open(folder);
        const auto length = static_cast<std::int64_t>(bytes);
        for (auto range = m_free.begin(); range != m_free.end(); ++range) {
            if (range->second < length)
                continue;
            const std::int64_t offset = range->first;
            reserve(offset, length);
            const std::int64_t rest = range->second - length;
            m_free.erase(range);
            if (rest > 0)
                m_free.emplace(offset + length, rest);
            return offset;
        }
        const std::int64_t offset = m_end;
        reserve(offset, length);
        m_end += length;
        return offset;
    }

    // Extends the region [offset, offset + oldBytes) to newBytes where the
    // file has room right after it; false when it has not.
    bool grow(std::int64_t offset, size_t oldBytes, size_t newBytes) {
        const std::int64_t end = offset + static_cast<std::int64_t>(oldBytes);
        const auto extra = static_cast<std::int64_t>(newBytes - oldBytes);
        if (end == m_end) {
            reserve(end, extra);
            m_end += extra;
            return true;
        }
        const auto next = m_free.find(end);
        if (next == m_free.end() || next->second < extra)
            return false;
        reserve(end, extra);
        const std::int64_t rest = next->second - extra;
        m_free.erase(next);
        if (rest > 0)
            m_free.emplace(end + extra, rest);
        return true;
    }

    void give(std::int64_t offset, size_t bytes) {
        auto length = static_cast<std::int64_t>(bytes);
        page_memory::releaseFileSpace(m_file, offset, length);
        // Join the free ranges on either side.
        auto after = m_free.find(offset + length);
        if (after != m_free.end()) {
            length += after->second;
            m_free.erase(after);
        }
        auto before = m_free.lower_bound(offset);
        if (before != m_free.begin()) {
            --before;
            if (before->first + before->second == offset) {
                offset = before->first;
                length += before->second;
                m_free.erase(before);
            }
        }
        if (offset + length == m_end) {
            m_end = offset;
            page_memory::truncateFile(m_file, m_end);
            if (m_end == 0) {
                // No rows left in it: the next block past the budget opens a
                // new file, in the folder set then.
                page_memory::closeFile(m_file);
                m_file = -1;
            }
        } else {
            m_free.emplace(offset, length);
        }
    }

private:
    void open(const QString& folder) {
        if (m_file >= 0)
            return;
        // Past a file-size limit the file's space is refused with its cause.
        ignoreFileSizeSignal();
        // A cache folder that cannot be used (read-only, a file in its place,
        // no room for one more file) leaves the file to the temporary folder;
        // the report names each folder tried with its cause.
        QStringList tried;
        for (const QString& candidate :
             folder.isEmpty() ? defaultSpillFolders() : QStringList{folder}) {
            int error = 0;
            m_file = page_memory::createUnlinkedFile(candidate, error);
            if (m_file >= 0) {
                m_folder = candidate;
                return;
            }
            tried.append(describe(candidate, error, tried.isEmpty()));
        }
        fail(tried.join(QStringLiteral("; ")));
    }

    void reserve(std::int64_t offset, std::int64_t length) {
        if (const int error = page_memory::reserveFileSpace(m_file, offset, length); error != 0) {
            // The space of a failed reservation may be partly given; take it back.
            if (offset >= m_end)
                page_memory::truncateFile(m_file, m_end);
            else
                page_memory::releaseFileSpace(m_file, offset, length);
            fail(describe(m_folder, error, true));
        }
    }

    // What went wrong in `folder`, with the system's cause.
    static QString describe(const QString& folder, int error, bool first) {
        const QString cause = page_memory::errorText(error);
        if (!first)
            return QStringLiteral("nor in \"%1\": %2").arg(folder, cause);
        if (isOutOfSpace(error))
            return QStringLiteral("No space is left to keep more rows in \"%1\": %2")
                .arg(folder, cause);
        return QStringLiteral("Cannot keep more rows in \"%1\": %2").arg(folder, cause);
    }

    [[noreturn]] static void fail(const QString& description);

    int m_file = -1;
    QString m_folder;                             // where the open file is
    std::int64_t m_end = 0;                       // end of the regions in use
    std::map<std::int64_t, std::int64_t> m_free;  // offset -> length of free ranges
};

struct Kept {
    char* block;
    size_t bytes;
};

struct State {
    std::mutex mutex;
    size_t budget = 0;
    bool budgetSet = false;
    QString folder;
    size_t anonymous = 0;  // mapped anonymous bytes, in use or kept
    size_t fileBacked = 0;
    // File-backed blocks by address: their region of the file.
    std::map<void*, std::pair<std::int64_t, size_t>> fileBlocks;
    SpillFile file;
    // Released anonymous blocks kept for reuse.
    std::vector<Kept> kept;
    size_t keptBytes = 0;
    size_t keepLimit = 0;
};

std::atomic<quint64> g_failures{0};

// Never destroyed: a worker of a stopped run may be left to end on its own
// (stuck in a read of a file that does not answer) and give back its rows
// while the program ends, after the destructors of its statics have run. The
// system takes back the memory and the file at the end of the process.
State& state() {
    static State* const shared = new State;
    return *shared;
}

void SpillFile::fail(const QString& description) {
    ++g_failures;
    throw RowStorageFull(description);
}

// Half of what the process may still take when the budget is first needed:
// of the physical memory, or less under a memory cgroup (a session's slice, a
// container) or a resource limit, past which the system would end the
// program rather than let it write its rows out.
size_t budgetLocked(State& s) {
    if (!s.budgetSet) {
        const std::optional<std::uint64_t> room = page_memory::availableMemory();
        s.budget = room ? static_cast<size_t>(std::min<std::uint64_t>(
                              *room / 2, std::numeric_limits<size_t>::max()))
                        : std::numeric_limits<size_t>::max();
        s.budgetSet = true;
    }
    return s.budget;
}

const QString& folderLocked(State& s) {
    return s.folder;
}

void* mapAnonymousLocked(State& s, size_t bytes) {
    void* block = page_memory::mapAnonymous(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    s.anonymous += bytes;
    return block;
}

void* mapFileLocked(State& s, size_t bytes) {
    const std::int64_t offset = s.file.take(bytes, folderLocked(s));
    void* block = page_memory::mapFile(s.file.descriptor(), offset, bytes);
    if (block == nullptr) {
        s.file.give(offset, bytes);
        throw std::bad_alloc();
    }
    s.fileBlocks.emplace(block, std::make_pair(offset, bytes));
    s.fileBacked += bytes;
    return block;
}

// Gives back, or keeps for reuse, the anonymous pages [block, block + bytes).
void releaseAnonymousLocked(State& s, char* block, size_t bytes) {
    const size_t room = s.keepLimit > s.keptBytes ? s.keepLimit - s.keptBytes : 0;
    const size_t keep = std::min(bytes, room / page_memory::pageSize() * page_memory::pageSize());
    if (keep > 0) {
        s.kept.push_back({block, keep});
        s.keptBytes += keep;
    }
    if (keep < bytes) {
        page_memory::unmap(block + keep, bytes - keep);
        s.anonymous -= bytes - keep;
    }
}

// A block of `bytes` made of kept pages, or nullptr when none are kept.
void* takeKeptLocked(State& s, size_t bytes) {
    if (s.kept.empty())
        return nullptr;
    const auto largest =
        std::max_element(s.kept.begin(), s.kept.end(),
                         [](const Kept& a, const Kept& b) { return a.bytes < b.bytes; });
    Kept taken = *largest;
    s.kept.erase(largest);
    s.keptBytes -= taken.bytes;
    if (taken.bytes >= bytes) {
        if (taken.bytes > bytes) {
            s.kept.push_back({taken.block + bytes, taken.bytes - bytes});
            s.keptBytes += taken.bytes - bytes;
        }
        return taken.block;
    }
    // Too small: grow it; its pages stay where they are, the rest is fresh.
    void* grown = page_memory::remap(taken.block, taken.bytes, bytes);
    if (grown == nullptr) {
        s.kept.push_back(taken);
        s.keptBytes += taken.bytes;
        return nullptr;
    }
    s.anonymous += bytes - taken.bytes;
    return grown;
}

void* allocateMappedLocked(State& s, size_t bytes) {
    if (void* reused = takeKeptLocked(s, bytes))
        return reused;
    if (s.anonymous + bytes <= budgetLocked(s))
        return mapAnonymousLocked(s, bytes);
    return mapFileLocked(s, bytes);
}

void releaseMappedLocked(State& s, void* block, size_t bytes) {
    const auto file = s.fileBlocks.find(block);
    if (file == s.fileBlocks.end()) {
        releaseAnonymousLocked(s, static_cast<char*>(block), bytes);
        return;
    }
    const std::int64_t offset = file->second.first;
    s.fileBlocks.erase(file);
    page_memory::unmap(block, bytes);
    s.file.give(offset, bytes);
    s.fileBacked -= bytes;
}

void* reallocateMappedLocked(State& s, void* block, size_t oldBytes, size_t newBytes,
                             size_t usedBytes) {
    const auto file = s.fileBlocks.find(block);
    if (newBytes <= oldBytes) {
        // Shrinking: the tail goes, the block stays where it is.
        if (newBytes < oldBytes) {
            char* tail = static_cast<char*>(block) + newBytes;
            if (file == s.fileBlocks.end()) {
                // Only the part of the tail that was written (or made ready for
                // writing) has pages worth keeping; the rest is address space.
                const size_t touched =
                    std::clamp(pageRound(usedBytes), newBytes, oldBytes) - newBytes;
                releaseAnonymousLocked(s, tail, touched);
                if (touched < oldBytes - newBytes) {
                    page_memory::unmap(tail + touched, oldBytes - newBytes - touched);
                    s.anonymous -= oldBytes - newBytes - touched;
                }
            } else {
                page_memory::unmap(tail, oldBytes - newBytes);
                s.file.give(file->second.first + static_cast<std::int64_t>(newBytes),
                            oldBytes - newBytes);
                file->second.second = newBytes;
                s.fileBacked -= oldBytes - newBytes;
            }
        }
        return block;
    }
    if (file == s.fileBlocks.end()) {
        if (s.keptBytes >= newBytes - oldBytes) {
            // Pages kept from cleared rows are already there: copying the
            // block into them costs less than the fresh pages growing it
            // would take, and its own pages are kept in turn.
            if (void* reused = takeKeptLocked(s, newBytes)) {
                std::memcpy(reused, block, std::min(usedBytes, oldBytes));
                releaseAnonymousLocked(s, static_cast<char*>(block), oldBytes);
                return reused;
            }
        }
        if (s.anonymous + (newBytes - oldBytes) <= budgetLocked(s)) {
            // Moves the page mappings; no byte is copied.
            void* moved = page_memory::remap(block, oldBytes, newBytes);
            if (moved == nullptr)
                throw std::bad_alloc();
            s.anonymous += newBytes - oldBytes;
            return moved;
        }
    } else {
        const std::int64_t offset = file->second.first;
        if (s.file.grow(offset, oldBytes, newBytes)) {
            void* moved = page_memory::remap(block, oldBytes, newBytes);
            if (moved == nullptr) {
                s.file.give(offset + static_cast<std::int64_t>(oldBytes), newBytes - oldBytes);
                throw std::bad_alloc();
            }
            s.fileBlocks.erase(file);
            s.fileBlocks.emplace(moved, std::make_pair(offset, newBytes));
            s.fileBacked += newBytes - oldBytes;
            return moved;
        }
    }
    // Past the budget, or no room after the region: a new block, then a copy.
    void* fresh =
        file == s.fileBlocks.end() ? mapFileLocked(s, newBytes) : allocateMappedLocked(s, newBytes);
    std::memcpy(fresh, block, std::min(usedBytes, oldBytes));
    releaseMappedLocked(s, block, oldBytes);
    return fresh;
}

}  // namespace

size_t roundUp(size_t bytes) {
    return isMapped(bytes) ? pageRound(bytes) : bytes;
}

size_t shrunkSize(size_t capacity, size_t bytes) {
    // A mapped block stays mapped: moving its bytes to the C heap would copy
    // them into fresh memory. Its pages past what is written were never
    // touched, or are at most one batch made ready ahead.
    if (isMapped(capacity) && !isMapped(bytes))
        return std::min(capacity, kMapThreshold);
    return roundUp(bytes);
}

void* allocate(size_t bytes) {
    if (!isMapped(bytes))
        return mallocBlock(bytes);
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return allocateMappedLocked(s, bytes);
}

void* reallocate(void* block, size_t oldBytes, size_t newBytes, size_t usedBytes) {
    const bool wasMapped = isMapped(oldBytes);
    const bool willBeMapped = isMapped(newBytes);
    if (wasMapped && willBeMapped) {
        State& s = state();
        const std::lock_guard<std::mutex> lock(s.mutex);
        return reallocateMappedLocked(s, block, oldBytes, newBytes, usedBytes);
    }
    if (wasMapped || willBeMapped) {
        void* fresh = allocate(newBytes);
        std::memcpy(fresh, block, std::min(usedBytes, newBytes));
        release(block, oldBytes);
        return fresh;
    }
    void* moved = std::realloc(block, newBytes);
    if (moved == nullptr)
        throw std::bad_alloc();
    return moved;
}

void release(void* block, size_t bytes) {
    if (!isMapped(bytes)) {
        std::free(block);
        return;
    }
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    releaseMappedLocked(s, block, bytes);
}

size_t prepare(void* block, size_t capacity, size_t from, size_t to) {
    static std::atomic<bool> available{true};
    if (!isMapped(capacity) || !available.load(std::memory_order_relaxed))
        return capacity;
    const size_t page = page_memory::pageSize();
    const size_t first = from / page * page;
    const size_t batch = std::bit_floor(std::clamp(to / 4, kFirstPrepareBatch, kPrepareBatch));
    size_t last = (to + batch - 1) / batch * batch;
    if (last > capacity)
        last = capacity;
    if (last > first && !page_memory::populate(static_cast<char*>(block) + first, last - first)) {
        // An older system: pages come in on first write, as always.
        available.store(false, std::memory_order_relaxed);
        return capacity;
    }
    return last;
}

void setMemoryBudget(size_t bytes) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.budget = bytes;
    s.budgetSet = true;
}

size_t memoryBudget() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return budgetLocked(s);
}

void setSpillFolder(const QString& folder) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.folder = folder;
}

QString spillFolder() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return folderLocked(s);
}

void keepReleasedMemory(size_t bytes) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.keepLimit = bytes;
}

void releaseKeptMemory() {
    releaseKeptMemory(std::numeric_limits<size_t>::max());
}

bool releaseKeptMemory(size_t bytes) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.keepLimit = 0;
    size_t released = 0;
    while (!s.kept.empty() && released < bytes) {
        const Kept kept = s.kept.back();
        s.kept.pop_back();
        page_memory::unmap(kept.block, kept.bytes);
        s.anonymous -= kept.bytes;
        s.keptBytes -= kept.bytes;
        released += kept.bytes;
    }
    if (s.kept.empty())
        s.kept.shrink_to_fit();
    return !s.kept.empty();
}

Usage usage() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return {s.anonymous, s.keptBytes, s.fileBacked};
}

quint64 storageFailures() {
    return g_failures.load();
}

}  // namespace strandel::raw_memory
