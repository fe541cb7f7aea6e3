#pragma once

#include "platform/platform.h"

#include <QHash>

#include <atomic>
#include <memory>

namespace strandel {

// A file system whose queries run on a worker thread while the calling
// (window) thread waits in short slices and yields to an event loop between
// them, so that the window keeps painting and sees its input while a query
// hangs (a network mount that stopped answering).
//
// Whatever the yield throws (the stop of a scan, the end of the program)
// leaves the waiting query at once: the query is abandoned, its worker goes on
// on its own and its answer is dropped when it comes; the next query starts a
// fresh worker. The worker owns everything it touches except `inner`, which
// must outlive every query, an abandoned one included (the program's file
// system lives to the end of the program).
//
// One worker serves the queries one after another; a query costs a hand-over
// to a waiting thread, not a thread of its own. So that a folder of many files
// costs one hand-over, not several a file, a listing of files also takes, on
// the worker, whether each listed file can be opened and its attributes; until
// the next listing, those queries for the listed files answer from what it
// took. The queries that ask the file system nothing (isEncodable,
// isDriveRoot, maxPathLength) run on the calling thread.
class OffThreadFileSystem final : public FileSystem {
public:
    OffThreadFileSystem(FileSystem& inner, EventLoop& waiting);
    ~OffThreadFileSystem() override;
    OffThreadFileSystem(const OffThreadFileSystem&) = delete;
    OffThreadFileSystem& operator=(const OffThreadFileSystem&) = delete;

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

    struct Worker;

private:
    template <typename Result, typename Query>
    Result offThread(Query query);

    // What the last listing of files took of each file, by path.
    struct ListedFile {
        bool canOpen = false;
        std::optional<std::uint32_t> attributes;  // taken for files that can be opened
    };

    FileSystem& m_inner;
    EventLoop& m_waiting;
    std::shared_ptr<Worker> m_worker;  // null until the first query, and after an abandoned one
    QHash<QString, ListedFile> m_listedFiles;
};

}  // namespace strandel
