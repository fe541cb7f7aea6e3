// Measures how long RowContext takes to open a row deep in a large file: from
// open() until its lines are shown, for the rows at 10 %, 50 % and 90 % of the
// text and its last line. For each, the first open in a new model (no
// checkpoints), then the open of another row about 1/256 of the text after it
// (before it for the last line) in the same model, which starts from the
// checkpoints the first open noted. Best of the rounds; every file is read
// once before timing, so that it is in the page cache. Every file is filtered
// once first, as the run that found the rows would, so that the model starts
// from the line places and restart points the run kept (unless
// --no-restart-points).
//
//   strandel-context-bench [--rounds N] [--no-restart-points] PLAIN [COMPRESSED...]
//
// PLAIN is a text file; each COMPRESSED holds the same text compressed (the
// rows are found in PLAIN, and an open that finds other bytes on the row's
// line fails). Prints for every file and row:
//
//   row 10% line N first X ms then line M Y ms

#include "app_core/row_context.h"
#include "filter/filter_run.h"
#include "filter/restart_points.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace strandel;

namespace {

constexpr qint64 kReadBlock = qint64{4} << 20;

// A line of the plain text: its number (from 1), where it starts and its
// bytes without the line end.
struct Line {
    quint64 number = 0;
    qint64 start = -1;
    QByteArray text;
};

// The row opened first and the one opened after it, at one place in the text.
struct Place {
    const char* name;
    Line first;
    Line then;
};

// The lines that start at or after each of `offsets` (sorted), and the last
// line, found by reading `path` once from its start; false when it cannot be
// read.
bool findLines(const QString& path, const std::vector<qint64>& offsets, std::vector<Line>& found,
               Line& last, quint64& lineCount) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    found.assign(offsets.size(), Line{});
    size_t next = 0;
    quint64 number = 1;
    qint64 start = 0;
    qint64 previousStart = 0;
    qint64 at = 0;
    // A line that starts at `lineStart` with `lineNumber`: the targets it is
    // the first line at or after take it.
    const auto started = [&](quint64 lineNumber, qint64 lineStart) {
        while (next < offsets.size() && offsets[next] <= lineStart) {
            found[next].number = lineNumber;
            found[next].start = lineStart;
            ++next;
        }
    };
    started(1, 0);
    std::string buffer(static_cast<size_t>(kReadBlock), '\0');
    for (;;) {
        const qint64 got = file.read(buffer.data(), kReadBlock);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        const std::string_view block(buffer.data(), static_cast<size_t>(got));
        for (size_t end = block.find('\n'); end != std::string_view::npos;
             end = block.find('\n', end + 1)) {
            previousStart = start;
            start = at + static_cast<qint64>(end) + 1;
            ++number;
            started(number, start);
        }
        at += got;
    }
    // A text ended by a line end has no line after it.
    if (start == at && number > 1) {
        last = {number - 1, previousStart, {}};
        lineCount = number - 1;
    } else {
        last = {number, start, {}};
        lineCount = number;
    }
    found.resize(next);
    // Targets past the last line's start take the last line.
    found.resize(offsets.size(), last);
    for (Line& line : found) {
        if (line.start > last.start)
            line = last;
    }
    return true;
}

// Reads the bytes of `line` from `path`, without its LF or a CR before it.
bool readText(const QString& path, Line& line) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(line.start))
        return false;
    line.text = file.readLine();
    if (line.text.endsWith('\n'))
        line.text.chop(1);
    if (line.text.endsWith('\r'))
        line.text.chop(1);
    return true;
}

// Reads the whole file and lets go of its bytes: it is in the page cache then.
qint64 readThrough(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    std::string buffer(static_cast<size_t>(kReadBlock), '\0');
    qint64 total = 0;
    for (qint64 got = 0; (got = file.read(buffer.data(), kReadBlock)) > 0;)
        total += got;
    return total;
}

// Milliseconds from open() until the lines of `line` in `path` are shown;
// negative when they cannot be, with the cause in `failure`.
double openMs(RowContext& context, const QString& path, const Line& line, QString& failure) {
    QEventLoop loop;
    const auto shown =
        QObject::connect(&context, &RowContext::linesChanged, &loop, &QEventLoop::quit);
    const auto failed = QObject::connect(&context, &RowContext::failed, &loop, &QEventLoop::quit);
    FilterRule rule;
    rule.text = QStringLiteral("INFO");
    rule.matchCase = true;
    QElapsedTimer timer;
    timer.start();
    context.open({path, line.number, line.text, rule});
    if (context.state() == RowContext::State::Loading)
        loop.exec();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(shown);
    QObject::disconnect(failed);
    if (context.state() != RowContext::State::Shown || context.rowIndex() < 0) {
        failure = context.state() == RowContext::State::Failed
                      ? context.failure()
                      : QStringLiteral("the row's line is not among those shown");
        return -1;
    }
    return ms;
}

// Waits for the threads of the jobs let go of to end, so that a round starts
// with no other work under way.
void waitForJobs() {
    while (RowContext::runningJobs() > 0)
        QThread::msleep(1);
}

int usage() {
    std::fprintf(stderr,
                 "usage: strandel-context-bench [--rounds N] [--no-restart-points] PLAIN "
                 "[COMPRESSED...]\n");
    return 2;
}

// Filters `path` as the window's run does, keeping its restart points in
// `store`; the seconds it took.
double keepRestartPoints(const QString& path, const std::shared_ptr<RestartPointStore>& store) {
    FilterRunOptions options;
    options.restartPoints = store;
    QElapsedTimer timer;
    timer.start();
    FilterRun run({FilterRule::Kind::Containing, QStringLiteral("\u0001"), true}, {path},
                  std::move(options));
    while (!run.atEnd())
        run.next(std::chrono::milliseconds(100));
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int rounds = 3;
    bool restartPoints = true;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-restart-points") == 0) {
            restartPoints = false;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            files.append(QString::fromLocal8Bit(argv[i]));
        }
    }
    if (files.isEmpty() || rounds < 1)
        return usage();

    const QString& plain = files.first();
    const qint64 size = QFileInfo(plain).size();
    if (size <= 0) {
        std::fprintf(stderr, "%s: no text to open rows in\n", qPrintable(plain));
        return 1;
    }
    // The places first opened, and the rows opened after each.
    std::array<Place, 4> places{
        {{"10%", {}, {}}, {"50%", {}, {}}, {"90%", {}, {}}, {"last", {}, {}}}};
    const qint64 step = std::max<qint64>(size / 256, 1);
    std::vector<qint64> offsets{size / 10,        size / 2,        size * 9 / 10,
                                size / 10 + step, size / 2 + step, size * 9 / 10 + step,
                                size - step};
    std::vector<qint64> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    std::vector<Line> found;
    Line last;
    quint64 lineCount = 0;
    if (!findLines(plain, sorted, found, last, lineCount)) {
        std::fprintf(stderr, "%s: cannot be read\n", qPrintable(plain));
        return 1;
    }
    const auto lineAt = [&](qint64 offset) {
        return found[static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), offset) -
                                         sorted.begin())];
    };
    for (size_t i = 0; i < 3; ++i) {
        places[i].first = lineAt(offsets[i]);
        places[i].then = lineAt(offsets[i + 3]);
    }
    places[3].first = last;
    places[3].then = lineAt(offsets[6]);
    for (Place& place : places) {
        if (!readText(plain, place.first) || !readText(plain, place.then)) {
            std::fprintf(stderr, "%s: cannot be read\n", qPrintable(plain));
            return 1;
        }
    }

    // Into the page cache, all of them before any is timed.
    for (const QString& path : files) {
        if (readThrough(path) < 0) {
            std::fprintf(stderr, "%s: cannot be read\n", qPrintable(path));
            return 1;
        }
    }

    std::printf(
        "RowContext::open until the row's lines are shown; best of %d rounds; every file "
        "read once before timing (in the page cache)\n",
        rounds);
    std::printf(
        "first: a new model (no checkpoints); then: another row 1/256 of the text after "
        "it (before the last line), in the same model\n");
    std::printf("text %lld bytes, %llu lines\n", static_cast<long long>(size),
                static_cast<unsigned long long>(lineCount));
    auto store = std::make_shared<RestartPointStore>();
    for (const QString& path : files) {
        std::printf("file %s %lld bytes\n", qPrintable(path),
                    static_cast<long long>(QFileInfo(path).size()));
        if (restartPoints) {
            const double seconds = keepRestartPoints(path, store);
            const std::shared_ptr<const FileRestarts> kept =
                store->find(path, QFileInfo(path).size(), RestartPointStore::modifiedOf(path));
            const size_t count = kept ? kept->points.size() : 0;
            const size_t bytes = kept ? kept->bytes() : 0;
            std::printf(
                "restart points %zu, %zu bytes, %.2f %% of the text, kept by a run of "
                "%.2f s\n",
                count, bytes, 100.0 * static_cast<double>(bytes) / static_cast<double>(size),
                seconds);
        }
        for (const Place& place : places) {
            double first = std::numeric_limits<double>::infinity();
            double then = first;
            for (int round = 0; round < rounds; ++round) {
                QString failure;
                RowContext context;
                context.setRestartPoints(store);
                const double firstMs = openMs(context, path, place.first, failure);
                const double thenMs = firstMs < 0 ? -1 : openMs(context, path, place.then, failure);
                if (firstMs < 0 || thenMs < 0) {
                    std::fprintf(stderr, "%s: the row at %s (line %llu) cannot be shown: %s\n",
                                 qPrintable(path), place.name,
                                 static_cast<unsigned long long>(firstMs < 0 ? place.first.number
                                                                             : place.then.number),
                                 qPrintable(failure));
                    return 1;
                }
                first = std::min(first, firstMs);
                then = std::min(then, thenMs);
                waitForJobs();
            }
            std::printf("row %s line %llu first %.1f ms then line %llu %.1f ms\n", place.name,
                        static_cast<unsigned long long>(place.first.number), first,
                        static_cast<unsigned long long>(place.then.number), then);
            std::fflush(stdout);
        }
    }
    return 0;
}
