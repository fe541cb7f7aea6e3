/*
 * Opens a file for reading, turning each refusal into a Failure with its own message, or wraps a
 * supplied reader for a given size, and detects compression by reading the start. Reads go to the
 * reader when one is set, otherwise to the open file. Under one mutex it shares between readers a
 * stretch known to hold no line end and the start of a long line still being scanned;
 * skipNoLineEnd waits for that line to end before jumping past the stretch.
 */
#include "filter/source_file.h"

#include "common/failure.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace strandel {

SourceFile::SourceFile(const QString& path) : m_path(path) {
    QString cause;
    switch (m_file.open(path, cause)) {
        case ReadOnlyFile::Refusal::None:
            break;
        case ReadOnlyFile::Refusal::Folder:
            throw Failure(
                QStringLiteral("Cannot read \"%1\": it is a folder, not a file").arg(path));
        case ReadOnlyFile::Refusal::NotRegularFile:
            throw Failure(QStringLiteral("Cannot read \"%1\": it is not a regular file").arg(path));
        case ReadOnlyFile::Refusal::Replaced:
            // throwChanged always throws FileChanged, so this case does not fall through.
            throwChanged();
        case ReadOnlyFile::Refusal::Failed:
            throw Failure(QStringLiteral("Cannot open \"%1\": %2").arg(path, cause));
    }
    m_size = m_file.size();
    // An empty file is not mapped.
    m_mappable = m_size > 0;
    lookForCompression();
}

// m_file stays closed here, so checkStillReaches returns at once and read uses the reader.
SourceFile::SourceFile(QString path, qint64 size, Reader reader)
    : m_path(std::move(path)), m_size(size), m_reader(std::move(reader)) {}

SourceFile::~SourceFile() = default;

void SourceFile::lookForCompression() {
    // Read whatever size the file reports: a file the system makes up as it
    // is read may report 0 (/proc/config.gz).
    m_compression = compressionOf(
        [this](char* into, size_t length, qint64 offset) { return read(into, length, offset); });
}

void SourceFile::throwChanged() const {
    throw FileChanged(
        QStringLiteral("Cannot read \"%1\": the file changed while it was being read").arg(m_path));
}

// Throws FileChanged when the file is now shorter than end: end 5000 with a size of 4000 fails.
void SourceFile::checkStillReaches(qint64 end) const {
    if (!m_file.isOpen())
        return;
    QString cause;
    const std::optional<qint64> size = m_file.currentSize(cause);
    if (!size)
        throw Failure(QStringLiteral("Cannot read \"%1\": %2").arg(m_path, cause));
    if (*size < end)
        throwChanged();
}

void SourceFile::noteNoLineEnd(qint64 from, qint64 to) const {
    const std::lock_guard<std::mutex> lock(m_stretchLock);
    m_noLineEndFrom = from;
    m_noLineEndTo = to;
}

// Waits while a long line starting at or before offset is open; then an offset in [from, to) jumps
// to to, so with a stretch of 100 to 900, offset 400 gives 900.
qint64 SourceFile::skipNoLineEnd(qint64 offset) const {
    std::unique_lock<std::mutex> lock(m_stretchLock);
    m_longLineEnded.wait(lock, [&] { return m_longLineFrom < 0 || offset < m_longLineFrom; });
    return m_noLineEndFrom <= offset && offset < m_noLineEndTo ? m_noLineEndTo : offset;
}

void SourceFile::beginLongLine(qint64 from) const {
    const std::lock_guard<std::mutex> lock(m_stretchLock);
    // Only the first long line begun is kept until it ends.
    if (m_longLineFrom < 0)
        m_longLineFrom = from;
}

void SourceFile::endLongLine(qint64 from, qint64 end) const {
    {
        const std::lock_guard<std::mutex> lock(m_stretchLock);
        // An end for a line other than the one begun is ignored; a negative end clears the line
        // without recording a stretch.
        if (m_longLineFrom != from)
            return;
        m_longLineFrom = -1;
        if (end >= 0) {
            m_noLineEndFrom = from;
            m_noLineEndTo = end;
        }
    }
    m_longLineEnded.notify_all();
}

size_t SourceFile::read(char* into, size_t size, qint64 offset) const {
    if (m_reader)
        return m_reader(into, size, offset);
    QString cause;
    const std::optional<size_t> got = m_file.read(into, size, offset, cause);
    if (!got)
        throw Failure(QStringLiteral("Cannot read \"%1\": %2").arg(m_path, cause));
    return *got;
}

}  // namespace strandel
