/*
 * Makes blocks of text ahead of the reader on a thread of its own and hands them over in order.
 * The thread calls the make function for one block of the given size at a time, queues the result,
 * and waits while the most allowed blocks are queued and unread. take hands the reader the oldest
 * block's bytes and restart points, then puts the block back in a free list so its buffer is used
 * again. A block shorter than the block size, or one whose making threw, is the last: the thread
 * stops after it. stopMaking, also run by the destructor, asks the thread to quit and waits for
 * it.
 */
#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace strandel {

ReadAhead::ReadAhead(Make make, size_t blockSize, int blocks)
    : m_make(std::move(make)),
      m_blockSize(std::max<size_t>(blockSize, 1)),
      m_most(static_cast<size_t>(std::max(blocks, 1))),
      m_thread([this] { makeBlocks(); }) {}

ReadAhead::~ReadAhead() {
    stopMaking();
}

void ReadAhead::stopMaking() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadAhead::makeBlocks() {
    for (;;) {
        Block block;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With blocks = 4, the maker idles until take pops one of four ready blocks; m_quit is
            // looked at after waking, so a stop ends the loop even when there is room.
            m_changed.wait(lock, [this] { return m_quit || m_ready.size() < m_most; });
            if (m_quit)
                break;
            if (!m_free.empty()) {
                block = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        // A block begun is finished and handed over, even when the maker is
        // asked to stop meanwhile: its bytes are no longer the reader's.
        try {
            block.bytes.clear();
            char* into = block.bytes.extend(m_blockSize);
            const size_t made = m_make(into, m_blockSize, block.points);
            block.bytes.resize(made);
            // For example, 3000 bytes made of a 4096-byte block marks the block as the last.
            block.last = made < m_blockSize;
        } catch (...) {
            block.bytes.clear();
            // The failure travels with the block and is thrown again by take, on the reader's
            // thread.
            block.failure = std::current_exception();
            block.last = true;
        }
        const bool last = block.last;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ready.push_back(std::move(block));
            if (last)
                m_makerDone = true;
        }
        m_changed.notify_all();
        if (last)
            return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_makerDone = true;
    }
    m_changed.notify_all();
}

size_t ReadAhead::take(char* into, std::vector<RestartPoint>& points, bool& drained) {
    Block block;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_makerDone; });
        // The queue is empty here only once the maker is done, so nothing more will come.
        if (m_ready.empty()) {
            drained = true;
            return 0;
        }
        block = std::move(m_ready.front());
        m_ready.pop_front();
    }
    m_changed.notify_all();
    drained = false;
    // Points are moved out before a failure is thrown again, so those of a failed block still
    // reach the caller.
    for (RestartPoint& point : block.points)
        points.push_back(std::move(point));
    if (block.failure)
        std::rethrow_exception(block.failure);
    const size_t made = block.bytes.size();
    // `into` must have room for a whole block of m_blockSize bytes.
    std::memcpy(into, block.bytes.data(), made);
    block.points.clear();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(std::move(block));
    return made;
}

}  // namespace strandel
