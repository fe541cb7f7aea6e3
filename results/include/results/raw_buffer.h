#pragma once

#include "common/failure.h"
#include "platform/page_memory.h"

#include <QString>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace strandel {

namespace raw_memory {

// Memory blocks for RawBuffer. Small blocks come from malloc; large ones
// straight from the system's pages (platform/page_memory.h), so that growing
// or shrinking one moves page mappings instead of copying bytes. Sizes passed
// back must be the sizes asked for. Failures throw std::bad_alloc, or
// RowStorageFull.
//
// Large blocks are anonymous memory up to a budget, a share of the machine's
// physical memory; past it, further blocks are pages of an unlinked file in
// the user's cache folder, which the system can write out and drop instead of
// swapping the rest of the desktop.
void* allocate(size_t bytes);
// `usedBytes` of the block are copied when it moves; when it shrinks, they are
// the bytes that may have been touched (its pages are kept for reuse, the rest
// given back).
void* reallocate(void* block, size_t oldBytes, size_t newBytes, size_t usedBytes);
void release(void* block, size_t bytes);
// Releases a block of which only the first `touchedBytes` may have been
// written or made ready for writing: only those pages are worth keeping.
void release(void* block, size_t bytes, size_t touchedBytes);
// The capacity, in bytes, worth asking for when at least `bytes` are needed.
size_t roundUp(size_t bytes);
// The capacity, in bytes, worth shrinking a block of `capacity` bytes to when
// `bytes` of it are used.
size_t shrunkSize(size_t capacity, size_t bytes);
// Makes the pages of [from, to) of a block of `capacity` bytes present ahead of
// writing, a batch at a time, which costs less than faulting each page in on
// first write. Returns how far the block is now ready for writing.
//
// The whole pages of [vacantFrom, vacantTo) hold nothing the caller needs and
// no other thread writes them: while released pages are kept (see
// keepReleasedMemory), kept pages are moved in there, what they held with
// them, rather than fresh pages being made.
size_t prepare(void* block, size_t capacity, size_t from, size_t to, size_t vacantFrom,
               size_t vacantTo);

// Thrown when a block past the budget cannot get space in the file (the disk
// is full, a file-size limit, no folder that can hold the file); the
// description names the folder and the system's cause.
class RowStorageFull : public Failure {
public:
    using Failure::Failure;
};

// The anonymous memory large blocks may hold before further blocks go to the
// file. The default is half of the physical memory.
void setMemoryBudget(size_t bytes);
size_t memoryBudget();
// The folder of the file. Empty, the default, is the first of these on disk
// that can hold it: the program's folder in the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache, made for the user only where it is missing),
// the temporary folder, /var/tmp. A folder held in memory (tmpfs, ramfs) is
// taken only where none on disk can be used, and the rows it holds then
// count against the memory budget like anonymous ones: they are memory too.
// Wherever the file is, it leaves a margin of its file system free: 5 % of
// it, or 1 GiB where that is less.
void setSpillFolder(const QString& folder);
QString spillFolder();

// What the storage learns of the file's folders from the system, which tests
// replace with answers of their own; empty members stand for the system's.
struct SpillSystem {
    // The file system of `file`, open in `folder`; nothing where unknown.
    std::function<std::optional<page_memory::FileSystemSpace>(const QString& folder, int file)>
        fileSystem;
    // The folder on disk tried last when no folder is set ("/var/tmp").
    QString lastFolder;
};
void setSpillSystem(SpillSystem system);

// From now on, keep the pages of released anonymous blocks, up to `bytes` in
// all, and move them into blocks as those are written (prepare()), which then
// cost no fresh memory. The memory budget counts a kept page once: as kept,
// until it moves into a block whose room the budget has counted already.
// releaseKeptMemory() gives back what was kept and stops keeping. Nothing is
// kept while the process holds more than a quarter of the mappings the
// system allows it.
void keepReleasedMemory(size_t bytes);
void releaseKeptMemory();
// Stops keeping and gives back at least `bytes` of what is kept (less when
// less is kept); true while some is still kept. Letting go of gigabytes takes
// the system a while: this lets a caller do it a piece at a time.
bool releaseKeptMemory(size_t bytes);

// What the large blocks hold now, in bytes.
struct Usage {
    size_t anonymous = 0;  // in use, kept for reuse included
    size_t kept = 0;       // kept for reuse
    size_t fileBacked = 0;
    // Since the program started: anonymous pages made present for writing
    // fresh from the system, and kept pages moved into blocks instead.
    quint64 freshBytes = 0;
    quint64 reusedBytes = 0;
};
Usage usage();
// How many times a block could not get space in the file so far.
quint64 storageFailures();

// Windows of the file. Under a limit on the address space (ulimit -v) the
// mappings of the file count against the same limit as memory, so a block of
// the file that is done with can be detached from its mapping: it is then
// mapped only while pinned, and the mappings of unpinned blocks are kept in a
// small cache, the least recently used dropped first when it is full. Without
// such a limit nothing is detached and blocks stay mapped as they are.
//
// Detaches the block, mapped at `block`, from its mapping: a window number, or
// 0 where the block stays as it is (not in the file, or no windows are used).
size_t detach(void* block, size_t bytes);
// Makes the window a block mapped for good again; returns where.
void* attach(size_t window);
// Gives the window's block back, as release() does a block.
void releaseWindow(size_t window);
// Gives back the part of the window's block from `bytes` on.
void shrinkWindow(size_t window, size_t bytes);

// Keeps a window mapped while it lives; data() is where. Pinning maps the
// window where it is not mapped (std::bad_alloc when it cannot be).
class Pin {
public:
    Pin() = default;
    explicit Pin(size_t window);
    Pin(Pin&& other) noexcept
        : m_window(std::exchange(other.m_window, 0)),
          m_data(std::exchange(other.m_data, nullptr)) {}
    Pin& operator=(Pin&& other) noexcept {
        Pin moved(std::move(other));
        std::swap(m_window, moved.m_window);
        std::swap(m_data, moved.m_data);
        return *this;
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() {
        if (m_window != 0)
            unpin();
    }
    void* data() const { return m_data; }

private:
    void unpin();
    size_t m_window = 0;
    void* m_data = nullptr;
};

// The bytes the cache of windows may keep mapped, unpinned windows included.
// Nothing, the default, leaves it to the system: windows are used only under a
// limit on the address space, and take a quarter of the room left under it
// when first needed. A number uses windows from now on, with that cache.
void setWindowCache(std::optional<size_t> bytes);
struct WindowUsage {
    size_t windows = 0;      // detached blocks
    size_t mapped = 0;       // of them, mapped now
    size_t pinned = 0;       // of them, pinned now
    size_t mappedBytes = 0;  // what the mapped ones take
    size_t cache = 0;        // the cache's size; 0 when windows are not used
};
WindowUsage windowUsage();

}  // namespace raw_memory

// A growable array of trivially copyable values. Growing a large buffer never
// needs the old and the new block at once, so memory does not spike to twice
// the contents while results pile up.
template <typename T>
class RawBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    RawBuffer() = default;
    RawBuffer(const RawBuffer& other) {
        raw_memory::Pin pin;
        append(other.pinned(pin), other.m_size);
    }
    RawBuffer(RawBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_ready(std::exchange(other.m_ready, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)),
          m_window(std::exchange(other.m_window, 0)) {}
    RawBuffer& operator=(RawBuffer other) noexcept {
        swap(other);
        return *this;
    }
    ~RawBuffer() {
        if (m_window != 0)
            raw_memory::releaseWindow(m_window);
        else if (m_data != nullptr)
            raw_memory::release(m_data, m_capacity * sizeof(T),
                                (m_ready > m_size ? m_ready : m_size) * sizeof(T));
    }

    void swap(RawBuffer& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_ready, other.m_ready);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_window, other.m_window);
    }

    // A block detached from its mapping (see raw_memory::detach()) has no
    // data(): it is read and written in place through pinned(), and must be
    // attached again before it grows. Its size and capacity stay; it may be
    // shrunk (resize(), clear(), shrinkToFit()) as any buffer.
    bool detach() {
        if (m_data == nullptr || m_window != 0)
            return false;
        const size_t window = raw_memory::detach(m_data, m_capacity * sizeof(T));
        if (window == 0)
            return false;
        m_window = window;
        m_data = nullptr;
        m_ready = m_size;
        return true;
    }
    void attach() {
        if (m_window != 0) {
            m_data = static_cast<T*>(raw_memory::attach(m_window));
            m_window = 0;
        }
    }
    bool detached() const { return m_window != 0; }
    // The values, valid while `pin` lives (or, for a buffer not detached, as
    // long as data() is).
    T* pinned(raw_memory::Pin& pin) {
        if (m_window == 0)
            return m_data;
        pin = raw_memory::Pin(m_window);
        return static_cast<T*>(pin.data());
    }
    const T* pinned(raw_memory::Pin& pin) const {
        return const_cast<RawBuffer*>(this)->pinned(pin);
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }

    void push_back(T value) {
        if (m_size == m_ready)
            makeReady(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T* values, size_t count) {
        if (count == 0)
            return;
        if (m_ready - m_size < count)
            makeReady(m_size + count);
        std::memcpy(m_data + m_size, values, count * sizeof(T));
        m_size += count;
    }
    // Makes `count` more values writable at the end; returns where they start.
    T* extend(size_t count) {
        if (m_ready - m_size < count)
            makeReady(m_size + count);
        T* at = m_data + m_size;
        m_size += count;
        return at;
    }
    void resize(size_t size) {
        if (size > m_ready)
            makeReady(size);
        m_size = size;
    }
    // Makes the buffer `size` values long without writing them: they are the
    // caller's to write, from several threads at once if it likes, each
    // stretch made ready with prepare() first. Returns the start.
    T* resizeUninitialized(size_t size) {
        reserve(size);
        m_size = size;
        if (m_ready < size)
            m_ready = size;
        return m_data;
    }
    // Makes the memory of values [from, to) present ahead of writing them, which
    // costs less than having each page come in on its first write. Several
    // threads may prepare stretches of one buffer at the same time.
    void prepare(size_t from, size_t to) const {
        raw_memory::prepare(m_data, m_capacity * sizeof(T), from * sizeof(T), to * sizeof(T),
                            from * sizeof(T), to * sizeof(T));
    }
    void reserve(size_t capacity) {
        if (capacity > m_capacity)
            reallocate(capacity);
    }
    void clear() { m_size = 0; }
    void shrinkToFit() {
        if (m_window != 0 && m_size != 0) {
            const size_t bytes = raw_memory::shrunkSize(m_capacity * sizeof(T), m_size * sizeof(T));
            if (bytes < m_capacity * sizeof(T)) {
                raw_memory::shrinkWindow(m_window, bytes);
                m_capacity = bytes / sizeof(T);
            }
        } else if (m_size == 0) {
            *this = RawBuffer();
        } else if (const size_t bytes =
                       raw_memory::shrunkSize(m_capacity * sizeof(T), m_size * sizeof(T));
                   bytes < m_capacity * sizeof(T)) {
            // The block learns how much of it was made ready for writing, so
            // that only pages that may have been touched are kept for reuse.
            reallocate(bytes / sizeof(T), (m_ready > m_size ? m_ready : m_size) * sizeof(T));
        }
    }

private:
    void makeReady(size_t needed) {
        if (needed > m_capacity) {
            size_t capacity = m_capacity < 16 ? 16 : m_capacity * 2;
            if (capacity < needed)
                capacity = needed;
            reallocate(capacity);
        }
        // Past the values and what was made ready before, nothing is held.
        const size_t vacant = m_ready > m_size ? m_ready : m_size;
        m_ready =
            raw_memory::prepare(m_data, m_capacity * sizeof(T), m_size * sizeof(T),
                                needed * sizeof(T), vacant * sizeof(T), m_capacity * sizeof(T)) /
            sizeof(T);
    }
    // `usedBytes`: the bytes of the block in use, copied when it moves; for
    // a block that shrinks, those that may have been touched.
    void reallocate(size_t capacity) { reallocate(capacity, m_size * sizeof(T)); }
    void reallocate(size_t capacity, size_t usedBytes) {
        const size_t bytes = raw_memory::roundUp(capacity * sizeof(T));
        if (bytes / sizeof(T) < capacity)
            throw std::bad_alloc();
        void* block = m_data == nullptr ? raw_memory::allocate(bytes)
                                        : raw_memory::reallocate(m_data, m_capacity * sizeof(T),
                                                                 bytes, usedBytes);
        m_data = static_cast<T*>(block);
        m_capacity = bytes / sizeof(T);
        m_ready = m_size;
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_ready = 0;  // values [0, m_ready) are writable without further checks
    size_t m_capacity = 0;
    size_t m_window = 0;  // the block's window while detached, when m_data is nullptr
};

}  // namespace strandel
