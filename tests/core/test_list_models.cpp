// The two list models behind the window's lists, checked by Qt's model tester
// while rows are added, changed and removed.

#include "reference/row_access.h"
#include "results/results_model.h"
#include "sources/source_file_list.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace strandel;

namespace {

// Positions are 1-based: the loop starts at ListPosition(1) and runs while the position is within
// Count().
QStringList texts(const SourceFileList& list) {
    QStringList all;
    for (ListPosition position(1); position.isIn(list.Count()); ++position)
        all.append(list.Text(position));
    return all;
}

// Reads each row through data() with DisplayRole, the way the views read it, rather than through
// the list's own accessors.
QStringList shown(const ResultsModel& model) {
    QStringList all;
    for (int i = 0; i < model.rowCount(); ++i)
        all.append(model.data(model.index(i, 0), Qt::DisplayRole).toString());
    return all;
}

}  // namespace

class TestListModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sourceListOperations() {
        SourceFileList list;
        // The tester checks the model's consistency on each signal the model emits and reports any
        // breach as a QtTest failure.
        QAbstractItemModelTester tester(&list,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.addColumn(QStringLiteral("Text File(s)"));
        QCOMPARE(list.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Text File(s)"));
        QCOMPARE(list.Count(), ListCount(0));

        list.Add(QStringLiteral("/a.txt"));
        list.Add(QStringLiteral("/b.txt"));
        // Neither Add nor AddBatch removes repeats, and "/A.TXT" is kept beside "/a.txt". An empty
        // AddBatch adds nothing.
        list.Add(QStringLiteral("/a.txt"));  // duplicates are kept
        list.AddBatch({QStringLiteral("/c.txt"), QStringLiteral("/A.TXT")});
        list.AddBatch({});
        QCOMPARE(texts(list), (QStringList{QStringLiteral("/a.txt"), QStringLiteral("/b.txt"),
                                           QStringLiteral("/a.txt"), QStringLiteral("/c.txt"),
                                           QStringLiteral("/A.TXT")}));
        // index(1, 0) is the second row, because model indexes are 0-based while ListPosition is
        // 1-based.
        QCOMPARE(list.data(list.index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("/b.txt"));

        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        list.SetText(ListPosition(2), QStringLiteral("/z.txt"));
        // Changing one row's text emits exactly one dataChanged.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list.Text(ListPosition(2)), QStringLiteral("/z.txt"));

        // Removing position 1 drops the first "/a.txt", so "/z.txt", formerly at position 2, moves
        // to the front.
        list.Remove(ListPosition(1));
        QCOMPARE(texts(list), (QStringList{QStringLiteral("/z.txt"), QStringLiteral("/a.txt"),
                                           QStringLiteral("/c.txt"), QStringLiteral("/A.TXT")}));

        // Positions that do not exist change nothing.
        list.Remove(ListPosition(0));
        // With four rows left, 5 is past the end, just as 0 and -1 are before the start; Text
        // returns an empty QString for such positions.
        list.Remove(ListPosition(5));
        list.SetText(ListPosition(0), QStringLiteral("x"));
        list.SetText(ListPosition(-1), QStringLiteral("x"));
        list.SetText(ListPosition(5), QStringLiteral("x"));
        QCOMPARE(list.Text(ListPosition(0)), QString());
        QCOMPARE(list.Text(ListPosition(5)), QString());
        QCOMPARE(list.Count(), ListCount(4));

        // Clear on a list that is already empty is harmless, and the list accepts rows again
        // afterwards.
        list.Clear();
        QCOMPARE(list.Count(), ListCount(0));
        list.Clear();
        list.Add(QStringLiteral("/after.txt"));
        QCOMPARE(texts(list), QStringList{QStringLiteral("/after.txt")});
    }

    // ListHasItem matches only whole, byte-for-byte equal text. A case difference, a prefix or a
    // trailing blank all count as not found.
    void listHasItemComparesExactly_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        const QStringList rows{QStringLiteral("/data/Log.txt"), QStringLiteral("/data/b.txt")};
        QTest::newRow("empty list") << QStringList() << QStringLiteral("/a") << false;
        QTest::newRow("equal text") << rows << QStringLiteral("/data/b.txt") << true;
        QTest::newRow("differs in case only") << rows << QStringLiteral("/data/log.txt") << false;
        QTest::newRow("prefix of a row") << rows << QStringLiteral("/data/b") << false;
        QTest::newRow("trailing blank") << rows << QStringLiteral("/data/b.txt ") << false;
    }
    void listHasItemComparesExactly() {
        QFETCH(QStringList, rows);
        QFETCH(QString, text);
        QFETCH(bool, found);
        SourceFileList list;
        list.AddBatch(rows);
        QCOMPARE(ListHasItem(list, text), found);
    }

    void resultsModelOperations() {
        ResultsModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addColumn(QStringLiteral("Result(s)"));
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Result(s)"));

        // generation() must differ after rows are added. Only the total change across the three
        // batches is checked, not the change per batch.
        const quint64 before = model.generation();
        // The third row holds the single byte 0xFC, which is not valid UTF-8. It is displayed as
        // "ü", while rowBytes at ListPosition(3) still returns the stored byte unchanged.
        model.AddBatch(makeRows({"one", "  two  ", "Z\xFCrich"}));
        model.AddBatch(ResultRows());
        model.AddBatch(makeRows({"one"}));
        QVERIFY(model.generation() != before);
        QCOMPARE(model.Count(), ListCount(4));
        QCOMPARE(shown(model),
                 (QStringList{QStringLiteral("one"), QStringLiteral("  two  "),
                              QString::fromUtf8("Z\xC3\xBCrich"), QStringLiteral("one")}));
        QCOMPARE(rowBytes(model, ListPosition(3)), std::string_view("Z\xFCrich"));

        // A snapshot keeps the rows it was taken with.
        const auto snapshot = model.snapshot();
        model.AddBatch(makeRows({"five"}));
        QCOMPARE(snapshot->count(), 4);
        QCOMPARE(model.Count(), ListCount(5));

        model.replaceAll(makeRows({"only"}));
        QCOMPARE(shown(model), QStringList{QStringLiteral("only")});
        QCOMPARE(snapshot->count(), 4);

        // Clear removes the rows but keeps the column, so columnCount stays 1. Calling Clear a
        // second time does nothing.
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 1);
        model.Clear();
        model.AddBatch(makeRows({"again"}));
        QCOMPARE(shown(model), QStringList{QStringLiteral("again")});
    }

    // A change made in place over several steps is made to its end before
    // anything else reads the rows as a whole or changes them, and dropped
    // with the rows by Clear and replaceAll; a change in place is refused,
    // saying why, when the list changed or a snapshot shares the rows.
    void unfinishedChangeIsMadeBeforeOthersReadOrChange_data() {
        // Each data row gives the operation to perform, whether the pending change must have run
        // by the end, and the rows the views must see afterwards.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QStringList>("rows");
        const QStringList changed{QStringLiteral("a"), QStringLiteral("finished")};
        QTest::newRow("a snapshot") << QStringLiteral("snapshot") << true << changed;
        QTest::newRow("the count") << QStringLiteral("count") << true << changed;
        QTest::newRow("rows added")
            << QStringLiteral("add") << true << (changed + QStringList{QStringLiteral("new")});
        QTest::newRow("another change in place") << QStringLiteral("in place") << true << changed;
        QTest::newRow("Clear") << QStringLiteral("clear") << false << QStringList{};
        QTest::newRow("every row replaced")
            << QStringLiteral("replace") << false << QStringList{QStringLiteral("new")};
    }
    void unfinishedChangeIsMadeBeforeOthersReadOrChange() {
        QFETCH(QString, operation);
        QFETCH(bool, finished);
        QFETCH(QStringList, rows);
        ResultsModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addColumn(QStringLiteral("Result(s)"));
        model.AddBatch(makeRows({"a"}));
        int finishes = 0;
        // The pending change appends "finished" through changeInPlace, using the generation
        // current at the moment it runs, so changeInPlace must report Made. The finishes counter
        // records how many times it ran.
        model.setUnfinishedChange([&] {
            ++finishes;
            const quint64 generation = model.generation();
            QCOMPARE(model.changeInPlace(generation, [](ResultRows& r) { r.append("finished"); }),
                     ResultsModel::InPlace::Made);
        });
        // The views read the rows as they are.
        QCOMPARE(shown(model), QStringList{QStringLiteral("a")});
        // For the "in place" case, the pending change runs first and moves the generation on. A
        // change made against this older value is then refused with ListChanged, and "lost" is
        // never appended.
        const quint64 before = model.generation();
        if (operation == QLatin1String("snapshot")) {
            QCOMPARE(model.snapshot()->count(), 2);
        } else if (operation == QLatin1String("count")) {
            QCOMPARE(model.Count(), ListCount(2));
        } else if (operation == QLatin1String("add")) {
            model.AddBatch(makeRows({"new"}));
        } else if (operation == QLatin1String("in place")) {
            // Made against the list as it was: the finished change came between.
            QCOMPARE(model.changeInPlace(before, [](ResultRows& r) { r.append("lost"); }),
                     ResultsModel::InPlace::ListChanged);
        } else if (operation == QLatin1String("clear")) {
            model.Clear();
        } else {
            model.replaceAll(makeRows({"new"}));
        }
        // Checked both before and after shown(), to prove the pending change runs at most once and
        // that reading the rows afterwards does not run it again.
        QCOMPARE(finishes, finished ? 1 : 0);
        // Made once, or never once dropped.
        QCOMPARE(shown(model), rows);
        QCOMPARE(finishes, finished ? 1 : 0);

        // While a snapshot shares the rows, changeInPlace is refused with RowsShared even when
        // given the current generation, and the rows stay as they were.
        const auto shared = model.snapshot();
        QCOMPARE(model.changeInPlace(model.generation(), [](ResultRows& r) { r.append("x"); }),
                 ResultsModel::InPlace::RowsShared);
        QCOMPARE(shown(model), rows);
    }

    // The rows of a file that fails part-way are taken out of the storage
    // that the files before it share: what stays is exactly the rows before,
    // and rows appended next follow them, whichever chunk the cut falls in.
    void truncatedRowsLeaveThoseBefore_data() {
        QTest::addColumn<int>("keep");
        QTest::newRow("none") << 0;
        QTest::newRow("inside the first chunk") << 1;
        QTest::newRow("at the end of the first chunk") << 3;
        QTest::newRow("after a row kept whole in a chunk of its own") << 4;
        QTest::newRow("inside the chunk after it") << 5;
        QTest::newRow("all") << 6;
    }
    void truncatedRowsLeaveThoseBefore() {
        QFETCH(int, keep);
        // Row 3 is 100 bytes long and is appended as its own RawBuffer, which gives it a block of
        // its own. Together with the other rows this makes more than two blocks, so the values of
        // keep place the cut at different points between and inside blocks.
        const std::vector<std::string> all = {"a", "bb", "ccc", std::string(100, 'L'), "d", "ee"};
        ResultRows rows;
        for (size_t i = 0; i < all.size(); ++i) {
            if (i != 3) {
                rows.append(std::string_view(all[i]));
                continue;
            }
            RawBuffer<char> longRow;
            longRow.append(all[i].data(), all[i].size());
            rows.append(std::move(longRow));
        }
        QVERIFY(rows.blockCount() > 2);
        // After the cut, the kept rows must be exactly the first keep rows and "next" must follow
        // them. byteCount must cover only their text: for keep = 1, "a" plus "next" gives 5 bytes.
        rows.truncate(keep);
        rows.append(std::string_view("next"));
        std::vector<std::string> expected(all.begin(), all.begin() + keep);
        expected.push_back("next");
        QCOMPARE(rows.count(), qsizetype(expected.size()));
        size_t bytes = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(rows.row(qsizetype(i)).text, std::string_view(expected[i]));
            bytes += expected[i].size();
        }
        QCOMPARE(rows.byteCount(), bytes);
    }

    // The rows of a file that fails after some of them joined the list leave
    // it again: the views learn of exactly those rows going, the rows before
    // stay, and a snapshot taken before keeps all it saw.
    void lastRowsLeaveTheList_data() {
        QTest::addColumn<int>("remove");
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("the last batch") << 2 << false;
        QTest::newRow("across batches") << 4 << false;
        QTest::newRow("all") << 5 << false;
        QTest::newRow("more than there are") << 9 << false;
        QTest::newRow("across batches, rows shared with a snapshot") << 4 << true;
    }
    void lastRowsLeaveTheList() {
        QFETCH(int, remove);
        QFETCH(bool, snapshot);
        ResultsModel model;
        model.addColumn(QStringLiteral("Result(s)"));
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QStringList all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                              QStringLiteral("d"), QStringLiteral("e")};
        // The rows arrive in two batches, a b c and then d e, so that a removal of 4 rows spans
        // both batches.
        for (const auto& batch : {all.mid(0, 3), all.mid(3)}) {
            ResultRows rows;
            for (const QString& row : batch)
                rows.append(std::string_view(row.toStdString()));
            model.AddBatch(std::move(rows));
        }
        std::shared_ptr<const ResultRows> seen;
        if (snapshot)
            seen = model.snapshot();
        const quint64 generation = model.generation();
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.removeLast(remove);
        // The kept count is clamped at zero: removing 9 of the 5 rows leaves 0.
        const auto kept = static_cast<int>(all.size()) - std::min(remove, int(all.size()));
        QCOMPARE(shown(model), all.mid(0, kept));
        QCOMPARE(model.Count(), ListCount(kept));
        // Removing nothing emits no rowsRemoved signal and leaves the generation unchanged.
        if (remove == 0) {
            QCOMPARE(removed.count(), 0);
            QCOMPARE(model.generation(), generation);
        } else {
            // One rowsRemoved signal covers every removed row, with first = kept and last = 4 in
            // 0-based rows. For example, removing 4 rows reports rows 1 to 4 even though they came
            // from two batches.
            QCOMPARE(removed.count(), 1);
            QCOMPARE(removed.at(0).at(1).toInt(), kept);
            QCOMPARE(removed.at(0).at(2).toInt(), int(all.size()) - 1);
            QVERIFY(model.generation() != generation);
        }
        // The snapshot still sees all five rows; row(4) uses 0-based indexing, so it is "e".
        if (seen) {
            QCOMPARE(seen->count(), qsizetype(all.size()));
            QCOMPARE(seen->row(4).text, std::string_view("e"));
        }
        // Rows added next follow those kept.
        ResultRows next;
        next.append(std::string_view("next"));
        model.AddBatch(std::move(next));
        QCOMPARE(shown(model), all.mid(0, kept) + QStringList{QStringLiteral("next")});
    }

    void resultRowsCarryNoToolTipOfTheirOwn() {
        ResultsModel model;
        model.addColumn(QStringLiteral("Result(s)"));
        model.AddBatch(makeRows({"a line"}));
        // No tooltip is supplied for a result row: ToolTipRole returns an invalid QVariant.
        QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
    }

    void veryLongRowIsShownCutButKeptWhole() {
        ResultsModel model;
        model.addColumn(QStringLiteral("Result(s)"));
        // The 3 MiB row is shown cut to fewer than 5000 characters, ending with an ellipsis
        // (U+2026). rowBytes and FullTextRole still return its full length.
        const std::string line(3 * 1024 * 1024, 'x');
        model.AddBatch(makeRows({line}));
        const QString display = model.data(model.index(0, 0), Qt::DisplayRole).toString();
        QVERIFY(display.size() < 5000);
        QVERIFY(display.endsWith(QChar(0x2026)));
        QCOMPARE(rowBytes(model, ListPosition(1)).size(), line.size());
        QCOMPARE(model.data(model.index(0, 0), ResultsModel::FullTextRole).toString().size(),
                 static_cast<qsizetype>(line.size()));
    }
};

QTEST_GUILESS_MAIN(TestListModels)
#include "test_list_models.moc"
