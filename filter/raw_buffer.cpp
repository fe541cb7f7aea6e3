/*
 * Hands out raw blocks of memory: on Linux, blocks of 1 MiB or more are anonymous private mappings
 * and smaller ones come from malloc; elsewhere all come from malloc. The kind of block is judged
 * from its size alone, so reallocate() and release() must be given the size the block was
 * allocated with. Every failure throws std::bad_alloc rather than returning null.
 */
#include "filter/raw_buffer.h"

#include <atomic>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#define STRANDEL_MAPPED_BUFFERS 1
#endif

namespace strandel::raw_memory {

namespace {

#if STRANDEL_MAPPED_BUFFERS
// Blocks from this size on are mapped pages; below it they come from malloc.
constexpr size_t kMapThreshold = size_t{1} << 20;
constexpr size_t kPageSize = 4096;
// Pages made present at a time ahead of writing.
constexpr size_t kPrepareBatch = size_t{256} << 10;

bool isMapped(size_t bytes) {
    return bytes >= kMapThreshold;
}

void* mapBlock(size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}
#endif

void* mallocBlock(size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

size_t roundUp(size_t bytes) {
#if STRANDEL_MAPPED_BUFFERS
    // A mapped block takes whole pages: 1,048,577 bytes round up to 1,052,672.
    if (isMapped(bytes))
        return (bytes + kPageSize - 1) & ~(kPageSize - 1);
#endif
    return bytes;
}

void* allocate(size_t bytes) {
#if STRANDEL_MAPPED_BUFFERS
    if (isMapped(bytes))
        return mapBlock(bytes);
#endif
    return mallocBlock(bytes);
}

void* reallocate(void* block, size_t oldBytes, size_t newBytes, size_t usedBytes) {
#if STRANDEL_MAPPED_BUFFERS
    const bool wasMapped = isMapped(oldBytes);
    const bool willBeMapped = isMapped(newBytes);
    if (wasMapped && willBeMapped) {
        // Moves the page mappings; no byte is copied.
        void* moved = mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        return moved;
    }
    // Crossing the threshold changes the kind of block. The new block is taken first, so a failure
    // leaves the old one whole, and only the used bytes that fit are copied.
    if (wasMapped || willBeMapped) {
        void* fresh = allocate(newBytes);
        std::memcpy(fresh, block, usedBytes < newBytes ? usedBytes : newBytes);
        release(block, oldBytes);
        return fresh;
    }
#else
    (void)oldBytes;
    (void)usedBytes;
#endif
    void* moved = std::realloc(block, newBytes);
    if (moved == nullptr)
        throw std::bad_alloc();
    return moved;
}

size_t prepare([[maybe_unused]] void* block, size_t capacity, [[maybe_unused]] size_t from,
               [[maybe_unused]] size_t to) {
#if STRANDEL_MAPPED_BUFFERS && defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
    // Shared by all calls: after one refusal, no later call tries again.
    static std::atomic<bool> available{true};
    if (!isMapped(capacity) || !available.load(std::memory_order_relaxed))
        return capacity;
    const size_t first = from & ~(kPageSize - 1);
    // Pages run from the one holding `from` up to `to` rounded up to a whole batch, cut at the
    // capacity. For example, from 5,000 and to 300,000 give 4,096 to 524,288. The end is returned,
    // or the capacity when nothing is prepared.
    size_t last = (to + kPrepareBatch - 1) & ~(kPrepareBatch - 1);
    if (last > capacity)
        last = capacity;
    if (last > first &&
        madvise(static_cast<char*>(block) + first, last - first, MADV_POPULATE_WRITE) != 0) {
        // An older system: pages come in on first write, as always.
        available.store(false, std::memory_order_relaxed);
        return capacity;
    }
    return last;
#else
    return capacity;
#endif
}

void release(void* block, size_t bytes) {
#if STRANDEL_MAPPED_BUFFERS
    if (isMapped(bytes)) {
        munmap(block, bytes);
        return;
    }
#else
    (void)bytes;
#endif
    std::free(block);
}

}  // namespace strandel::raw_memory
