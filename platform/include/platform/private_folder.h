#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace strandel {

// Makes `path` and every missing folder above it, each for its owner only
// (0700, as the rules for a user's cache and state folders want); a folder
// that is there stays as it is. Returns 0, or the system's error.
int makePrivateFolders(const QByteArray& path);

// The program's folder in the user's cache folder: "strandel" in
// $XDG_CACHE_HOME, else in ~/.cache; empty without a home (rather than a
// folder at the root of the system). Not made here.
QString programCacheFolder();

// Writes `bytes` as the file `name` in `folder` (made as makePrivateFolders()
// makes it where missing), readable and writable by its owner only from the
// moment it is created (0600). The bytes go to a temporary name in the folder
// first (".<name>.XXXXXX", which prefix kTemporaryPrefix names), then that
// file is renamed to `name`: the name holds the old file or the whole new one,
// never part of one. Returns 0, or the system's error; a failed write leaves
// nothing behind.
int writePrivateFile(const QByteArray& folder, const QByteArray& name, QByteArrayView bytes);
inline constexpr char kTemporaryPrefix = '.';

}  // namespace strandel
