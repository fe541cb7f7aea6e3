#pragma once

#include "common/failure.h"
#include "filter/decompressing_reader.h"
#include "platform/read_only_file.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace strandel {

// The failure of a file that changed while it was read (cut short, or
// replaced by another file since it was listed).
class FileChanged : public Failure {
public:
    using Failure::Failure;
};

// The failure of a compressed file whose text breaks off in damage: cut
// short, bytes changed, or bytes after its end that are no compressed data.
// The lines decoded whole before the damage are the file's all the same.
class DamagedText : public Failure {
public:
    using Failure::Failure;
};

// A source file opened once for reading, read in pieces at given offsets;
// several threads may read parts of it at the same time.
class SourceFile {
public:
    // Answers a read in place of a file: up to `length` bytes from `offset`
    // into `into`, fewer only at the end. Throws Failure when reading fails.
    using Reader = std::function<size_t(char* into, size_t length, qint64 offset)>;

    // Opens `path` for reading. Throws Failure, naming the path and the cause,
    // when it cannot be opened or is not a regular file.
    explicit SourceFile(const QString& path);
    // A file of `size` bytes named `path` whose reads `reader` answers (a
    // stand-in for tests, or content held in memory); it is never mapped, and
    // read as it is unless lookForCompression() finds it compressed.
    SourceFile(QString path, qint64 size, Reader reader);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const QString& path() const { return m_path; }
    // The format the file's content is compressed in (its first bytes tell),
    // or None: then its bytes are its text.
    Compression compression() const { return m_compression; }
    // Reads the first bytes, whatever size() says, and sets compression()
    // from them (the path constructor does it).
    void lookForCompression();
    // The size when the file was opened.
    qint64 size() const { return m_size; }
    // Reads up to `size` bytes from `offset` into `into`; fewer only at the end
    // of the file. Throws Failure when reading fails.
    size_t read(char* into, size_t size, qint64 offset) const;
    // The open file when it may be read through a mapping, else null.
    const ReadOnlyFile* mappable() const { return m_mappable ? &m_file : nullptr; }
    // Throws the failure of a file that changed while it was read when the
    // file now ends before `end`: the bytes read up to there through a mapping
    // were not all the file's own.
    void checkStillReaches(qint64 end) const;
    [[noreturn]] void throwChanged() const;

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
    ReadOnlyFile m_file;
    Reader m_reader;  // set for a stand-in
    bool m_mappable = false;
    Compression m_compression = Compression::None;
    mutable std::mutex m_stretchLock;
    mutable std::condition_variable m_longLineEnded;
    mutable qint64 m_noLineEndFrom = 0;
    mutable qint64 m_noLineEndTo = 0;
    mutable qint64 m_longLineFrom = -1;  // the line being read whole, or -1
};

}  // namespace strandel
