#include "filter/restart_points.h"

#include "filter/restart_point_file.h"
#include "platform/private_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <vector>

namespace strandel {

namespace {

// Division that rounds down, as a time before 1970 is cut to milliseconds.
qint64 floorDivide(qint64 value, qint64 by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

}  // namespace

size_t FileRestarts::bytes() const {
    size_t total = sizeof(FileRestarts) + points.capacity() * sizeof(LineRestart);
    for (const LineRestart& point : points)
        total += point.point.state.capacity();
    return total;
}

const LineRestart* FileRestarts::before(quint64 line) const {
    const auto after = std::upper_bound(
        points.begin(), points.end(), line,
        [](quint64 wanted, const LineRestart& point) { return wanted < point.line; });
    return after == points.begin() ? nullptr : &*(after - 1);
}

namespace {

// Only a compressed file's points are worth a file of their own: a plain
// file's line starts are found again as fast as its bytes are read. (A plain
// file's points each start where their text does, with no state.)
bool worthLasting(const FileRestarts& restarts) {
    return std::any_of(restarts.points.begin(), restarts.points.end(), [](const LineRestart& at) {
        return at.point.compressed != at.point.text || !at.point.state.empty();
    });
}

}  // namespace

void RestartPointStore::keep(const QString& path, FileRestarts restarts) {
    auto kept = restarts.points.empty() ? nullptr
                                        : std::make_shared<const FileRestarts>(std::move(restarts));
    remember(path, kept);
    // A file that gives no points leaves the folder alone: a run keeps none
    // for the many small files it reads, and points there are only ever used
    // while the file is the one they were kept for.
    if (kept == nullptr || !worthLasting(*kept))
        return;
    const Disk where = disk();
    if (where.folder.isEmpty())
        return;
    // The cache is for later runs: nothing that goes wrong with it is this
    // run's concern.
    try {
        write(where, path, kept.get());
    } catch (...) {
    }
}

void RestartPointStore::remember(const QString& path,
                                 std::shared_ptr<const FileRestarts> kept) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto old = m_files.constFind(path); old != m_files.constEnd()) {
        m_bytes -= (*old)->bytes();
        m_files.erase(old);
        m_order.remove(path);
    }
    if (kept == nullptr)
        return;
    m_bytes += kept->bytes();
    m_files.insert(path, std::move(kept));
    m_order.push_back(path);
    while (m_bytes > m_mostBytes && !m_order.empty()) {
        const QString oldest = m_order.front();
        m_order.pop_front();
        m_bytes -= m_files.value(oldest)->bytes();
        m_files.remove(oldest);
    }
}

std::shared_ptr<const FileRestarts> RestartPointStore::find(const QString& path, qint64 size,
                                                            qint64 modified) const {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<const FileRestarts> found = m_files.value(path);
        if (found != nullptr && found->size == size && found->modified == modified)
            return found;
    }
    const Disk where = disk();
    if (where.folder.isEmpty())
        return nullptr;
    std::shared_ptr<const FileRestarts> loaded;
    try {
        loaded = load(where, path);
    } catch (...) {
        return nullptr;
    }
    if (loaded == nullptr || loaded->size != size || loaded->modified != modified)
        return nullptr;
    remember(path, loaded);
    return loaded;
}

size_t RestartPointStore::bytes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

void RestartPointStore::setCacheFolder(const QString& folder, size_t mostBytes) {
    const std::lock_guard<std::mutex> measured(m_diskMutex);
    m_folderBytes.reset();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_disk.folder = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    m_disk.mostBytes = mostBytes;
}

QString RestartPointStore::defaultCacheFolder() {
    const QString cache = programCacheFolder();
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/restart-points");
}

size_t RestartPointStore::restartFolderMostBytes() {
    return restart_file::kMostFolderBytes;
}

void RestartPointStore::setFileWriter(FileWriter writer) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_disk.write = std::move(writer);
}

RestartPointStore::Disk RestartPointStore::disk() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_disk;
}

void RestartPointStore::write(const Disk& disk, const QString& path,
                              const FileRestarts* restarts) const {
    const QString name = restart_file::nameFor(path);
    const QString file = disk.folder + QLatin1Char('/') + name;
    // Only points kept for the file as it is now are written; any others
    // there are out of date.
    const std::optional<RestartKey> key =
        restarts == nullptr ? std::nullopt : restart_file::keyOf(path);
    if (!key || key->file.size != restarts->size ||
        (restarts->modified != 0 &&
         floorDivide(key->file.modifiedNs, 1000000) != restarts->modified) ||
        !restart_file::holdsSanePoints(*restarts, restarts->size)) {
        QFile::remove(file);
        return;
    }
    // A file of too many points keeps every other one, as often as it takes:
    // they stay spread over the whole text.
    const FileRestarts* written = restarts;
    FileRestarts fewer;
    while (restart_file::encodedBytes(*written) > restart_file::kMostFileBytes) {
        FileRestarts thinned{written->size, written->modified, {}};
        for (size_t i = 0; i < written->points.size(); i += 2)
            thinned.points.push_back(written->points[i]);
        fewer = std::move(thinned);
        written = &fewer;
    }
    const QByteArray bytes = restart_file::encode(*key, *written);
    if (bytes.isEmpty())
        return;
    const std::lock_guard<std::mutex> lock(m_diskMutex);
    // A run over a file cut at the points found there gathers the same
    // points again: the file is only marked as used now, not written anew.
    if (QFile same(file); same.size() == bytes.size() && same.open(QIODevice::ReadWrite) &&
                          same.read(bytes.size() + 1) == bytes) {
        same.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        return;
    }
    if (!makeRoom(disk, name, static_cast<size_t>(bytes.size()))) {
        QFile::remove(file);
        return;
    }
    const QByteArray folder = QFile::encodeName(disk.folder);
    const QByteArray fileName = QFile::encodeName(name);
    if (disk.write)
        disk.write(folder, fileName, bytes);
    else
        writePrivateFile(folder, fileName, bytes);
}

std::shared_ptr<const FileRestarts> RestartPointStore::load(const Disk& disk,
                                                            const QString& path) const {
    QFile file(disk.folder + QLatin1Char('/') + restart_file::nameFor(path));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // Never more than a file of points can hold, whatever the file says.
    constexpr auto kMost = static_cast<qint64>(restart_file::kMostFileBytes);
    const QByteArray bytes = file.size() <= kMost ? file.read(kMost + 1) : QByteArray();
    file.close();
    std::optional<FileRestarts> restarts;
    if (const std::optional<RestartKey> key = restart_file::keyOf(path))
        restarts = restart_file::decode(bytes, *key);
    if (!restarts) {
        file.remove();
        return nullptr;
    }
    return std::make_shared<const FileRestarts>(std::move(*restarts));
}

bool RestartPointStore::makeRoom(const Disk& disk, const QString& name, size_t bytes) const {
    if (bytes > disk.mostBytes)
        return false;
    const QFileInfo replaced(disk.folder + QLatin1Char('/') + name);
    const size_t replacedBytes = replaced.exists() ? static_cast<size_t>(replaced.size()) : 0;
    if (m_folderBytes) {
        const size_t others = *m_folderBytes - std::min(*m_folderBytes, replacedBytes);
        if (others + bytes <= disk.mostBytes) {
            m_folderBytes = others + bytes;
            return true;
        }
    }
    QDir folder(disk.folder);
    // Oldest first. Only the folder's own files count, and only they go:
    // files of points, and temporary ones a killed write left.
    QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System,
                                               QDir::Time | QDir::Reversed);
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-3600);
    size_t total = 0;
    std::vector<QFileInfo> counted;
    for (const QFileInfo& info : files) {
        const QString fileName = info.fileName();
        if (fileName.startsWith(QLatin1Char(kTemporaryPrefix)) &&
            fileName.contains(QLatin1String(restart_file::kSuffix) + QLatin1Char('.'))) {
            if (info.lastModified() < stale)
                QFile::remove(info.filePath());
            continue;
        }
        if (!fileName.endsWith(QLatin1String(restart_file::kSuffix)) || fileName == name)
            continue;
        total += static_cast<size_t>(info.size());
        counted.push_back(info);
    }
    for (const QFileInfo& info : counted) {
        if (total + bytes <= disk.mostBytes)
            break;
        if (QFile::remove(info.filePath()))
            total -= static_cast<size_t>(info.size());
    }
    if (total + bytes > disk.mostBytes) {
        m_folderBytes.reset();
        return false;
    }
    m_folderBytes = total + bytes;
    return true;
}

qint64 RestartPointStore::modifiedOf(const QString& path) {
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
}

}  // namespace strandel
