#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace strandel {

// What tells one version of a file from another without reading it all: the
// device and file number that name it, its size and its modification time
// (nanoseconds since the epoch, as fine as the file system keeps it).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A regular file opened for reading only, read at given offsets; several
// threads may read it at the same time. Owned by whoever opened it; the file
// closes with it. The implementation is the system's, chosen when the program
// is built (read_only_file_posix.cpp).
class ReadOnlyFile {
public:
    // Why open() did not open a file.
    enum class Refusal {
        None,            // it is open
        Folder,          // the path names a folder
        NotRegularFile,  // a device, a pipe, a socket
        Replaced,        // the file opened is not the one looked at first
        Failed,          // the system could not open it; see the cause
    };

    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens the file at `path`. What is not a regular file is refused before
    // it is opened, so that opening it does nothing to it (a tape would rewind,
    // a pipe would wait for a writer); the file opened is then checked to be
    // the one looked at. On failure `cause` holds the system's description.
    Refusal open(const QString& path, QString& cause);
    bool isOpen() const { return m_handle >= 0; }

    // The size when the file was opened; 0 also for a file whose size the
    // system makes up (the pseudo-files of /proc and /sys give 0, or a page
    // for a few bytes), which is read to its end whatever it holds.
    qint64 size() const { return m_size; }
    // The size now, or nothing when it cannot be learnt (`cause` then says why).
    std::optional<qint64> currentSize(QString& cause) const;
    // The open file's identity now; nothing when the system cannot tell.
    std::optional<FileIdentity> identity() const;
    // Reads up to `length` bytes from `offset` into `into`; fewer only at the
    // end of the file. Nothing when reading failed (`cause` then says why).
    std::optional<size_t> read(char* into, size_t length, qint64 offset, QString& cause) const;

private:
    friend class MappedWindow;

    void close();

    int m_handle = -1;  // the system's handle of the open file
    qint64 m_size = 0;
};

}  // namespace strandel
