#pragma once

#include <QByteArray>

namespace strandel {

// Makes `path` and every missing folder above it, each for its owner only
// (0700, as the rules for a user's cache and state folders want); a folder
// that is there stays as it is. Returns 0, or the system's error.
int makePrivateFolders(const QByteArray& path);

}  // namespace strandel
