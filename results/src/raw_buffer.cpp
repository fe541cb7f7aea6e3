#include "results/raw_buffer.h"

#include "platform/page_memory.h"
#include "platform/private_folder.h"
#include "platform/save_target.h"

#include <QDir>
#include <QLocale>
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
#include <unordered_map>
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
// the temporary folder, then `lastFolder`, which is on disk on most systems
// where the temporary folder is held in memory.
QStringList defaultSpillFolders(const QString& lastFolder) {
    QStringList folders;
    if (const QString cache = programCacheFolder(); !cache.isEmpty())
        folders.append(cache);
    folders.append(QDir::tempPath());
    if (!lastFolder.isEmpty() && !folders.contains(QDir::cleanPath(lastFolder)))
        folders.append(QDir::cleanPath(lastFolder));
    return folders;
}

bool isOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The free space the file leaves its file system: 5 % of it, or 1 GiB where
// that is less, so that the rows never fill the disk the session writes to.
std::uint64_t spaceLeftFree(std::uint64_t size) {
    return std::min<std::uint64_t>(size / 20, std::uint64_t{1} << 30);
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
    // True while the open file's pages are memory (a tmpfs, say).
    bool inMemory() const { return m_file >= 0 && m_inMemory; }
    const QString& folder() const { return m_folder; }

    void setSystem(SpillSystem system) { m_system = std::move(system); }

    // Opens the file, where it is not open, in `folder`, or, when that is
    // empty, in the first of the default folders on disk that can hold it
    // (the first held in memory where none on disk can).
    void open(const QString& folder) {
        if (m_file >= 0)
            return;
        // Past a file-size limit the file's space is refused with its cause.
        ignoreFileSizeSignal();
        // A cache folder that cannot be used (read-only, a file in its place,
        // no room for one more file) leaves the file to the next folder; the
        // report names each folder tried with its cause.
        QStringList tried;
        int inMemory = -1;  // the first file opened in a folder held in memory
        QString inMemoryFolder;
        const QString lastFolder =
            m_system.lastFolder.isEmpty() ? QStringLiteral("/var/tmp") : m_system.lastFolder;
        for (const QString& candidate :
             folder.isEmpty() ? defaultSpillFolders(lastFolder) : QStringList{folder}) {
            int error = 0;
            const int file = page_memory::createUnlinkedFile(candidate, error);
            if (file < 0) {
                tried.append(describe(candidate, error, tried.isEmpty()));
                continue;
            }
            const std::optional<page_memory::FileSystemSpace> space = fileSystem(candidate, file);
            if (space && space->inMemory) {
                if (inMemory < 0) {
                    inMemory = file;
                    inMemoryFolder = candidate;
                } else {
                    page_memory::closeFile(file);
                }
                continue;
            }
            if (inMemory >= 0)
                page_memory::closeFile(inMemory);
            m_file = file;
            m_folder = candidate;
            m_inMemory = false;
            return;
        }
        if (inMemory >= 0) {
            m_file = inMemory;
            m_folder = inMemoryFolder;
            m_inMemory = true;
            return;
        }
        fail(tried.join(QStringLiteral("; ")));
    }

    // A region of `bytes` (a multiple of the page size) with its disk space,
    // in the open file.
    std::int64_t take(size_t bytes) {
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
            closeIfEmpty();
        } else {
            m_free.emplace(offset, length);
        }
    }

    // Closes the file where it holds no rows, so that the next block past
    // the budget opens one afresh, in the folder set then.
    void closeIfEmpty() {
        if (m_file >= 0 && m_end == 0) {
            page_memory::closeFile(m_file);
            m_file = -1;
            m_free.clear();
        }
    }

    // Fails for want of room, with `description`, and counts the failure.
    [[noreturn]] static void fail(const QString& description);

private:
    std::optional<page_memory::FileSystemSpace> fileSystem(const QString& folder, int file) const {
        return m_system.fileSystem ? m_system.fileSystem(folder, file)
                                   : page_memory::fileSystemOf(file);
    }

    void reserve(std::int64_t offset, std::int64_t length) {
        // The file takes no space its file system needs to keep for others.
        if (const std::optional<page_memory::FileSystemSpace> space =
                fileSystem(m_folder, m_file)) {
            const std::uint64_t margin = spaceLeftFree(space->size);
            if (space->available < margin ||
                space->available - margin < static_cast<std::uint64_t>(length)) {
                closeIfEmpty();
                fail(QStringLiteral("No space is left to keep more rows in \"%1\": the last %2 "
                                    "of its file system are left free")
                         .arg(m_folder,
                              QLocale::c().formattedDataSize(static_cast<qint64>(margin), 1,
                                                             QLocale::DataSizeIecFormat)));
            }
        }
        if (const int error = page_memory::reserveFileSpace(m_file, offset, length); error != 0) {
            // The space of a failed reservation may be partly given; take it back.
            if (offset >= m_end)
                page_memory::truncateFile(m_file, m_end);
            else
                page_memory::releaseFileSpace(m_file, offset, length);
            closeIfEmpty();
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

    int m_file = -1;
    bool m_inMemory = false;
    SpillSystem m_system;
    QString m_folder;                             // where the open file is
    std::int64_t m_end = 0;                       // end of the regions in use
    std::map<std::int64_t, std::int64_t> m_free;  // offset -> length of free ranges
};

struct Window {
    std::int64_t offset = 0;  // the block's region of the file
    size_t bytes = 0;
    char* mapped = nullptr;  // nullptr while not mapped
    int pins = 0;
    quint64 lastUse = 0;  // for dropping the least recently used first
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
    // Pages of released anonymous blocks kept for reuse, taken from the back
    // of the last range first, so that pages moved one batch after another
    // come from one stretch and the system can join their mappings.
    std::vector<Kept> kept;
    size_t keptBytes = 0;
    size_t keepLimit = 0;
    // Mirrors keptBytes != 0, for a look without the lock.
    std::atomic<bool> anyKept{false};
    // Detached blocks of the file by window number, and the cache of their
    // mappings: what is mapped, and how much may be (0: no windows).
    std::unordered_map<size_t, Window> windows;
    size_t nextWindow = 1;
    size_t windowBytes = 0;
    size_t windowCache = 0;
    bool windowCacheSet = false;
    quint64 windowClock = 0;
};

std::atomic<quint64> g_failures{0};
// True once it is known that no windows are used: detach() then asks nothing.
std::atomic<bool> g_noWindows{false};
std::atomic<quint64> g_freshBytes{0};
std::atomic<quint64> g_reusedBytes{0};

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

// What the budget counts: the room of the blocks in use, and the file's where
// its pages are memory. A kept page is counted as kept until it moves into a
// block, whose room was counted when the block was mapped.
size_t inUseLocked(const State& s) {
    return s.anonymous - s.keptBytes + (s.file.inMemory() ? s.fileBacked : 0);
}

// Fails unless `bytes` more of a file held in memory fit the budget.
void checkFileRoomLocked(State& s, size_t bytes) {
    const QString folder = s.file.folder();
    if (s.file.inMemory() && inUseLocked(s) + bytes > budgetLocked(s)) {
        s.file.closeIfEmpty();
        SpillFile::fail(QStringLiteral("Not enough memory to keep more rows: \"%1\", where the "
                                       "rows past the memory budget go, is held in memory too")
                            .arg(folder));
    }
}

void* mapFileLocked(State& s, size_t bytes) {
    s.file.open(folderLocked(s));
    checkFileRoomLocked(s, bytes);
    const std::int64_t offset = s.file.take(bytes);
    void* block = page_memory::mapFile(s.file.descriptor(), offset, bytes);
    if (block == nullptr) {
        s.file.give(offset, bytes);
        throw std::bad_alloc();
    }
    s.fileBlocks.emplace(block, std::make_pair(offset, bytes));
    s.fileBacked += bytes;
    return block;
}

// Gives back, or keeps for reuse, the anonymous pages [block, block + bytes),
// of which only the first `touched` may have been written: the rest were never
// made present and are not worth keeping.
void releaseAnonymousLocked(State& s, char* block, size_t bytes, size_t touched) {
    const size_t room = s.keepLimit > s.keptBytes ? s.keepLimit - s.keptBytes : 0;
    const size_t page = page_memory::pageSize();
    const size_t keep = std::min({bytes, pageRound(touched), room / page * page});
    if (keep > 0) {
        s.kept.push_back({block, keep});
        s.keptBytes += keep;
        s.anyKept.store(true, std::memory_order_relaxed);
    }
    if (keep < bytes) {
        page_memory::unmap(block + keep, bytes - keep);
        s.anonymous -= bytes - keep;
    }
}

// Moves the pages of [from, from + bytes) to `to`, whole where the system can
// and a piece at a time where the range spans several of its mappings (pages
// moved in from elsewhere make mappings of their own); returns how far it got.
size_t movePages(char* from, size_t bytes, char* to) {
    size_t done = 0;
    while (done < bytes) {
        size_t length = bytes - done;
        while (!page_memory::move(from + done, length, to + done)) {
            if (length <= page_memory::pageSize())
                return done;
            length = pageRound(length / 2);
        }
        done += length;
    }
    return done;
}

// Moves kept pages into [at, at + bytes) of an anonymous block, from `at` on,
// as far as kept pages go; returns how many bytes were filled.
size_t moveKeptLocked(State& s, char* at, size_t bytes) {
    size_t filled = 0;
    while (filled < bytes && !s.kept.empty()) {
        Kept& source = s.kept.back();
        const size_t length =
            movePages(source.block, std::min(bytes - filled, source.bytes), at + filled);
        if (length == 0)
            break;
        source.block += length;
        source.bytes -= length;
        if (source.bytes == 0)
            s.kept.pop_back();
        s.keptBytes -= length;
        // The block's room was counted when it was mapped; the kept pages'
        // room is gone with their move.
        s.anonymous -= length;
        filled += length;
    }
    s.anyKept.store(s.keptBytes != 0, std::memory_order_relaxed);
    return filled;
}

void* allocateMappedLocked(State& s, size_t bytes) {
    if (inUseLocked(s) + bytes <= budgetLocked(s))
        return mapAnonymousLocked(s, bytes);
    return mapFileLocked(s, bytes);
}

void releaseMappedLocked(State& s, void* block, size_t bytes, size_t touched) {
    const auto file = s.fileBlocks.find(block);
    if (file == s.fileBlocks.end()) {
        releaseAnonymousLocked(s, static_cast<char*>(block), bytes, touched);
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
                releaseAnonymousLocked(s, tail, oldBytes - newBytes, touched);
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
        // Growing adds room only; kept pages move into it as it is written.
        if (inUseLocked(s) + (newBytes - oldBytes) <= budgetLocked(s)) {
            // Moves the page mappings; no byte is copied.
            if (void* moved = page_memory::remap(block, oldBytes, newBytes)) {
                s.anonymous += newBytes - oldBytes;
                return moved;
            }
            // A block that took kept pages is made of several mappings, which
            // the system may not grow at once: its pages move to new room.
            char* const grown = static_cast<char*>(mapAnonymousLocked(s, newBytes));
            const size_t used = std::min(pageRound(usedBytes), oldBytes);
            const size_t moved = movePages(static_cast<char*>(block), used, grown);
            std::memcpy(grown + moved, static_cast<char*>(block) + moved, used - moved);
            // The room the moved pages left is no longer this block's: another
            // thread may have mapped something there already (a file window).
            // Only what stayed behind goes.
            if (moved < oldBytes)
                page_memory::unmap(static_cast<char*>(block) + moved, oldBytes - moved);
            s.anonymous -= oldBytes;
            return grown;
        }
    } else {
        const std::int64_t offset = file->second.first;
        checkFileRoomLocked(s, newBytes - oldBytes);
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
    releaseMappedLocked(s, block, oldBytes, usedBytes);
    return fresh;
}

// The cache of windows: a quarter of the room left under a limit on the
// address space when first needed, and none (no windows) without such a limit.
size_t windowCacheLocked(State& s) {
    if (!s.windowCacheSet) {
        const page_memory::MemoryReadings readings = page_memory::systemMemoryReadings();
        s.windowCache = 0;
        if (readings.addressSpaceLimit && page_memory::available()) {
            constexpr size_t kLeast = size_t{16} << 20;
            const std::optional<std::uint64_t> room = page_memory::availableMemory(readings);
            s.windowCache = std::max<size_t>(
                kLeast, static_cast<size_t>(std::min<std::uint64_t>(
                            room.value_or(0) / 4, std::numeric_limits<size_t>::max())));
        }
        s.windowCacheSet = true;
        g_noWindows.store(s.windowCache == 0, std::memory_order_relaxed);
    }
    return s.windowCache;
}

// Drops the mappings of unpinned windows, the least recently used first, until
// those mapped take no more than `bytes`, or only pinned ones are left.
void trimWindowsLocked(State& s, size_t bytes) {
    while (s.windowBytes > bytes) {
        Window* oldest = nullptr;
        for (auto& [number, window] : s.windows) {
            if (window.mapped != nullptr && window.pins == 0 &&
                (oldest == nullptr || window.lastUse < oldest->lastUse))
                oldest = &window;
        }
        if (oldest == nullptr)
            return;
        page_memory::unmap(oldest->mapped, oldest->bytes);
        oldest->mapped = nullptr;
        s.windowBytes -= oldest->bytes;
    }
}

// Maps the window where it is not mapped, making room in the cache first.
char* mapWindowLocked(State& s, Window& window) {
    if (window.mapped == nullptr) {
        const size_t cache = windowCacheLocked(s);
        trimWindowsLocked(s, cache > window.bytes ? cache - window.bytes : 0);
        void* mapped = page_memory::mapFile(s.file.descriptor(), window.offset, window.bytes);
        if (mapped == nullptr) {
            // The address space may be short of room the cache holds.
            trimWindowsLocked(s, 0);
            mapped = page_memory::mapFile(s.file.descriptor(), window.offset, window.bytes);
            if (mapped == nullptr)
                throw std::bad_alloc();
        }
        window.mapped = static_cast<char*>(mapped);
        s.windowBytes += window.bytes;
    }
    window.lastUse = ++s.windowClock;
    return window.mapped;
}

}  // namespace

size_t detach(void* block, size_t bytes) {
    if (!isMapped(bytes) || g_noWindows.load(std::memory_order_relaxed))
        return 0;
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (windowCacheLocked(s) == 0)
        return 0;
    const auto file = s.fileBlocks.find(block);
    if (file == s.fileBlocks.end())
        return 0;
    const size_t number = s.nextWindow++;
    Window window;
    window.offset = file->second.first;
    window.bytes = file->second.second;
    window.mapped = static_cast<char*>(block);
    window.lastUse = ++s.windowClock;
    s.fileBlocks.erase(file);
    s.windows.emplace(number, window);
    s.windowBytes += window.bytes;
    trimWindowsLocked(s, s.windowCache);
    return number;
}

void* attach(size_t number) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.windows.find(number);
    Window& window = found->second;
    char* const block = mapWindowLocked(s, window);
    s.fileBlocks.emplace(block, std::make_pair(window.offset, window.bytes));
    s.windowBytes -= window.bytes;
    s.windows.erase(found);
    return block;
}

void releaseWindow(size_t number) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.windows.find(number);
    const Window& window = found->second;
    if (window.mapped != nullptr) {
        page_memory::unmap(window.mapped, window.bytes);
        s.windowBytes -= window.bytes;
    }
    s.file.give(window.offset, window.bytes);
    s.fileBacked -= window.bytes;
    s.windows.erase(found);
}

void shrinkWindow(size_t number, size_t bytes) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    Window& window = s.windows.find(number)->second;
    if (bytes >= window.bytes)
        return;
    const size_t tail = window.bytes - bytes;
    if (window.mapped != nullptr) {
        page_memory::unmap(window.mapped + bytes, tail);
        s.windowBytes -= tail;
    }
    s.file.give(window.offset + static_cast<std::int64_t>(bytes), tail);
    s.fileBacked -= tail;
    window.bytes = bytes;
}

Pin::Pin(size_t number) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    Window& window = s.windows.find(number)->second;
    m_data = mapWindowLocked(s, window);
    ++window.pins;
    m_window = number;
}

void Pin::unpin() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    Window& window = s.windows.find(m_window)->second;
    --window.pins;
    trimWindowsLocked(s, s.windowCache);
}

void setWindowCache(std::optional<size_t> bytes) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.windowCacheSet = bytes.has_value();
    s.windowCache = bytes.value_or(0);
    g_noWindows.store(false, std::memory_order_relaxed);
    if (bytes)
        trimWindowsLocked(s, *bytes);
}

WindowUsage windowUsage() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    WindowUsage usage;
    usage.windows = s.windows.size();
    for (const auto& [number, window] : s.windows) {
        usage.mapped += window.mapped != nullptr ? 1 : 0;
        usage.pinned += window.pins > 0 ? 1 : 0;
    }
    usage.mappedBytes = s.windowBytes;
    usage.cache = windowCacheLocked(s);
    return usage;
}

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
        release(block, oldBytes, usedBytes);
        return fresh;
    }
    void* moved = std::realloc(block, newBytes);
    if (moved == nullptr)
        throw std::bad_alloc();
    return moved;
}

void release(void* block, size_t bytes) {
    release(block, bytes, bytes);
}

void release(void* block, size_t bytes, size_t touchedBytes) {
    if (!isMapped(bytes)) {
        std::free(block);
        return;
    }
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    releaseMappedLocked(s, block, bytes, touchedBytes);
}

size_t prepare(void* block, size_t capacity, size_t from, size_t to, size_t vacantFrom,
               size_t vacantTo) {
    static std::atomic<bool> available{true};
    if (!isMapped(capacity) || !available.load(std::memory_order_relaxed))
        return capacity;
    const size_t page = page_memory::pageSize();
    const size_t first = from / page * page;
    const size_t batch = std::bit_floor(std::clamp(to / 4, kFirstPrepareBatch, kPrepareBatch));
    size_t last = (to + batch - 1) / batch * batch;
    if (last > capacity)
        last = capacity;
    if (last <= first)
        return last;
    char* const bytes = static_cast<char*>(block);
    // The whole vacant pages of the batch, which kept pages may fill, and
    // those of them no page was made present for before.
    const size_t vacantBegin = std::clamp(pageRound(vacantFrom), first, last);
    const size_t vacantEnd = std::clamp(std::min(vacantTo, last) / page * page, vacantBegin, last);
    size_t moved = 0;
    if (vacantEnd > vacantBegin && state().anyKept.load(std::memory_order_relaxed)) {
        State& s = state();
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.fileBlocks.find(block) == s.fileBlocks.end())
            moved = moveKeptLocked(s, bytes + vacantBegin, vacantEnd - vacantBegin);
    }
    if (moved > 0)
        g_reusedBytes.fetch_add(moved, std::memory_order_relaxed);
    const size_t movedEnd = vacantBegin + moved;
    // The pages before the moved ones were made present before, or are the
    // page the batch starts in; those after them are fresh.
    const bool populated =
        (vacantBegin <= first || page_memory::populate(bytes + first, vacantBegin - first)) &&
        (movedEnd >= last || page_memory::populate(bytes + movedEnd, last - movedEnd));
    if (!populated) {
        // An older system: pages come in on first write, as always.
        available.store(false, std::memory_order_relaxed);
        return capacity;
    }
    g_freshBytes.fetch_add(last - movedEnd, std::memory_order_relaxed);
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

void setSpillSystem(SpillSystem system) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.file.setSystem(std::move(system));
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
    // Every stretch of kept pages moved into a block is a mapping of its own
    // from then on, and run after run they only grow in number. Near the
    // system's limit on them (past which no mapping at all could be made: no
    // block of rows, no file window), nothing is kept this time: the rows go
    // whole, mappings and all, and the next rows take fresh pages.
    if (bytes > 0 && page_memory::mappingCount() > page_memory::mappingLimit() / 4)
        bytes = 0;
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
    s.anyKept.store(s.keptBytes != 0, std::memory_order_relaxed);
    if (s.kept.empty())
        s.kept.shrink_to_fit();
    return !s.kept.empty();
}

Usage usage() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return {s.anonymous, s.keptBytes, s.fileBacked, g_freshBytes.load(), g_reusedBytes.load()};
}

quint64 storageFailures() {
    return g_failures.load();
}

}  // namespace strandel::raw_memory
