// "Remove Results Containing X" and "Remove Results Not Containing X" through
// the main window.

#include "fakes/window_fixture.h"
#include "reference/contains.h"
#include "reference/row_access.h"
#include "results/raw_buffer.h"
#include "results/result_pruning.h"
#include "text/matcher.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>

#include <algorithm>
#include <random>
#include <thread>
#include <utility>

using namespace strandel;
using namespace strandel::testing;

namespace {

const QString kContainingPrompt = QStringLiteral("Remove results containing this text: ");
const QString kNotContainingPrompt = QStringLiteral("Remove results not containing this text: ");

void fill(Form1& window, const QList<QByteArray>& rows) {
    ResultRows batch;
    for (const QByteArray& row : rows)
        batch.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
    window.results().AddBatch(batch);
}

const char* buttonFor(bool removeContaining) {
    return removeContaining ? "PushButton19" : "PushButton20";
}

const QString& promptFor(bool removeContaining) {
    return removeContaining ? kContainingPrompt : kNotContainingPrompt;
}

// Random rows of ASCII, UTF-8 letters in both cases and lone bytes, so that a
// row may end in a byte that begins a UTF-8 sequence and the next one start
// with bytes that would continue it; some rows hold the text in some spelling.
QList<QByteArray> randomRows(std::mt19937& random, int count) {
    static const QList<QByteArray> pieces = {
        "a",        "b",    "E",        "t",    " ",         "\xC3\xA9", "\xC3\x89", "\xE9",
        "\xC9",     "\xC3", "\xA9",     "\x89", "\xC9\x9B",  "\xE3",     "\xC3\xA3", "\xD0\xB4",
        "\xE2\x84", "\xAA", "\xF0\x9F", "k",    "\xE9t\xE9", "ab",
    };
    QList<QByteArray> rows;
    for (int i = 0; i < count; ++i) {
        QByteArray row;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k)
            row += pieces[static_cast<qsizetype>(random() % static_cast<size_t>(pieces.size()))];
        rows.append(row);
    }
    return rows;
}

// Rows in blocks of their own, a quarter of each holding "gone" (the rows at
// different places in each block): with one thread, a removal of "gone" moves
// the rows of one block a step.
struct BlocksOfRows {
    explicit BlocksOfRows(int blocks, int rowsPerBlock = 20000) {
        for (int block = 0; block < blocks; ++block) {
            ResultRows rows;
            for (int i = 0; i < rowsPerBlock; ++i) {
                const QByteArray row = "b" + QByteArray::number(block) + " r" +
                                       QByteArray::number(i) + (i % 4 == block % 4 ? " gone" : "");
                rows.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
                all.append(row);
                if (!row.contains("gone"))
                    kept.append(row);
            }
            batches.push_back(std::move(rows));
        }
    }
    // Fills `list` with the rows, each batch a block of its own.
    void fill(ResultsModel& list) const {
        for (const ResultRows& batch : batches)
            list.AddBatch(ResultRows(batch));
    }

    std::vector<ResultRows> batches;
    QList<QByteArray> all;
    QList<QByteArray> kept;  // without "gone"
};

QList<QByteArray> containing(const QList<QByteArray>& rows, const QByteArray& text) {
    QList<QByteArray> found;
    for (const QByteArray& row : rows) {
        if (row.contains(text))
            found.append(row);
    }
    return found;
}

// The rows as the results view reads them (its list has a column), which
// shows each step of a removal.
QList<QByteArray> shownRows(const ResultsModel& list) {
    QList<QByteArray> rows;
    for (int i = 0; i < list.rowCount(); ++i)
        rows.append(list.data(list.index(i, 0), ResultsModel::FullTextRole).toString().toUtf8());
    return rows;
}

// The rows as copy and save write them, each ending in CR LF.
QByteArray crlfText(const QList<QByteArray>& rows) {
    QByteArray text;
    for (const QByteArray& row : rows)
        text += row + "\r\n";
    return text;
}

}  // namespace

class TestResultPruning : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void removesMatchingRowsKeepingOrder_data() {
        QTest::addColumn<bool>("removeContaining");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QByteArray>>("rows");
        QTest::addColumn<QList<QByteArray>>("left");
        using L = QList<QByteArray>;
        const L rows{"apple one", "pear", "APPLE two", "Apple three", "plum", "an apple"};
        QTest::newRow("containing: first, last and neighbours go, any case")
            << true << QStringLiteral("apple") << rows << L{"pear", "plum"};
        QTest::newRow("containing: upper-case text finds lower and mixed case")
            << true << QStringLiteral("PEAR") << L{"pear", "Pear tree", "plum"} << L{"plum"};
        QTest::newRow("containing: text in no row removes nothing")
            << true << QStringLiteral("cherry") << rows << rows;
        QTest::newRow("containing: text in every row empties the list")
            << true << QStringLiteral("p") << rows << L{};
        QTest::newRow("not containing: rows without the text go")
            << false << QStringLiteral("Apple") << rows
            << L{"apple one", "APPLE two", "Apple three", "an apple"};
        QTest::newRow("not containing: text in every row removes nothing")
            << false << QStringLiteral("P") << rows << rows;
        QTest::newRow("not containing: text in no row empties the list")
            << false << QStringLiteral("cherry") << rows << L{};
        QTest::newRow("trailing blank matches only where a blank follows")
            << true << QStringLiteral("apple ") << rows << L{"pear", "plum", "an apple"};
        QTest::newRow("leading blank is kept as typed")
            << false << QStringLiteral(" two") << rows << L{"APPLE two"};
        QTest::newRow("letters beyond ASCII match in either case")
            << true << QStringLiteral("ÄPFEL") << L{"grüne äpfel", "Birnen", "ÄPFEL"}
            << L{"Birnen"};
        QTest::newRow("a legacy single-byte row is matched as it is shown")
            << true << QStringLiteral("café") << L{"CAF\xC9 noir", "tea"} << L{"tea"};
        QTest::newRow("blank rows are tested like any other")
            << false << QStringLiteral(" ") << L{"   ", "x", "a b"} << L{"   ", "a b"};
    }
    void removesMatchingRowsKeepingOrder() {
        QFETCH(bool, removeContaining);
        QFETCH(QString, text);
        QFETCH(QList<QByteArray>, rows);
        QFETCH(QList<QByteArray>, left);
        WindowFixture f;
        fill(*f.window, rows);
        f.fakes.dialogs.expectInput(promptFor(removeContaining), text, QString());
        f.click(buttonFor(removeContaining));
        QCOMPARE(resultBytes(f.window->results()), left);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void ignoresCaseWhateverMatchCaseSays_data() {
        QTest::addColumn<bool>("matchCase");
        QTest::newRow("match case ticked") << true;
        QTest::newRow("match case not ticked") << false;
    }
    void ignoresCaseWhateverMatchCaseSays() {
        QFETCH(bool, matchCase);
        WindowFixture f;
        f.window->sourceList().Add(
            f.writeFile(QStringLiteral("a.txt"), "Error one\nok\nERROR two\n\nerror three\n"));
        f.control<QCheckBox>("Check6")->setChecked(matchCase);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(f.window->results().Count(), ListCount(4));
        f.fakes.dialogs.expectInput(kContainingPrompt, QStringLiteral("eRRoR"));
        f.click("PushButton19");
        QCOMPARE(resultBytes(f.window->results()), QList<QByteArray>{"ok"});
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void cancelOrEmptyAnswerDoesNothing_data() {
        QTest::addColumn<bool>("removeContaining");
        QTest::addColumn<bool>("emptyList");
        QTest::newRow("containing, rows") << true << false;
        QTest::newRow("not containing, rows") << false << false;
        QTest::newRow("containing, empty list: no message") << true << true;
        QTest::newRow("not containing, empty list: no message") << false << true;
    }
    void cancelOrEmptyAnswerDoesNothing() {
        QFETCH(bool, removeContaining);
        QFETCH(bool, emptyList);
        WindowFixture f;
        const QList<QByteArray> rows{"a", "b"};
        if (!emptyList)
            fill(*f.window, rows);
        const quint64 generation = f.window->results().generation();
        bool pointerChanged = false;
        f.fakes.eventLoop.onYield = [&] { pointerChanged = true; };
        f.fakes.dialogs.expectInput(promptFor(removeContaining), QString());
        f.click(buttonFor(removeContaining));
        QCOMPARE(resultBytes(f.window->results()), emptyList ? QList<QByteArray>{} : rows);
        QCOMPARE(f.window->results().generation(), generation);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        QVERIFY(!pointerChanged);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void emptyListAsksFirstThenSaysSo_data() {
        QTest::addColumn<bool>("removeContaining");
        QTest::newRow("containing") << true;
        QTest::newRow("not containing") << false;
    }
    void emptyListAsksFirstThenSaysSo() {
        QFETCH(bool, removeContaining);
        WindowFixture f;
        f.fakes.dialogs.expectInput(promptFor(removeContaining), QStringLiteral("x"));
        f.fakes.dialogs.expectMessage(QStringLiteral("There are no results to remove."));
        f.click(buttonFor(removeContaining));
        const ShownMessage shown = f.fakes.dialogs.messages().at(0);
        QCOMPARE(shown.caption, QStringLiteral("Strandel"));
        QCOMPARE(shown.buttons, MessageButtons::Ok);
        QCOMPARE(shown.icon, MessageIcon::None);
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void showsHourglassWhileScanningAndRemovesOnlyAfterTheScan() {
        WindowFixture f;
        fill(*f.window, {"keep 1", "drop 1", "keep 2", "drop 2"});
        QList<Form1::MousePointer> pointers;
        QList<ListCount> countsSeen;
        f.fakes.eventLoop.onYield = [&] {
            pointers.append(f.window->mousePointer());
            countsSeen.append(f.window->results().Count());
        };
        f.fakes.dialogs.expectInput(kContainingPrompt, QStringLiteral("drop"));
        f.click("PushButton19");
        QVERIFY(!pointers.isEmpty());
        QVERIFY(std::all_of(pointers.cbegin(), pointers.cend(),
                            [](auto p) { return p == Form1::MousePointer::Hourglass; }));
        // The list keeps all its rows while the scan yields.
        QVERIFY(std::all_of(countsSeen.cbegin(), countsSeen.cend(),
                            [](auto n) { return n == ListCount(4); }));
        QCOMPARE(resultBytes(f.window->results()), (QList<QByteArray>{"keep 1", "keep 2"}));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // While the scan yields, "Clear List" empties the list: the pruning finds
    // the list changed and leaves it alone, with no report.
    void clearListDuringTheScanWins() {
        WindowFixture f;
        fill(*f.window, {"a1", "b1", "a2", "b2"});
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (std::exchange(acted, true))
                return;
            f.click("PushButton5");
        };
        f.fakes.dialogs.expectInput(kContainingPrompt, QStringLiteral("a"));
        f.click("PushButton19");
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A filter run during the scan fills the list anew: its rows all stay,
    // none of them is removed by the pruning that began before it.
    void filterRunDuringTheScanKeepsItsRows() {
        WindowFixture f;
        fill(*f.window, {"old a", "old b", "old c"});
        f.window->sourceList().Add(f.writeFile(QStringLiteral("new.txt"), "new a\nnew b\nnew c\n"));
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (std::exchange(acted, true))
                return;
            f.click("PushButton2");
        };
        f.fakes.dialogs.expectInput(kNotContainingPrompt, QStringLiteral("a"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton20");
        QCOMPARE(resultBytes(f.window->results()), (QList<QByteArray>{"new a", "new b", "new c"}));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A second pruning started during the first one's scan is applied; the
    // first then finds the list changed and removes nothing more.
    void secondPruningDuringTheScanIsTheOneApplied() {
        WindowFixture f;
        fill(*f.window, {"ab", "a", "b", "c"});
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (std::exchange(acted, true))
                return;
            f.click("PushButton20");
        };
        f.fakes.dialogs.expectInput(kContainingPrompt, QStringLiteral("a"));
        f.fakes.dialogs.expectInput(kNotContainingPrompt, QStringLiteral("b"));
        f.click("PushButton19");
        QCOMPARE(resultBytes(f.window->results()), (QList<QByteArray>{"ab", "b"}));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A copy, a save or a second pruning clicked while the rows move (between
    // two steps of the removal) works on the whole pruned list, which the
    // first pruning leaves as it is.
    void commandWhileTheRowsMoveSeesThePrunedList_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::newRow("copy") << QByteArray("PushButton18");
        QTest::newRow("save") << QByteArray("PushButton4");
        QTest::newRow("second pruning") << QByteArray("PushButton20");
    }
    void commandWhileTheRowsMoveSeesThePrunedList() {
        QFETCH(QByteArray, button);
        WindowFixture f;
        // More blocks than cores, so that the removal takes several steps.
        const BlocksOfRows rows(static_cast<int>(2 * std::thread::hardware_concurrency() + 2),
                                16384);
        rows.fill(f.window->results());
        const QString path = f.files.filePath(QStringLiteral("saved.txt"));
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            const int shown = f.window->results().rowCount();
            if (acted || shown == rows.all.size() || shown == rows.kept.size())
                return;
            acted = true;
            f.click(button.constData());
        };
        f.fakes.dialogs.expectInput(kContainingPrompt, QStringLiteral("gone"));
        if (button == "PushButton18") {
            f.fakes.dialogs.expectMessage(QStringLiteral(
                "Results have been copied to the clipboard.\r\rClick a text area where you "
                "normally type and press Ctrl+V to paste the clipboard."));
        } else if (button == "PushButton4") {
            f.fakes.dialogs.expectSaveFile(path);
            f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        } else {
            f.fakes.dialogs.expectInput(kNotContainingPrompt, QStringLiteral("r1"));
        }
        f.click("PushButton19");
        QVERIFY(acted);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        if (button == "PushButton18") {
            QVERIFY(f.fakes.clipboard.text.toUtf8() == crlfText(rows.kept));
        } else if (button == "PushButton4") {
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QVERIFY(saved.readAll() == crlfText(rows.kept));
        }
        const QList<QByteArray> left =
            button == "PushButton20" ? containing(rows.kept, "r1") : rows.kept;
        QVERIFY(resultBytes(f.window->results()) == left);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // The scan over whole blocks of rows on several threads removes exactly
    // the rows the plain reference finds, in their order, also where a piece,
    // a block or a row boundary falls inside a spelling of the text; whether
    // the rows that stay move within the list's storage or, while another
    // command reads the rows, are copied, leaving that command's rows as
    // they were.
    void coreAgreesWithTheReferenceRowByRow_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<bool>("anotherReader");
        QTest::newRow("one thread, one piece a block") << 1 << (4 << 20) << false;
        QTest::newRow("one thread, pieces of a row") << 1 << 1 << false;
        QTest::newRow("two threads, pieces of 7 bytes") << 2 << 7 << false;
        QTest::newRow("three threads, pieces of 64 bytes") << 3 << 64 << false;
        QTest::newRow("two threads, pieces of 4 KiB") << 2 << 4096 << false;
        QTest::newRow("one thread, pieces of a row, another reader") << 1 << 1 << true;
        QTest::newRow("two threads, pieces of 7 bytes, another reader") << 2 << 7 << true;
        QTest::newRow("two threads, one piece a block, another reader") << 2 << (4 << 20) << true;
    }
    void coreAgreesWithTheReferenceRowByRow() {
        QFETCH(int, threads);
        QFETCH(int, pieceBytes);
        QFETCH(bool, anotherReader);
        const PruneOptions options{threads, static_cast<size_t>(pieceBytes)};
        std::mt19937 random(static_cast<unsigned>(threads * 7919 + pieceBytes));
        const QStringList texts = {
            QStringLiteral("\u00E9"),  QStringLiteral("\u00E9t\u00E9"),
            QStringLiteral("ab"),      QStringLiteral("\u00E3"),
            QStringLiteral("K"),       QStringLiteral("\u025B"),
            QStringLiteral("t\u00C9"), QStringLiteral("\u0434a"),
            QStringLiteral("a b"),
        };
        // Batches large enough to stay blocks of their own, and a small one
        // that is copied onto the block before it.
        std::vector<QList<QByteArray>> batches;
        for (const int size : {17000, 5, 17000})
            batches.push_back(randomRows(random, size));
        for (const QString& text : texts) {
            for (const bool removeContaining : {true, false}) {
                ResultsModel list;
                QList<QByteArray> expected;
                for (const QList<QByteArray>& batch : batches) {
                    ResultRows rows;
                    for (const QByteArray& row : batch) {
                        const std::string_view bytes(row.constData(),
                                                     static_cast<size_t>(row.size()));
                        rows.append(bytes);
                        if (referenceContains(bytes, text, false) != removeContaining)
                            expected.append(row);
                    }
                    list.AddBatch(rows);
                }
                FakeEventLoop loop;
                // Another command takes the rows while the scan yields, and
                // reads them until after the pruning.
                std::shared_ptr<const ResultRows> read;
                if (anotherReader) {
                    loop.onYield = [&] {
                        if (!read)
                            read = list.snapshot();
                    };
                }
                const QList<QByteArray> before = rowsOf(*list.snapshot());
                const qsizetype removed =
                    removeContaining ? RemoveResultsContaining(list, text, loop, options)
                                     : RemoveResultsNotContaining(list, text, loop, options);
                if (anotherReader) {
                    QVERIFY(read);
                    QVERIFY(rowsOf(*read) == before);
                }
                const QString what =
                    QStringLiteral("text \"%1\", %2")
                        .arg(text, removeContaining ? QStringLiteral("containing")
                                                    : QStringLiteral("not containing"));
                QVERIFY2(rowsOf(*list.snapshot()) == expected, qPrintable(what));
                QCOMPARE(removed, 34005 - expected.size());
                QVERIFY(loop.yields >= 1);
            }
        }
    }

    // Rows held by the list alone stay where they are, moved to the front of
    // their blocks over the rows that go: pruning asks for no fresh pages and
    // gives back the room of the rows removed.
    void rowsThatStayMoveWithinTheirBlocks_data() {
        QTest::addColumn<bool>("removeContaining");
        QTest::addColumn<int>("threads");
        QTest::newRow("containing, one thread") << true << 1;
        QTest::newRow("containing, two threads") << true << 2;
        QTest::newRow("not containing, two threads") << false << 2;
    }
    void rowsThatStayMoveWithinTheirBlocks() {
        QFETCH(bool, removeContaining);
        QFETCH(int, threads);
        const auto rowText = [](int i) {
            return "row " + std::to_string(i) + (i % 3 == 0 ? " with the mark" : " plain");
        };
        ResultsModel list;
        for (int block = 0; block < 3; ++block) {
            ResultRows rows;
            for (int i = block * 100000; i < (block + 1) * 100000; ++i)
                rows.append(rowText(i));
            list.AddBatch(std::move(rows));
        }
        const std::shared_ptr<const ResultRows> before = list.snapshot();
        QCOMPARE(before->blockCount(), size_t{3});
        FakeEventLoop loop;
        const PruneOptions options{threads, size_t{64} << 10};
        const auto prune = [&] {
            return removeContaining
                       ? RemoveResultsContaining(list, QStringLiteral("MARK"), loop, options)
                       : RemoveResultsNotContaining(list, QStringLiteral("MARK"), loop, options);
        };
        // Held by a snapshot as well, the rows are copied, never moved.
        QCOMPARE(prune(), removeContaining ? 100000 : 200000);
        QCOMPARE(before->count(), qsizetype{300000});
        QCOMPARE(before->row(3).text, std::string_view(rowText(3)));

        list.Clear();
        for (int block = 0; block < 3; ++block) {
            ResultRows rows;
            for (int i = block * 100000; i < (block + 1) * 100000; ++i)
                rows.append(rowText(i));
            list.AddBatch(std::move(rows));
        }
        const void* const where = list.snapshot()->block(0).view.bytes;
        const raw_memory::Usage usageFilled = raw_memory::usage();
        QCOMPARE(prune(), removeContaining ? 100000 : 200000);
        const raw_memory::Usage after = raw_memory::usage();
        QCOMPARE(after.freshBytes, usageFilled.freshBytes);
        QVERIFY(after.anonymous < usageFilled.anonymous);
        QCOMPARE(static_cast<const void*>(list.snapshot()->block(0).view.bytes), where);
        qsizetype row = 0;
        for (int i = 0; i < 300000; ++i) {
            if ((i % 3 == 0) == removeContaining)
                continue;
            if (row % 101 == 0)
                QCOMPARE(list.snapshot()->row(row).text, std::string_view(rowText(i)));
            ++row;
        }
        QCOMPARE(list.Count(), ListCount(row));
    }

    // The rows move a few blocks at a time, with the window's events in
    // between: the view then reads every row whole, in order, the blocks done
    // pruned. "Clear List" between two steps ends the pruning, leaving the
    // cleared list alone.
    void listIsWholeBetweenTheStepsOfTheRemoval_data() {
        QTest::addColumn<bool>("clearOnTheWay");
        QTest::addColumn<bool>("endOnTheWay");
        QTest::newRow("nothing else happens") << false << false;
        QTest::newRow("Clear List between two steps") << true << false;
        QTest::newRow("the program ends between two steps") << false << true;
    }
    void listIsWholeBetweenTheStepsOfTheRemoval() {
        QFETCH(bool, clearOnTheWay);
        QFETCH(bool, endOnTheWay);
        const BlocksOfRows rows(6);
        const QList<QByteArray>& all = rows.all;
        const QList<QByteArray>& expected = rows.kept;
        ResultsModel list;
        list.addColumn(QStringLiteral("Result(s)"));
        rows.fill(list);
        QCOMPARE(list.snapshot()->blockCount(), size_t{6});
        FakeEventLoop loop;
        int partial = 0;
        bool whole = true;
        loop.onYield = [&] {
            const QList<QByteArray> seen = shownRows(list);
            // Every row that stays, and only rows of the list, in their order.
            qsizetype at = 0;
            qsizetype staying = 0;
            for (const QByteArray& row : seen) {
                while (at < all.size() && all.at(at) != row)
                    ++at;
                whole = whole && at < all.size();
                staying += row.contains("gone") ? 0 : 1;
            }
            whole = whole && staying == expected.size();
            if (seen.size() < all.size() && seen.size() > expected.size()) {
                ++partial;
                if (clearOnTheWay && partial == 2)
                    list.Clear();
                if (endOnTheWay && partial == 2)
                    throw ProgramEnding();
            }
        };
        qsizetype removed = 0;
        try {
            removed = RemoveResultsContaining(list, QStringLiteral("gone"), loop,
                                              PruneOptions{1, 64 << 10});
        } catch (const ProgramEnding&) {
            QVERIFY(endOnTheWay);
            // Two blocks done, the rest whole.
            QCOMPARE(list.Count(), ListCount(all.size() - 2 * 5000));
            loop.onYield();
            QVERIFY(whole);
            return;
        }
        QVERIFY(!endOnTheWay);
        QVERIFY(whole);
        if (clearOnTheWay) {
            QCOMPARE(list.Count(), ListCount(0));
            QCOMPARE(removed, qsizetype{2} * 5000);
        } else {
            QCOMPARE(partial, 5);
            QVERIFY(rowsOf(*list.snapshot()) == expected);
            QCOMPARE(removed, all.size() - expected.size());
        }
    }

    // Whatever yield of a pruning another command comes in, it reads the list
    // as it was or as the pruning leaves it, never half pruned: a snapshot
    // taken between two steps has the steps left made first, and one taken
    // during the scan keeps the old rows while the pruning copies those that
    // stay. The pruning ends with every "gone" row removed, unless the list
    // changed under its scan.
    void commandInAYieldSeesTheOldListOrThePrunedOne_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("a copy reads the rows") << QStringLiteral("copy");
        QTest::newRow("a snapshot held past the pruning") << QStringLiteral("hold");
        QTest::newRow("a second pruning") << QStringLiteral("prune");
        QTest::newRow("Clear List, then a run's rows") << QStringLiteral("rerun");
    }
    void commandInAYieldSeesTheOldListOrThePrunedOne() {
        QFETCH(QString, command);
        const BlocksOfRows rows(6);
        const qsizetype gone = rows.all.size() - rows.kept.size();
        const PruneOptions options{1, 256 << 10};
        int yields = 0;
        {
            ResultsModel list;
            rows.fill(list);
            FakeEventLoop loop;
            QCOMPARE(RemoveResultsContaining(list, QStringLiteral("gone"), loop, options), gone);
            yields = loop.yields;
        }
        // The scan's yields and one between each two of the six steps.
        QVERIFY(yields > 5);
        const ResultRows newRows = makeRows({"new gone", "new kept"});
        for (int at = 0; at < yields; ++at) {
            const QString where = QStringLiteral("at yield %1 of %2").arg(at + 1).arg(yields);
            ResultsModel list;
            rows.fill(list);
            FakeEventLoop loop;
            std::shared_ptr<const ResultRows> held;
            QList<QByteArray> seen;
            int yield = 0;
            loop.onYield = [&] {
                if (yield++ != at)
                    return;
                if (command == QLatin1String("prune")) {
                    FakeEventLoop inner;
                    RemoveResultsNotContaining(list, QStringLiteral("r1"), inner, options);
                } else if (command == QLatin1String("rerun")) {
                    list.Clear();
                    list.AddBatch(newRows);
                } else {
                    held = list.snapshot();
                    seen = rowsOf(*held);
                    if (command == QLatin1String("copy"))
                        held.reset();
                }
            };
            const qsizetype removed =
                RemoveResultsContaining(list, QStringLiteral("gone"), loop, options);
            const QList<QByteArray> left = rowsOf(*list.snapshot());
            if (command == QLatin1String("prune")) {
                // The second pruning over the old rows, the first then
                // removing nothing, or over the pruned ones.
                const bool overOld = left == containing(rows.all, "r1");
                QVERIFY2(overOld || left == containing(rows.kept, "r1"), qPrintable(where));
                QCOMPARE(removed, overOld ? 0 : gone);
            } else if (command == QLatin1String("rerun")) {
                QVERIFY2(left == rowsOf(newRows), qPrintable(where));
            } else {
                QVERIFY2(left == rows.kept, qPrintable(where));
                QCOMPARE(removed, gone);
                QVERIFY2(seen == rows.all || seen == rows.kept, qPrintable(where));
                if (held)
                    QVERIFY2(rowsOf(*held) == seen, qPrintable(where));
            }
        }
    }

    // The program ending while the window's thread yields unwinds the pruning:
    // the threads that scan beside it stop and the list stays as it was.
    void programEndingDuringTheScanStopsEveryThread() {
        ResultsModel list;
        ResultRows rows;
        for (int i = 0; i < 200000; ++i)
            rows.append(i % 3 == 0 ? std::string_view("r\xC3\xA9sum\xC3\xA9")
                                   : std::string_view("plain"));
        list.AddBatch(rows);
        const quint64 generation = list.generation();
        FakeEventLoop loop;
        int yields = 0;
        loop.onYield = [&] {
            if (++yields == 3)
                throw ProgramEnding();
        };
        bool ended = false;
        try {
            RemoveResultsContaining(list, QStringLiteral("\u00C9"), loop, PruneOptions{2, 64});
        } catch (const ProgramEnding&) {
            ended = true;
        }
        QVERIFY(ended);
        QCOMPARE(list.generation(), generation);
        QCOMPARE(list.Count(), ListCount(200000));
    }

    // The core operation on its own: the number removed, and nothing removed
    // from a list that changed under the scan.
    void coreReportsWhatItRemoved() {
        ResultsModel list;
        ResultRows rows;
        for (const char* row : {"x1", "y1", "x2"})
            rows.append(row);
        list.AddBatch(rows);
        FakeEventLoop loop;
        QCOMPARE(RemoveResultsContaining(list, QStringLiteral("X"), loop), 2);
        QCOMPARE(list.Count(), ListCount(1));
        QVERIFY(loop.yields >= 1);

        list.AddBatch(rows);
        bool acted = false;
        loop.onYield = [&] {
            if (std::exchange(acted, true))
                return;
            list.Clear();
            list.AddBatch(rows);
        };
        QCOMPARE(RemoveResultsNotContaining(list, QStringLiteral("x"), loop), 0);
        QCOMPARE(list.Count(), ListCount(3));
    }
};

QTEST_MAIN(TestResultPruning)
#include "test_result_pruning.moc"
