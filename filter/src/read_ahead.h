#pragma once

#include "filter/decompressing_reader.h"
#include "results/raw_buffer.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace strandel {

// Makes the blocks of a text on a thread of its own, ahead of the thread that
// takes them, so that decompressing a file and filtering its lines run side
// by side. At most `blocks` blocks are made and not yet taken: memory stays
// bounded however far the maker could run ahead.
class ReadAhead {
public:
    // Fills `into` with up to `length` bytes of the text, fewer only at its
    // end, and adds the restart points it kept to `points`. Called on the
    // maker's thread, one block after another; what it throws is thrown by
    // take() in the text's place, after the blocks made before.
    using Make =
        std::function<size_t(char* into, size_t length, std::vector<RestartPoint>& points)>;

    ReadAhead(Make make, size_t blockSize, int blocks);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Copies the next block's bytes to `into`, which has room for blockSize(),
    // and adds its restart points to `points`; returns how many bytes. Waits
    // while the block is being made. Rethrows what making it threw. Once the
    // maker has stopped (stopMaking()) and every block made is taken, returns
    // 0 and sets `drained`.
    size_t take(char* into, std::vector<RestartPoint>& points, bool& drained);
    // Makes no more blocks and waits for the maker's thread to end: the
    // blocks made stay to be taken, and the text goes on, for whoever reads it
    // on, where the last of them ends. Also when the maker is blocked waiting
    // for room.
    void stopMaking();
    size_t blockSize() const { return m_blockSize; }

private:
    struct Block {
        RawBuffer<char> bytes;
        std::vector<RestartPoint> points;
        std::exception_ptr failure;  // thrown in place of the block's bytes
        bool last = false;           // the text ends with it (or its failure)
    };

    void makeBlocks();

    const Make m_make;
    const size_t m_blockSize;
    const size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Made and not taken, oldest first; and blocks taken, to be filled again.
    std::deque<Block> m_ready;
    std::vector<Block> m_free;
    bool m_quit = false;
    bool m_makerDone = false;
    std::thread m_thread;
};

}  // namespace strandel
