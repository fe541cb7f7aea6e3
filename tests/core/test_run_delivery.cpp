// The delivery of a filter run's results to the results list, without a
// window: the order of rows and reports, the batches and the progress text,
// on a clock the test moves.

#include "fakes/allocation_faults.h"
#include "fakes/gzip_text.h"
#include "fakes/statement_reports.h"
#include "fakes/storage_settings.h"
#include "filter/run_delivery.h"
#include "filter/source_file.h"
#include "reference/row_access.h"
#include "results/raw_buffer.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

using namespace strandel;
using strandel::testing::gzipOf;
using namespace strandel::testing::allocation_faults;

using namespace Qt::StringLiterals;

namespace {

constexpr std::chrono::milliseconds kWait{1000};
// The parts of a file that the tests of progress cut it into.
constexpr qint64 kPart = qint64{64} << 10;
// The numbers the delivery's statements carry in the command that runs it.
constexpr DeliveryLines kLines{41, 42};

// No memory budget, and a folder for the rows past it that cannot be made (it
// would lie inside a file): every large block of rows fails for want of
// room, small ones, which come from the C heap, do not.
struct NoRoomForLargeBlocks {
    explicit NoRoomForLargeBlocks(const QTemporaryDir& dir)
        : folder(dir.filePath(u"not-a-folder/rows"_s)),
          m_budget(raw_memory::memoryBudget()),
          m_folder(raw_memory::spillFolder()) {
        QFile blocker(dir.filePath(u"not-a-folder"_s));
        if (!blocker.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(blocker.fileName()));
        raw_memory::setMemoryBudget(0);
        raw_memory::setSpillFolder(folder);
    }
    ~NoRoomForLargeBlocks() {
        raw_memory::setMemoryBudget(m_budget);
        raw_memory::setSpillFolder(m_folder);
    }
    NoRoomForLargeBlocks(const NoRoomForLargeBlocks&) = delete;
    NoRoomForLargeBlocks& operator=(const NoRoomForLargeBlocks&) = delete;

    const QString folder;

private:
    size_t m_budget;
    QString m_folder;
};

// No memory budget: every large block of rows goes to the file in `folder`,
// taken for a folder on disk wherever it is.
struct NoBudget {
    explicit NoBudget(const QString& folder)
        : m_disk(testing::foldersTakenAsDisk()),
          m_budget(raw_memory::memoryBudget()),
          m_folder(raw_memory::spillFolder()) {
        raw_memory::setMemoryBudget(0);
        raw_memory::setSpillFolder(folder);
    }
    ~NoBudget() {
        raw_memory::setMemoryBudget(m_budget);
        raw_memory::setSpillFolder(m_folder);
    }
    NoBudget(const NoBudget&) = delete;
    NoBudget& operator=(const NoBudget&) = delete;

private:
    const testing::SpillSystemAnswers m_disk;
    size_t m_budget;
    QString m_folder;
};

// Holds a stand-in file's reads until the test lets them go on; lets them go
// when it goes, so that a failing test does not hang.
class Gate {
public:
    ~Gate() { release(); }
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

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

// `count` lines of about 100 bytes, each holding "x".
QByteArray lines(int count, const QByteArray& tag) {
    QByteArray content;
    for (int i = 0; i < count; ++i)
        content += tag + ' ' + QByteArray::number(i) + ' ' + QByteArray(80, 'x') + '\n';
    return content;
}

// Lines of made-up letters, each holding "x", that hardly compress.
QByteArray scrambledLines(qsizetype bytes) {
    QByteArray text;
    quint32 seed = 7;
    while (text.size() < bytes) {
        for (int i = 0; i < 60; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += static_cast<char>('a' + (seed >> 24) % 26);
        }
        text += " x\n";
    }
    return text;
}

// Records each report with the number of rows the list held when it came.
struct Reports : testing::StatementReports {
    explicit Reports(const ResultsModel* results) {
        onReport = [this, results] { rowsBefore.append(results->Count().rows()); };
    }
    QList<qsizetype> rowsBefore;
};

// Source files in a temporary folder, and a run over them on a test clock.
struct Fixture {
    QTemporaryDir dir;
    ResultsModel results;
    Reports reports{&results};
    qint64 time = 0;

    QString file(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    RunDelivery deliver(const QStringList& paths, FilterRunOptions options = {}) {
        return RunDelivery(
            FilterRule{FilterRule::Kind::Containing, u"x"_s, false}, paths, results,
            reports.runner(), kLines, [this] { return time; }, std::move(options));
    }
    QStringList shown() const {
        QStringList all;
        for (qsizetype i = 0; i < results.Count().rows(); ++i) {
            const std::string_view row = rowBytes(results, ListPosition::fromRow(i));
            all.append(QString::fromUtf8(row.data(), static_cast<qsizetype>(row.size())));
        }
        return all;
    }
};

// Turns until every file has been taken.
void takeAll(RunDelivery& delivery) {
    while (delivery.running())
        QVERIFY(delivery.turn(kWait));
}

}  // namespace

class TestRunDelivery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failingFileIsReportedAfterTheRowsBeforeIt() {
        Fixture f;
        const QStringList paths{f.file(u"a.txt"_s, "x1\ny\nx2\n"), f.dir.filePath(u"gone.txt"_s),
                                f.file(u"c.txt"_s, "x3\n")};
        RunDelivery delivery = f.deliver(paths);
        takeAll(delivery);
        QCOMPARE(f.reports.lines, QList<int>{kLines.read});
        QVERIFY(f.reports.descriptions.first().contains(paths.at(1)));
        QCOMPARE(f.reports.rowsBefore, QList<qsizetype>{2});
        QVERIFY(delivery.finish());
        QCOMPARE(f.shown(), (QStringList{u"x1"_s, u"x2"_s, u"x3"_s}));
        QCOMPARE(f.reports.lines.size(), 1);
    }

    void rowsJoinTheListWhenABatchIsDue() {
        Fixture f;
        RunDelivery delivery =
            f.deliver({f.file(u"a.txt"_s, "x1\nx2\n"), f.file(u"b.txt"_s, "x3\n")});
        takeAll(delivery);
        QCOMPARE(f.results.Count(), ListCount(0));
        f.time = RunDelivery::kAppendEveryMs - 1;
        QVERIFY(delivery.turn(std::chrono::milliseconds(0)));
        QCOMPARE(f.results.Count(), ListCount(0));
        f.time = RunDelivery::kAppendEveryMs;
        QVERIFY(delivery.turn(std::chrono::milliseconds(0)));
        QCOMPARE(f.shown(), (QStringList{u"x1"_s, u"x2"_s, u"x3"_s}));
        QVERIFY(delivery.finish());
        QCOMPARE(f.results.Count(), ListCount(3));
        QVERIFY(f.reports.lines.isEmpty());
    }

    void progressIsDueEveryTenthOfASecond() {
        Fixture f;
        RunDelivery delivery =
            f.deliver({f.file(u"a.txt"_s, "x1\nx2\n"), f.file(u"b.txt"_s, "x3\n")});
        const std::optional<QString> first = delivery.progressDue(u"Caption"_s);
        QVERIFY(first.has_value());
        QVERIFY(first->startsWith(u"Caption - Filtering: "_s));
        // Nothing taken yet: the share read comes with the files.
        QVERIFY(first->contains(u"0 of 2 files ("_s));
        QVERIFY(first->endsWith(u" rows (Esc to stop)"_s));
        QVERIFY(!delivery.progressDue(u"Caption"_s));
        f.time = RunDelivery::kProgressEveryMs - 1;
        QVERIFY(!delivery.progressDue(u"Caption"_s));
        takeAll(delivery);
        f.time = RunDelivery::kProgressEveryMs;
        QCOMPARE(delivery.progressDue(u"Caption"_s),
                 u"Caption - Filtering: 2 of 2 files, 3 rows (Esc to stop)"_s);
        QVERIFY(delivery.finish());
    }

    // While a file is left to deliver, the caption tells how far the run is
    // through its files' bytes: a large file part by part, the files not yet
    // opened taken to be as large as those opened, a compressed file by the
    // compressed bytes consumed. Once every file is delivered, it goes.
    void progressTellsTheShareRead_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<int>("heldFile");     // the file whose reads wait
        QTest::addColumn<qint64>("heldFrom");  // from this offset on; -1: half the file
        QTest::addColumn<int>("percent");      // -1: the bytes before the read held
        QTest::newRow("one file, two of its three parts read")
            << 1 << false << 0 << (2 * kPart + (8 << 10)) << 66;
        QTest::newRow("the first of four files read, two not yet opened")
            << 4 << false << 1 << qint64{0} << 25;
        QTest::newRow("a gzip file, read up to half-way") << 1 << true << 0 << qint64{-1} << -1;
    }
    void progressTellsTheShareRead() {
        QFETCH(int, files);
        QFETCH(bool, compressed);
        QFETCH(int, heldFile);
        QFETCH(qint64, heldFrom);
        QFETCH(int, percent);
        Fixture f;
        // Each file three parts long, or the text of many in a gzip member.
        QByteArray content = scrambledLines(compressed ? (qint64{2} << 20) : 3 * kPart);
        if (compressed) {
            content = gzipOf(content);
        } else {
            content.truncate(3 * kPart - 1);
            content += '\n';
        }
        const qint64 from = heldFrom < 0 ? content.size() / 2 : heldFrom;
        QStringList paths;
        for (int i = 0; i < files; ++i)
            paths.append(f.dir.filePath(u"f%1"_s.arg(i)));
        auto gate = std::make_shared<Gate>();
        auto heldAt = std::make_shared<std::atomic<qint64>>(-1);
        FilterRunOptions options;
        options.threads = 1;
        options.partSize = kPart;
        options.blockSize = 4 << 10;
        const QString held = paths.at(heldFile);
        options.open = [=](const QString& path) {
            auto file = std::make_shared<SourceFile>(
                path, content.size(),
                [=, isHeld = path == held](char* into, size_t length, qint64 offset) {
                    qint64 none = -1;
                    if (isHeld && offset >= from && heldAt->compare_exchange_strong(none, offset))
                        gate->pass();
                    const qint64 count =
                        std::min<qint64>(static_cast<qint64>(length), content.size() - offset);
                    std::memcpy(into, content.constData() + offset, static_cast<size_t>(count));
                    return static_cast<size_t>(count);
                });
            if (compressed)
                file->lookForCompression();
            return file;
        };
        RunDelivery delivery = f.deliver(paths, options);
        gate->waitUntilEntered();
        if (percent < 0)
            percent = static_cast<int>(std::floor(100.0 * static_cast<double>(heldAt->load()) /
                                                  static_cast<double>(content.size())));
        const QString progress = delivery.progressDue(u"C"_s).value_or(QString());
        const QRegularExpression expected(
            u"^C - Filtering: 0 of %1 files \\(%2 %\\), \\S+ rows \\(Esc to stop\\)$"_s.arg(files)
                .arg(percent));
        QVERIFY2(expected.match(progress).hasMatch(), qPrintable(progress));

        gate->release();
        takeAll(delivery);
        f.time += RunDelivery::kProgressEveryMs;
        const QString last = delivery.progressDue(u"C"_s).value_or(QString());
        QVERIFY2(last.startsWith(u"C - Filtering: %1 of %1 files, "_s.arg(files)),
                 qPrintable(last));
        QVERIFY(delivery.finish());
        QVERIFY2(f.reports.lines.isEmpty(), qPrintable(f.reports.descriptions.join(u'\n')));
    }

    // Each file's result says why the file gave no rows.
    void eachFileCarriesItsKindOfFailure_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::newRow("read whole") << u"fine"_s << int(FileFailure::None);
        QTest::newRow("missing") << u"missing"_s << int(FileFailure::Unreadable);
        QTest::newRow("cut short while read") << u"cut short"_s << int(FileFailure::Changed);
        QTest::newRow("no room for its rows") << u"big"_s << int(FileFailure::NoRoom);
    }
    void eachFileCarriesItsKindOfFailure() {
        QFETCH(QString, file);
        QFETCH(int, kind);
        Fixture f;
        const NoRoomForLargeBlocks noRoom(f.dir);
        QString path = f.dir.filePath(file);
        if (file == u"fine"_s)
            path = f.file(file, "x1\n");
        else if (file == u"big"_s)
            path = f.file(file, lines(24000, "big"));
        FilterRunOptions options;
        options.open = [](const QString& path) -> std::shared_ptr<SourceFile> {
            if (!path.endsWith(u"cut short"_s))
                return std::make_shared<SourceFile>(path);
            // Says it holds 4 KiB, then has nothing to give.
            return std::make_shared<SourceFile>(path, 4096,
                                                [](char*, size_t, qint64) { return size_t{0}; });
        };
        FilterRun run(FilterRule{FilterRule::Kind::Containing, u"x"_s, false}, {path}, options);
        std::optional<FileFilterResult> result;
        while (!result && !run.atEnd())
            result = run.next(kWait);
        QVERIFY(result.has_value());
        QCOMPARE(int(result->kind), kind);
        QCOMPARE(result->failed, kind != int(FileFailure::None));
        QCOMPARE(result->failure.isEmpty(), !result->failed);
        QCOMPARE(result->rows.count(), qsizetype{result->failed ? 0 : 1});
    }

    // Rows already found never need room for a second copy: where a small
    // result would be copied onto the rows before it and there is no room
    // for that, it joins as it is. So nothing found is lost, and nothing
    // leaves the run: not while a file's parts join, not while files are
    // gathered, not while they join the list.
    void rowsFoundNeedNoRoomToJoin_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("partKiB");
        QTest::addColumn<bool>("eachFileJoinsTheList");
        // Each file or part gives well under 1 MiB of rows, which stay on the
        // C heap; together they pass 1 MiB, which would need a block of pages.
        QTest::newRow("parts of one file") << 1 << qint64{64} << false;
        QTest::newRow("files gathered") << 4 << qint64{16384} << false;
        QTest::newRow("files joining the list") << 4 << qint64{16384} << true;
        // Files read one after another whose rows share one storage, which
        // would grow past 1 MiB.
        QTest::newRow("files of one run") << 40 << qint64{16384} << false;
    }
    void rowsFoundNeedNoRoomToJoin() {
        QFETCH(int, files);
        QFETCH(qint64, partKiB);
        QFETCH(bool, eachFileJoinsTheList);
        Fixture f;
        const NoRoomForLargeBlocks noRoom(f.dir);
        const int linesPerFile = files == 1 ? 16000 : 4000;
        QStringList paths;
        QByteArray all;
        for (int i = 0; i < files; ++i) {
            const QByteArray content = lines(linesPerFile, "file" + QByteArray::number(i));
            paths.append(f.file(u"f%1.txt"_s.arg(i), content));
            all += content;
        }
        FilterRunOptions options;
        options.partSize = partKiB << 10;
        RunDelivery delivery = f.deliver(paths, options);
        while (delivery.running()) {
            if (eachFileJoinsTheList)
                f.time += RunDelivery::kAppendEveryMs;
            QVERIFY(delivery.turn(kWait));
        }
        QStringList expected = QString::fromLatin1(all).split(u'\n');
        expected.removeLast();
        // The caption counts each row once, also those of a file read again
        // on its own after the rows it shared a storage with found no room.
        f.time += RunDelivery::kProgressEveryMs;
        QCOMPARE(delivery.progressDue(u"C"_s).value_or(QString()),
                 u"C - Filtering: %1 of %1 files, %2 rows (Esc to stop)"_s.arg(files).arg(
                     QLocale().toString(expected.size())));
        QVERIFY(delivery.finish());
        QVERIFY2(f.reports.lines.isEmpty(), qPrintable(f.reports.descriptions.join(u'\n')));
        QCOMPARE(f.results.Count(), ListCount(expected.size()));
        QCOMPARE(f.shown(), expected);
    }

    // Past the memory budget, the rows that the files of a run share go to
    // the file in the spill folder like any other rows: nothing is lost, and
    // the order holds.
    void rowsOfARunGoToTheFilePastTheBudget() {
        Fixture f;
        const NoBudget noBudget(f.dir.filePath(u"spill"_s));
        QStringList paths;
        QByteArray all;
        for (int i = 0; i < 40; ++i) {
            const QByteArray content = lines(4000, "file" + QByteArray::number(i));
            paths.append(f.file(u"f%1.txt"_s.arg(i), content));
            all += content;
        }
        FilterRunOptions options;
        options.threads = 2;
        RunDelivery delivery = f.deliver(paths, options);
        takeAll(delivery);
        QVERIFY(delivery.finish());
        QVERIFY2(f.reports.lines.isEmpty(), qPrintable(f.reports.descriptions.join(u'\n')));
        QVERIFY(raw_memory::usage().fileBacked > 0);
        QStringList expected = QString::fromLatin1(all).split(u'\n');
        expected.removeLast();
        QCOMPARE(f.results.Count(), ListCount(expected.size()));
        QCOMPARE(f.shown(), expected);
    }

    // Rows that find no room stop the run with their own cause, reported
    // for the file they belong to; a file that failed for another cause
    // before it is reported as it failed, and the run delivers it as usual
    // even when the lack of room came about meanwhile.
    void noRoomIsReportedForTheFileItBelongsTo() {
        Fixture f;
        const NoRoomForLargeBlocks noRoom(f.dir);
        const QString locked = f.dir.filePath(u"locked.txt"_s);
        const QStringList paths{f.file(u"first.txt"_s, "x1\n"), locked,
                                // Its rows take a block of pages, which finds no room.
                                f.file(u"big.txt"_s, lines(24000, "big")),
                                f.file(u"last.txt"_s, "x2\n")};
        auto gate = std::make_shared<Gate>();
        FilterRunOptions options;
        options.threads = 2;
        options.open = [gate, locked](const QString& path) -> std::shared_ptr<SourceFile> {
            if (path != locked)
                return std::make_shared<SourceFile>(path);
            return std::make_shared<SourceFile>(
                path, 100, [gate, path](char*, size_t, qint64) -> size_t {
                    gate->pass();
                    throw Failure(u"Cannot open \"%1\": Permission denied"_s.arg(path));
                });
        };
        const quint64 failuresBefore = raw_memory::storageFailures();
        RunDelivery delivery = f.deliver(paths, options);
        // The big file finds no room while the locked one is still being read.
        QTRY_VERIFY_WITH_TIMEOUT(raw_memory::storageFailures() != failuresBefore, 60000);
        gate->release();
        while (delivery.running())
            delivery.turn(kWait);
        QVERIFY(!delivery.finish());
        QCOMPARE(f.reports.lines, (QList<int>{kLines.read, kLines.read}));
        QCOMPARE(f.reports.descriptions.at(0),
                 u"Cannot open \"%1\": Permission denied"_s.arg(locked));
        const QString& stop = f.reports.descriptions.at(1);
        // The storage's own cause: its folder is in the way of a file.
        QVERIFY2(stop.startsWith(u"Cannot keep more rows in \"%1"_s.arg(noRoom.folder)),
                 qPrintable(stop));
        QVERIFY2(stop.endsWith(u"\r\rFiltering stopped; the rows found before it are kept."_s),
                 qPrintable(stop));
        QCOMPARE(f.shown(), QStringList{u"x1"_s});
    }

    // Memory that runs out anywhere in a run (a worker's bookkeeping of the
    // files it takes, opens, cuts into parts or hands back; the taking of the
    // results) ends the run as rows that find no room do: nothing leaves the
    // run or ends the program, one report names the lack of memory, and the
    // rows of the files before it stay, whole files only. Each allocation of
    // a run fails in turn.
    void memoryRunningOutEndsTheRun_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("onward");
        QTest::newRow("one allocation of a worker") << int(Threads::OtherThanThisOne) << false;
        QTest::newRow("every allocation of the workers from one on")
            << int(Threads::OtherThanThisOne) << true;
        QTest::newRow("one allocation while the results are taken")
            << int(Threads::ThisOne) << false;
    }
    void memoryRunningOutEndsTheRun() {
        QFETCH(int, threads);
        QFETCH(bool, onward);
        // Small files that workers read as runs and hand back to each other
        // past a part's bytes, and a large one cut into parts.
        QTemporaryDir dir;
        QStringList paths;
        QStringList expected;
        QList<qsizetype> fileEnds{0};
        for (int i = 0; i < 12; ++i) {
            const QByteArray content = lines(i == 5 ? 2000 : 200, "f" + QByteArray::number(i));
            const QString path = dir.filePath(u"f%1.txt"_s.arg(i));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
            paths.append(path);
            QStringList rows = QString::fromLatin1(content).split(u'\n');
            rows.removeLast();
            expected += rows;
            fileEnds.append(expected.size());
        }
        FilterRunOptions options;
        options.threads = 2;
        options.partSize = qint64{64} << 10;
        int stopped = 0;
        for (long nth = 1; nth <= 80; ++nth) {
            ResultsModel results;
            Reports reports(&results);
            bool finished = false;
            {
                const auto which = Threads(threads);
                // The workers allocate from the start; the taking of the
                // results fails only once the run has started.
                std::optional<Failing> workers;
                if (which == Threads::OtherThanThisOne)
                    workers.emplace(which, nth, onward);
                RunDelivery delivery(
                    FilterRule{FilterRule::Kind::Containing, u"x"_s, false}, paths, results,
                    reports.runner(), kLines, [] { return 0; }, options);
                {
                    std::optional<Failing> taking;
                    if (which == Threads::ThisOne)
                        taking.emplace(which, nth, onward);
                    while (delivery.running())
                        delivery.turn(kWait);
                }
                finished = delivery.finish();
            }
            QStringList shown;
            for (qsizetype i = 0; i < results.Count().rows(); ++i) {
                const std::string_view row = rowBytes(results, ListPosition::fromRow(i));
                shown.append(QString::fromLatin1(row.data(), static_cast<qsizetype>(row.size())));
            }
            const QByteArray context = "allocation " + QByteArray::number(nth) + ": " +
                                       reports.descriptions.join(u'|').toUtf8();
            if (reports.lines.isEmpty()) {
                QVERIFY2(finished, context);
                QVERIFY2(shown == expected, context);
                continue;
            }
            ++stopped;
            QVERIFY2(!finished, context);
            QCOMPARE(reports.lines, QList<int>{kLines.read});
            const QString& report = reports.descriptions.first();
            QVERIFY2(report.startsWith(u"Not enough memory to "_s), context);
            QVERIFY2(report.endsWith(
                         shown.isEmpty()
                             ? u"\r\rFiltering stopped; no rows could be kept."_s
                             : u"\r\rFiltering stopped; the rows found before it are kept."_s),
                     context);
            QVERIFY2(fileEnds.contains(shown.size()), context);
            QVERIFY2(shown == expected.mid(0, shown.size()), context);
        }
        // The allocations that failed stopped runs, not only ones the
        // reading of a file catches.
        QVERIFY(stopped > 0);
    }

    // The rows of the file that finds no room go with it; the report says
    // what the list holds then: the rows found before, or none at all.
    void noRoomSaysWhichRowsAreKept_data() {
        QTest::addColumn<bool>("fileBefore");
        QTest::addColumn<QString>("ending");
        QTest::newRow("a file read before: its rows are kept")
            << true << u"\r\rFiltering stopped; the rows found before it are kept."_s;
        QTest::newRow("the only file finds no room: nothing is kept")
            << false << u"\r\rFiltering stopped; no rows could be kept."_s;
    }
    void noRoomSaysWhichRowsAreKept() {
        QFETCH(bool, fileBefore);
        QFETCH(QString, ending);
        Fixture f;
        const NoRoomForLargeBlocks noRoom(f.dir);
        QStringList paths;
        if (fileBefore)
            paths.append(f.file(u"first.txt"_s, "x1\n"));
        // Its rows take a block of pages, which finds no room.
        paths.append(f.file(u"big.txt"_s, lines(24000, "big")));
        RunDelivery delivery = f.deliver(paths);
        while (delivery.running())
            delivery.turn(kWait);
        QVERIFY(!delivery.finish());
        QCOMPARE(f.reports.lines, QList<int>{kLines.read});
        QVERIFY2(f.reports.descriptions.at(0).endsWith(ending),
                 qPrintable(f.reports.descriptions.at(0)));
        QCOMPARE(f.shown(), fileBefore ? QStringList{u"x1"_s} : QStringList{});
    }

    // A run stopped at once is not finished; what it had found by then stays,
    // whole files in list order.
    void stoppedRunIsNotFinished() {
        Fixture f;
        RunDelivery delivery = f.deliver({f.file(u"a.txt"_s, "x1\n"), f.file(u"b.txt"_s, "x2\n")});
        QVERIFY(delivery.running());
        QVERIFY(!delivery.finish());
        const QStringList shown = f.shown();
        QCOMPARE(shown, (QStringList{u"x1"_s, u"x2"_s}.mid(0, shown.size())));
        QVERIFY(f.reports.lines.isEmpty());
    }

    // The rows of a large file join the list while it is read, after those of
    // the files before it. When the run stops meanwhile (Escape), even with
    // the worker stuck in a read, the stop comes back at once and the rows
    // found stay, with nothing after the first rows not found. When the file
    // then fails, its rows leave the list again and its report comes after
    // the rows of the files before it; when its compressed text breaks off in
    // damage, they stay, and the report follows them.
    void rowsJoinWhileALargeFileIsRead_data() {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<qint64>("partKiB");  // 0: one part
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("then");  // once the rows before the held reads have joined
        const QString stop = u"stop"_s;
        const QString fail = u"fail"_s;
        QTest::newRow("plain file of one part, stopped") << false << qint64{0} << 1 << stop;
        QTest::newRow("plain file of parts, stopped") << false << qint64{64} << 2 << stop;
        QTest::newRow("gzip file, stopped") << true << qint64{0} << 1 << stop;
        QTest::newRow("plain file of one part, failing") << false << qint64{0} << 1 << fail;
        QTest::newRow("plain file of parts, failing") << false << qint64{64} << 2 << fail;
        QTest::newRow("gzip file, failing") << true << qint64{0} << 2 << fail;
        QTest::newRow("gzip file, damaged") << true << qint64{0} << 1 << u"damage"_s;
    }
    void rowsJoinWhileALargeFileIsRead() {
        QFETCH(bool, compressed);
        QFETCH(qint64, partKiB);
        QFETCH(int, threads);
        QFETCH(QString, then);
        const bool fails = then == u"fail"_s;
        const bool damaged = then == u"damage"_s;
        Fixture f;
        // Text that hardly compresses: a gzip file's text is read as its
        // compressed bytes come.
        const QByteArray text = scrambledLines(qint64{2} << 20);
        const QByteArray content = compressed ? gzipOf(text) : text;
        // Reads from half-way on wait until the test lets them go on; then
        // they fail, give changed bytes, or the run has stopped.
        const qint64 heldFrom = content.size() / 2;
        constexpr size_t kBlock = 4 << 10;
        auto gate = std::make_shared<Gate>();
        const QString big = f.dir.filePath(u"big"_s);
        FilterRunOptions options;
        options.threads = threads;
        options.blockSize = kBlock;
        if (partKiB > 0)
            options.partSize = partKiB << 10;
        options.handOverEvery = std::chrono::milliseconds(0);
        options.open = [=](const QString& path) -> std::shared_ptr<SourceFile> {
            if (path != big)
                return std::make_shared<SourceFile>(path);
            auto file = std::make_shared<SourceFile>(
                path, content.size(), [=](char* into, size_t length, qint64 offset) {
                    if (offset + static_cast<qint64>(length) > heldFrom) {
                        gate->pass();
                        if (fails)
                            throw Failure(u"Cannot read \"%1\": Input/output error"_s.arg(path));
                    }
                    const qint64 count =
                        std::min<qint64>(static_cast<qint64>(length), content.size() - offset);
                    std::memcpy(into, content.constData() + offset, static_cast<size_t>(count));
                    for (qint64 i = std::max<qint64>(0, heldFrom - offset); damaged && i < count;
                         ++i)
                        into[i] = static_cast<char>(~into[i]);
                    return static_cast<size_t>(count);
                });
            file->lookForCompression();
            return file;
        };
        const QStringList paths{f.file(u"before.txt"_s, "x before\n"), big,
                                f.file(u"after.txt"_s, "x after\n")};
        QStringList all = QString::fromLatin1(text).split(u'\n');
        all.removeLast();
        all.prepend(u"x before"_s);
        // The rows of the lines that lie well before the held reads.
        const qsizetype surely =
            compressed
                ? 2
                : 1 + QByteArray::fromRawData(text.constData(), heldFrom - 4 * qint64{kBlock})
                          .count('\n');
        // Turns until those rows have joined the list (the results taken make
        // room for the workers to read on up to the held reads).
        RunDelivery delivery = f.deliver(paths, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (f.results.Count().rows() < surely && std::chrono::steady_clock::now() < deadline) {
            f.time += RunDelivery::kAppendEveryMs;
            QVERIFY(delivery.turn(std::chrono::milliseconds(20)));
        }
        QVERIFY(delivery.running());
        QStringList shown = f.shown();
        QVERIFY2(shown.size() >= surely, qPrintable(u"%1 rows"_s.arg(shown.size())));
        QCOMPARE(shown, all.mid(0, shown.size()));

        if (then == u"stop"_s) {
            // Stopped on a thread of its own, so that a stop that waits for
            // the stuck worker fails the test rather than hanging it.
            auto stopped = std::async(std::launch::async, [&] { return delivery.finish(); });
            const bool returned =
                stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            gate->release();
            QVERIFY2(returned, "stopping waited for the stuck worker");
            QVERIFY(!stopped.get());
            const QStringList kept = f.shown();
            QVERIFY(kept.size() >= shown.size());
            QCOMPARE(kept, all.mid(0, kept.size()));
            QVERIFY(f.reports.lines.isEmpty());
            return;
        }
        gate->release();
        takeAll(delivery);
        if (damaged) {
            QVERIFY(delivery.finish());
            const QStringList kept = f.shown();
            QVERIFY(kept.size() >= shown.size() + 1);
            QCOMPARE(kept.mid(0, shown.size()), shown);
            QCOMPARE(kept.last(), u"x after"_s);
            QCOMPARE(f.reports.lines, QList<int>{kLines.read});
            QVERIFY2(f.reports.descriptions.first().startsWith(
                         u"Cannot read \"%1\": it is damaged: "_s.arg(big)),
                     qPrintable(f.reports.descriptions.first()));
            QCOMPARE(f.reports.rowsBefore, QList<qsizetype>{kept.size() - 1});
            return;
        }
        // The caption counts the rows the list holds.
        f.time += RunDelivery::kProgressEveryMs;
        const QString progress = delivery.progressDue(u"C"_s).value_or(QString());
        QVERIFY2(progress.endsWith(u", 2 rows (Esc to stop)"_s), qPrintable(progress));
        QVERIFY(delivery.finish());
        QCOMPARE(f.shown(), (QStringList{u"x before"_s, u"x after"_s}));
        QCOMPARE(f.reports.lines, QList<int>{kLines.read});
        QCOMPARE(f.reports.descriptions.first(),
                 u"Cannot read \"%1\": Input/output error"_s.arg(big));
        QCOMPARE(f.reports.rowsBefore, QList<qsizetype>{1});
    }
};

QTEST_GUILESS_MAIN(TestRunDelivery)
#include "test_run_delivery.moc"
