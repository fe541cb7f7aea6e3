/*
 * Provides page-level memory and file-backed storage for POSIX systems through the mmap family.
 * Large blocks are private anonymous mappings; on Linux they can be resized or relocated with
 * mremap, and elsewhere those calls fail. Rows can instead live in shared mappings of a nameless
 * file from createUnlinkedFile, whose descriptor the file calls take: space is reserved with
 * posix_fallocate and handed back by punching holes. Physical memory, resource limits and the
 * /proc counts of mappings let callers judge how much they may map.
 */
#include "platform/page_memory.h"

#include "platform/private_folder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace strandel::page_memory {

bool available() {
    return true;
}

size_t pageSize() {
    // Queried once, on the first call; later calls return the stored value.
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    // sysconf gives -1 on failure, which is reported as 0, meaning unknown; for example, 2,000,000
    // pages of 4096 bytes give 8,192,000,000.
    return pages > 0 ? static_cast<std::uint64_t>(pages) * pageSize() : 0;
}

namespace {

// Calls `take` with the bytes of a file of the system, a piece at a time;
// false when it cannot be read.
template <typename Take>
bool readSystemFile(const char* path, Take take) {
    // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY stops a terminal device
    // from becoming the controlling terminal.
    const int file = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        return false;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(file, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not taken as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(file);
            // A count of zero is end of file and means success; a negative count is an error. The
            // descriptor is closed either way.
            return got == 0;
        }
        take(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

MemoryReadings systemMemoryReadings() {
    MemoryReadings readings;
    readings.physical = physicalMemory();
    readings.readFile = [](const QByteArray& path) -> std::optional<QByteArray> {
        QByteArray content;
        if (!readSystemFile(path.constData(), [&](const char* bytes, size_t length) {
                content.append(bytes, static_cast<qsizetype>(length));
            }))
            return std::nullopt;
        return content;
    };
    const auto softLimit = [](int resource) -> std::optional<std::uint64_t> {
        struct rlimit limit {};
        // An unlimited soft limit is reported as no value, the same as a failed query.
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return std::nullopt;
        return static_cast<std::uint64_t>(limit.rlim_cur);
    };
    readings.addressSpaceLimit = softLimit(RLIMIT_AS);
    readings.dataLimit = softLimit(RLIMIT_DATA);
    return readings;
}

void* mapAnonymous(size_t bytes) {
    // Private anonymous pages are zero-filled and readable and writable; MAP_FAILED is turned into
    // null.
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void* remap(void* block, size_t oldBytes, size_t newBytes) {
#if defined(__linux__)
    // MREMAP_MAYMOVE lets the kernel move the block when it cannot grow in place, so the returned
    // address may differ and the old one is then invalid.
    void* moved = mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
#else
    (void)block;
    (void)oldBytes;
    (void)newBytes;
    return nullptr;
#endif
}

void unmap(void* block, size_t bytes) {
    munmap(block, bytes);
}

bool move(void* from, size_t bytes, void* to) {
#if defined(__linux__)
    // MREMAP_FIXED puts the pages at `to`, replacing anything mapped there, and the old range is
    // gone afterwards.
    return mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
#else
    (void)from;
    (void)bytes;
    (void)to;
    return false;
#endif
}

size_t mappingCount() {
    size_t lines = 0;
    const bool read = readSystemFile("/proc/self/maps", [&](const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i)
            lines += bytes[i] == '\n' ? 1 : 0;
    });
    return read ? lines : 0;
}

size_t mappingLimit() {
    std::string text;
    if (!readSystemFile("/proc/sys/vm/max_map_count",
                        [&](const char* bytes, size_t length) { text.append(bytes, length); }))
        return std::numeric_limits<size_t>::max();
    const long long limit = std::atoll(text.c_str());
    // atoll stops at the trailing newline, so "65530\n" gives 65530; a missing or non-positive
    // value is taken as no limit.
    return limit > 0 ? static_cast<size_t>(limit) : std::numeric_limits<size_t>::max();
}

bool populate(void* at, size_t bytes) {
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
    // Faults in every page of the range as writable now, so later first touches do not fault;
    // where the kernel does not know this advice, madvise fails and false comes back.
    return madvise(at, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)at;
    (void)bytes;
    return false;
#endif
}

int createUnlinkedFile(const QString& folder, int& error) {
    const QByteArray path = QFile::encodeName(folder);
    // An empty folder name counts as missing; otherwise every missing folder on the path is
    // created for its owner alone.
    error = path.isEmpty() ? ENOENT : makePrivateFolders(path);
    if (error != 0)
        return -1;
#if defined(O_TMPFILE)
    // O_TMPFILE creates a file in the folder that has no name and disappears when closed.
    const int file = open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file >= 0)
        return file;
    // These errors mean that the kernel or file system offers no nameless files, so the code falls
    // back; any other error is final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno;
        return -1;
    }
#endif
    // A file system without nameless files: make a named one and remove its name.
    QByteArray pattern = path + "/.strandel-rows-XXXXXX";
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named < 0) {
        error = errno;
        return -1;
    }
    // Once unlinked, the file lives only through the descriptor and is removed when it is closed.
    unlink(pattern.constData());
    return named;
}

void closeFile(int file) {
    close(file);
}

int reserveFileSpace(int file, std::int64_t offset, std::int64_t length) {
    int result = 0;
    do {
        // posix_fallocate returns the error number rather than setting errno, so the loop tests
        // its result.
        result = posix_fallocate(file, offset, length);
    } while (result == EINTR);
    return result;
}

void releaseFileSpace(int file, std::int64_t offset, std::int64_t length) {
#if defined(__linux__) && defined(FALLOC_FL_PUNCH_HOLE)
    // Frees the blocks while keeping the file length; reads of the range then give zeros.
    fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

void truncateFile(int file, std::int64_t length) {
    while (ftruncate(file, length) != 0 && errno == EINTR) {
    }
}

void* mapFile(int file, std::int64_t offset, size_t bytes) {
    // With MAP_SHARED, writes go to the file's pages. The offset must be a multiple of the page
    // size.
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, offset);
    return block == MAP_FAILED ? nullptr : block;
}

std::optional<FileSystemSpace> fileSystemOf(int file) {
    struct statvfs space {};
    int result = 0;
    do {
        result = fstatvfs(file, &space);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    // f_frsize is the unit of the block counts, with f_bsize used when it is zero; for example,
    // 1000 blocks of 4096 bytes give 4,096,000 bytes.
    const std::uint64_t unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    FileSystemSpace answer;
    answer.size = static_cast<std::uint64_t>(space.f_blocks) * unit;
    // f_bavail counts only the blocks that unprivileged processes may use.
    answer.available = static_cast<std::uint64_t>(space.f_bavail) * unit;
#if defined(__linux__)
    struct statfs kind {};
    do {
        result = fstatfs(file, &kind);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        const auto type = static_cast<unsigned long>(kind.f_type);
        // tmpfs and ramfs keep file pages in memory, so a file there takes memory rather than
        // disk.
        answer.inMemory = type == static_cast<unsigned long>(TMPFS_MAGIC) ||
                          type == static_cast<unsigned long>(RAMFS_MAGIC);
    }
#endif
    return answer;
}

QString errorText(int error) {
    // The system's message for the error number, decoded from the local encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace strandel::page_memory
