// Stopping a filter run while a worker is stuck in a read that does not come
// back (a hung network share): stopping returns at once, the rows taken before
// stay whole, and the stuck worker ends on its own once its read returns,
// dropping what it found and letting go of the file.

#include "filter/filter_run.h"
#include "filter/source_file.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace strandel;

namespace {

// Holds a stand-in file's reads (or its opening) until the test lets them go
// on, and tells when the stand-in is gone.
class Gate {
public:
    // Called by the stand-in: waits until release().
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }
    void waitUntilEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void noteFileGone() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_fileGone = true;
        m_changed.notify_all();
    }
    bool fileGone() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_fileGone;
    }
    // False when the file was not let go of within a minute.
    bool waitUntilFileGone() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_fileGone; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    bool m_fileGone = false;
};

// Destroyed with the stand-in file that holds it. Not copyable, so that no
// temporary copy can tell the gate too early.
struct GoneNotice {
    explicit GoneNotice(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    GoneNotice(const GoneNotice&) = delete;
    GoneNotice& operator=(const GoneNotice&) = delete;
    ~GoneNotice() { gate->noteFileGone(); }

    std::shared_ptr<Gate> gate;
};

const QByteArray kStuckContent = "needle in the stuck file\nanother needle\n";

// Opens "stuck.txt" as a stand-in whose reads (or opening) wait at the gate;
// any other path as itself.
std::function<std::shared_ptr<SourceFile>(const QString&)> opener(std::shared_ptr<Gate> gate,
                                                                  bool stuckInOpening) {
    return [gate, stuckInOpening](const QString& path) -> std::shared_ptr<SourceFile> {
        if (!path.endsWith(QStringLiteral("stuck.txt")))
            return std::make_shared<SourceFile>(path);
        auto notice = std::make_shared<GoneNotice>(gate);
        if (stuckInOpening)
            gate->pass();
        return std::make_shared<SourceFile>(
            path, kStuckContent.size(),
            [gate, notice, stuckInOpening](char* into, size_t length, qint64 offset) {
                if (!stuckInOpening)
                    gate->pass();
                const auto from = std::min<qsizetype>(offset, kStuckContent.size());
                const auto count = std::min<qsizetype>(static_cast<qsizetype>(length),
                                                       kStuckContent.size() - from);
                std::memcpy(into, kStuckContent.constData() + from, static_cast<size_t>(count));
                return static_cast<size_t>(count);
            });
    };
}

// `count` small files in `dir`, each "needle <i>" and a line without it, with
// "stuck.txt" (which opener() makes stuck) in place `stuck`; their paths in
// order, fewer when one could not be written.
QStringList smallFilesAround(const QTemporaryDir& dir, int count, int stuck) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        if (i == stuck) {
            paths.append(dir.filePath(QStringLiteral("stuck.txt")));
            continue;
        }
        QFile file(dir.filePath(QStringLiteral("f%1.txt").arg(i)));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write("needle " + QByteArray::number(i) + "\nhay\n") < 0)
            return paths;
        paths.append(file.fileName());
    }
    return paths;
}

// Stops `run` (cancelled, or destroyed) while a worker is stuck at `gate`, on
// a thread of its own, so that a stop that waits for the stuck worker fails the
// test instead of hanging it; then lets the worker go on.
struct StopSeen {
    bool returned = false;        // the stop came back while the worker was stuck
    bool heldWhileStuck = false;  // the stuck worker's file was still held then
};
StopSeen stopWhileStuck(std::unique_ptr<FilterRun>& run, Gate& gate, bool byCancel) {
    auto stopped = std::async(std::launch::async, [&] {
        if (byCancel) {
            run->cancel();
            return;
        }
        run.reset();
    });
    StopSeen seen;
    seen.returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    seen.heldWhileStuck = !gate.fileGone();
    gate.release();
    stopped.wait();
    return seen;
}

}  // namespace

class TestStoppingARun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stoppingDoesNotWaitForAStuckWorker_data() {
        QTest::addColumn<bool>("stuckInOpening");
        QTest::addColumn<bool>("byCancel");  // else by destroying the run
        QTest::addColumn<int>("threads");
        QTest::newRow("stuck in a read, run destroyed") << false << false << 2;
        QTest::newRow("stuck in a read, run cancelled") << false << true << 2;
        QTest::newRow("stuck in a read, one thread") << false << false << 1;
        QTest::newRow("stuck in opening, run destroyed") << true << false << 2;
        QTest::newRow("stuck in opening, run cancelled") << true << true << 1;
    }
    void stoppingDoesNotWaitForAStuckWorker() {
        QFETCH(bool, stuckInOpening);
        QFETCH(bool, byCancel);
        QFETCH(int, threads);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.txt"));
        {
            QFile file(first);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("needle 1\nhay\nneedle 2\n");
        }
        auto gate = std::make_shared<Gate>();
        FilterRunOptions options;
        options.threads = threads;
        options.open = opener(gate, stuckInOpening);
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::Containing, QStringLiteral("needle"), false},
            QStringList{first, dir.filePath(QStringLiteral("stuck.txt")), first}, options);

        // The first file comes whole; then a worker is stuck in the second.
        std::optional<FileFilterResult> taken = run->next(std::chrono::minutes(1));
        QVERIFY(taken && !taken->failed);
        gate->waitUntilEntered();
        QVERIFY(!run->next(std::chrono::milliseconds(0)));

        const StopSeen seen = stopWhileStuck(run, *gate, byCancel);
        QVERIFY2(seen.returned, "stopping waited for the stuck worker");
        QVERIFY2(seen.heldWhileStuck, "the file was let go of while a worker was still reading it");
        if (byCancel) {
            QVERIFY(run->isCancelled());
            QVERIFY(run->atEnd());
            QVERIFY(!run->next(std::chrono::milliseconds(0)));
            QCOMPARE(run->filesDelivered(), 1);
            run.reset();
        }

        // The rows taken before stay as they were.
        QCOMPARE(taken->rows.count(), qsizetype{2});
        QCOMPARE(taken->rows.row(1).text, std::string_view("needle 2"));
        // The stuck worker ends by itself and lets go of the file.
        QVERIFY2(gate->waitUntilFileGone(), "the stuck worker never let go of the file");
    }

    // The files a worker has read are not held back behind one that does not
    // answer (a share that hangs) once they have waited a while: they reach
    // the list while the worker is stuck, and a stop then keeps them.
    void filesReadAWhileBeforeAStuckOneAreTaken() {
        // Enough files that the first run holds the stuck one and those before it.
        constexpr int kFiles = 64;
        constexpr int kStuck = 10;
        QTemporaryDir dir;
        const QStringList paths = smallFilesAround(dir, kFiles, kStuck);
        QCOMPARE(paths.size(), kFiles);
        auto gate = std::make_shared<Gate>();
        FilterRunOptions options;
        options.threads = 1;
        const QString slow = paths.at(kStuck - 1);
        options.open = [slow, open = opener(gate, false)](const QString& path) {
            if (path == slow) {
                // Slow to open: the files before it have waited a while when
                // the worker comes to the stuck one.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
                while (std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
            return open(path);
        };
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::Containing, QStringLiteral("needle"), false}, paths,
            options);
        gate->waitUntilEntered();
        int files = 0;
        qsizetype rows = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (files < kStuck && std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<FileFilterResult> result = run->next(left);
            if (!result)
                continue;
            QCOMPARE(result->index, files);
            files += result->files;
            rows += result->rows.count();
        }
        const StopSeen seen = stopWhileStuck(run, *gate, true);
        QVERIFY2(seen.returned, "stopping waited for the stuck worker");
        QCOMPARE(files, kStuck);
        QCOMPARE(rows, qsizetype{kStuck});
        run.reset();
    }

    // The files a worker has read reach the list while its open of the next
    // one hangs, however short a while ago they were read: the worker leaves
    // them for the taking thread before each open.
    void filesReadBeforeOneWhoseOpenHangsAreTaken_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        // The stuck worker's run starts after the files of the other's.
        QTest::newRow("two threads") << 2;
    }
    void filesReadBeforeOneWhoseOpenHangsAreTaken() {
        QFETCH(int, threads);
        constexpr int kFiles = 64;
        constexpr int kStuck = 10;
        QTemporaryDir dir;
        const QStringList paths = smallFilesAround(dir, kFiles, kStuck);
        QCOMPARE(paths.size(), kFiles);
        auto gate = std::make_shared<Gate>();
        FilterRunOptions options;
        options.threads = threads;
        options.open = opener(gate, true);
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::Containing, QStringLiteral("needle"), false}, paths,
            options);
        gate->waitUntilEntered();
        QList<QByteArray> rows;
        int files = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (files < kStuck && std::chrono::steady_clock::now() < deadline) {
            std::optional<FileFilterResult> result = run->next(std::chrono::milliseconds(50));
            if (!result)
                continue;
            QCOMPARE(result->index, files);
            QVERIFY(!result->failed);
            files += result->files;
            for (qsizetype r = 0; r < result->rows.count(); ++r) {
                const ResultRows::Row pinned = result->rows.row(r);
                const std::string_view row = pinned.text;
                rows.append(QByteArray(row.data(), static_cast<qsizetype>(row.size())));
            }
        }
        const StopSeen seen = stopWhileStuck(run, *gate, true);
        QVERIFY2(seen.returned, "stopping waited for the stuck worker");
        QCOMPARE(files, kStuck);
        QCOMPARE(rows.size(), kStuck);
        for (int i = 0; i < kStuck; ++i)
            QCOMPARE(rows.at(i), "needle " + QByteArray::number(i));
        run.reset();
        QVERIFY2(gate->waitUntilFileGone(), "the stuck worker never let go of the file");
    }

    // Small files are read a run at a time, their rows gathered in storage
    // the run shares: a stop while a worker is stuck in the middle of a run
    // (and, with two threads, the other works on a later one) returns at
    // once, and what was taken before is whole files in list order.
    void stoppingInTheMiddleOfARun_data() {
        QTest::addColumn<bool>("byCancel");  // else by destroying the run
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread, run cancelled") << true << 1;
        QTest::newRow("two threads, run destroyed") << false << 2;
        QTest::newRow("two threads, run cancelled") << true << 2;
    }
    void stoppingInTheMiddleOfARun() {
        QFETCH(bool, byCancel);
        QFETCH(int, threads);
        constexpr int kFiles = 64;
        constexpr int kStuck = 10;
        QTemporaryDir dir;
        const QStringList paths = smallFilesAround(dir, kFiles, kStuck);
        QCOMPARE(paths.size(), kFiles);
        auto gate = std::make_shared<Gate>();
        FilterRunOptions options;
        options.threads = threads;
        options.open = opener(gate, false);
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::Containing, QStringLiteral("needle"), false}, paths,
            options);
        gate->waitUntilEntered();
        // Whatever came before the stuck file: whole files, in list order.
        QList<QByteArray> rows;
        int files = 0;
        while (std::optional<FileFilterResult> result = run->next(std::chrono::milliseconds(0))) {
            QCOMPARE(result->index, files);
            QVERIFY(!result->failed);
            files += result->files;
            for (qsizetype r = 0; r < result->rows.count(); ++r) {
                const ResultRows::Row pinned = result->rows.row(r);
                const std::string_view row = pinned.text;
                rows.append(QByteArray(row.data(), static_cast<qsizetype>(row.size())));
            }
        }
        QVERIFY(files <= kStuck);
        QCOMPARE(rows.size(), files);
        for (int i = 0; i < files; ++i)
            QCOMPARE(rows.at(i), "needle " + QByteArray::number(i));

        const StopSeen seen = stopWhileStuck(run, *gate, byCancel);
        QVERIFY2(seen.returned, "stopping waited for the stuck worker");
        QVERIFY2(seen.heldWhileStuck, "the file was let go of while a worker was still reading it");
        if (byCancel) {
            QVERIFY(run->atEnd());
            QVERIFY(!run->next(std::chrono::milliseconds(0)));
            QCOMPARE(run->filesDelivered(), files);
            run.reset();
        }
        QVERIFY2(gate->waitUntilFileGone(), "the stuck worker never let go of the file");
    }

    // A program that ends while a stopped run's worker is stuck in a read:
    // the worker comes back only after the end has run the destructors of
    // the program's statics, and gives back its rows then. The program ends
    // normally; under the sanitizers, state of the row storage destroyed
    // under the worker is reported and fails it.
    void workerOutlivingTheProgramTouchesNothingDestroyed() {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        program.start(QStringLiteral(STRANDEL_WORKER_AFTER_EXIT), {});
        QVERIFY2(program.waitForFinished(120000), "the program did not end");
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(program.exitCode() == 0, errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestStoppingARun)
#include "test_stopping_a_run.moc"
