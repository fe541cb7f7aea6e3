// SaveTarget on POSIX calls, with Linux's extended attributes.

#include "platform/save_target.h"

#include "platform/ending_signals.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include <dirent.h>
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

// Runs as old content is put back; for tests only.
std::atomic<void (*)()> g_restoreHook{nullptr};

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

// Follows `path` part by part as the system does and applies its rule for
// links in folders where anyone may create files but only owners remove them
// (sticky and world-writable, as /tmp): such a link is followed only when it
// belongs to the folder's owner or to the user following it. The system
// itself may leave that rule off; a save keeps it, so that a link another
// user planted there never points a save at a file of that user's choosing.
// Returns the first link that breaks the rule, or nothing.
QByteArray foreignStickyLink(const QByteArray& path) {
    QByteArray resolved;  // without a slash at its end; empty for the root
    if (!path.startsWith('/')) {
        std::vector<char> current(PATH_MAX + 1);
        if (::getcwd(current.data(), current.size()) == nullptr)
            return {};
        resolved = QByteArray(current.data());
        if (resolved == "/")
            resolved.clear();
    }
    QList<QByteArray> rest = path.split('/');
    int links = 0;
    while (!rest.isEmpty()) {
        const QByteArray part = rest.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            resolved.truncate(std::max<qsizetype>(resolved.lastIndexOf('/'), 0));
            continue;
        }
        const QByteArray next = resolved + '/' + part;
        struct stat entry {};
        if (::lstat(next.constData(), &entry) != 0)
            return {};  // what is not there leads nowhere further
        if (!S_ISLNK(entry.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMaxLinks)
            return {};  // the save itself reports the loop
        struct stat folder {};
        const QByteArray folderPath = resolved.isEmpty() ? QByteArrayLiteral("/") : resolved;
        if (::stat(folderPath.constData(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
            (folder.st_mode & S_IWOTH) != 0 && entry.st_uid != folder.st_uid &&
            entry.st_uid != ::geteuid())
            return next;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t size = ::readlink(next.constData(), target.data(), PATH_MAX);
        if (size < 0)
            return {};
        const QByteArray followed(target.data(), static_cast<qsizetype>(size));
        if (followed.startsWith('/'))
            resolved.clear();
        rest = followed.split('/') + rest;
    }
    return {};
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

// The name of a new file beside the target, of this program's own naming:
// ".strandel-" and a random number in base 36.
constexpr char kTemporaryPrefix[] = ".strandel-";

QByteArray temporaryName(const QByteArray& folder) {
    return folder + '/' + kTemporaryPrefix +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

bool isTemporaryName(const char* name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0)
        return false;
    const char* digits = name + prefix;
    const size_t length = std::strlen(digits);
    // 2^64 takes 13 digits in base 36.
    if (length == 0 || length > 13)
        return false;
    for (const char* digit = digits; *digit != '\0'; ++digit) {
        if (!((*digit >= '0' && *digit <= '9') || (*digit >= 'a' && *digit <= 'z')))
            return false;
    }
    return true;
}

// How long a file of that naming is left alone in any case: it may belong to
// a save that has only just made it.
constexpr time_t kLeftoverAge = 60;

// Removes from `folder` the new files that saves of this program left there
// when they were killed before their end: named as this program names them,
// this user's, not touched for a while, and held by no save (each save holds
// its file locked while it lives).
void removeLeftovers(const QByteArray& folder) {
    DIR* entries = ::opendir(folder.constData());
    if (entries == nullptr)
        return;
    const int at = ::dirfd(entries);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat named {};
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != ::geteuid() ||
            now - named.st_mtime < kLeftoverAge)
            continue;
        const int handle =
            ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (handle < 0)
            continue;
        struct stat opened {};
        struct flock held {};
        held.l_type = F_WRLCK;
        held.l_whence = SEEK_SET;
        if (::fstat(handle, &opened) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev && ::fcntl(handle, F_OFD_GETLK, &held) == 0 &&
            held.l_type == F_UNLCK)
            ::unlinkat(at, entry->d_name, 0);
        ::close(handle);
    }
    ::closedir(entries);
}

// The path under which the system shows the open file `handle`.
QByteArray openFilePath(int handle) {
    return "/proc/self/fd/" + QByteArray::number(handle);
}

// True when the file without a name at `handle` can be given one later.
bool canBeNamed(int handle) {
    struct stat shown {};
    return ::stat(openFilePath(handle).constData(), &shown) == 0;
}

// Gives the file without a name at `handle` the name `name`. Returns 0 or the
// system's error.
int linkUnnamed(int handle, const QByteArray& name) {
    // Directly where the system allows this user to, else through its path in /proc.
    if (::linkat(handle, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return errno;
    if (::linkat(AT_FDCWD, openFilePath(handle).constData(), AT_FDCWD, name.constData(),
                 AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// The program's own lasting place for what the user may still need: the old
// content of a file being rewritten in place, which must outlive the program
// (and a restart of the machine) if the program is killed meanwhile.
QByteArray stateFolder() {
    QByteArray base = qgetenv("XDG_STATE_HOME");
    if (!base.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        base = home + "/.local/state";
    }
    return base + "/strandel";
}

// Beside a kept copy while its file is being rewritten: the file's path.
constexpr char kRecordSuffix[] = ".saving";
// The same once the user has been told where the copy is.
constexpr char kSeenSuffix[] = ".seen";

// The file name of `path`, in letters, digits and "._-" only, as the start of
// the kept copy's name, so that the user sees which file a copy belongs to.
QByteArray readableName(const QByteArray& path) {
    QByteArray name = path.mid(path.lastIndexOf('/') + 1).left(64);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain)
            c = '_';
    }
    if (name.startsWith('.'))
        name[0] = '_';
    return name.isEmpty() ? QByteArrayLiteral("file") : name;
}

// A kept copy's name: the readable name, "-" and six letters or digits.
bool isKeptCopyName(const QByteArray& name) {
    if (name.size() < 8 || name.at(name.size() - 7) != '-')
        return false;
    for (const char c : name.right(6)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A new, empty file of this user alone (0600) for the old content; its path in `path`.
int makeKeptFile(const QByteArray& folder, const QByteArray& stem, QByteArray& path) {
    QByteArray pattern = folder + '/' + stem + "-XXXXXX";
    const int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle >= 0)
        path = pattern;
    return handle;
}

// Writes `content` to the new file `path` and flushes it and its folder.
// Returns 0 or the system's error.
int writeRecord(const QByteArray& path, const QByteArray& content) {
    const int handle = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
        return errno;
    int error = 0;
    if (!writeAll(handle, content.constData(), static_cast<size_t>(content.size())) ||
        ::fsync(handle) != 0)
        error = errno;
    if (::close(handle) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(path.constData());
        return error;
    }
    const int folder = ::open(folderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

// True when a live save holds the file at `path` (it holds its kept copy
// locked while it lasts).
bool heldBySave(const QByteArray& path) {
    const int handle = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (handle < 0)
        return false;
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    const bool isHeld = ::fcntl(handle, F_OFD_GETLK, &held) == 0 && held.l_type != F_UNLCK;
    ::close(handle);
    return isHeld;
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

void setOldContentRestoreHook(void (*hook)()) {
    g_restoreHook.store(hook);
}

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
    if (m_keptHandle >= 0)
        ::close(m_keptHandle);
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
    if (const QByteArray link = foreignStickyLink(path); !link.isEmpty())
        return fail(QStringLiteral("%1 (the link %2 belongs to another user, in a folder "
                                   "anyone may write with the sticky bit)")
                        .arg(causeOf(EACCES), QFile::decodeName(link)));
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
    // A new target gets the permissions any new file of this user gets.
    const QByteArray folder = folderOf(target);
    const mode_t mode = exists ? 0600 : 0666;
    removeLeftovers(folder);
    // The new content goes to a file without a name, which gets one only
    // when it is complete: a save killed before that leaves nothing behind.
    m_handle = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (m_handle >= 0 && !canBeNamed(m_handle))
        closeHandle();
    else if (m_handle < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return fail(errno);
    // Where the file system has no such files, a named one: a short name, so
    // that it fits wherever the target's name fits.
    for (int attempt = 0; m_handle < 0; ++attempt) {
        const QByteArray name = temporaryName(folder);
        m_handle =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (m_handle >= 0)
            m_temporary = name;
        else if (errno != EEXIST || attempt == 100)
            return fail(errno);
    }
    // Held while this save lives, so that no other save takes it for a leftover.
    lockWhole(m_handle, F_WRLCK);
    if (exists && !keepOwnerAndGroup()) {
        // Another user's file saved by a collaborator: the replacement would
        // belong to the saver, and the old owner's entry in its access list
        // would name the saver. The file itself is rewritten instead.
        closeHandle();
        if (!m_temporary.isEmpty())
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
            if (!m_temporary.isEmpty())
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
    // The old content is copied first, so that it can be put back whatever
    // happens to the new content: to the program's lasting place, with the
    // file's path beside it, so that it outlasts the program being killed
    // (and the machine restarting) before the file is complete; where that
    // place cannot be used, to the user's temporary folder.
    const QByteArray state = stateFolder();
    int keptHandle = -1;
    if (!state.isEmpty() && makePrivateFolders(state) == 0)
        keptHandle = makeKeptFile(state, readableName(target), m_keptPath);
    m_recorded = keptHandle >= 0;
    if (keptHandle < 0)
        keptHandle = makeKeptFile(QFile::encodeName(QDir::tempPath()), "strandel-kept", m_keptPath);
    if (keptHandle < 0) {
        const int error = errno;
        closeHandle();
        return fail(
            QStringLiteral("a copy of its old content could not be kept: %1").arg(causeOf(error)));
    }
    // Held while this save lasts, so that the next start of the program tells
    // a copy in use from one that a killed save left.
    m_keptHandle = keptHandle;
    lockWhole(m_keptHandle, F_WRLCK);
    int error = copyContent(m_handle, m_keptHandle);
    if (error == 0 && ::fsync(m_keptHandle) != 0)
        error = errno;
    if (error == 0 && m_recorded)
        error = writeRecord(m_keptPath + kRecordSuffix, target);
    if (error == 0 && ::ftruncate(m_handle, 0) != 0)
        error = errno;
    if (error == 0 && ::lseek(m_handle, 0, SEEK_SET) != 0)
        error = errno;
    if (error != 0) {
        dropKeptCopy();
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
            dropKeptCopy();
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
    if (m_temporary.isEmpty()) {
        // The file without a name gets one beside the target, to be renamed.
        for (int attempt = 0;; ++attempt) {
            const QByteArray name = temporaryName(folderOf(m_target));
            const int error = linkUnnamed(m_handle, name);
            if (error == 0) {
                m_temporary = name;
                break;
            }
            if (error != EEXIST || attempt == 100)
                return fail(error);
        }
    }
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
    // The file is cut short until this is over: a second Ctrl+C waits for it.
    const PostponedEndingSignals postponed;
    if (void (*hook)() = g_restoreHook.load())
        hook();
    int error = 0;
    if (m_handle < 0) {
        m_handle = ::open(m_target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_handle < 0)
            error = errno;
    }
    if (error == 0 && m_keptHandle < 0)
        error = EBADF;
    if (error == 0 && ::lseek(m_keptHandle, 0, SEEK_SET) != 0)
        error = errno;
    if (error == 0 && ::ftruncate(m_handle, 0) != 0)
        error = errno;
    if (error == 0 && ::lseek(m_handle, 0, SEEK_SET) != 0)
        error = errno;
    if (error == 0)
        error = copyContent(m_keptHandle, m_handle);
    if (error == 0 && ::fsync(m_handle) != 0)
        error = errno;
    if (error != 0) {
        // The copy stays where it is, and the report names it: the user has
        // been told, so the next start does not tell again.
        m_restoreError = causeOf(error);
        m_keptCopy = QFile::decodeName(m_keptPath);
        if (m_recorded)
            ::rename((m_keptPath + kRecordSuffix).constData(),
                     (m_keptPath + kSeenSuffix).constData());
        ::close(std::exchange(m_keptHandle, -1));
        m_keptPath.clear();
        return false;
    }
    dropKeptCopy();
    return true;
}

void SaveTarget::dropKeptCopy() {
    // The copy first: a record left alone is tidied at the next start, a copy
    // left without its record would only take room.
    if (!m_keptPath.isEmpty()) {
        ::unlink(m_keptPath.constData());
        if (m_recorded)
            ::unlink((m_keptPath + kRecordSuffix).constData());
    }
    m_keptPath.clear();
    if (m_keptHandle >= 0)
        ::close(std::exchange(m_keptHandle, -1));
}

QList<InterruptedSave> findInterruptedSaves() {
    QList<InterruptedSave> found;
    const QByteArray folder = stateFolder();
    DIR* entries = folder.isEmpty() ? nullptr : ::opendir(folder.constData());
    if (entries == nullptr)
        return found;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(entries))
        names.emplace_back(entry->d_name);
    ::closedir(entries);
    std::sort(names.begin(), names.end());
    const auto has = [&](const QByteArray& name) {
        return std::binary_search(names.begin(), names.end(), name);
    };
    const time_t now = ::time(nullptr);
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        if (name.endsWith(kRecordSuffix) || name.endsWith(kSeenSuffix)) {
            // Its copy is gone: the save ended between the two removals, or
            // the user took the copy away.
            const QByteArray copy = name.left(name.lastIndexOf('.'));
            if (isKeptCopyName(copy) && !has(copy))
                ::unlink(path.constData());
            continue;
        }
        if (!isKeptCopyName(name) || has(name + kSeenSuffix) || heldBySave(path))
            continue;
        if (!has(name + kRecordSuffix)) {
            // A save killed while it copied: its file was not touched yet.
            struct stat copy {};
            if (::lstat(path.constData(), &copy) == 0 && S_ISREG(copy.st_mode) &&
                now - copy.st_mtime >= kLeftoverAge)
                ::unlink(path.constData());
            continue;
        }
        QFile record(QFile::decodeName(path + kRecordSuffix));
        if (!record.open(QIODevice::ReadOnly))
            continue;
        found.append({QFile::decodeName(record.readAll()), QFile::decodeName(path)});
    }
    return found;
}

void markInterruptedSavesSeen(const QList<InterruptedSave>& saves) {
    for (const InterruptedSave& save : saves) {
        const QByteArray copy = QFile::encodeName(save.keptCopy);
        ::rename((copy + kRecordSuffix).constData(), (copy + kSeenSuffix).constData());
    }
}

}  // namespace strandel
