/*
 * Creates folders and files that only their owner can reach, under the user's cache folder.
 * makePrivateFolders makes each missing folder of a path with mode 0700, from the top down.
 * programCacheFolder takes the cache root from XDG_CACHE_HOME, or failing that from HOME.
 * writePrivateFile writes the whole content under a temporary name and renames it over the target,
 * so readers see either the old file or the complete new one. Errors come back as errno values,
 * with 0 for success.
 */
#include "platform/private_folder.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strandel {

int makePrivateFolders(const QByteArray& path) {
    struct stat status {};
    if (::stat(path.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    // A slash at index 0 is the root, so for "/a" only "a" is made and there is no recursion.
    if (slash > 0) {
        if (const int error = makePrivateFolders(path.left(slash)))
            return error;
    }
    // EEXIST is accepted because another process may have created the folder in the meantime.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

QString programCacheFolder() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = qEnvironmentVariable("HOME");
        // A relative home, or one that is the root itself, gives an empty result.
        if (!QDir::isAbsolutePath(home) || QDir::cleanPath(home) == QLatin1String("/"))
            return {};
        cache = home + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(cache) + QStringLiteral("/strandel");
}

int writePrivateFile(const QByteArray& folder, const QByteArray& name, QByteArrayView bytes) {
    if (const int error = makePrivateFolders(folder))
        return error;
    // mkostemp() creates the file for its owner alone (0600), whatever the
    // umask, and never opens one that is there.
    QByteArray temporary = folder + '/' + kTemporaryPrefix + name + ".XXXXXX";
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0)
        return errno;
    int error = 0;
    // write may store fewer bytes than asked, so the loop goes on until every byte is written.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote =
            ::write(file, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += wrote;
    }
    if (::close(file) != 0 && error == 0 && errno != EINTR)
        error = errno;
    // Renaming within the same folder replaces the target in one step.
    if (error == 0 && ::rename(temporary.constData(), (folder + '/' + name).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}

}  // namespace strandel
