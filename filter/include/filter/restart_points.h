#pragma once

#include "filter/decompressing_reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace strandel {

// A restart point of a compressed file's text, and the first line start a
// run met at or after it: line number `line` (from 1) starts at text offset
// `lineOffset`, `lineOffset - point.text` bytes into the text resumed there.
struct LineRestart {
    RestartPoint point;
    qint64 lineOffset = 0;
    quint64 line = 0;
};

// The restart points a run kept for one compressed file, in the order of its
// text, and what the file was when they were kept.
struct FileRestarts {
    qint64 size = 0;
    qint64 modified = 0;  // milliseconds since the epoch; 0 when unknown
    std::vector<LineRestart> points;

    // The bytes the points take.
    size_t bytes() const;
    // The last point whose line is at most `line`; null when there is none.
    const LineRestart* before(quint64 line) const;
};

// The restart points of the compressed files that runs have read, kept so
// that a file's text can later be entered near a line (the window that shows
// a row's lines) without decompressing it from its start. Bounded: when the
// points kept take more than `mostBytes`, those of the files kept longest ago
// go. With a cache folder they are kept on disk too, where the store of a
// later run finds them. Shared by threads.
class RestartPointStore {
public:
    explicit RestartPointStore(size_t mostBytes = size_t{64} << 20) : m_mostBytes(mostBytes) {}

    // Keeps the points of the file at `path`, in place of any kept before.
    // An empty list only drops those. With a cache folder, writes them there
    // too, for the file as it is now (when it is still the one they were
    // kept for); a write that fails leaves the folder as it was, and says
    // nothing.
    void keep(const QString& path, FileRestarts restarts);
    // The points of the file at `path` if they were kept while it had
    // `size` bytes and was modified at `modified`; null otherwise. With a
    // cache folder, those not in memory are looked for there, taken only
    // for the same file with the same bytes at its ends, and then kept in
    // memory; a file there that is damaged, of another version or for
    // another file is removed.
    std::shared_ptr<const FileRestarts> find(const QString& path, qint64 size,
                                             qint64 modified) const;
    size_t bytes() const;

    // Keeps the points on disk as well, in `folder` (made for its owner
    // alone where it is missing): the files there take at most `mostBytes`,
    // those written longest ago going first. Empty: in memory only, as
    // before it is called.
    void setCacheFolder(const QString& folder, size_t mostBytes = restartFolderMostBytes());
    // The folder of the points in the program's cache folder; empty where
    // the user has none.
    static QString defaultCacheFolder();
    // The most bytes the files of the points in a cache folder take.
    static size_t restartFolderMostBytes();

    // Writes a file of points: `bytes` as `name` in `folder`, whole or not at
    // all; returns 0 or the system's error. The system's own by default; a
    // test puts one in that fails.
    using FileWriter =
        std::function<int(const QByteArray& folder, const QByteArray& name, QByteArrayView bytes)>;
    void setFileWriter(FileWriter writer);

    // The modification time that keep() and find() compare: the file's own
    // (QFileInfo), 0 when it has none.
    static qint64 modifiedOf(const QString& path);

private:
    // Sets m_kept from the files kept when it goes.
    struct KeptCount {
        RestartPointStore& store;
        ~KeptCount() { store.m_kept.store(store.m_files.size(), std::memory_order_release); }
    };
    // Where the points go on disk, as setCacheFolder() and setFileWriter()
    // left it.
    struct Disk {
        QString folder;
        size_t mostBytes = 0;
        FileWriter write;
    };

    // Keeps `kept` in memory for `path` (null: drops what is kept for it).
    void remember(const QString& path, std::shared_ptr<const FileRestarts> kept) const;
    Disk disk() const;
    void write(const Disk& disk, const QString& path, const FileRestarts* restarts) const;
    std::shared_ptr<const FileRestarts> load(const Disk& disk, const QString& path) const;
    // Removes the files in the folder written longest ago until `bytes` more
    // fit in its bound, besides the file `name` they go to; false when they
    // cannot fit. Called with m_diskMutex held.
    bool makeRoom(const Disk& disk, const QString& name, size_t bytes) const;

    const size_t m_mostBytes;
    // The files kept, read without the lock.
    std::atomic<qsizetype> m_kept{0};
    mutable std::mutex m_mutex;
    mutable QHash<QString, std::shared_ptr<const FileRestarts>> m_files;
    mutable std::list<QString> m_order;  // oldest first
    mutable size_t m_bytes = 0;
    Disk m_disk;
    // Held while the folder is measured and written to.
    mutable std::mutex m_diskMutex;
    // The bytes of the files of points in the folder, as last measured and
    // counted on with each write since; the folder is measured again only
    // when a write would pass its bound (other sessions write to it too).
    mutable std::optional<size_t> m_folderBytes;
};

}  // namespace strandel
