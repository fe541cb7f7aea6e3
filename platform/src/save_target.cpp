// SaveTarget on POSIX calls, with Linux's extended attributes.

#include "platform/save_target.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace strandel {

namespace {

// File capabilities grant rights to the program a file holds; like set-user-ID
// they do not survive new content (the system drops them on any write).
constexpr char kCapabilityAttribute[] = "security.capability";
// The access control list of a file, as its extended attribute.
constexpr char kAclAttribute[] = "system.posix_acl_access";

// Links followed at most while looking for the name a new file gets, as the
// system itself allows.
constexpr int kMaxLinks = 40;

// What a save says when another one holds the file.
constexpr char kHeldElsewhere[] = "another program is saving to it";

QString causeOf(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The name a new file gets when `path` is written: the path itself, or, for a
// link that leads nowhere, the name at the end of its links. Fails with the
// system's error (ELOOP for links that loop).
int newFileName(const QByteArray& path, QByteArray& name) {
    name = path;
    for (int depth = 0;; ++depth) {
        struct stat entry {};
        if (::lstat(name.constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
            return 0;
        if (depth == kMaxLinks)
            return ELOOP;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t size = ::readlink(name.constData(), target.data(), PATH_MAX);
        if (size < 0)
            return errno;
        const QByteArray next(target.data(), static_cast<qsizetype>(size));
        name = next.startsWith('/') ? next : folderOf(name) + '/' + next;
    }
}

// True when the file at `path` (links followed) is a mount point of its own,
// as a bind mount of a single file is: no other file can take its place.
bool isMountPoint(const QByteArray& path, const struct stat& file) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx status {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    // Without that attribute: a mount from another device shows in the numbers.
    struct stat folder {};
    return ::stat(folderOf(path).constData(), &folder) == 0 && folder.st_dev != file.st_dev;
}

// The path with every link followed, or empty with errno set.
QByteArray realPathOf(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (real == nullptr)
        return {};
    QByteArray result(real);
    std::free(real);
    return result;
}

// Takes an advisory lock over the whole file at `handle`, held by the open
// file itself (not the process), so that two saves conflict wherever they
// run, even in one process; it goes when the file is closed. A write lock
// keeps every other save out, a read lock only the ones that write in place.
// Returns 0, EAGAIN when another holds a lock that conflicts, or the system's
// error.
int lockWhole(int handle, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    if (::fcntl(handle, F_OFD_SETLK, &whole) == 0)
        return 0;
    return errno == EACCES ? EAGAIN : errno;
}

bool writeAll(int handle, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(handle, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies what `from` holds from its current offset to its end into `to`.
// Returns 0 or the system's error.
int copyContent(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got)))
            return errno;
    }
}

// The names of the extended attributes of a file.
std::vector<QByteArray> attributeNames(const char* path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::listxattr(path, nullptr, 0);
        if (size <= 0)
            return {};
        std::vector<char> list(static_cast<size_t>(size));
        const ssize_t got = ::listxattr(path, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue;  // the list grew meanwhile
        if (got <= 0)
            return {};
        std::vector<QByteArray> names;
        for (const char* name = list.data(); name < list.data() + got;
             name += std::strlen(name) + 1)
            names.emplace_back(name);
        return names;
    }
    return {};
}

bool attributeValue(const char* path, const QByteArray& name, QByteArray& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::getxattr(path, name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size);
        const ssize_t got = ::getxattr(path, name.constData(), value.data(), value.size());
        if (got >= 0) {
            value.resize(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// Gives the new file at `handle` the extended attributes of the file at
// `oldPath`, the access control list among them, and no access control list
// when the old file had none (a new file may inherit one from its folder).
// What a file system or this user cannot set is left as it is.
void copyAttributes(const char* oldPath, int handle) {
    const std::vector<QByteArray> names = attributeNames(oldPath);
    bool hadAcl = false;
    for (const QByteArray& name : names) {
        if (name == kAclAttribute)
            hadAcl = true;
        if (name == kCapabilityAttribute)
            continue;
        QByteArray value;
        if (attributeValue(oldPath, name, value))
            ::fsetxattr(handle, name.constData(), value.constData(),
                        static_cast<size_t>(value.size()), 0);
    }
    if (!hadAcl)
        ::fremovexattr(handle, kAclAttribute);
}

}  // namespace

void ignoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

SaveTarget::SaveTarget(QString path) : m_path(std::move(path)) {
    ignoreFileSizeSignal();
}

SaveTarget::~SaveTarget() {
    if (m_state == State::Writing)
        discard();
    closeHandle();
}

bool SaveTarget::fail(int error) {
    return fail(causeOf(error));
}

bool SaveTarget::fail(const QString& cause) {
    setErrorString(cause);
    return false;
}

void SaveTarget::closeHandle() {
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    if (m_lockHandle >= 0)
        ::close(m_lockHandle);
    m_lockHandle = -1;
}

bool SaveTarget::begin() {
    const QByteArray path = QFile::encodeName(m_path);
    if (path.isEmpty())
        return fail(ENOENT);
    struct stat target {};
    if (::stat(path.constData(), &target) != 0) {
        if (errno != ENOENT)
            return fail(errno);  // a link that loops, a path through a file, ...
        QByteArray name;
        if (const int error = newFileName(path, name))
            return fail(error);
        return beginReplace(name, false);
    }
    if (S_ISDIR(target.st_mode))
        return fail(QStringLiteral("it is a folder"));
    if (S_ISCHR(target.st_mode)) {
        // A device is written directly; replacing it by a file would destroy it.
        m_handle = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (m_handle < 0)
            return fail(errno);
        m_method = Method::Device;
        m_state = State::Writing;
        return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    if (!S_ISREG(target.st_mode))
        return fail(QStringLiteral("it is not a regular file"));

    const QByteArray real = realPathOf(path);
    if (real.isEmpty())
        return fail(errno);
    // A file the user may not write is refused, as a plain write to it would be.
    if (::faccessat(AT_FDCWD, real.constData(), W_OK, AT_EACCESS) != 0)
        return fail(errno);
    m_oldMode = target.st_mode & 07777;
    m_oldOwner = target.st_uid;
    m_oldGroup = target.st_gid;
    // A new file can take the target's place only where the folder lets this
    // user rename over it and nothing else holds the name: a file with other
    // names (hard links), a folder the user cannot write and a file mounted on
    // its name (a bind mount) are rewritten in place. So is a file whose owner
    // or group the replacement could not keep (beginReplace() finds out), which
    // also covers another user's file in a sticky folder such as /tmp.
    const bool folderWritable =
        ::faccessat(AT_FDCWD, folderOf(real).constData(), W_OK | X_OK, AT_EACCESS) == 0;
    if (target.st_nlink > 1 || !folderWritable || isMountPoint(real, target))
        return beginInPlace(real);
    return beginReplace(real, true);
}

bool SaveTarget::beginReplace(const QByteArray& target, bool exists) {
    // A short name, so that it fits wherever the target's name fits; a new
    // target gets the permissions any new file of this user gets.
    const QByteArray folder = folderOf(target);
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = folder + "/.strandel-" +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        m_handle = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          exists ? 0600 : 0666);
        if (m_handle >= 0) {
            m_temporary = name;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            return fail(errno);
    }
    if (exists && !keepOwnerAndGroup()) {
        // Another user's file saved by a collaborator: the replacement would
        // belong to the saver, and the old owner's entry in its access list
        // would name the saver. The file itself is rewritten instead.
        closeHandle();
        ::unlink(m_temporary.constData());
        m_temporary.clear();
        return beginInPlace(target);
    }
    if (exists) {
        // The old file is held while it is being replaced, so that a save
        // rewriting it in place meanwhile is refused rather than lost; where
        // it cannot be opened for that, it is replaced all the same.
        m_lockHandle = ::open(target.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (m_lockHandle >= 0 && lockWhole(m_lockHandle, F_RDLCK) == EAGAIN) {
            closeHandle();
            ::unlink(m_temporary.constData());
            m_temporary.clear();
            return fail(QString::fromLatin1(kHeldElsewhere));
        }
    }
    m_target = target;
    m_hadOldFile = exists;
    m_method = Method::Replace;
    m_state = State::Writing;
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool SaveTarget::keepOwnerAndGroup() {
    struct stat created {};
    if (::fstat(m_handle, &created) != 0)
        return false;
    if (created.st_uid == m_oldOwner && created.st_gid == m_oldGroup)
        return true;
    // Owner and group now, before any content: a change of owner clears the
    // mode's special bits, which commit() sets last.
    return ::fchown(m_handle, m_oldOwner, m_oldGroup) == 0;
}

bool SaveTarget::beginInPlace(const QByteArray& target) {
    m_handle = ::open(target.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (m_handle < 0) {
        const int error = errno;
        if (error == EACCES)
            return fail(QStringLiteral("its old content cannot be read to keep a copy: %1")
                            .arg(causeOf(error)));
        return fail(error);
    }
    // Another save rewriting the same file would mix its rows with these.
    // A file system without such locks is written as before.
    if (lockWhole(m_handle, F_WRLCK) == EAGAIN) {
        closeHandle();
        return fail(QString::fromLatin1(kHeldElsewhere));
    }
    // The old content goes to the user's temporary folder first, so that it
    // can be put back whatever happens to the new content.
    const QByteArray kept = QFile::encodeName(QDir::tempPath()) + "/strandel-kept-XXXXXX";
    std::vector<char> keptName(kept.constData(), kept.constData() + kept.size() + 1);
    const int keptHandle = ::mkostemp(keptName.data(), O_CLOEXEC);
    if (keptHandle < 0) {
        const int error = errno;
        closeHandle();
        return fail(
            QStringLiteral("a copy of its old content could not be kept: %1").arg(causeOf(error)));
    }
    m_keptPath = QByteArray(keptName.data());
    int error = copyContent(m_handle, keptHandle);
    if (error == 0 && ::fsync(keptHandle) != 0)
        error = errno;
    if (::close(keptHandle) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::ftruncate(m_handle, 0) != 0)
        error = errno;
    if (error == 0 && ::lseek(m_handle, 0, SEEK_SET) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(m_keptPath.constData());
        m_keptPath.clear();
        closeHandle();
        return fail(
            QStringLiteral("a copy of its old content could not be kept: %1").arg(causeOf(error)));
    }
    m_target = target;
    m_method = Method::InPlace;
    m_state = State::Writing;
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 SaveTarget::readData(char*, qint64) {
    return -1;
}

qint64 SaveTarget::writeData(const char* data, qint64 size) {
    if (m_state != State::Writing || m_handle < 0) {
        setErrorString(QStringLiteral("the file is not open"));
        return -1;
    }
    if (!writeAll(m_handle, data, static_cast<size_t>(size))) {
        setErrorString(causeOf(errno));
        return -1;
    }
    return size;
}

bool SaveTarget::commit() {
    if (m_state != State::Writing)
        return fail(QStringLiteral("the file is not open"));
    switch (m_method) {
        case Method::Device: {
            const int handle = std::exchange(m_handle, -1);
            m_state = State::Done;
            QIODevice::close();
            if (::close(handle) != 0)
                return fail(errno);
            return true;
        }
        case Method::InPlace: {
            // Any write drops set-user-ID and set-group-ID; the administrator's too.
            if ((m_oldMode & (S_ISUID | S_ISGID)) != 0)
                ::fchmod(m_handle, m_oldMode & ~static_cast<unsigned>(S_ISUID | S_ISGID));
            if (::fsync(m_handle) != 0)
                return fail(errno);
            m_state = State::Done;
            QIODevice::close();
            const int handle = std::exchange(m_handle, -1);
            if (::close(handle) != 0) {
                m_state = State::Writing;
                return fail(errno);
            }
            ::unlink(m_keptPath.constData());
            m_keptPath.clear();
            return true;
        }
        case Method::Replace:
            break;
    }
    if (m_hadOldFile) {
        // The owner and group were given when the file was made (begin()).
        copyAttributes(m_target.constData(), m_handle);
        if (::fchmod(m_handle, m_oldMode & ~static_cast<unsigned>(S_ISUID | S_ISGID)) != 0)
            return fail(errno);
    }
    if (::fsync(m_handle) != 0)
        return fail(errno);
    const int handle = std::exchange(m_handle, -1);
    if (::close(handle) != 0)
        return fail(errno);
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        return fail(errno);
    m_temporary.clear();
    closeHandle();  // the old file's lock
    m_state = State::Done;
    QIODevice::close();
    // The new name lasts once the folder is flushed; where that fails the
    // file is in place all the same.
    const int folder = ::open(folderOf(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool SaveTarget::discard() {
    if (m_state != State::Writing)
        return true;
    m_state = State::Done;
    QIODevice::close();
    bool restored = true;
    if (m_method == Method::Replace) {
        closeHandle();
        if (!m_temporary.isEmpty())
            ::unlink(m_temporary.constData());
        m_temporary.clear();
    } else if (m_method == Method::InPlace) {
        restored = restoreOldContent();
        closeHandle();
    } else {
        closeHandle();
    }
    return restored;
}

bool SaveTarget::restoreOldContent() {
    int error = 0;
    if (m_handle < 0) {
        m_handle = ::open(m_target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_handle < 0)
            error = errno;
    }
    const int kept = ::open(m_keptPath.constData(), O_RDONLY | O_CLOEXEC);
    if (error == 0 && kept < 0)
        error = errno;
    if (error == 0 && ::ftruncate(m_handle, 0) != 0)
        error = errno;
    if (error == 0 && ::lseek(m_handle, 0, SEEK_SET) != 0)
        error = errno;
    if (error == 0)
        error = copyContent(kept, m_handle);
    if (error == 0 && ::fsync(m_handle) != 0)
        error = errno;
    if (kept >= 0)
        ::close(kept);
    if (error != 0) {
        // The copy stays where it is, and the report names it.
        m_restoreError = causeOf(error);
        m_keptCopy = QFile::decodeName(m_keptPath);
        return false;
    }
    ::unlink(m_keptPath.constData());
    m_keptPath.clear();
    return true;
}

}  // namespace strandel
