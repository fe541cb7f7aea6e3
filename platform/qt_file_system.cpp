/*
 * QtFileSystem answers the program's questions about files and folders with POSIX calls on paths
 * encoded by QFile::encodeName, keeping no state between calls. Attribute bits, times and folder
 * identities come from stat or lstat of the path. Both listings go through readFolder, which sorts
 * each entry into folders or everything else; listFileNames then filters by wildcard, and
 * listSubfolders turns errno into a listing error with the system's text.
 */
#include "platform/qt_file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strandel {

namespace {

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

// An empty encoding fails at once, without a system call.
bool statPath(const QString& path, struct stat& info) {
    const QByteArray native = nativePath(path);
    return !native.isEmpty() && ::stat(native.constData(), &info) == 0;
}

QString fileNameOf(const QString& path) {
    QString trimmed = path;
    // Trailing slashes are dropped so "a/.cache/" yields ".cache"; "/" keeps its one slash and
    // yields an empty name.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Reads the names of a folder in the order the file system returns them.
// `wantFolders` selects folders (following links) or everything else.
bool readFolder(const QString& folder, bool wantFolders, QStringList& names, int& error) {
    const QByteArray native = nativePath(folder);
    DIR* dir = ::opendir(native.constData());
    if (dir == nullptr) {
        error = errno;
        return false;
    }
    // Entries are joined as "folder/name"; a folder already ending in "/" gets no second slash.
    QByteArray base = native;
    if (!base.endsWith('/'))
        base.append('/');
    // readdir returns null both at the end and on failure; clearing errno before each call tells
    // the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        struct stat info {};
        const QByteArray full = base + raw;
        // stat follows links, so a link to a folder counts as a folder; an entry that cannot be
        // examined counts as not a folder.
        const bool isFolder = ::stat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        if (isFolder == wantFolders)
            names.append(QFile::decodeName(raw));
        // Cleared again because a failed stat sets errno.
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    return error == 0;
}

}  // namespace

bool matchesWildcard(const QString& name, const QString& pattern) {
    // Both patterns match everything, so no expression is built for them.
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
        return true;
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(name).hasMatch();
}

std::optional<std::uint32_t> QtFileSystem::attributes(const QString& path) {
    const QByteArray native = nativePath(path);
    struct stat link {};
    // lstat looks at the path itself, so a link is seen as a link before stat follows it.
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
    // access() checks whether the user may write the path, not just the mode bits.
    if (::access(native.constData(), W_OK) != 0)
        bits |= attr::ReadOnly;
    return bits;
}

std::optional<QDateTime> QtFileSystem::lastModified(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    const QDateTime changed = info.lastModified();
    if (!changed.isValid())
        return std::nullopt;
    return changed;
}

bool QtFileSystem::canOpenFile(const QString& path) {
    struct stat info {};
    if (!statPath(path, info) || !S_ISREG(info.st_mode))
        return false;
    // O_NONBLOCK keeps the open from waiting should the path no longer name a regular file by
    // then.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool QtFileSystem::isEncodable(const QString& name) {
    // A name survives only if encoding and decoding give it back unchanged; U+FFFD is refused too,
    // since decoding yields it for undecodable bytes.
    return !name.contains(QChar::ReplacementCharacter) &&
           QFile::decodeName(QFile::encodeName(name)) == name;
}

QStringList QtFileSystem::listFileNames(const QString& folder, const QString& pattern) {
    QStringList names;
    int error = 0;
    // A failed read is not reported here; the names read before it are still filtered.
    readFolder(folder, false, names, error);
    QStringList matching;
    for (const QString& name : std::as_const(names)) {
        if (matchesWildcard(name, pattern))
            matching.append(name);
    }
    return matching;
}

SubfolderListing QtFileSystem::listSubfolders(const QString& folder) {
    SubfolderListing listing;
    int error = 0;
    // Names read before a failure stay in the listing beside the error.
    if (!readFolder(folder, true, listing.names, error)) {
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
    // cleanPath folds forms such as "//" or "/." to "/", so they count as the root too.
    return !path.isEmpty() && QDir::cleanPath(path) == QLatin1String("/");
}

int QtFileSystem::maxPathLength() {
    return PATH_MAX;
}

}  // namespace strandel
