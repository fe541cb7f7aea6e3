// Filtering files block by block, in parts and on several threads: the rows
// must be exactly those of reading each whole file at once and testing its
// lines one by one, in source and line order.

#include "common/failure.h"
#include "filter/filter_run.h"
#include "filter/part_reader.h"
#include "filter/source_file.h"
#include "platform/mapped_window.h"
#include "reference/contains.h"
#include "reference/line_reader.h"
#include "reference/row_access.h"
#include "reference/run_filter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace strandel;

namespace {

// Copies the bytes of a view into a QByteArray, so rows taken from ResultRows compare with
// QByteArray expectations.
QByteArray bytesOf(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads the file at `path` whole, as one part, and appends its passing lines
// to `out` only once all of it was read, as the filter run takes a file.
void filterFile(const LineFilter& filter, const QString& path, ResultRows& out) {
    const SourceFile file(path);
    ReadBuffer buffer;
    // Rows gather in a list of their own: when readPart throws, out is left as it was, which
    // failedFileAddsNothing checks.
    ResultRows rows;
    readPart(filter, file, 0, -1, buffer, rows);
    out.append(std::move(rows));
}

// The expected rows of one file, worked out line by line without blocks: empty lines never count,
// a Containing rule keeps lines where its text is found, and a NotContaining rule keeps lines
// where it is not.
QList<QByteArray> referenceRows(const QByteArray& content, const FilterRule& rule) {
    QList<QByteArray> rows;
    forEachLine(std::string_view(content.constData(), static_cast<size_t>(content.size())),
                [&](std::string_view line) {
                    if (line.empty())
                        return;
                    const bool found = referenceContains(line, rule.text, rule.matchCase);
                    if (found == (rule.kind == FilterRule::Kind::Containing))
                        rows.append(bytesOf(line));
                });
    return rows;
}

// The list indexes of the files whose rows `result` holds, in order.
void appendFiles(QList<int>& order, const FileFilterResult& result) {
    // A result covering several files adds each of their indexes: index 4 with files 3 adds 4, 5
    // and 6.
    for (int i = 0; i < result.files; ++i)
        order.append(result.index + i);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // A failed or short write ends the test program at once, so no comparison ever runs on a
    // partly written file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

// Random log-like content: lines of words, some long, with LF, CR LF, lone CR
// and empty lines, and a last line that may lack its line end.
QByteArray randomContent(std::mt19937& random, int lines) {
    static const std::vector<QByteArray> words = {
        "alpha", "INFO", "info", "x", "Z\xC3\xBCrich", "caf\xE9", " ", "\t", "needle", "NeEdLe"};
    QByteArray content;
    for (int i = 0; i < lines; ++i) {
        // One line in ten gets 60 words and the others 0 to 5; a count of 0 gives an empty line.
        const int count = random() % 10 == 0 ? 60 : static_cast<int>(random() % 6);
        for (int w = 0; w < count; ++w)
            content += words[random() % words.size()];
        // Case 1 falls through after its CR, so it too ends the line with CR LF; cases 2 to 4 end
        // it with LF alone.
        switch (random() % 5) {
            case 0:
                content += "\r\n";
                break;
            case 1:
                content += "\r";
                [[fallthrough]];
            default:
                content += "\n";
        }
    }
    // Half the contents end with a passing line that has no line end, which must still be read as
    // a row.
    if (random() % 2 == 0)
        content += "tail needle";
    return content;
}

// The rules that every comparison runs through, each as kind, text and whether case must match;
// they include an empty text and a single space.
const std::vector<FilterRule> kRules = {
    {FilterRule::Kind::Containing, QStringLiteral("needle"), false},
    {FilterRule::Kind::Containing, QStringLiteral("INFO"), true},
    {FilterRule::Kind::NotContaining, QStringLiteral("info"), false},
    {FilterRule::Kind::Containing, QStringLiteral("z\u00FCrich"), false},
    {FilterRule::Kind::Containing, QString(), false},
    {FilterRule::Kind::NotContaining, QStringLiteral(" "), true},
};

}  // namespace

// Each test compares the rows of readPart or runFilter with referenceRows, through rowsOf, over
// many block, part, mapping and thread settings.
class TestBlockFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocksGiveTheLinesOfTheWholeFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("only line ends") << QByteArray("\n\r\n\n");
        QTest::newRow("no line end at the end") << QByteArray("needle one\nneedle two");
        QTest::newRow("CR at the very end stays") << QByteArray("needle\r");
        QTest::newRow("CR LF split by every block size") << QByteArray("a needle\r\nb needle\r\n");
        // The long line exceeds every block size tried, so its row must be put together from many
        // blocks.
        QTest::newRow("line far longer than a block")
            << (QByteArray(5000, 'x') + "needle" + QByteArray(5000, 'y') + "\nshort needle\n");
        QTest::newRow("text only at the end of a long line") << (QByteArray(3000, ' ') + "needle");
    }
    void blocksGiveTheLinesOfTheWholeFile() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("a.txt"), content);
        const SourceFile file(path);
        for (const FilterRule& rule : kRules) {
            // Sizes 1, 2, 3 and 7 put block boundaries between the CR and LF of a line end and
            // inside the needle; 64 still cuts the long lines.
            for (const size_t blockSize :
                 {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
                // A fresh buffer for each size, so nothing read with one size carries over into
                // the next.
                ReadBuffer buffer(blockSize);
                ResultRows rows;
                readPart(LineFilter(rule), file, 0, -1, buffer, rows);
                QCOMPARE(rowsOf(rows), referenceRows(content, rule));
            }
        }
    }

    // Files whose content the system makes up as they are read report a size
    // they do not have (0 on /proc, a page on /sys): each is read to its end,
    // never taken for a file that changed while it was read.
    void pseudoFilesAreReadToTheirEnd_data() {
        QTest::addColumn<QStringList>("candidates");  // the first that is there is read
        QTest::newRow("process information, size 0")
            << QStringList{QStringLiteral("/proc/version")};
        QTest::newRow("kernel setting, a page by its size")
            << QStringList{QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"),
                           QStringLiteral("/sys/devices/system/cpu/online"),
                           QStringLiteral("/sys/kernel/uevent_seqnum")};
    }
    void pseudoFilesAreReadToTheirEnd() {
        QFETCH(QStringList, candidates);
        QString path;
        for (const QString& candidate : candidates) {
            // Only readable candidates count; when none is readable the test is skipped rather
            // than failed.
            if (QFileInfo(candidate).isReadable()) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty())
            QSKIP(qPrintable(candidates.join(u' ') + QStringLiteral(": none of them is here")));
        QFile plain(path);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        // The content read by plain QFile is what the filter must give back, line for line.
        const QByteArray content = plain.readAll();
        QVERIFY(!content.isEmpty());
        // This rule passes every non-empty line that lacks the character, so the comparison covers
        // nearly the whole file.
        const FilterRule everyLine{FilterRule::Kind::NotContaining, QStringLiteral("\x01"), true};
        ResultRows rows;
        // A Failure becomes a test failure showing its description instead of escaping the slot.
        try {
            filterFile(LineFilter(everyLine), path, rows);
        } catch (const Failure& failure) {
            QFAIL(qPrintable(failure.description()));
        }
        QCOMPARE(rowsOf(rows), referenceRows(content, everyLine));
    }

    void longLinesReadInPiecesMatchTheReference() {
        // Lines far longer than a block are tested piece by piece; matches
        // across the pieces, characters of several bytes cut by them, and
        // characters that fold into ASCII must all come out as for whole lines.
        const std::vector<QByteArray> pieces = {
            "a",
            "b",
            "K",
            "s",
            " ",
            "\r",
            "\xC3\xBC",
            "\xC3\x9C",
            "\xFC",
            "\xE2\x84\xAA",
            "\xC5\xBF",
            "\xE2",
            "\xF0\x9F\x98\x80",
            "ab",
        };
        const QStringList needles = {
            QStringLiteral("ab"),
            QStringLiteral("bab"),
            QStringLiteral("k"),
            QStringLiteral("ks"),
            QStringLiteral("\u00FCb"),
            QStringLiteral("a\u00DC"),
            QStringLiteral("\u212A"),
            QStringLiteral("\u00E2"),
            QString::fromUtf8("\xF0\x9F\x98\x80"
                              "a"),
            QStringLiteral("b\r"),
            QStringLiteral("zz"),
        };
        // Fixed seeds make every round repeatable, so a failing round number always names the same
        // content.
        std::mt19937 random(99);
        QTemporaryDir dir;
        for (int round = 0; round < 120; ++round) {
            QByteArray content;
            // Between 50 and 449 pieces; about one piece in 150 is followed by LF or CR LF, so
            // most contents are one or a few long lines.
            const int count = 50 + static_cast<int>(random() % 400);
            for (int i = 0; i < count; ++i) {
                content += pieces[random() % pieces.size()];
                if (random() % 150 == 0)
                    content += random() % 2 == 0 ? "\n" : "\r\n";
            }
            const QString path = writeFile(dir, QStringLiteral("long%1.txt").arg(round), content);
            const SourceFile file(path);
            // Kind, needle and case rule are each drawn at random for the round.
            const FilterRule rule{
                random() % 2 == 0 ? FilterRule::Kind::Containing : FilterRule::Kind::NotContaining,
                needles.at(static_cast<qsizetype>(random() % needles.size())), random() % 2 == 0};
            // Blocks of 1 to 8 bytes cut the pieces of several bytes and the needles at every
            // possible place.
            ReadBuffer buffer(1 + random() % 8);
            // One round in two maps the file, in windows of 16 blocks or of
            // hundreds of bytes, which the lines' ends fall across.
            if (random() % 2 == 0) {
                buffer.mapFrom = 0;
                // random() % 3 times 150 gives a window of 0, 150 or 300.
                buffer.mapWindow = static_cast<qint64>(random() % 3) * 150;
            }
            ResultRows rows;
            readPart(LineFilter(rule), file, 0, -1, buffer, rows);
            // The message names the round, needle, block size and window, or -1 as the window when
            // the round reads instead of mapping.
            QVERIFY2(rowsOf(rows) == referenceRows(content, rule),
                     qPrintable(QStringLiteral("round %1, needle \"%2\", block %3, window %4")
                                    .arg(round)
                                    .arg(rule.text)
                                    .arg(buffer.blockSize)
                                    .arg(buffer.mapFrom == 0 ? buffer.mapWindow : -1)));
        }
    }

    void partsAndThreadsGiveTheRowsInSourceAndLineOrder() {
        std::mt19937 random(612);
        QTemporaryDir dir;
        QStringList paths;
        QList<QByteArray> contents;
        for (int i = 0; i < 6; ++i) {
            // Six files of 40, 70, 100, 130, 160 and 190 lines, whose contents stay in memory for
            // the expected rows.
            contents.append(randomContent(random, 40 + i * 30));
            paths.append(writeFile(dir, QStringLiteral("f%1.txt").arg(i), contents.last()));
        }
        for (const FilterRule& rule : kRules) {
            // The expected rows are the files' reference rows joined in list order, the order
            // runFilter must keep whatever the threads do.
            QList<QByteArray> expected;
            for (const QByteArray& content : contents)
                expected += referenceRows(content, rule);
            for (const int threads : {1, 2, 4}) {
                for (const qint64 partSize : {qint64{1}, qint64{5}, qint64{97}, qint64{1} << 20}) {
                    FilterRunOptions options;
                    options.threads = threads;
                    options.partSize = partSize;
                    // Parts of one byte get blocks of 3, every other part size blocks of 16.
                    options.blockSize = partSize == 1 ? 3 : 16;
                    // Small files are read, not mapped; here one in two runs maps them.
                    if ((threads + partSize) % 2 == 0)
                        options.mapFrom = 0;
                    QList<QByteArray> rows;
                    QList<int> order;
                    runFilter(
                        rule, paths,
                        [&](FileFilterResult&& result) {
                            // No file here may fail; every one of them exists and is readable.
                            QVERIFY(!result.failed);
                            appendFiles(order, result);
                            rows += rowsOf(result.rows);
                        },
                        options);
                    // Exactly 0 to 5 means every file is covered by exactly one result, however
                    // files are grouped or cut into parts.
                    QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4, 5}));
                    QVERIFY2(rows == expected,
                             qPrintable(QStringLiteral("%1 threads, parts of %2 bytes, rule \"%3\"")
                                            .arg(threads)
                                            .arg(partSize)
                                            .arg(rule.text)));
                }
            }
        }
    }

    // Thousands of files, a few of them cut into many parts and some that
    // cannot be opened, through a window of results ahead that fills up: every
    // file's result comes once, in list order, with the rows of reading it whole.
    void manyFilesKeepTheListOrder_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("threads");
        QTest::addColumn<qint64>("partSize");
        QTest::newRow("small files, one thread") << 3000 << 1 << (qint64{16} << 20);
        QTest::newRow("small files, two threads") << 3000 << 2 << (qint64{16} << 20);
        QTest::newRow("small files, four threads, a narrow window") << 3000 << 4 << qint64{1000};
        QTest::newRow("files of many parts among small ones") << 600 << 3 << qint64{64};
    }
    void manyFilesKeepTheListOrder() {
        QFETCH(int, files);
        QFETCH(int, threads);
        QFETCH(qint64, partSize);
        std::mt19937 random(2411);
        QTemporaryDir dir;
        QStringList paths;
        QList<QByteArray> expected;
        QList<int> expectedFailures;
        for (int i = 0; i < files; ++i) {
            // Files 13, 110, 207 and every 97th after them are never written, so they must fail:
            // 31 of 3000, 7 of 600.
            if (i % 97 == 13) {
                paths.append(dir.filePath(QStringLiteral("missing-%1.txt").arg(i)));
                expectedFailures.append(i);
                continue;
            }
            // Every 50th file is long: many parts when parts are small.
            const QByteArray content = randomContent(random, i % 50 == 7 ? 400 : 3);
            paths.append(writeFile(dir, QStringLiteral("f%1.txt").arg(i), content));
            // Only the first rule is used, and a missing file adds nothing to the expected rows.
            expected += referenceRows(content, kRules.front());
        }
        FilterRunOptions options;
        options.threads = threads;
        options.partSize = partSize;
        QList<int> order;
        QList<int> failures;
        QList<QByteArray> rows;
        runFilter(
            kRules.front(), paths,
            [&](FileFilterResult&& result) {
                appendFiles(order, result);
                if (result.failed)
                    failures.append(result.index);
                rows += rowsOf(result.rows);
            },
            options);
        // order must be exactly 0 to files minus 1: no result lost, repeated or out of list order,
        // failed ones included.
        QList<int> everyFile(files);
        std::iota(everyFile.begin(), everyFile.end(), 0);
        QCOMPARE(order, everyFile);
        // The failed indexes must be the missing files, in list order.
        QCOMPARE(failures, expectedFailures);
        QVERIFY(rows == expected);
    }

    // Each worker opens the files it takes: a file slow to open (a share that
    // is slow to answer) holds up no other worker, and its rows still come
    // first.
    void slowOpeningHoldsUpNoOtherFile() {
        QTemporaryDir dir;
        const QStringList paths = {
            writeFile(dir, QStringLiteral("slow.txt"), "needle slow\n"),
            writeFile(dir, QStringLiteral("a.txt"), "needle a\n"),
            writeFile(dir, QStringLiteral("b.txt"), "needle b\n"),
        };
        std::mutex mutex;
        std::condition_variable opened;
        // Guarded by mutex: the number of opens other than slow.txt, which the slow open waits on.
        int othersOpened = 0;
        bool waitedInVain = false;
        FilterRunOptions options;
        options.threads = 2;
        options.open = [&](const QString& path) {
            if (path.endsWith(QStringLiteral("slow.txt"))) {
                // Opens once another worker has opened a later file.
                std::unique_lock<std::mutex> lock(mutex);
                // wait_for with a predicate returns false only when 30 seconds pass without
                // another open, and that sets waitedInVain.
                waitedInVain = !opened.wait_for(lock, std::chrono::seconds(30),
                                                [&] { return othersOpened > 0; });
            } else {
                const std::lock_guard<std::mutex> lock(mutex);
                ++othersOpened;
                // notify_all under the lock wakes the slow open if it is already waiting; if it is
                // not, its predicate sees the count at once.
                opened.notify_all();
            }
            return std::make_shared<SourceFile>(path);
        };
        QList<QByteArray> rows;
        runFilter(
            kRules.front(), paths,
            [&](FileFilterResult&& result) {
                QVERIFY(!result.failed);
                rows += rowsOf(result.rows);
            },
            options);
        QVERIFY2(!waitedInVain, "no other file was opened while the first was opening");
        // Although slow.txt finishes opening last, its row must come first.
        QCOMPARE(rows, (QList<QByteArray>{"needle slow", "needle a", "needle b"}));
    }

    void unreadableFilesFailAloneInTheirPlace() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
        // A missing file and a folder stand between readable files; e.txt ends without a line end
        // and must still give its row.
        const QStringList paths = {
            writeFile(dir, QStringLiteral("a.txt"), "needle a\n"),
            dir.filePath(QStringLiteral("missing.txt")),
            writeFile(dir, QStringLiteral("c.txt"), "needle c\n"),
            dir.filePath(QStringLiteral("folder.txt")),
            writeFile(dir, QStringLiteral("e.txt"), "needle e"),
        };
        FilterRunOptions options;
        options.threads = 2;
        QList<int> order;
        QList<QByteArray> rows;
        QStringList failures;
        runFilter(
            {FilterRule::Kind::Containing, QStringLiteral("needle"), false}, paths,
            [&](FileFilterResult&& result) {
                appendFiles(order, result);
                if (result.failed) {
                    // A failed result carries no rows, only a failure text, which must name the
                    // path.
                    QVERIFY(result.rows.isEmpty());
                    failures.append(result.failure);
                }
                rows += rowsOf(result.rows);
            },
            options);
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(rows, (QList<QByteArray>{"needle a", "needle c", "needle e"}));
        QCOMPARE(failures.size(), 2);
        // Failures come in list order: first the missing file at index 1, then the folder at index
        // 3.
        QVERIFY2(failures.at(0).contains(paths.at(1)), qPrintable(failures.at(0)));
        QVERIFY2(failures.at(1).contains(paths.at(3)), qPrintable(failures.at(1)));
    }

    // The whole files of a run share one storage for their rows. A file that
    // fails part-way, after some of its rows went in, takes them out again
    // and fails alone in its place, between files whose rows pass whole.
    void fileFailingPartWayLeavesNoRowsInItsRun_data() {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("cutShort");  // else a read error
        QTest::newRow("read error inside a run") << QList<int>{5} << 1 << false;
        QTest::newRow("cut short inside a run") << QList<int>{5} << 1 << true;
        QTest::newRow("first and last files of runs") << QList<int>{0, 15, 16, 63} << 1 << false;
        QTest::newRow("two in a row, two threads") << QList<int>{9, 10, 40} << 2 << true;
    }
    void fileFailingPartWayLeavesNoRowsInItsRun() {
        QFETCH(QList<int>, failing);
        QFETCH(int, threads);
        QFETCH(bool, cutShort);
        constexpr int kFiles = 64;
        // Reads that start at byte 128 or later fail, after the first blocks of 64 bytes have come
        // through.
        constexpr qint64 kFailFrom = 128;
        std::mt19937 random(2412);
        QTemporaryDir dir;
        QStringList paths;
        QList<QByteArray> contents;
        for (int i = 0; i < kFiles; ++i) {
            // Each file gets 30 random lines; a failing file also gets two lines at its front, and
            // the "x" line passes the NotContaining rules that the first line, holding INFO and a
            // space, fails.
            contents.append(randomContent(random, 30));
            // Lines that pass every rule come before the failure.
            if (failing.contains(i))
                contents.last().prepend("INFO needle Z\xC3\xBCrich\nx\n");
            paths.append(writeFile(dir, QStringLiteral("f%1.txt").arg(i), contents.last()));
        }
        FilterRunOptions options;
        options.threads = threads;
        options.blockSize = 64;
        // The failing files give their first blocks, then fail.
        options.open = [&](const QString& path) -> std::shared_ptr<SourceFile> {
            // The hook finds each file by its path in the list, so the paths must be distinct.
            const auto index = static_cast<int>(paths.indexOf(path));
            if (!failing.contains(index))
                return std::make_shared<SourceFile>(path);
            const QByteArray content = contents.at(index);
            // This SourceFile takes the full content size and a read function that copies from the
            // content kept in memory instead of reading the disk file.
            return std::make_shared<SourceFile>(
                path, content.size(),
                [content, path, cutShort](char* into, size_t length, qint64 offset) -> size_t {
                    // Returning 0 before the reported size makes the file look shorter than it
                    // was, expected as FileFailure::Changed; the thrown Failure is expected as
                    // Unreadable.
                    if (offset >= kFailFrom) {
                        if (cutShort)
                            return 0;
                        throw Failure(
                            QStringLiteral("Cannot read \"%1\": Input/output error").arg(path));
                    }
                    // Copies at most what remains of the content from offset onward and returns
                    // that count.
                    const qint64 count =
                        std::min<qint64>(static_cast<qint64>(length), content.size() - offset);
                    std::memcpy(into, content.constData() + offset, static_cast<size_t>(count));
                    return static_cast<size_t>(count);
                });
        };
        for (const FilterRule& rule : kRules) {
            QList<QByteArray> expected;
            for (int i = 0; i < kFiles; ++i) {
                // Failing files add no expected rows, not even the ones that passed before the
                // failure.
                if (!failing.contains(i))
                    expected += referenceRows(contents.at(i), rule);
            }
            QList<int> order;
            QList<int> failures;
            QList<QByteArray> rows;
            int wholeRuns = 0;
            runFilter(
                rule, paths,
                [&](FileFilterResult&& result) {
                    appendFiles(order, result);
                    // A result covering more than one file is a run of whole files; each rule must
                    // give at least one.
                    if (result.files > 1)
                        ++wholeRuns;
                    if (result.failed) {
                        failures.append(result.index);
                        // A failed file comes as a result of its own, never merged into a run.
                        QCOMPARE(result.files, 1);
                        QCOMPARE(int(result.kind),
                                 int(cutShort ? FileFailure::Changed : FileFailure::Unreadable));
                        QVERIFY(result.rows.isEmpty());
                    }
                    rows += rowsOf(result.rows);
                },
                options);
            QList<int> everyFile(kFiles);
            std::iota(everyFile.begin(), everyFile.end(), 0);
            QCOMPARE(order, everyFile);
            QCOMPARE(failures, failing);
            QVERIFY2(rows == expected, qPrintable(QStringLiteral("rule \"%1\"").arg(rule.text)));
            QVERIFY2(wholeRuns > 0, "no run of files came whole");
        }
    }

    void refusedSourceIsNeverOpened_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named pipe") << QStringLiteral("pipe") << QStringLiteral("not a regular");
        QTest::newRow("named pipe behind a link")
            << QStringLiteral("linked pipe") << QStringLiteral("not a regular");
        QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("folder");
    }
    void refusedSourceIsNeverOpened() {
        // Opening a device can act on it (a tape rewinds): what is no regular
        // file is refused by looking at it, without opening it. Opening shows
        // as an event of the file system's change notices.
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("node"));
        // Either a folder or a pipe made with mkfifo, which must return 0.
        if (kind == QStringLiteral("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("node")));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(node).constData(), 0644), 0);
        QString path = node;
        if (kind == QStringLiteral("linked pipe")) {
            path = dir.filePath(QStringLiteral("link.txt"));
            // The link has a .txt name and points at the pipe, so the refusal must look at what
            // the link points to.
            QVERIFY(QFile::link(node, path));
        }
        // Non-blocking, so reading when no event is queued returns -1 at once instead of waiting.
        const int notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(notices >= 0);
        // The watch is on the node itself, so an open made through the link is reported too.
        QVERIFY(::inotify_add_watch(notices, QFile::encodeName(node).constData(), IN_OPEN) >= 0);
        QString failure;
        try {
            // Only the constructor runs: the refusal must come from it, before any read.
            SourceFile file(path);
        } catch (const Failure& error) {
            failure = error.description();
        }
        char events[4096];
        // got below zero means no IN_OPEN event was queued.
        const ssize_t got = ::read(notices, events, sizeof events);
        ::close(notices);
        // An empty failure text, left when the constructor did not throw, fails this check.
        QVERIFY2(failure.contains(path) && failure.contains(expected), qPrintable(failure));
        QVERIFY2(got < 0, "the source was opened before it was refused");
    }

    void fileCutShortWhileReadFails_data() {
        // Bytes kept of the file; below 0, bytes cut from its end.
        QTest::addColumn<qint64>("keptBytes");
        QTest::addColumn<bool>("onWorkerThread");
        QTest::addColumn<bool>("oneLongLine");
        // Mapped window by window, or read into the buffer as small files are.
        QTest::addColumn<bool>("mapped");
        // Every case runs twice, mapped and read, with names prefixed to match.
        for (const bool mapped : {true, false}) {
            const auto name = [&](const char* what) {
                return QByteArray(mapped ? "mapped, " : "read, ") + what;
            };
            QTest::newRow(name("cut to nothing")) << qint64{0} << false << false << mapped;
            QTest::newRow(name("cut inside the first page"))
                << qint64{100} << false << false << mapped;
            QTest::newRow(name("cut after some windows"))
                << qint64{150000} << false << false << mapped;
            QTest::newRow(name("cut, read on a worker thread"))
                << qint64{5000} << true << false << mapped;
            QTest::newRow(name("long passing line cut while it is copied"))
                << qint64{150000} << false << true << mapped;
            // No page is lost here: the rest of the last page reads as zeros.
            QTest::newRow(name("cut inside the last page"))
                << qint64{-100} << false << false << mapped;
            QTest::newRow(name("cut into the last line")) << qint64{-3} << false << false << mapped;
            QTest::newRow(name("cut into the last line, on a worker thread"))
                << qint64{-3} << true << false << mapped;
            QTest::newRow(name("cut into the last line of one long line"))
                << qint64{-3} << false << true << mapped;
        }
    }
    void fileCutShortWhileReadFails() {
        // A file that loses bytes while it is read must neither end the program
        // nor give rows: its part fails, naming the file. Mapped, it loses pages.
        QFETCH(qint64, keptBytes);
        QFETCH(bool, onWorkerThread);
        QFETCH(bool, oneLongLine);
        QFETCH(bool, mapped);
        if (mapped && !MappedWindow::available())
            QSKIP("files are read without mapping here");
        QByteArray content;
        // Lines of the form "needle line N" until there are at least 300000 bytes; with
        // oneLongLine they are joined by spaces into one line.
        for (int i = 0; content.size() < 300000; ++i)
            content += "needle line " + QByteArray::number(i) + (oneLongLine ? " " : "\n");
        // A negative count is taken from the end: -3 keeps all but the last three bytes.
        if (keptBytes < 0)
            keptBytes += content.size();
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("cut.txt"), content);
        // Made before the resize, so the file shrinks after it was opened.
        const SourceFile file(path);
        QVERIFY(QFile::resize(path, keptBytes));
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("needle"), false};
        const LineFilter filter(rule);
        QString failure;
        const auto read = [&] {
            try {
                ReadBuffer buffer(4096);
                // mapFrom 0 maps from the start, while the largest qint64 puts the map start
                // beyond any file, so the file is read into the buffer.
                buffer.mapFrom = mapped ? 0 : std::numeric_limits<qint64>::max();
                ResultRows rows;
                readPart(filter, file, 0, -1, buffer, rows);
            } catch (const Failure& error) {
                failure = error.description();
            }
        };
        if (onWorkerThread) {
            // The same read on a thread of its own, joined before the checks.
            std::thread worker(read);
            worker.join();
        } else {
            read();
        }
        // The failure must name the file and say it changed, whichever way it was read.
        QVERIFY2(failure.contains(path) && failure.contains(QStringLiteral("changed")),
                 qPrintable(failure));
        // The same file read afresh gives the lines it holds now.
        ReadBuffer buffer(4096);
        ResultRows rows;
        // A new SourceFile sees the file at its new length.
        readPart(filter, SourceFile(path), 0, -1, buffer, rows);
        QCOMPARE(rowsOf(rows), referenceRows(content.left(keptBytes), rule));
    }

    void veryLongPassingLinesReadSideBySide_data() {
        // A file of 20 MiB whose first line holds the text at its start; that
        // line is read into its row by several threads, each taking a stretch
        // that starts at a whole MiB. The line ends at these offsets.
        constexpr qsizetype kMiB = qsizetype{1} << 20;
        QTest::addColumn<qsizetype>("lineEnd");  // < 0: the line runs to the end of the file
        QTest::addColumn<bool>("crBeforeLf");
        QTest::addColumn<int>("threads");
        QTest::newRow("to the end of the file") << qsizetype{-1} << false << 2;
        QTest::newRow("to the end, three threads") << qsizetype{-1} << false << 3;
        QTest::newRow("LF early in the first stretch") << 3 * kMiB + 5 << false << 2;
        QTest::newRow("CR LF across a stretch boundary") << 10 * kMiB << true << 2;
        QTest::newRow("LF first byte of a stretch") << 10 * kMiB << false << 2;
        QTest::newRow("LF last byte of a stretch") << 10 * kMiB - 1 << false << 2;
        QTest::newRow("LF in the last stretch") << 19 * kMiB + 7 << true << 3;
        QTest::newRow("one thread") << 12 * kMiB << true << 1;
    }
    void veryLongPassingLinesReadSideBySide() {
        QFETCH(qsizetype, lineEnd);
        QFETCH(bool, crBeforeLf);
        QFETCH(int, threads);
        constexpr qsizetype kSize = qsizetype{20} << 20;
        // Bytes that differ from place to place, so that a stretch read into the
        // wrong place shows.
        QByteArray content(kSize, Qt::Uninitialized);
        // The letter at i is 'a' plus (7i + i/4093) mod 26: i=0 gives 'a' and i=1 gives 'h', and
        // the i/4093 term shifts the pattern every 4093 bytes.
        for (qsizetype i = 0; i < kSize; ++i)
            content[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
        // The needle at the start makes the first line pass; case is matched, so only that exact
        // text counts.
        content.replace(0, 6, "needle");
        // The replacement swaps 16 bytes for 16, keeping the size: the second line "short", then
        // "needle 2", then "x" running on to the end of the file.
        if (lineEnd >= 0) {
            content[lineEnd] = '\n';
            if (crBeforeLf)
                content[lineEnd - 1] = '\r';
            // Lines after it, one of them passing.
            content.replace(lineEnd + 1, 16, "short\nneedle 2\nx");
        }
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("long.json"), content);
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("needle"), true};
        FilterRunOptions options;
        options.threads = threads;
        QList<QByteArray> rows;
        runFilter(
            rule, {path},
            [&](FileFilterResult&& result) {
                QVERIFY2(!result.failed, qPrintable(result.failure));
                rows += rowsOf(result.rows);
            },
            options);
        QCOMPARE(rows.size(), lineEnd >= 0 ? 2 : 1);
        // Worked out for the CR LF case at 10 MiB: the row is 10485760 minus 1 bytes, without the
        // CR; a line running to the end of the file gives all 20 MiB.
        const qsizetype firstLength = lineEnd < 0 ? kSize : lineEnd - (crBeforeLf ? 1 : 0);
        QCOMPARE(rows.at(0).size(), firstLength);
        QVERIFY(rows.at(0) == content.left(firstLength));
        if (lineEnd >= 0)
            QCOMPARE(rows.at(1), QByteArray("needle 2"));
    }

    void veryLongLineCutShortWhileReadSideBySideFails_data() {
        QTest::addColumn<qint64>("keptBytes");
        QTest::newRow("cut in the first stretch") << (qint64{5} << 20);
        QTest::newRow("cut in the second stretch") << (qint64{15} << 20);
    }
    void veryLongLineCutShortWhileReadSideBySideFails() {
        QFETCH(qint64, keptBytes);
        // 20 MiB of x with the needle at the start: one line that passes.
        QByteArray content(qsizetype{20} << 20, 'x');
        content.replace(0, 6, "needle");
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("long.json"), content);
        const SourceFile file(path);
        QVERIFY(QFile::resize(path, keptBytes));
        ReadBuffer buffer;
        buffer.longLineThreads = 2;
        ResultRows rows;
        QString failure;
        try {
            readPart(LineFilter({FilterRule::Kind::Containing, QStringLiteral("needle"), true}),
                     file, 0, -1, buffer, rows);
        } catch (const Failure& error) {
            failure = error.description();
        }
        QVERIFY2(failure.contains(path) && failure.contains(QStringLiteral("changed")),
                 qPrintable(failure));
    }

    void failedFileAddsNothing() {
        QTemporaryDir dir;
        ResultRows rows;
        // A row already in the list must survive the failed read untouched.
        rows.append("kept");
        const LineFilter filter({FilterRule::Kind::Containing, QString(), false});
        // gone.txt was never created, so filterFile throws Failure and must append nothing.
        QVERIFY_THROWS_EXCEPTION(
            Failure, filterFile(filter, dir.filePath(QStringLiteral("gone.txt")), rows));
        QCOMPARE(rowsOf(rows), (QList<QByteArray>{"kept"}));
    }

    void stoppingEarlyEndsTheWorkers() {
        // Dropping a run before its results are taken must not hang or crash.
        QTemporaryDir dir;
        std::mt19937 random(7);
        QStringList paths;
        for (int i = 0; i < 20; ++i)
            paths.append(
                writeFile(dir, QStringLiteral("f%1.txt").arg(i), randomContent(random, 200)));
        FilterRunOptions options;
        options.threads = 2;
        // Parts of 64 bytes give the workers many parts, so work is still pending when the run is
        // dropped.
        options.partSize = 64;
        FilterRun run({FilterRule::Kind::NotContaining, QStringLiteral("x"), false}, paths,
                      options);
        // One result is taken, then run leaves scope with the rest untaken, and its destruction
        // must end the workers.
        QVERIFY(run.next(std::chrono::seconds(30)).has_value());
        QVERIFY(!run.atEnd());
    }

    void resultRowsJoinInOrder() {
        ResultRows first;
        first.append("a");
        first.append("");
        ResultRows big;
        // 2 << 20 bytes, that is 2 MiB: one row far larger than the short rows around it.
        const QByteArray longRow(2 << 20, 'x');
        big.append(std::string_view(longRow.constData(), static_cast<size_t>(longRow.size())));
        for (int i = 0; i < 20000; ++i)
            big.append("row");
        ResultRows small;
        small.append("b");
        ResultRows copied;
        copied.append("c");

        // Moving empties big, which is checked below; copied is appended by copy and stays usable.
        first.append(std::move(big));
        first.append(std::move(small));
        first.append(copied);
        // Appending first to itself doubles it, so the second half repeats the first 20005 rows.
        first.append(first);
        QVERIFY(big.isEmpty());
        // half counts "a" and the empty row, the long row, the 20000 rows, then "b" and "c":
        // 20005.
        const qsizetype half = 2 + 1 + 20000 + 2;
        QCOMPARE(first.count(), 2 * half);
        // Bytes per half: 1 for "a", 0 for the empty row, 2097152 for the long row, 3 for each of
        // the 20000 rows, and 1 each for "b" and "c".
        QCOMPARE(first.byteCount(), size_t{2} * (1 + longRow.size() + 3 * 20000 + 2));
        for (const qsizetype offset : {qsizetype{0}, half}) {
            QCOMPARE(bytesOf(first.row(offset + 0).text), QByteArray("a"));
            QCOMPARE(bytesOf(first.row(offset + 1).text), QByteArray(""));
            QCOMPARE(bytesOf(first.row(offset + 2).text), longRow);
            QCOMPARE(bytesOf(first.row(offset + 3).text), QByteArray("row"));
            QCOMPARE(bytesOf(first.row(offset + 20002).text), QByteArray("row"));
            QCOMPARE(bytesOf(first.row(offset + 20003).text), QByteArray("b"));
            QCOMPARE(bytesOf(first.row(offset + 20004).text), QByteArray("c"));
        }

        std::vector<bool> keep(static_cast<size_t>(first.count()), false);
        // Keeps indexes 0, 2 and the last: "a", the long row, and the "c" of the second half.
        keep[0] = keep[2] = keep[static_cast<size_t>(first.count() - 1)] = true;
        const ResultRows kept = keepOnly(first, keep);
        QCOMPARE(rowsOf(kept), (QList<QByteArray>{"a", longRow, "c"}));

        // The copy must keep its rows after the original is cleared.
        ResultRows copy = first;
        first.clear();
        QCOMPARE(copy.count(), 2 * half);
        QCOMPARE(bytesOf(copy.row(2 * half - 1).text), QByteArray("c"));
    }
};

QTEST_GUILESS_MAIN(TestBlockFilter)
#include "test_block_filter.moc"
