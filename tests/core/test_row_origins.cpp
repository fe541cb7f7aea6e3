// Each result row keeps where it came from, its file and line, through every
// way the rows are kept: appended, joined by moving or copying, cut, let go of
// a chunk at a time, past the memory budget in the file, and pruned in place
// or by copying; and the results list keeps the paths those files name.

#include "fakes/storage_settings.h"
#include "platform/platform.h"
#include "results/raw_buffer.h"
#include "results/result_pruning.h"
#include "results/result_rows.h"
#include "results/results_model.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace strandel;
using namespace strandel::testing;

namespace {

constexpr std::uint32_t kLastLine = std::numeric_limits<std::uint32_t>::max();

struct Expected {
    std::string text;
    RowOrigin origin;
};

// Rows built beside a plain list of what each of them should read back as.
struct Mirror {
    ResultRows rows;
    std::vector<Expected> expected;
    int file = -1;

    void setFile(int f) {
        rows.setFile(f);
        file = f;
    }
    void add(const std::string& text, std::uint32_t line) {
        rows.append(std::string_view(text), line);
        expected.push_back({text, {file, line}});
    }
    void addWithoutLine(const std::string& text) {
        rows.append(std::string_view(text));
        expected.push_back({text, {file, 0}});
    }
    void addTakenOver(const std::string& text, std::uint32_t line) {
        RawBuffer<char> row;
        row.append(text.data(), text.size());
        rows.append(std::move(row), line);
        expected.push_back({text, {file, line}});
    }
    // `count` rows of file `f` from line `firstLine` on; `tag` tells them
    // apart from rows of the same file and line elsewhere.
    void addRows(int f, int count, std::uint32_t firstLine, const std::string& tag = {}) {
        setFile(f);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t line = firstLine + static_cast<std::uint32_t>(i);
            add(tag + "f" + std::to_string(f) + " line " + std::to_string(line), line);
        }
    }
    void join(Mirror&& part) {
        rows.append(std::move(part.rows));
        expected.insert(expected.end(), part.expected.begin(), part.expected.end());
    }
    void joinCopy(const Mirror& part) {
        rows.append(part.rows);
        expected.insert(expected.end(), part.expected.begin(), part.expected.end());
    }
    void truncate(qsizetype count) {
        rows.truncate(count);
        expected.resize(static_cast<size_t>(count));
    }
};

QString describe(const char* what, size_t row, const std::string& text, RowOrigin origin) {
    return QStringLiteral("%1 %2: \"%3\" of file %4, line %5")
        .arg(QLatin1String(what))
        .arg(row)
        .arg(QString::fromStdString(text))
        .arg(origin.file)
        .arg(origin.line);
}

// The first row of `rows` that differs from `expected`, read row by row and
// block by block; empty where none does. The runs of files of each block must
// also be as few as the rows allow: a run only where the file changes.
QString firstDifference(const ResultRows& rows, const std::vector<Expected>& expected) {
    if (rows.count() != static_cast<qsizetype>(expected.size()))
        return QStringLiteral("%1 rows, %2 expected").arg(rows.count()).arg(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto index = static_cast<qsizetype>(i);
        const std::string text(rows.row(index).text);
        const RowOrigin origin = rows.origin(index);
        if (text != expected[i].text || origin != expected[i].origin) {
            return describe("row", i, text, origin) + QStringLiteral(", expected ") +
                   describe("row", i, expected[i].text, expected[i].origin);
        }
    }
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const ResultRows::PinnedBlock pinned = rows.block(b);
        const ResultRows::Block& block = pinned.view;
        for (size_t k = 0; k < block.count; ++k) {
            const Expected& want = expected[static_cast<size_t>(block.firstRow) + k];
            const RowOrigin origin{block.fileOf(k), block.lines[k]};
            if (origin != want.origin)
                return describe("in its block, row", k, want.text, origin);
        }
        int before = -1;
        for (size_t r = 0; r < block.fileRunCount; ++r) {
            const ResultRows::FileRun& run = block.fileRuns[r];
            const bool ordered = r == 0 || run.firstRow > block.fileRuns[r - 1].firstRow;
            if (!ordered || run.firstRow >= block.count || run.file == before) {
                return QStringLiteral("block %1: run %2 (from row %3, file %4) is out of place")
                    .arg(b)
                    .arg(r)
                    .arg(run.firstRow)
                    .arg(run.file);
            }
            before = run.file;
        }
    }
    return {};
}

// The rows past the budget in the file, mapped in windows while read, as
// under a limit on the address space; for one test.
struct Spilled {
    QTemporaryDir folder;
    SpillSystemAnswers onDisk{foldersTakenAsDisk()};
    StorageSettings settings{0, folder.path()};
    WindowCache windows{size_t{64} << 20};
};

class NoEvents final : public EventLoop {
public:
    void yieldIfDue() override {}
};

using Build = std::function<void(Mirror&)>;

// Enough rows that their lines take a block of pages of their own, which goes
// to the file past the budget.
constexpr int kMappedRows = 300000;

}  // namespace

Q_DECLARE_METATYPE(Build)

class TestRowOrigins : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyRowKeepsItsOrigin_data() {
        QTest::addColumn<bool>("spilled");
        QTest::addColumn<Build>("build");
        QTest::newRow("rows of one file")
            << false << Build([](Mirror& m) { m.addRows(0, 100, 1); });
        QTest::newRow("rows of no file, and rows without a line") << false << Build([](Mirror& m) {
            m.add("unknown file", 3);
            m.addWithoutLine("unknown file and line");
            m.addRows(3, 4, 10);
            m.addWithoutLine("file 3, unknown line");
            m.setFile(-1);
            m.add("unknown file again", 5);
        });
        QTest::newRow("files back and forth, one set twice without rows, lines at the ends")
            << false << Build([](Mirror& m) {
                   m.addRows(1, 2, 1);
                   m.addRows(2, 3, 1);
                   m.addRows(1, 1, 9);
                   m.setFile(4);
                   m.setFile(1);
                   m.add("line 0", 0);
                   m.add("the last line there is", kLastLine);
                   m.addRows(0, 2, 1);
               });
        QTest::newRow("long rows taken over among rows of several files")
            << false << Build([](Mirror& m) {
                   m.addRows(1, 5, 1);
                   m.addTakenOver(std::string(3000, 'L'), 6);
                   m.addRows(1, 5, 7);
                   m.setFile(2);
                   m.addTakenOver(std::string(200, 'M'), 1);
                   m.addTakenOver(std::string(300, 'N'), 2);
                   m.addRows(3, 5, 1);
                   m.setFile(-1);
                   m.addTakenOver("of no file", 4);
               });
        QTest::newRow("small parts copied onto the last chunk") << false << Build([](Mirror& m) {
            m.addRows(0, 10, 1);
            Mirror sameFile;
            sameFile.addRows(0, 5, 11);
            Mirror twoFiles;
            twoFiles.addRows(1, 5, 1);
            twoFiles.addRows(2, 3, 1);
            Mirror noFile;
            noFile.add("no file", 1);
            m.join(std::move(sameFile));
            m.join(std::move(twoFiles));
            m.join(std::move(noFile));
            // The list's own file goes on, not the parts'.
            m.add("file 0 again", 16);
        });
        QTest::newRow("a large part joins as chunks of its own") << false << Build([](Mirror& m) {
            m.addRows(0, 100, 1);
            Mirror part;
            part.add("no file first", 1);
            part.addRows(5, 20000, 2);
            part.addRows(6, 10, 1);
            m.join(std::move(part));
            m.add("file 0 after the part", 101);
            m.addRows(6, 3, 11, "after ");
        });
        QTest::newRow("a part joins an empty list") << false << Build([](Mirror& m) {
            m.setFile(7);
            Mirror part;
            part.addRows(2, 10, 1);
            m.join(std::move(part));
            m.add("file 7 after the part", 1);
        });
        QTest::newRow("rows copied from another list, and from the list itself")
            << false << Build([](Mirror& m) {
                   Mirror other;
                   other.addRows(1, 3, 1);
                   other.addTakenOver(std::string(100, 'x'), 4);
                   other.addRows(2, 3, 1);
                   m.addRows(2, 2, 10);
                   m.joinCopy(other);
                   const std::vector<Expected> before = m.expected;
                   m.rows.append(m.rows);
                   m.expected.insert(m.expected.end(), before.begin(), before.end());
                   m.addRows(3, 2, 1);
               });
        QTest::newRow("cut inside a run, then rows of an earlier file")
            << false << Build([](Mirror& m) {
                   m.addRows(0, 5, 1);
                   m.addRows(1, 5, 1);
                   m.addRows(2, 5, 1);
                   m.truncate(7);
                   m.addRows(1, 5, 3, "again ");
                   m.addRows(2, 1, 1, "again ");
               });
        QTest::newRow("cut inside the first of three runs, then rows of the second's file")
            << false << Build([](Mirror& m) {
                   m.addRows(0, 5, 1);
                   m.addRows(1, 5, 1);
                   m.addRows(2, 5, 1);
                   m.truncate(3);
                   m.addRows(1, 5, 1, "again ");
               });
        QTest::newRow("cut before a row taken over, then rows of its file")
            << false << Build([](Mirror& m) {
                   m.addRows(0, 3, 1);
                   m.setFile(4);
                   m.addTakenOver(std::string(100, 'x'), 4);
                   m.addRows(5, 3, 1);
                   m.truncate(3);
                   m.addRows(4, 2, 4, "again ");
               });
        QTest::newRow("the last chunks let go of, then more rows") << false << Build([](Mirror& m) {
            m.addRows(0, 3, 1);
            m.setFile(1);
            m.addTakenOver(std::string(100, 'x'), 4);
            m.addRows(1, 3, 5);
            m.addTakenOver(std::string(100, 'y'), 8);
            m.addRows(2, 3, 1);
            QVERIFY(m.rows.releaseLastChunk());
            QVERIFY(m.rows.releaseLastChunk());
            m.expected.resize(static_cast<size_t>(m.rows.count()));
            m.addRows(3, 2, 1);
        });
        QTest::newRow("room reserved and given back between rows") << false << Build([](Mirror& m) {
            m.rows.reserve(1000, 100000);
            m.addRows(0, 10, 1);
            m.rows.shrinkToFit();
            m.addRows(1, 10, 1);
            m.rows.shrinkToFit();
            m.addRows(1, 10, 11);
        });
        QTest::newRow("spilled: a large part joins, the list grows and is cut")
            << true << Build([](Mirror& m) {
                   m.addRows(0, 1000, 1);
                   Mirror part;
                   part.addRows(1, kMappedRows / 2, 1);
                   part.addRows(2, kMappedRows / 2, 1);
                   part.rows.shrinkToFit();
                   m.join(std::move(part));
                   m.rows.shrinkToFit();
                   QVERIFY(raw_memory::windowUsage().windows > 0);
                   m.truncate(1000 + kMappedRows / 2 + 5);
                   m.addRows(3, 10, 1);
                   m.addRows(0, 10, 1001);
               });
        QTest::newRow("spilled: many rows of one file copied, and parts moved")
            << true << Build([](Mirror& m) {
                   Mirror big;
                   big.addRows(4, kMappedRows, 1);
                   big.rows.shrinkToFit();
                   m.addRows(3, 10, 1);
                   m.joinCopy(big);
                   Mirror small;
                   small.addRows(5, 10, 1);
                   m.join(std::move(small));
                   m.rows.shrinkToFit();
                   m.join(std::move(big));
                   m.addRows(3, 10, 11);
                   QVERIFY(raw_memory::windowUsage().windows > 0);
               });
    }
    void everyRowKeepsItsOrigin() {
        QFETCH(bool, spilled);
        QFETCH(Build, build);
        std::optional<Spilled> spill;
        if (spilled)
            spill.emplace();
        const raw_memory::Usage before = raw_memory::usage();
        Mirror m;
        build(m);
        if (QTest::currentTestFailed())
            return;
        if (spilled)
            QVERIFY(raw_memory::usage().fileBacked > before.fileBacked);
        const QString difference = firstDifference(m.rows, m.expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // A copy of the list, as a snapshot made writable again, keeps them too.
        const ResultRows copy = m.rows;
        const QString copyDifference = firstDifference(copy, m.expected);
        QVERIFY2(copyDifference.isEmpty(), qPrintable(copyDifference));
    }

    // The rows of one file: the line of each row costs 4 bytes, the file
    // nothing per row.
    void originsCostFourBytesARow() {
        QTemporaryDir folder;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), folder.path());
        constexpr int kRows = 1000000;
        const size_t anonymous = raw_memory::usage().anonymous;
        ResultRows rows;
        rows.setFile(0);
        char text[16];
        for (int i = 0; i < kRows; ++i) {
            std::snprintf(text, sizeof text, "%08d", i);
            rows.append(std::string_view(text, 8), static_cast<std::uint32_t>(i + 1));
        }
        rows.shrinkToFit();
        QCOMPARE(rows.origin(kRows - 1), (RowOrigin{0, kRows}));
        // 8 bytes of text and 8 of its end a row, as without origins, and the line.
        const double perRow = static_cast<double>(rows.memoryBytes()) / kRows;
        QVERIFY2(perRow <= 8 + 8 + 4.1, qPrintable(QString::number(perRow)));
        // memoryBytes() counts the lines: they are most of what is mapped.
        const size_t mapped = raw_memory::usage().anonymous - anonymous;
        QVERIFY2(mapped <= rows.memoryBytes() && rows.memoryBytes() - mapped < (size_t{64} << 10),
                 qPrintable(
                     QStringLiteral("%1 mapped, %2 counted").arg(mapped).arg(rows.memoryBytes())));
    }

    // Pruning keeps the origin of every row that stays, whether the rows move
    // in place (runs of a file whose rows all go leave the runs around them
    // one) or, while a snapshot shares them, are copied; the snapshot keeps
    // its rows and their origins.
    void pruningKeepsEachRowsOrigin_data() {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("spilled");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("rowsPerRun");
        // Batches of more rows than are copied onto the last block.
        QTest::newRow("in place, one thread") << false << false << 1 << 2500;
        QTest::newRow("in place, three threads") << false << false << 3 << 2500;
        QTest::newRow("by copy, one thread") << true << false << 1 << 2500;
        QTest::newRow("by copy, three threads") << true << false << 3 << 2500;
        QTest::newRow("spilled, in place") << false << true << 2 << kMappedRows / 6;
        QTest::newRow("spilled, by copy") << true << true << 2 << kMappedRows / 6;
    }
    void pruningKeepsEachRowsOrigin() {
        QFETCH(bool, shared);
        QFETCH(bool, spilled);
        QFETCH(int, threads);
        QFETCH(int, rowsPerRun);
        std::optional<Spilled> spill;
        if (spilled)
            spill.emplace();
        const QStringList paths{QStringLiteral("/logs/a.log"), QStringLiteral("/logs/b.log"),
                                QStringLiteral("/logs/c.log")};
        ResultsModel list;
        list.setOrigins(paths);
        // Three batches, each a block, of runs of files 0, 1, 0, 2, 1, 2 and
        // one of no file. Every row of file 1 goes, so that the runs around
        // them become one, and every third row of the others but in the last
        // run of a batch, so that a block starts with a row that goes.
        std::vector<Expected> all;
        for (int batch = 0; batch < 3; ++batch) {
            ResultRows rows;
            const int files[] = {0, 1, 0, 2, 1, 2, -1};
            for (size_t run = 0; run < std::size(files); ++run) {
                rows.setFile(files[run]);
                for (int i = 0; i < rowsPerRun; ++i) {
                    const auto line = static_cast<std::uint32_t>(batch * 100000 + i + 1);
                    const bool goes = files[run] == 1 || (run + 1 < std::size(files) && i % 3 == 0);
                    const std::string text = "b" + std::to_string(batch) + " f" +
                                             std::to_string(files[run]) + " " +
                                             std::to_string(line) + (goes ? " gone" : "");
                    rows.append(std::string_view(text), line);
                    all.push_back({text, {files[run], line}});
                }
            }
            list.AddBatch(std::move(rows));
        }
        std::vector<Expected> kept;
        for (const Expected& row : all) {
            if (row.text.find("gone") == std::string::npos)
                kept.push_back(row);
        }
        QCOMPARE(list.snapshot()->blockCount(), size_t{3});
        std::shared_ptr<const ResultRows> snapshot;
        if (shared)
            snapshot = list.snapshot();
        const std::shared_ptr<const QStringList> pathsBefore = list.originPaths();

        NoEvents events;
        const PruneOptions options{threads, size_t{16} << 10};
        QCOMPARE(RemoveResultsContaining(list, QStringLiteral("GONE"), events, options),
                 static_cast<qsizetype>(all.size() - kept.size()));

        const QString difference = firstDifference(*list.snapshot(), kept);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(*list.originPaths(), paths);
        QVERIFY(list.originPaths() == pathsBefore);
        for (size_t i = 0; i < kept.size(); i += 97) {
            const std::optional<ResultsModel::Origin> origin =
                list.originOf(static_cast<qsizetype>(i));
            const int file = kept[i].origin.file;
            QCOMPARE(origin.has_value(), file >= 0);
            if (origin)
                QCOMPARE(*origin, (ResultsModel::Origin{paths.at(file), kept[i].origin.line}));
        }
        if (shared) {
            const QString unchanged = firstDifference(*snapshot, all);
            QVERIFY2(unchanged.isEmpty(), qPrintable(unchanged));
        }
    }

    // The paths are those the list was given, whatever happens to the source
    // list after; a snapshot keeps them when the list is cleared; only the
    // rows of a file the paths name have an origin.
    void listKeepsThePathsOfItsRows() {
        ResultsModel list;
        QStringList sources{QStringLiteral("/a.txt"), QStringLiteral("/b.txt")};
        list.setOrigins(sources);
        sources[0] = QStringLiteral("/changed.txt");
        sources.append(QStringLiteral("/c.txt"));
        ResultRows rows;
        rows.setFile(1);
        rows.append(std::string_view("of b"), 12);
        rows.setFile(-1);
        rows.append(std::string_view("of no file"), 3);
        rows.setFile(2);
        rows.append(std::string_view("of a file past the paths"), 4);
        rows.setFile(0);
        rows.append(std::string_view("of a, line unknown"));
        list.AddBatch(std::move(rows));

        using Origin = ResultsModel::Origin;
        QCOMPARE(list.originPath(0), QStringLiteral("/a.txt"));
        QCOMPARE(list.originPath(2), QString());
        QCOMPARE(list.originPath(-1), QString());
        QCOMPARE(list.originOf(0), std::optional(Origin{QStringLiteral("/b.txt"), 12}));
        QCOMPARE(list.originOf(1), std::optional<Origin>());
        QCOMPARE(list.originOf(2), std::optional<Origin>());
        QCOMPARE(list.originOf(3), std::optional(Origin{QStringLiteral("/a.txt"), 0}));
        QCOMPARE(list.originOf(4), std::optional<Origin>());
        QCOMPARE(list.originOf(-1), std::optional<Origin>());

        // replaceAll keeps the paths: the rows are still those of the run.
        ResultRows fewer;
        fewer.setFile(1);
        fewer.append(std::string_view("of b"), 12);
        list.replaceAll(std::move(fewer));
        QCOMPARE(list.originOf(0), std::optional(Origin{QStringLiteral("/b.txt"), 12}));

        const std::shared_ptr<const ResultRows> snapshot = list.snapshot();
        const std::shared_ptr<const QStringList> paths = list.originPaths();
        list.Clear();
        QVERIFY(list.originPaths()->isEmpty());
        QCOMPARE(list.originPath(0), QString());
        QCOMPARE(ResultsModel::originOf(*snapshot, *paths, 0),
                 std::optional(Origin{QStringLiteral("/b.txt"), 12}));

        // A list filled without paths gives no origin.
        ResultRows later;
        later.setFile(0);
        later.append(std::string_view("of a file not named"), 1);
        list.AddBatch(std::move(later));
        QCOMPARE(list.originOf(0), std::optional<Origin>());
    }
};

QTEST_GUILESS_MAIN(TestRowOrigins)
#include "test_row_origins.moc"
