// "Copy Results To Clipboard" through the main window, and the list-to-text
// operation and clipboard retry behind it.

#include "fakes/window_fixture.h"
#include "output/clipboard_text.h"

#include <utility>

using namespace strandel;
using namespace strandel::testing;

namespace {

// The message every copy shows, even when the list is empty or the clipboard stays locked. The
// dialog fake expects this exact text, including the two carriage returns that separate its
// sentences.
const QString kCopiedMessage = QStringLiteral(
    "Results have been copied to the clipboard.\r\rClick a text area where you normally type and "
    "press Ctrl+V to paste the clipboard.");

// Wraps each byte row as a string_view over its QByteArray's buffer and adds them all as one
// batch. The views point into `rows`, so `rows` must stay alive at least until AddBatch returns.
void fill(Form1& window, const QList<QByteArray>& rows) {
    ResultRows batch;
    for (const QByteArray& row : rows)
        batch.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
    window.results().AddBatch(batch);
}

// A list of several columns, rows given as their cells.
class CellTable final : public TextTable {
public:
    // Takes the rows by value and moves them in. cell() uses QStringList::value, so a row with
    // fewer cells than columnCount gives an empty string for the missing columns. at() still needs
    // `row` to be in range.
    CellTable(int columns, QList<QStringList> rows) : m_columns(columns), m_rows(std::move(rows)) {}

    int columnCount() const override { return m_columns; }
    qsizetype rowCount() const override { return m_rows.size(); }
    QString cell(qsizetype row, int column) const override { return m_rows.at(row).value(column); }

private:
    int m_columns;
    QList<QStringList> m_rows;
};

}  // namespace

class TestCopyResults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Worked cases: a column is padded to its longest cell, counted in characters, and the last
    // column is never padded. In the two-column case "abc" sets the width to 3, so "a" becomes "a
    // " followed by a tab and "1". Trailing blanks are trimmed only up to the last non-blank, so
    // "\tz \t " keeps its tab and becomes "\tz \t". No rows gives an empty string, not a lone
    // "\r\n".
    void buildsListText_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("text");
        using R = QList<QStringList>;
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("one column: trailing blanks go, a blank row becomes empty")
            << 1 << R{{s("a")}, {s("bb  ")}, {s("   ")}} << s("a\r\nbb\r\n\r\n");
        QTest::newRow("one column: leading blanks and a closing tab stay")
            << 1 << R{{s("  x")}, {s("y\t")}, {s("\tz \t ")}} << s("  x\r\ny\t\r\n\tz \t\r\n");
        QTest::newRow("one column: single row") << 1 << R{{s("only")}} << s("only\r\n");
        QTest::newRow("one column: empty row") << 1 << R{{s("")}, {s("b")}} << s("\r\nb\r\n");
        QTest::newRow("two columns: lined up, tab between, last fill removed")
            << 2 << R{{s("a"), s("1")}, {s("abc"), s("22")}} << s("a  \t1\r\nabc\t22\r\n");
        QTest::newRow("two columns: empty last cell keeps the first column's fill and tab")
            << 2 << R{{s("a"), s("")}, {s("abc"), s("x")}} << s("a  \t\r\nabc\tx\r\n");
        QTest::newRow("two columns: blank cells in the first column")
            << 2 << R{{s(""), s("1")}, {s("  "), s("2")}} << s("  \t1\r\n  \t2\r\n");
        QTest::newRow("three columns: widths per column, counted in characters")
            << 3 << R{{s("é"), s("xy"), s("1")}, {s("ab"), s("x"), s("22 ")}}
            << s("é \txy\t1\r\nab\tx \t22\r\n");
        QTest::newRow("no rows") << 2 << R{} << QString();
    }
    // The fake loop has no yield hook set, so nothing interrupts the build and the result depends
    // only on the table.
    void buildsListText() {
        QFETCH(int, columns);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, text);
        FakeEventLoop loop;
        QCOMPARE(buildListText(CellTable(columns, rows), loop), text);
    }

    // The last case mixes valid UTF-8 with bytes that are not valid UTF-8. Its expected text shows
    // that such rows come out through a single-byte decoding rather than as replacement
    // characters.
    void copiesEveryRowDecodedForDisplay_data() {
        QTest::addColumn<QList<QByteArray>>("rows");
        QTest::addColumn<QString>("clipboard");
        using L = QList<QByteArray>;
        QTest::newRow("trailing blanks removed, blank row empty")
            << L{"a", "bb  ", "   "} << QStringLiteral("a\r\nbb\r\n\r\n");
        QTest::newRow("closing tab and two leading blanks kept")
            << L{"ends in tab\t", "  two blanks"}
            << QStringLiteral("ends in tab\t\r\n  two blanks\r\n");
        QTest::newRow("single row") << L{"one"} << QStringLiteral("one\r\n");
        QTest::newRow("UTF-8 and legacy single-byte rows both decoded")
            << L{"gr\xC3\xBC\xC3\x9F", "caf\xE9", "\x80 5"}
            << QString::fromUtf8("grüß\r\ncafé\r\n€ 5\r\n");
    }
    // With a clipboard that is not locked, clear and set are each tried exactly once. The message
    // box then uses the caption "Strandel", an OK button only and no icon, and the pointer is back
    // to Default afterwards.
    void copiesEveryRowDecodedForDisplay() {
        QFETCH(QList<QByteArray>, rows);
        QFETCH(QString, clipboard);
        WindowFixture f;
        fill(*f.window, rows);
        f.fakes.dialogs.expectMessage(kCopiedMessage);
        f.click("PushButton18");
        QCOMPARE(f.fakes.clipboard.text, clipboard);
        QCOMPARE(f.fakes.clipboard.clearAttempts, 1);
        QCOMPARE(f.fakes.clipboard.setAttempts, 1);
        const ShownMessage shown = f.fakes.dialogs.messages().at(0);
        QCOMPARE(shown.caption, QStringLiteral("Strandel"));
        QCOMPARE(shown.buttons, MessageButtons::Ok);
        QCOMPARE(shown.icon, MessageIcon::None);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The list shows very long rows cut short; the clipboard gets all of it.
    void copiesLongRowsWhole() {
        WindowFixture f;
        // The row is 500 bytes longer than the list's display prefix and ends in a marker, so a
        // copy taken from the shortened display text would lose "end". All of its bytes are ASCII,
        // so fromLatin1 gives the expected text.
        const QByteArray longRow = QByteArray(ResultsModel::kDisplayPrefixBytes + 500, 'x') + "end";
        fill(*f.window, {longRow});
        f.fakes.dialogs.expectMessage(kCopiedMessage);
        f.click("PushButton18");
        QCOMPARE(f.fakes.clipboard.text, QString::fromLatin1(longRow) + QStringLiteral("\r\n"));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // With no rows the clipboard is neither cleared nor set, and what it held before stays there.
    // The usual message is still shown.
    void emptyListLeavesClipboardAloneAndStillSaysSo() {
        WindowFixture f;
        f.fakes.clipboard.text = QStringLiteral("held before");
        f.fakes.clipboard.hasText = true;
        f.fakes.dialogs.expectMessage(kCopiedMessage);
        f.click("PushButton18");
        QCOMPARE(f.fakes.clipboard.text, QStringLiteral("held before"));
        QCOMPARE(f.fakes.clipboard.clearAttempts, 0);
        QCOMPARE(f.fakes.clipboard.setAttempts, 0);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A failure count is the number of attempts that fail before one succeeds, and -1 makes every
    // attempt fail. For example, 3 clear failures lead to 4 clear attempts, and 999 set failures
    // succeed on the 1000th attempt, which is the cap. A clear that never succeeds does not stop
    // the set, and when both always fail the old text remains.
    void retriesALockedClipboard_data() {
        QTest::addColumn<int>("clearFailures");
        QTest::addColumn<int>("setFailures");
        QTest::addColumn<int>("clearAttempts");
        QTest::addColumn<int>("setAttempts");
        QTest::addColumn<QString>("clipboard");
        const QString copied = QStringLiteral("row\r\n");
        QTest::newRow("locked briefly") << 3 << 5 << 4 << 6 << copied;
        QTest::newRow("set succeeds on the last attempt") << 0 << 999 << 1 << 1000 << copied;
        QTest::newRow("clear locked for good, set still tried") << -1 << 0 << 1000 << 1 << copied;
        QTest::newRow("locked for good")
            << -1 << -1 << 1000 << 1000 << QStringLiteral("held before");
    }
    // However many attempts fail, the only dialog shown is the copied message, and
    // messages().size() confirms that exactly one appeared.
    void retriesALockedClipboard() {
        QFETCH(int, clearFailures);
        QFETCH(int, setFailures);
        QFETCH(int, clearAttempts);
        QFETCH(int, setAttempts);
        QFETCH(QString, clipboard);
        WindowFixture f;
        fill(*f.window, {"row"});
        f.fakes.clipboard.text = QStringLiteral("held before");
        f.fakes.clipboard.clearFailures = clearFailures;
        f.fakes.clipboard.setFailures = setFailures;
        // No report in any case: only the usual message.
        f.fakes.dialogs.expectMessage(kCopiedMessage);
        f.click("PushButton18");
        QCOMPARE(f.fakes.clipboard.clearAttempts, clearAttempts);
        QCOMPARE(f.fakes.clipboard.setAttempts, setAttempts);
        QCOMPARE(f.fakes.clipboard.text, clipboard);
        QCOMPARE(f.fakes.dialogs.messages().size(), 1);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // SetClipboardText returns false after kClipboardAttempts failed tries and true on the third
    // try after 2 failures. setAttempts is reset by hand because the fake counts across calls.
    // ClearClipboard, with no failures set, returns true.
    void clipboardStepsAnswerWhetherTheyWorked() {
        FakeClipboard clipboard;
        clipboard.setFailures = -1;
        QVERIFY(!SetClipboardText(clipboard, QStringLiteral("x")));
        QCOMPARE(clipboard.setAttempts, kClipboardAttempts);
        clipboard.setFailures = 2;
        clipboard.setAttempts = 0;
        QVERIFY(SetClipboardText(clipboard, QStringLiteral("x")));
        QCOMPARE(clipboard.setAttempts, 3);
        QVERIFY(ClearClipboard(clipboard));
    }

    // "Clear List" while the copy yields: the clipboard still gets every row
    // the list held when the copy began, and nothing is reported.
    void clearListDuringTheCopyCopiesTheRowsAsTheyWere() {
        // The yield hook records the pointer on every yield, but std::exchange lets it click
        // "Clear List" (PushButton5) only on the first one. The check then shows that the copy
        // works from the rows it took at the start, and that the pointer stayed Hourglass at every
        // yield.
        WindowFixture f;
        fill(*f.window, {"one", "two", "three"});
        bool acted = false;
        QList<Form1::MousePointer> pointers;
        f.fakes.eventLoop.onYield = [&] {
            pointers.append(f.window->mousePointer());
            if (std::exchange(acted, true))
                return;
            f.click("PushButton5");
        };
        f.fakes.dialogs.expectMessage(kCopiedMessage);
        f.click("PushButton18");
        QVERIFY(acted);
        QCOMPARE(f.fakes.clipboard.text, QStringLiteral("one\r\ntwo\r\nthree\r\n"));
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QVERIFY(std::all_of(pointers.cbegin(), pointers.cend(),
                            [](auto p) { return p == Form1::MousePointer::Hourglass; }));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A filter run while the copy yields replaces the rows; the clipboard holds
    // the old rows only, never a mix.
    void filterRunDuringTheCopyDoesNotMixRows() {
        // "new.txt" holds three lines, so a filter run replaces the two old rows with three new
        // ones. The first yield starts that run ("Start Filtering", PushButton2) inside the copy,
        // which is why "Done." is expected before the copied message. The clipboard still gets
        // only the old rows.
        WindowFixture f;
        fill(*f.window, {"old 1", "old 2"});
        f.window->sourceList().Add(f.writeFile(QStringLiteral("new.txt"), "new 1\nnew 2\nnew 3\n"));
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (std::exchange(acted, true))
                return;
            f.click("PushButton2");
        };
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.fakes.dialogs.expectMessage(kCopiedMessage);
        f.click("PushButton18");
        QCOMPARE(f.fakes.clipboard.text, QStringLiteral("old 1\r\nold 2\r\n"));
        QCOMPARE(f.window->results().Count(), ListCount(3));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }
};

// QTEST_MAIN supplies main(). Because the Q_OBJECT class is defined in this .cpp file, the
// generated .moc file must be included after it.
QTEST_MAIN(TestCopyResults)
#include "test_copy_results.moc"
