#pragma once

// Allocations that fail on a test's request, as they fail in a program that
// has run out of memory: operator new throws std::bad_alloc. Linking this
// library replaces operator new and delete for the whole test program (they go
// to malloc and free); nothing fails until a test asks.

namespace strandel::testing::allocation_faults {

enum class Threads {
    ThisOne,          // the thread that calls fail()
    OtherThanThisOne  // every other thread (a filter run's workers, say)
};

// From now on the `nth` allocation (1: the next) that `threads` make with
// operator new fails, and every later one too when `onward`, until stop().
void fail(Threads threads, long nth, bool onward = false);
void stop();
// The allocations that failed since the last fail().
long failures();

// fail() for as long as it lives.
class Failing {
public:
    Failing(Threads threads, long nth, bool onward = false) { fail(threads, nth, onward); }
    ~Failing() { stop(); }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

}  // namespace strandel::testing::allocation_faults
