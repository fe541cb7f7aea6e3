#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace strandel {

// A source file opened once for reading, read in pieces at given offsets;
// several threads may read parts of it at the same time.
class SourceFile {
public:
    // Opens `path` for reading. Throws Failure, naming the path and the cause,
    // when it cannot be opened or is a folder.
    explicit SourceFile(const QString& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const QString& path() const { return m_path; }
    // The size when the file was opened.
    qint64 size() const { return m_size; }
    // Reads up to `size` bytes from `offset` into `into`; fewer only at the end
    // of the file. Throws Failure when reading fails.
    size_t read(char* into, size_t size, qint64 offset) const;
    // True for an ordinary file with a fixed size, which may be mapped.
    bool isPlainFile() const { return m_plainFile; }
    int descriptor() const { return m_descriptor; }

    // Set once a part of the file has failed, so that the other parts stop.
    std::atomic<bool> failed{false};

    // A stretch of the file known to hold no LF, noted by the part reading a
    // long line, so that parts lying inside that line need not read it.
    void noteNoLineEnd(qint64 from, qint64 to) const;
    // `offset`, or the end of the stretch known to hold no LF that holds it.
    // While a part reads a line whole from before `offset` (see
    // beginLongLine()), waits for that part to find the line's end.
    qint64 skipNoLineEnd(qint64 offset) const;
    // A part reads the line that starts at `from` whole, to its end: parts that
    // start inside it wait for that end instead of looking for it as well.
    void beginLongLine(qint64 from) const;
    // The line that starts at `from` ends at `end` (its LF, or the end of the
    // file); -1 when reading it failed.
    void endLongLine(qint64 from, qint64 end) const;

private:
    QString m_path;
    qint64 m_size = 0;
    int m_descriptor = -1;
    bool m_plainFile = false;
    mutable std::mutex m_stretchLock;
    mutable std::condition_variable m_longLineEnded;
    mutable qint64 m_noLineEndFrom = 0;
    mutable qint64 m_noLineEndTo = 0;
    mutable qint64 m_longLineFrom = -1;  // the line being read whole, or -1
};

}  // namespace strandel
