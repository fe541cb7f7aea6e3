#include "results/raw_buffer.h"

#include "platform/page_memory.h"

#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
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

QString defaultSpillFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QStringLiteral("/tmp") : cache;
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
    std::int64_t take(size_t bytes, const QString& folder) {
        open(folder);
        const auto length = static_cast<std::int64_t>(bytes);
        for (auto range = m_free.begin(); range != m_free.end(); ++range) {
            if (range->second < length)
                continue;
            const std::int64_t offset = range->first;
            reserve(offset, length, folder);
            const std::int64_t rest = range->second - length;
            m_free.erase(range);
            if (rest > 0)
                m_free.emplace(offset + length, rest);
            return offset;
        }
        const std::int64_t offset = m_end;
        reserve(offset, length, folder);
        m_end += length;
        return offset;
    }

    // Extends the region [offset, offset + oldBytes) to newBytes where the
    // file has room right after it; false when it has not.
    bool grow(std::int64_t offset, size_t oldBytes, size_t newBytes, const QString& folder) {
        const std::int64_t end = offset + static_cast<std::int64_t>(oldBytes);
        const auto extra = static_cast<std::int64_t>(newBytes - oldBytes);
        if (end == m_end) {
            reserve(end, extra, folder);
            m_end += extra;
            return true;
        }
        const auto next = m_free.find(end);
        if (next == m_free.end() || next->second < extra)
            return false;
        reserve(end, extra, folder);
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
        int error = 0;
        m_file = page_memory::createUnlinkedFile(folder, error);
        if (m_file < 0)
            fail(folder, error);
    }

    void reserve(std::int64_t offset, std::int64_t length, const QString& folder) {
        if (const int error = page_memory::reserveFileSpace(m_file, offset, length); error != 0) {
            // The space of a failed reservation may be partly given; take it back.
            if (offset >= m_end)
                page_memory::truncateFile(m_file, m_end);
            else
                page_memory::releaseFileSpace(m_file, offset, length);
            fail(folder, error);
        }
    }

    [[noreturn]] static void fail(const QString& folder, int error);

    int m_file = -1;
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

State& state() {
    static State shared;
    return shared;
}

void SpillFile::fail(const QString& folder, int error) {
    ++g_failures;
    throw RowStorageFull(QStringLiteral("No space is left to keep more rows in \"%1\": %2")
                             .arg(folder, page_memory::errorText(error)));
}

size_t budgetLocked(State& s) {
    if (!s.budgetSet) {
        const std::uint64_t physical = page_memory::physicalMemory();
        s.budget =
            physical == 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(physical / 2);
        s.budgetSet = true;
    }
    return s.budget;
}

const QString& folderLocked(State& s) {
    if (s.folder.isEmpty())
        s.folder = defaultSpillFolder();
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
                releaseAnonymousLocked(s, tail, oldBytes - newBytes);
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
        if (s.file.grow(offset, oldBytes, newBytes, folderLocked(s))) {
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
