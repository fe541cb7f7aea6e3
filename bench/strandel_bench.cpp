// Runs the core filter run once over the given files and prints how long it
// took (wall and processor time), the peak memory, and the number of rows as
// its last line. With --probe-memory it also times how long the system takes
// to supply fresh memory for as many bytes as the rows hold (which raises the
// peak memory printed after it). With --reading-floor it runs no filter but
// times the least any search of the files' bytes must do: map them a part at
// a time on each of the run's threads, and read each 64-byte line of memory
// once. The run keeps its files' restart points as the window's runs do (in
// memory, and in the points folder of the cache folder for later runs),
// unless --no-restart-points, and decompresses the last file of its list on a
// thread of its own while it is filtered, unless --no-read-ahead. With --runs N
// it runs N times in a row, each run with the restart points the runs before
// kept (a compressed file read again is cut at them), and prints each run's
// time; the figures after are the last run's:
//
//   strandel-bench (--containing | --not-containing) TEXT [--match-case]
//                  [--threads N] [--probe-memory | --reading-floor]
//                  [--no-restart-points] [--no-read-ahead] [--runs N] FILE...

#include "bench/rule_arguments.h"
#include "filter/filter_run.h"
#include "filter/restart_points.h"
#include "platform/mapped_window.h"
#include "platform/read_only_file.h"
#include "reference/run_filter.h"

#include <QString>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace strandel;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: strandel-bench (--containing | --not-containing) TEXT [--match-case] "
                 "[--threads N] [--probe-memory | --reading-floor] [--no-restart-points]\n"
                 "                [--no-read-ahead] [--runs N] FILE...\n");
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

// Maps the files part by part on `threads` threads, as the filter run does,
// and reads one byte of each 64; the seconds it took.
double readingFloor(const QStringList& files, int threads, const FilterRunOptions& options) {
    struct Piece {
        const ReadOnlyFile* file;
        qint64 begin;
        qint64 length;
    };
    std::vector<std::unique_ptr<ReadOnlyFile>> open;
    std::vector<Piece> pieces;
    for (const QString& path : files) {
        auto file = std::make_unique<ReadOnlyFile>();
        QString cause;
        if (file->open(path, cause) != ReadOnlyFile::Refusal::None) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(cause));
            continue;
        }
        for (qint64 at = 0; at < file->size(); at += options.partSize)
            pieces.push_back({file.get(), at, std::min(options.partSize, file->size() - at)});
        open.push_back(std::move(file));
    }
    std::atomic<size_t> next{0};
    std::atomic<unsigned> sink{0};
    const auto start = std::chrono::steady_clock::now();
    const auto read = [&] {
        MappedWindow window;
        unsigned sum = 0;
        for (size_t i = next++; i < pieces.size(); i = next++) {
            const Piece& piece = pieces[i];
            if (!window.map(*piece.file, piece.begin, static_cast<size_t>(piece.length)))
                continue;
            for (size_t at = 0; at < window.length(); at += 64)
                sum += static_cast<unsigned char>(window.data()[at]);
        }
        sink += sum;
    };
    std::vector<std::thread> others;
    for (int i = 1; i < threads; ++i)
        others.emplace_back(read);
    read();
    for (std::thread& thread : others)
        thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // --probe-memory is this program's own; the rest is the rule and the files.
    bool probeMemory = false;
    bool floorOnly = false;
    bool restartPoints = true;
    bool readAhead = true;
    int runs = 1;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--runs") == 0) {
            if (i + 1 >= argc || (runs = std::atoi(argv[i + 1])) < 1)
                return usage();
            ++i;
        } else if (i > 0 && std::strcmp(argv[i], "--probe-memory") == 0)
            probeMemory = true;
        else if (i > 0 && std::strcmp(argv[i], "--reading-floor") == 0)
            floorOnly = true;
        else if (i > 0 && std::strcmp(argv[i], "--no-restart-points") == 0)
            restartPoints = false;
        else if (i > 0 && std::strcmp(argv[i], "--no-read-ahead") == 0)
            readAhead = false;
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

    FilterRunOptions options;
    options.threads = arguments->threads;
    options.readAhead = readAhead;
    // The run keeps the places its files' lines can be read again from, as
    // the window's runs do for the context window.
    if (restartPoints) {
        options.restartPoints = std::make_shared<RestartPointStore>();
        options.restartPoints->setCacheFolder(RestartPointStore::defaultCacheFolder());
    }
    if (blockSize != nullptr)
        options.blockSize = std::strtoull(blockSize, nullptr, 10);
    if (partSize != nullptr)
        options.partSize = std::strtoll(partSize, nullptr, 10);
    if (floorOnly) {
        const int threads =
            options.threads > 0
                ? options.threads
                : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        std::printf("reading floor %.3f s\n", readingFloor(files, threads, options));
        return 0;
    }

    ResultRows results;
    int failures = 0;
    double seconds = 0;
    double processor = 0;
    for (int run = 1; run <= runs; ++run) {
        results = ResultRows();
        failures = 0;
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = processorSeconds();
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
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor = processorSeconds() - processorStart;
        if (runs > 1)
            std::printf("run %d time %.3f s\n", run, seconds);
    }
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
