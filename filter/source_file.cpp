/*
 * Opens a source file through a POSIX descriptor, refusing anything but a regular file, and reads
 * it with positioned reads that any thread may issue at once. Under one lock, the parts share a
 * single stretch known to hold no LF and the start of the one line being read whole.
 * beginLongLine() and endLongLine(), given the same start, bracket that read, and skipNoLineEnd()
 * makes parts inside the line wait for its end, then jump past it.
 */
#include "filter/source_file.h"

#include "platform/failure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strandel {

namespace {

QString describeError(int error) {
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

}  // namespace

SourceFile::SourceFile(const QString& path) : m_path(path) {
    const QByteArray name = QFile::encodeName(path);
    // Without waiting for a writer, should the path be a named pipe.
    do {
        // Non-blocking, so opening a named pipe does not wait for a writer; the flag is cleared
        // again once the file is known to be regular.
        m_descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (m_descriptor < 0 && errno == EINTR);
    if (m_descriptor < 0) {
        // errno is saved before QFileInfo runs, since it may change errno.
        const int error = errno;
        if (error == EISDIR || QFileInfo(path).isDir())
            throw Failure(
                QStringLiteral("Cannot read \"%1\": it is a folder, not a file").arg(path));
        throw Failure(QStringLiteral("Cannot open \"%1\": %2").arg(path, describeError(error)));
    }
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        const int error = errno;
        ::close(m_descriptor);
        throw Failure(QStringLiteral("Cannot read \"%1\": %2").arg(path, describeError(error)));
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(m_descriptor);
        throw Failure(QStringLiteral("Cannot read \"%1\": it is a folder, not a file").arg(path));
    }
    // Pipes, devices and sockets are no text files: reading one could wait for a
    // writer or never come to an end (/dev/zero), so they are refused.
    if (!S_ISREG(status.st_mode)) {
        ::close(m_descriptor);
        throw Failure(QStringLiteral("Cannot read \"%1\": it is not a regular file").arg(path));
    }
    m_size = static_cast<qint64>(status.st_size);
    m_plainFile = S_ISREG(status.st_mode) && m_size > 0;
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_descriptor, F_SETFL, flags & ~O_NONBLOCK);
#if defined(POSIX_FADV_SEQUENTIAL)
    // Larger read-ahead: parts of the file are read front to back.
    ::posix_fadvise(m_descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

SourceFile::~SourceFile() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void SourceFile::noteNoLineEnd(qint64 from, qint64 to) const {
    const std::lock_guard<std::mutex> lock(m_stretchLock);
    m_noLineEndFrom = from;
    m_noLineEndTo = to;
}

qint64 SourceFile::skipNoLineEnd(qint64 offset) const {
    std::unique_lock<std::mutex> lock(m_stretchLock);
    // Waits only while a line read whole starts at or before `offset`. With one from 1,000, a part
    // at 5,000 waits and, after endLongLine(1,000, 90,000), gets 90,000; a part at 500 goes on at
    // once.
    m_longLineEnded.wait(lock, [&] { return m_longLineFrom < 0 || offset < m_longLineFrom; });
    return m_noLineEndFrom <= offset && offset < m_noLineEndTo ? m_noLineEndTo : offset;
}

void SourceFile::beginLongLine(qint64 from) const {
    const std::lock_guard<std::mutex> lock(m_stretchLock);
    if (m_longLineFrom < 0)
        m_longLineFrom = from;
}

void SourceFile::endLongLine(qint64 from, qint64 end) const {
    {
        const std::lock_guard<std::mutex> lock(m_stretchLock);
        // Only the part whose start was claimed clears it. An end of -1 keeps the old stretch, so
        // waiting parts look for their line ends themselves.
        if (m_longLineFrom != from)
            return;
        m_longLineFrom = -1;
        if (end >= 0) {
            m_noLineEndFrom = from;
            m_noLineEndTo = end;
        }
    }
    m_longLineEnded.notify_all();
}

size_t SourceFile::read(char* into, size_t size, qint64 offset) const {
    size_t done = 0;
    // pread may return fewer bytes than asked. A return of 0 is the end of the file, and an
    // interrupted call is tried again.
    while (done < size) {
        const ssize_t got = ::pread(m_descriptor, into + done, size - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw Failure(
                QStringLiteral("Cannot read \"%1\": %2").arg(m_path, describeError(error)));
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace strandel
