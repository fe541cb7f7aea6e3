#include "platform/qt_file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace strandel {

namespace {

bool sameLetter(QChar a, QChar b) {
    if (a == b)
        return true;
    const char16_t x = a.unicode();
    const char16_t y = b.unicode();
    if (x < 128 && y < 128) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        return lower(x) == lower(y);
    }
    return a.toCaseFolded() == b.toCaseFolded();
}

// "*" stands for any run of characters, "?" for any one character; every
// other character stands for itself, ignoring letter case.
bool matchesPlainWildcard(const QString& name, const QString& pattern) {
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern.at(p) == QLatin1Char('?') || sameLetter(pattern.at(p), name.at(n)))) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// The length of the valid UTF-8 sequence at the start of `bytes` (of
// `left` bytes), or 0 when none starts there: no overlong forms, no
// surrogates, nothing above U+10FFFF.
int validSequenceLength(const unsigned char* bytes, qsizetype left) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

}  // namespace

QString escapedName(const QByteArray& bytes) {
    QString shown;
    shown.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = validSequenceLength(data + at, bytes.size() - at);
        if (length > 0) {
            shown.append(QString::fromUtf8(bytes.constData() + at, length));
            at += length;
        } else {
            shown.append(QStringLiteral("\\x") +
                         QString::number(data[at], 16).toUpper().rightJustified(2, u'0'));
            ++at;
        }
    }
    return shown;
}

std::optional<QString> QtFileSystem::realPath(const QString& path) {
    const QString real = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(real);
}

bool matchesWildcard(const QString& name, const QString& pattern) {
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
        return true;
    if (matchesPlainWildcard(name, pattern))
        return true;
    // As on Windows, a pattern ending in ".*" also takes names without that
    // dot: "read.*" matches "read".
    return pattern.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')) &&
           matchesPlainWildcard(name, pattern.chopped(2));
}

#ifdef Q_OS_WIN

std::optional<QDateTime> QtFileSystem::lastModified(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    const QDateTime changed = info.lastModified();
    if (!changed.isValid())
        return std::nullopt;
    return changed;
}

// Windows: the real attribute bits; everything else through Qt.

namespace {

const wchar_t* wide(const QString& path) {
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

}  // namespace

std::optional<std::uint32_t> QtFileSystem::attributes(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    if (native.isEmpty())
        return std::nullopt;
    const DWORD bits = ::GetFileAttributesW(wide(native));
    if (bits == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    return static_cast<std::uint32_t>(bits);
}

bool QtFileSystem::canOpenFile(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    if (native.isEmpty())
        return false;
    const HANDLE handle = ::CreateFileW(wide(native), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    const DWORD bits = ::GetFileAttributesW(wide(native));
    return bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool QtFileSystem::isEncodable(const QString& name) {
    return name.isValidUtf16() && !name.contains(QChar::ReplacementCharacter);
}

FileListing QtFileSystem::listFileNames(const QString& folder, const QString& pattern) {
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    FileListing matching;
    for (const QString& name : names) {
        if (matchesWildcard(name, pattern))
            matching.names.append(name);
    }
    return matching;
}

SubfolderListing QtFileSystem::listSubfolders(const QString& folder) {
    SubfolderListing listing;
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir()) {
        listing.error = SubfolderListing::Error::PathNotFound;
        listing.errorDescription = QStringLiteral("Path not found");
    } else if (!info.isReadable()) {
        listing.error = SubfolderListing::Error::PermissionDenied;
        listing.errorDescription = QStringLiteral("Permission denied");
    } else {
        listing.names = QDir(folder).entryList(
            QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    }
    return listing;
}

std::optional<FolderIdentity> QtFileSystem::folderIdentity(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir())
        return std::nullopt;
    const QString real = info.canonicalFilePath().toCaseFolded();
    if (real.isEmpty())
        return std::nullopt;
    return FolderIdentity{0, static_cast<std::uint64_t>(qHash(real))};
}

bool QtFileSystem::isDriveRoot(const QString& path) {
    return !path.isEmpty() && QDir(path).isRoot();
}

int QtFileSystem::maxPathLength() {
    return MAX_PATH;
}

#else

// POSIX: hidden = a name beginning with "."; folder = a directory; alias = a
// symbolic link; read-only = no write access for the user; archive = a regular
// file; system is never set.

namespace {

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

bool statPath(const QString& path, struct stat& info) {
    const QByteArray native = nativePath(path);
    return !native.isEmpty() && ::stat(native.constData(), &info) == 0;
}

// The path without its trailing separators, except for the root itself; a
// trailing "/" would make the system look through a link.
QString withoutTrailingSeparators(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

QString fileNameOf(const QString& path) {
    const QString trimmed = withoutTrailingSeparators(path);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// True when the entry is a folder, following a link to its target. The type
// the listing reports spares a status query for everything but links and
// file systems that report no type.
bool entryIsFolder(DIR* dir, const dirent* entry) {
#if defined(DT_DIR) && defined(DT_LNK) && defined(DT_UNKNOWN)
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
#endif
    struct stat info {};
    return ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// An entry whose name no path of the program can hold (of the files, only
// regular ones): the name decoded (with U+FFFD for what could not be) and the
// name as a message shows it.
struct UnusableName {
    QString decoded;
    QString shown;
};

// True when the entry is a regular file, following a link to its target: a
// file the folder scan would look at.
bool entryIsFile(DIR* dir, const dirent* entry) {
    struct stat info {};
    return ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

// Reads the names of a folder in the order the file system returns them.
// `wantFolders` selects folders (following links) or everything else.
bool readFolder(const QString& folder, bool wantFolders, QStringList& names,
                QList<UnusableName>& unusable, int& error) {
    const QByteArray native = nativePath(folder);
    DIR* dir = native.isEmpty() ? nullptr : ::opendir(native.constData());
    if (dir == nullptr) {
        error = native.isEmpty() ? ENOENT : errno;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") != 0 && std::strcmp(raw, "..") != 0 &&
            entryIsFolder(dir, entry) == wantFolders) {
            // Bytes the encoding cannot decode come back as U+FFFD, and the
            // decoded name then names another entry or none: an entry that no
            // path of the program can reach is kept apart, to be reported.
            const QString name = QFile::decodeName(raw);
            if (!name.contains(QChar::ReplacementCharacter) || QFile::encodeName(name) == raw)
                names.append(name);
            else if (wantFolders || entryIsFile(dir, entry))
                unusable.append({name, escapedName(QByteArray(raw))});
        }
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    return error == 0;
}

}  // namespace

// From the system's status of the path, links followed: whenever that can be
// read, so can the time, whatever it is. (Qt's file information gives no time
// for a file changed last at the start of 1970, as reproducible builds and
// some archives leave them, which would make such a file look missing.)
std::optional<QDateTime> QtFileSystem::lastModified(const QString& path) {
    struct stat info {};
    if (!statPath(path, info))
        return std::nullopt;
    const qint64 milliseconds = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 +
                                static_cast<qint64>(info.st_mtim.tv_nsec) / 1000000;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

std::optional<std::uint32_t> QtFileSystem::attributes(const QString& path) {
    const QByteArray native = nativePath(withoutTrailingSeparators(path));
    struct stat link {};
    if (native.isEmpty() || ::lstat(native.constData(), &link) != 0)
        return std::nullopt;
    std::uint32_t bits = 0;
    struct stat target = link;
    if (S_ISLNK(link.st_mode)) {
        bits |= attr::Alias;
        if (::stat(native.constData(), &target) != 0)
            target = link;
    }
    if (S_ISDIR(target.st_mode))
        bits |= attr::Folder;
    else if (S_ISREG(target.st_mode))
        bits |= attr::Archive;
    if (fileNameOf(path).startsWith(QLatin1Char('.')))
        bits |= attr::Hidden;
    if (::access(native.constData(), W_OK) != 0)
        bits |= attr::ReadOnly;
    return bits;
}

// The file is opened as a handle on the path alone, asking for no access to
// its content: a file the user may not read still exists and is listed, and
// reading it is the filter run's business, which reports what it cannot read.
bool QtFileSystem::canOpenFile(const QString& path) {
    const QByteArray native = nativePath(path);
    if (native.isEmpty())
        return false;
#ifdef O_PATH
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_PATH | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return file;
#else
    // Without a handle on the path alone, its status shows the same.
    struct stat info {};
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

bool QtFileSystem::isEncodable(const QString& name) {
    return !name.contains(QChar::ReplacementCharacter) &&
           QFile::decodeName(QFile::encodeName(name)) == name;
}

FileListing QtFileSystem::listFileNames(const QString& folder, const QString& pattern) {
    QStringList names;
    QList<UnusableName> unusable;
    int error = 0;
    readFolder(folder, false, names, unusable, error);
    FileListing matching;
    matching.names.reserve(names.size());
    for (const QString& name : std::as_const(names)) {
        if (matchesWildcard(name, pattern))
            matching.names.append(name);
    }
    // Matched by what could be decoded: "?" and "*" stand for the rest.
    for (const UnusableName& name : std::as_const(unusable)) {
        if (matchesWildcard(name.decoded, pattern))
            matching.unusable.append(name.shown);
    }
    return matching;
}

SubfolderListing QtFileSystem::listSubfolders(const QString& folder) {
    SubfolderListing listing;
    QList<UnusableName> unusable;
    int error = 0;
    const bool read = readFolder(folder, true, listing.names, unusable, error);
    for (const UnusableName& name : std::as_const(unusable))
        listing.unusable.append(name.shown);
    if (!read) {
        switch (error) {
            case EACCES:
            case EPERM:
                listing.error = SubfolderListing::Error::PermissionDenied;
                break;
            case ENOENT:
            case ENOTDIR:
                listing.error = SubfolderListing::Error::PathNotFound;
                break;
            default:
                listing.error = SubfolderListing::Error::Other;
        }
        listing.errorDescription = QString::fromLocal8Bit(std::strerror(error));
    }
    return listing;
}

std::optional<FolderIdentity> QtFileSystem::folderIdentity(const QString& path) {
    struct stat info {};
    if (!statPath(path, info) || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
}

bool QtFileSystem::isDriveRoot(const QString& path) {
    return !path.isEmpty() && QDir::cleanPath(path) == QLatin1String("/");
}

int QtFileSystem::maxPathLength() {
    return PATH_MAX;
}

#endif

}  // namespace strandel
