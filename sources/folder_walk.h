#pragma once

#include "platform/platform.h"

#include <QString>
#include <QStringList>

namespace strandel {

// True when `path` names an existing file, not a folder, that can be opened;
// false on every failure.
bool PathIsFile(FileSystem& fileSystem, const QString& path);

// The names (without the folder) of the files in `folder` that match the
// wildcard `pattern` and pass PathIsFile, in the order the file system lists
// them. Hidden files are included, folders are not.
QStringList ListFolderFiles(FileSystem& fileSystem, const QString& folder, const QString& pattern);

}  // namespace strandel
