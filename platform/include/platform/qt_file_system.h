#pragma once

#include "platform/platform.h"

namespace strandel {

// The file system as the program sees it, on Qt Core and POSIX calls.
// Attributes on POSIX: hidden = a name beginning with "."; folder = a
// directory; alias = a symbolic link; read-only = no write access for the
// user; archive = a regular file; system is never set.
class QtFileSystem final : public FileSystem {
public:
    std::optional<std::uint32_t> attributes(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path) override;
    bool canOpenFile(const QString& path) override;
    bool isEncodable(const QString& name) override;
    FileListing listFileNames(const QString& folder, const QString& pattern) override;
    SubfolderListing listSubfolders(const QString& folder) override;
    std::optional<FolderIdentity> folderIdentity(const QString& path) override;
    std::optional<QString> realPath(const QString& path) override;
    bool isDriveRoot(const QString& path) override;
    int maxPathLength() override;
};

// True when `name` matches the wildcard `pattern` ("*" and "?"), ignoring
// letter case; "*.*" matches every name, with or without a dot.
bool matchesWildcard(const QString& name, const QString& pattern);

// A name or path as the system gave it, in bytes, made readable for a
// message: each valid UTF-8 sequence as its character, each byte that is not
// part of one as "\xNN" (two upper-case hex digits).
QString escapedName(const QByteArray& bytes);

}  // namespace strandel
