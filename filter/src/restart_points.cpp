#include "filter/restart_points.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace strandel {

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

void RestartPointStore::keep(const QString& path, FileRestarts restarts) {
    auto kept = restarts.points.empty() ? nullptr
                                        : std::make_shared<const FileRestarts>(std::move(restarts));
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
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<const FileRestarts> found = m_files.value(path);
    if (found == nullptr || found->size != size || found->modified != modified)
        return nullptr;
    return found;
}

size_t RestartPointStore::bytes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

qint64 RestartPointStore::modifiedOf(const QString& path) {
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
}

}  // namespace strandel
