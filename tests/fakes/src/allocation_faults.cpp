/*
 * Replaces the global operator new and delete so that a test can make a chosen allocation throw
 * std::bad_alloc, either on the thread that armed it or on every other thread. fail arms a
 * countdown, failsNow decrements it on each allocation that counts, and the allocation that brings
 * it to zero fails; with onward set, every counted allocation after that fails too, until stop
 * turns the mode off. All blocks come from malloc and go back through free, so any delete form
 * matches any new form.
 */
#include "fakes/allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace strandel::testing::allocation_faults {

namespace {

// kThisThread counts only allocations on the thread that called fail; kOtherThreads counts only
// allocations on the other threads.
enum Mode : int { kOff, kThisThread, kOtherThreads };

std::atomic<int> g_mode{kOff};
std::atomic<std::thread::id> g_thread;
// Allocations left before the one that fails.
std::atomic<long> g_countdown{0};
std::atomic<bool> g_onward{false};
std::atomic<long> g_failures{0};

bool failsNow() {
    const int mode = g_mode.load(std::memory_order_acquire);
    if (mode == kOff)
        return false;
    // An allocation on a thread that does not count returns here and leaves the countdown
    // untouched.
    const bool self = std::this_thread::get_id() == g_thread.load(std::memory_order_relaxed);
    if (self != (mode == kThisThread))
        return false;
    const long left = g_countdown.fetch_sub(1, std::memory_order_relaxed) - 1;
    // With nth 3, the first two counted allocations see left at 2 and 1 and pass, and the third
    // sees 0 and fails. With nth 0 and onward false, left starts below zero, so nothing fails.
    if (left > 0 || (left < 0 && !g_onward.load(std::memory_order_relaxed)))
        return false;
    g_failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size) {
    if (failsNow())
        throw std::bad_alloc();
    // Asks malloc for one byte when the size is zero, so that a null block can only mean that
    // memory ran out.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void fail(Threads threads, long nth, bool onward) {
    // Switches the mode off while the settings change, and stores the new mode last with release,
    // so that failsNow's acquire load sees a complete set.
    g_mode.store(kOff, std::memory_order_release);
    g_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    g_countdown.store(nth, std::memory_order_relaxed);
    g_onward.store(onward, std::memory_order_relaxed);
    g_failures.store(0, std::memory_order_relaxed);
    g_mode.store(threads == Threads::ThisOne ? kThisThread : kOtherThreads,
                 std::memory_order_release);
}

void stop() {
    g_mode.store(kOff, std::memory_order_release);
}

long failures() {
    return g_failures.load(std::memory_order_relaxed);
}

}  // namespace strandel::testing::allocation_faults

using strandel::testing::allocation_faults::allocate;

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The nothrow forms turn a planned failure into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
