#pragma once

// Pages of memory straight from the operating system, for the row storage:
// anonymous mappings that grow and shrink by moving page mappings rather than
// bytes, and mappings of an unlinked file for rows past the memory budget.
// The implementation is chosen when the program is built (page_memory_posix.cpp
// on POSIX systems); these are plain functions, so nothing here costs a
// virtual call. Failures give an empty answer or an error number; none throws.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace strandel::page_memory {

// True when the functions below work on this system; otherwise large blocks
// come from the C heap and there is no file-backed storage.
bool available();
// The size of a page: mapped blocks are multiples of it.
size_t pageSize();
// The machine's physical memory in bytes (0 when unknown).
std::uint64_t physicalMemory();

// What the memory this process may still take is learnt from, as the system
// gives it; tests hand in readings of their own.
struct MemoryReadings {
    std::uint64_t physical = 0;  // 0 when unknown
    // The content of a file of the system ("/proc/self/cgroup",
    // "/proc/self/mountinfo", "/proc/self/status", a cgroup's "memory.max"),
    // or nothing when it cannot be read.
    std::function<std::optional<QByteArray>(const QByteArray& path)> readFile;
    // The soft limits on the address space (RLIMIT_AS) and on the data
    // (RLIMIT_DATA, which counts private anonymous mappings); nothing for none.
    std::optional<std::uint64_t> addressSpaceLimit;
    std::optional<std::uint64_t> dataLimit;
};
MemoryReadings systemMemoryReadings();
// The memory, in bytes, this process may still take: the smallest of the
// physical memory, the room under the limit of each level of its memory
// cgroup (cgroup v2 "memory.max" less "memory.current", v1
// "memory.limit_in_bytes" less "memory.usage_in_bytes", from its own level up
// to the root of the hierarchy) and the room under RLIMIT_AS and RLIMIT_DATA
// (the limit less what "/proc/self/status" says is in use). Nothing when none
// of them is known.
std::optional<std::uint64_t> availableMemory(const MemoryReadings& readings);
std::optional<std::uint64_t> availableMemory();

// Anonymous, private, zero-filled pages; nullptr when the system has none to give.
void* mapAnonymous(size_t bytes);
// Grows or shrinks the mapping [block, block + oldBytes), moving it when it
// cannot grow in place; nullptr (the old mapping intact) on failure. Works on
// any page-aligned part of a mapping, anonymous or file-backed.
void* remap(void* block, size_t oldBytes, size_t newBytes);
void unmap(void* block, size_t bytes);
// Moves the pages of [from, from + bytes) to `to`, in place of what was mapped
// there, without copying them; [from, from + bytes) is left unmapped. Both are
// page-aligned, do not overlap, and `to` lies in a mapping of this process.
// False, nothing changed, when the system cannot (an older one may not move a
// range that spans several of its mappings at once).
bool move(void* from, size_t bytes, void* to);
// How many separate mappings the process holds now, and how many the system
// lets it hold (Linux: the lines of /proc/self/maps, vm.max_map_count); 0 and
// the largest number where unknown. Moving pages makes mappings of their own.
size_t mappingCount();
size_t mappingLimit();
// Makes the pages of [at, at + bytes) present for writing ahead of use; false
// when the system cannot (the pages then come in on first write).
bool populate(void* at, size_t bytes);

// A file in `folder` with no name (unlinked from the start), open for reading
// and writing: a descriptor, or -1 with the error number in `error`. A missing
// folder is made, with every missing folder above it, for its owner only (0700).
int createUnlinkedFile(const QString& folder, int& error);
void closeFile(int file);
// Gives [offset, offset + length) of the file disk space, so that writing
// through a mapping of it cannot fail for want of space: 0, or the error
// number (ENOSPC when the disk is full).
int reserveFileSpace(int file, std::int64_t offset, std::int64_t length);
// Gives the disk space of [offset, offset + length) back; the file keeps its size.
void releaseFileSpace(int file, std::int64_t offset, std::int64_t length);
// Shortens the file to `length` bytes.
void truncateFile(int file, std::int64_t length);
// Maps [offset, offset + bytes) of the file, shared, for reading and writing;
// nullptr on failure.
void* mapFile(int file, std::int64_t offset, size_t bytes);

// The file system a file lives on.
struct FileSystemSpace {
    std::uint64_t size = 0;       // bytes in all
    std::uint64_t available = 0;  // bytes a user without privileges may still take
    // Its files are pages of memory (tmpfs, ramfs): what they hold is charged
    // to the memory of the process that wrote it, as anonymous pages are.
    bool inMemory = false;
};
// Nothing when the system cannot say.
std::optional<FileSystemSpace> fileSystemOf(int file);

// The system's description of an error number ("No space left on device").
QString errorText(int error);

}  // namespace strandel::page_memory
