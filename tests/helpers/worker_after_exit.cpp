// A program that stops a filter run while its worker is stuck in a read and
// then ends, the worker still holding rows: the read comes back only once the
// end of the program has run the destructors of its statics, and the worker
// then gives back its rows and its buffers. test_stopping_a_run starts it and
// expects a normal end; under ThreadSanitizer or AddressSanitizer a worker
// that touches state the end has destroyed is reported and fails it.

#include "filter/filter_run.h"
#include "filter/source_file.h"
#include "results/raw_buffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace strandel;

namespace {

// Relaxed on purpose: they order nothing for the sanitizers, so the worker's
// accesses after the end's destructors count as concurrent with them, as they
// are when a stuck read comes back while a program ends.
std::atomic<bool> g_ending{false};
std::atomic<bool> g_workerGone{false};
std::atomic<bool> g_reading{false};

void waitFor(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!flag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// Registered before anything touches the row storage, so the end runs it
// after the destructors of every static made later.
void letTheWorkerGoOn() {
    g_ending.store(true, std::memory_order_relaxed);
    waitFor(g_workerGone);
}

// Goes with the run's shared state, which the stuck worker lets go of last.
struct GoneNotice {
    ~GoneNotice() { g_workerGone.store(true, std::memory_order_relaxed); }
};

constexpr qint64 kSize = qint64{8} << 20;

}  // namespace

int main() {
    std::atexit(letTheWorkerGoOn);
    // Pages given back are kept for the next rows, as they are while the
    // window's run clears the last run's rows: the stuck worker's rows go
    // back into that list too.
    raw_memory::keepReleasedMemory(size_t{256} << 20);
    {
        RawBuffer<char> earlier;
        earlier.reserve(size_t{1} << 20);
    }
    {
        auto notice = std::make_shared<GoneNotice>();
        FilterRunOptions options;
        options.threads = 1;
        options.open = [notice](const QString& path) {
            return std::make_shared<SourceFile>(
                path, kSize, [](char* into, size_t length, qint64 offset) {
                    g_reading.store(true, std::memory_order_release);
                    waitFor(g_ending);
                    const auto count = static_cast<size_t>(
                        std::min<qint64>(static_cast<qint64>(length), kSize - offset));
                    for (size_t i = 0; i < count; ++i)
                        into[i] = (offset + static_cast<qint64>(i)) % 2 == 0 ? 'x' : '\n';
                    return count;
                });
        };
        FilterRun run(FilterRule{FilterRule::Kind::Containing, QStringLiteral("x"), false},
                      {QStringLiteral("stuck.txt")}, options);
        while (!g_reading.load(std::memory_order_acquire))
            std::this_thread::yield();
    }  // stopped: the stuck worker is left to end on its own
    return EXIT_SUCCESS;
}
