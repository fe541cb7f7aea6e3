#include "platform/read_only_file.h"

#include <QFile>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strandel {

namespace {

QString describeError(int error) {
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

ReadOnlyFile::Refusal refusalOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        return ReadOnlyFile::Refusal::Folder;
    // Pipes, devices and sockets are no text files: reading one could wait for
    // a writer or never come to an end (/dev/zero).
    if (!S_ISREG(status.st_mode))
        return ReadOnlyFile::Refusal::NotRegularFile;
    return ReadOnlyFile::Refusal::None;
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
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0)
        ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
#if defined(POSIX_FADV_SEQUENTIAL)
    // Larger read-ahead: parts of the file are read front to back.
    ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    m_handle = handle;
    m_size = static_cast<qint64>(opened.st_size);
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
    }
    return done;
}

}  // namespace strandel
