#include "platform/page_memory.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace strandel::page_memory {

bool available() {
    return true;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::uint64_t>(pages) * pageSize() : 0;
}

void* mapAnonymous(size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void* remap(void* block, size_t oldBytes, size_t newBytes) {
#if defined(__linux__)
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

bool populate(void* at, size_t bytes) {
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
    return madvise(at, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)at;
    (void)bytes;
    return false;
#endif
}

int createUnlinkedFile(const QString& folder, int& error) {
    error = 0;
    if (!QDir().mkpath(folder)) {
        error = errno != 0 ? errno : ENOENT;
        return -1;
    }
    const QByteArray path = QFile::encodeName(folder);
#if defined(O_TMPFILE)
    const int file = open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file >= 0)
        return file;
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
    unlink(pattern.constData());
    return named;
}

void closeFile(int file) {
    close(file);
}

int reserveFileSpace(int file, std::int64_t offset, std::int64_t length) {
    int result = 0;
    do {
        result = posix_fallocate(file, offset, length);
    } while (result == EINTR);
    return result;
}

void releaseFileSpace(int file, std::int64_t offset, std::int64_t length) {
#if defined(__linux__) && defined(FALLOC_FL_PUNCH_HOLE)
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
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, offset);
    return block == MAP_FAILED ? nullptr : block;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace strandel::page_memory
