/*
 * Lists a folder's files that match a wildcard, in the file system's order, keeping only names
 * whose full path PathIsFile finds openable.
 */
#include "sources/folder_walk.h"

#include <QDir>

namespace strandel {

bool PathIsFile(FileSystem& fileSystem, const QString& path) {
    return fileSystem.canOpenFile(path);
}

QStringList ListFolderFiles(FileSystem& fileSystem, const QString& folder, const QString& pattern) {
    QString base = folder;
    // Appending the separator only when absent avoids a doubled one in base + name.
    if (!base.endsWith(QDir::separator()))
        base.append(QDir::separator());
    QStringList kept;
    for (const QString& name : fileSystem.listFileNames(base, pattern)) {
        if (PathIsFile(fileSystem, base + name))
            kept.append(name);
    }
    return kept;
}

}  // namespace strandel
