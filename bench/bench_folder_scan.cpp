// Measures the folder scan of "Add All Text File(s) In Folder" on a tree of
// 100,000 files (1000 folders of 100 files) and on one folder of 100,000
// files, next to `find DIR -type f -iname '*.txt'` on the same tree.
//
// The scan runs the same core code the command runs (walk, listing, tests,
// rows in batches), once into a bare list and once into the list of a shown
// main window, so the view's updates during the yields are part of the time.
// It also reports the longest stretch without handling window events. The
// file-system queries wait on a worker thread as in the command; two more lines
// run them on the calling thread, to show what the hand-over costs.
//
// Usage: bench_folder_scan [folder for the trees] [runs]

#include "app/main_window.h"
#include "fakes/fake_platform.h"
#include "platform/off_thread_file_system.h"
#include "platform/qt_file_system.h"
#include "platform/qt_platform.h"
#include "sources/folder_walk.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace strandel;

namespace {

// The Qt event loop, with a record of the longest time between two turns
// that let window events run.
class MeasuredEventLoop final : public EventLoop {
public:
    void start() {
        m_longestGapMs = 0;
        m_sinceEvents.start();
    }
    bool isYieldDue() override { return m_loop.isYieldDue(); }
    void yieldIfDue() override {
        if (!m_loop.isYieldDue())
            return;
        m_longestGapMs = std::max(m_longestGapMs, m_sinceEvents.elapsed());
        m_loop.yieldIfDue();
        m_sinceEvents.restart();
    }
    qint64 finish() {
        m_longestGapMs = std::max(m_longestGapMs, m_sinceEvents.elapsed());
        return m_longestGapMs;
    }

private:
    QtEventLoop m_loop;
    QElapsedTimer m_sinceEvents;
    qint64 m_longestGapMs = 0;
};

void writeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("line\n") != 5)
        qFatal("cannot write %s", qPrintable(path));
}

// 10 x 10 x 10 folders; each of the 1000 lowest holds 80 ".txt", 10 ".TXT"
// and 10 ".log" files.
void buildTree(const QString& root) {
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 10; ++c) {
                const QString folder =
                    QStringLiteral("%1/dir%2/sub%3/leaf%4").arg(root).arg(a).arg(b).arg(c);
                QDir().mkpath(folder);
                for (int f = 0; f < 100; ++f) {
                    const QString extension = f < 80   ? QStringLiteral("txt")
                                              : f < 90 ? QStringLiteral("TXT")
                                                       : QStringLiteral("log");
                    writeFile(QStringLiteral("%1/file%2.%3").arg(folder).arg(f).arg(extension));
                }
            }
        }
    }
}

void buildFlatFolder(const QString& folder) {
    QDir().mkpath(folder);
    for (int f = 0; f < 100000; ++f)
        writeFile(QStringLiteral("%1/file%2.%3")
                      .arg(folder)
                      .arg(f)
                      .arg(f % 10 == 9 ? QStringLiteral("log") : QStringLiteral("txt")));
}

struct Timing {
    double seconds = 0;
    qsizetype rows = 0;
    qint64 longestGapMs = 0;
};

// `offThread` runs the file-system queries on a worker as the window's
// command does; without it they run on this thread.
Timing scanInto(SourceFileList& list, const QString& root, bool offThread = true) {
    QtFileSystem direct;
    MeasuredEventLoop loop;
    OffThreadFileSystem waited(direct, loop);
    FolderWalk walk{offThread ? static_cast<FileSystem&>(waited) : direct, loop, {}};
    list.Clear();
    QElapsedTimer timer;
    loop.start();
    timer.start();
    AddFolderFiles(walk, {}, ScanLines{}, root, QStringLiteral("txt"), list);
    const qint64 nanoseconds = timer.nsecsElapsed();
    Timing timing;
    timing.longestGapMs = loop.finish();
    timing.seconds = static_cast<double>(nanoseconds) / 1e9;
    timing.rows = list.Count().rows();
    return timing;
}

Timing runFind(const QString& root) {
    QProcess find;
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"),
                                        QStringLiteral("-iname"), QStringLiteral("*.txt")});
    if (!find.waitForFinished(-1) || find.exitCode() != 0)
        qFatal("find failed");
    const qint64 nanoseconds = timer.nsecsElapsed();
    Timing timing;
    timing.seconds = static_cast<double>(nanoseconds) / 1e9;
    timing.rows = find.readAllStandardOutput().count('\n');
    return timing;
}

template <typename Measure>
Timing best(int runs, Measure&& measure) {
    Timing fastest;
    for (int run = 0; run < runs; ++run) {
        const Timing timing = measure();
        if (run == 0 || timing.seconds < fastest.seconds)
            fastest = Timing{timing.seconds, timing.rows, fastest.longestGapMs};
        fastest.longestGapMs = std::max(fastest.longestGapMs, timing.longestGapMs);
    }
    return fastest;
}

void report(const char* name, const Timing& scan, const Timing& find) {
    std::printf("%-44s %9.3f s  %7lld rows  longest time without events %4lld ms\n", name,
                scan.seconds, static_cast<long long>(scan.rows),
                static_cast<long long>(scan.longestGapMs));
    std::printf("%-44s %9.3f s  %7lld rows\n", "  find -type f -iname '*.txt'", find.seconds,
                static_cast<long long>(find.rows));
    std::printf("%-44s %9.1f x\n", "  ratio scan / find", scan.seconds / find.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = arguments.size() > 2 ? arguments.at(2).toInt() : 3;

    QTemporaryDir scratch(arguments.size() > 1
                              ? arguments.at(1) + QStringLiteral("/strandel-bench-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/strandel-bench-XXXXXX"));
    if (!scratch.isValid())
        qFatal("cannot make a temporary folder");
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    const QString flat = scratch.filePath(QStringLiteral("flat"));
    std::printf("Building 100,000 files in 1000 folders and 100,000 files in one folder under %s\n",
                qPrintable(scratch.path()));
    std::fflush(stdout);
    buildTree(tree);
    buildFlatFolder(flat);
    std::printf("Best of %d warm runs each\n\n", runs);

    SourceFileList bare;
    // Warm the file system's caches once before measuring.
    scanInto(bare, tree);
    runFind(tree);
    report("tree, scan into a bare list", best(runs, [&] { return scanInto(bare, tree); }),
           best(runs, [&] { return runFind(tree); }));
    report("tree, bare list, queries on this thread",
           best(runs, [&] { return scanInto(bare, tree, false); }),
           best(runs, [&] { return runFind(tree); }));

    QtPlatform platform;
    testing::MemorySettingsStore settings;
    Form1 window(platform.platform(), settings);
    window.sourceList().addColumn(QStringLiteral("Text File(s)"));
    window.show();
    QCoreApplication::processEvents();
    report("tree, scan into the shown window's list",
           best(runs, [&] { return scanInto(window.sourceList(), tree); }),
           best(runs, [&] { return runFind(tree); }));

    scanInto(bare, flat);
    runFind(flat);
    report("one folder, scan into the shown window's list",
           best(runs, [&] { return scanInto(window.sourceList(), flat); }),
           best(runs, [&] { return runFind(flat); }));
    report("one folder, window's list, queries on this thread",
           best(runs, [&] { return scanInto(window.sourceList(), flat, false); }),
           best(runs, [&] { return runFind(flat); }));
    window.sourceList().Clear();
    return 0;
}
