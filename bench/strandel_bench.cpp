// Runs the core filter run once over the given files and prints how long it
// took (wall and processor time), the peak memory, and the number of rows as
// its last line. With --probe-memory it also times how long the system takes
// to supply fresh memory for as many bytes as the rows hold (which raises the
// peak memory printed after it):
//
//   strandel-bench (--containing | --not-containing) TEXT [--match-case]
//                  [--threads N] [--probe-memory] FILE...

#include "bench/rule_arguments.h"
#include "filter/filter_run.h"
#include "reference/run_filter.h"

#include <QString>
#include <QStringList>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace strandel;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: strandel-bench (--containing | --not-containing) TEXT [--match-case] "
                 "[--threads N] [--probe-memory] FILE...\n");
    return 2;
}

// Processor time used by all threads so far, user and system, in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    // --probe-memory is this program's own; the rest is the rule and the files.
    bool probeMemory = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--probe-memory") == 0)
            probeMemory = true;
        else
            rest.push_back(argv[i]);
    }
    const std::optional<bench::RuleArguments> arguments =
        bench::parseRuleArguments(static_cast<int>(rest.size()), rest.data(), true);
    if (!arguments)
        return usage();
    const FilterRule& rule = arguments->rule;
    const QStringList& files = arguments->files;
    const char* blockSize = std::getenv("STRANDEL_BENCH_BLOCK");
    const char* partSize = std::getenv("STRANDEL_BENCH_PART");

    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    FilterRunOptions options;
    options.threads = arguments->threads;
    if (blockSize != nullptr)
        options.blockSize = std::strtoull(blockSize, nullptr, 10);
    if (partSize != nullptr)
        options.partSize = std::strtoll(partSize, nullptr, 10);
    ResultRows results;
    int failures = 0;
    runFilter(
        rule, files,
        [&](FileFilterResult&& result) {
            if (result.failed) {
                std::fprintf(stderr, "%s\n", qPrintable(result.failure));
                ++failures;
            }
            results.append(std::move(result.rows));
        },
        options);
    results.shrinkToFit();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = processorSeconds() - processorStart;
    std::printf("time %.3f s\n", seconds);
    // Less disturbed than the wall time by other programs on a busy machine.
    std::printf("processor %.3f s\n", processor);
    std::printf("peak %.1f MiB\n", static_cast<double>(peakResidentKiB()) / 1024.0);
    std::printf("bytes %zu (storage %zu)\n", results.byteCount(), results.memoryBytes());
    if (probeMemory) {
        // How long the system takes to supply fresh memory for as many bytes as
        // the rows hold, timed apart: a cost no search that merely prints its
        // lines has, and a floor under the run's time.
        const auto before = std::chrono::steady_clock::now();
        RawBuffer<char> fresh;
        fresh.resize(results.memoryBytes());
        std::printf(
            "fresh memory %.3f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    }
    std::printf("rows %lld\n", static_cast<long long>(results.count()));
    return failures == 0 ? 0 : 1;
}
