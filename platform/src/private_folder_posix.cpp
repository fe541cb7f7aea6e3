#include "platform/private_folder.h"

#include <cerrno>

#include <sys/stat.h>

namespace strandel {

int makePrivateFolders(const QByteArray& path) {
    struct stat status {};
    if (::stat(path.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makePrivateFolders(path.left(slash)))
            return error;
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

}  // namespace strandel
