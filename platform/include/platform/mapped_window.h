#pragma once

#include <QtGlobal>

#include <cstddef>

namespace strandel {

class ReadOnlyFile;

// A read-only mapping of a stretch of an open file, so that its bytes are
// searched where the system keeps them instead of being copied first.
//
// A file that is cut short while it is mapped would normally end the program
// when a page it no longer holds is read. While a window is mapped, such reads
// from it are caught: the missing pages read as zeros from then on and
// lostPages() turns true, so that the caller can discard what it read and
// report the file. Only the thread that mapped a window may read it.
// The implementation is the system's, chosen when the program is built
// (mapped_window_posix.cpp).
class MappedWindow {
public:
    MappedWindow();
    ~MappedWindow();
    MappedWindow(const MappedWindow&) = delete;
    MappedWindow& operator=(const MappedWindow&) = delete;

    // Maps `length` bytes of `file` from `offset`, replacing the stretch
    // mapped before. False when the system cannot map this file; nothing is
    // mapped then.
    bool map(const ReadOnlyFile& file, qint64 offset, size_t length);
    void unmap();

    bool isMapped() const { return m_data != nullptr; }
    // File offset of the first mapped byte, and the number of bytes mapped.
    qint64 offset() const { return m_offset; }
    size_t length() const { return m_length; }
    // The byte at file offset offset() + i is data()[i].
    const char* data() const { return m_data + m_skip; }
    // True once a read found a page that the file no longer holds.
    bool lostPages() const;

    // Whether files can be mapped this way here.
    static bool available();

private:
    char* m_data = nullptr;  // the start of the mapping, at a page boundary
    size_t m_skip = 0;       // bytes from there to m_offset
    size_t m_mappedBytes = 0;
    qint64 m_offset = 0;
    size_t m_length = 0;
};

}  // namespace strandel
