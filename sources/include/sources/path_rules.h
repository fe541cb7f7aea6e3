#pragma once

#include "platform/platform.h"

#include <QDir>
#include <QString>

namespace strandel {

// Repairs the doubled separators that arise when a folder that already ends in
// a separator is joined to a name. With "\" (Windows paths): every pair of
// consecutive backslashes, taken from the left, becomes one; a leading run of
// backslashes becomes exactly two (the network prefix). With "/" (POSIX): the
// same pair rule, and a leading run becomes exactly one.
QString CleanPath(const QString& path, QChar separator = QDir::separator());

// True when the file system reports the path's attributes and they include the
// folder bit; false on every failure.
bool IsFolder(FileSystem& fileSystem, const QString& path);

// True when the path cannot be used: a name the file system's encoding cannot
// hold, or a path whose attributes cannot be read.
bool HasBadChars(FileSystem& fileSystem, const QString& path);

// True when the file-system query for the time of last change succeeds (an
// existing file or folder); never fails.
bool FileExists(FileSystem& fileSystem, const QString& path);

// Joins a folder and a name with the native separator.
QString joinPath(const QString& folder, const QString& name);

}  // namespace strandel
