#include "platform/read_only_file.h"

#include <QFile>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

namespace strandel {

namespace {

QString describeError(int error) {
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

// Files from this size on are read with a larger read-ahead.
constexpr off_t kSequentialFrom = off_t{1} << 20;

ReadOnlyFile::Refusal refusalOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        return ReadOnlyFile::Refusal::Folder;
    // Pipes, devices and sockets are no text files: reading one could wait for
    // a writer or never come to an end (/dev/zero).
    if (!S_ISREG(status.st_mode))
        return ReadOnlyFile::Refusal::NotRegularFile;
    return ReadOnlyFile::Refusal::None;
}

// True for a file of a file system that sits on a device (a disk's): never
// one of those that make their files up, nor a network's or a user space
// one, which may honour the non-blocking flag.
bool onDevice(const struct stat& status) {
#if defined(__linux__)
    return major(status.st_dev) != 0;
#else
    (void)status;
    return false;
#endif
}

// True for a file of a file system that makes its files' content up as they
// are read (process and kernel information, control files): the size the
// system gives them is made up too (0, or a page for 40 bytes), so they are
// read to their end rather than to a size they never had.
bool sizeIsMadeUp(int handle, const struct stat& status) {
#if defined(__linux__)
    // Asked only for files on no device, which spares a call for each file
    // of a tree on a disk.
    if (onDevice(status))
        return false;
    struct statfs system {};
    if (::fstatfs(handle, &system) != 0)
        return false;
    // The file systems' numbers as the kernel's <linux/magic.h> names them.
    constexpr unsigned long kMadeUp[] = {
        0x9fa0,      // PROC_SUPER_MAGIC
        0x62656572,  // SYSFS_MAGIC
        0x64626720,  // DEBUGFS_MAGIC
        0x74726163,  // TRACEFS_MAGIC
        0x73636673,  // SECURITYFS_MAGIC
        0x62656570,  // CONFIGFS_MAGIC
        0x27e0eb,    // CGROUP_SUPER_MAGIC
        0x63677270,  // CGROUP2_SUPER_MAGIC
        0xcafe4a11,  // BPF_FS_MAGIC
        0xf97cff8c,  // SELINUX_MAGIC
        0x43415d53,  // SMACK_MAGIC
        0x42494e4d,  // BINFMTFS_MAGIC
        0x65735543,  // FUSE_CTL_SUPER_MAGIC
    };
    const auto type = static_cast<unsigned long>(system.f_type) & 0xffffffffUL;
    for (const unsigned long madeUp : kMadeUp) {
        if (type == madeUp)
            return true;
    }
    return false;
#else
    (void)handle;
    (void)status;
    return false;
#endif
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(std::exchange(other.m_size, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void ReadOnlyFile::close() {
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    m_size = 0;
}

ReadOnlyFile::Refusal ReadOnlyFile::open(const QString& path, QString& cause) {
    close();
    const QByteArray name = QFile::encodeName(path);
    struct stat looked {};
    if (::stat(name.constData(), &looked) != 0) {
        cause = describeError(errno);
        return Refusal::Failed;
    }
    if (const Refusal refusal = refusalOf(looked); refusal != Refusal::None)
        return refusal;
    // Without waiting for a writer, should the path have become a named pipe
    // since it was looked at; and never as the controlling terminal.
    int handle = -1;
    do {
        handle = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        const int error = errno;
        if (error == EISDIR)
            return Refusal::Folder;
        cause = describeError(error);
        return Refusal::Failed;
    }
    struct stat opened {};
    if (::fstat(handle, &opened) != 0) {
        cause = describeError(errno);
        ::close(handle);
        return Refusal::Failed;
    }
    if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
        ::close(handle);
        return Refusal::Replaced;
    }
    if (const Refusal refusal = refusalOf(opened); refusal != Refusal::None) {
        ::close(handle);
        return refusal;
    }
    // Reads wait for their bytes again. Of the flags that can change, the file
    // was opened with none but O_NONBLOCK, so they are set without asking. A
    // disk's file systems read regular files alike with it or without it.
    if (!onDevice(opened))
        ::fcntl(handle, F_SETFL, 0);
#if defined(POSIX_FADV_SEQUENTIAL)
    // Larger read-ahead: parts of the file are read front to back. A small
    // file is read at once, so it is not worth a call.
    if (opened.st_size >= kSequentialFrom)
        ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    m_handle = handle;
    m_size = sizeIsMadeUp(handle, opened) ? 0 : static_cast<qint64>(opened.st_size);
    return Refusal::None;
}

std::optional<qint64> ReadOnlyFile::currentSize(QString& cause) const {
    struct stat status {};
    if (::fstat(m_handle, &status) != 0) {
        cause = describeError(errno);
        return std::nullopt;
    }
    return static_cast<qint64>(status.st_size);
}

std::optional<FileIdentity> ReadOnlyFile::identity() const {
    struct stat status {};
    if (m_handle < 0 || ::fstat(m_handle, &status) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<quint64>(status.st_dev);
    identity.inode = static_cast<quint64>(status.st_ino);
    identity.size = static_cast<qint64>(status.st_size);
#if defined(__APPLE__)
    const struct timespec& modified = status.st_mtimespec;
#else
    const struct timespec& modified = status.st_mtim;
#endif
    identity.modifiedNs =
        static_cast<qint64>(modified.tv_sec) * 1000000000 + static_cast<qint64>(modified.tv_nsec);
    return identity;
}

std::optional<size_t> ReadOnlyFile::read(char* into, size_t length, qint64 offset,
                                         QString& cause) const {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_handle, into + done, length - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            cause = describeError(errno);
            return std::nullopt;
        }
        done += static_cast<size_t>(got);
        // A short read up to the size the file had when it was opened is its
        // end, as far as this reader is concerned: no second call to learn so.
        if (done < length && offset + static_cast<qint64>(done) >= m_size)
            break;
    }
    return done;
}

}  // namespace strandel
