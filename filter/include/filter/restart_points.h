#pragma once

#include "filter/decompressing_reader.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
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
// go. Shared by threads.
class RestartPointStore {
public:
    explicit RestartPointStore(size_t mostBytes = size_t{64} << 20) : m_mostBytes(mostBytes) {}

    // Keeps the points of the file at `path`, in place of any kept before.
    // An empty list only drops those.
    void keep(const QString& path, FileRestarts restarts);
    // The points of the file at `path` if they were kept while it had
    // `size` bytes and was modified at `modified`; null otherwise.
    std::shared_ptr<const FileRestarts> find(const QString& path, qint64 size,
                                             qint64 modified) const;
    size_t bytes() const;

    // The modification time that keep() and find() compare: the file's own
    // (QFileInfo), 0 when it has none.
    static qint64 modifiedOf(const QString& path);

private:
    // Sets m_kept from the files kept when it goes.
    struct KeptCount {
        RestartPointStore& store;
        ~KeptCount() { store.m_kept.store(store.m_files.size(), std::memory_order_release); }
    };

    const size_t m_mostBytes;
    // The files kept, read without the lock.
    std::atomic<qsizetype> m_kept{0};
    mutable std::mutex m_mutex;
    QHash<QString, std::shared_ptr<const FileRestarts>> m_files;
    std::list<QString> m_order;  // oldest first
    size_t m_bytes = 0;
};

}  // namespace strandel
