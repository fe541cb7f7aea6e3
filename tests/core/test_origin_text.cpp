// The clipboard text of rows with their file and line: "PATH:LINE:TEXT" and
// LF, as a search that names files and lines prints its lines.

#include "fakes/fake_platform.h"
#include "output/clipboard_text.h"

#include <QTest>

#include <cstdint>

using namespace strandel;
using namespace strandel::testing;

namespace {

// One row of a case: `file` indexes the paths list, where -1 or an index past its end gives the
// text alone; `line` 0 means an unknown line and prints no number; `text` is the row's raw bytes,
// which may hold any encoding.
struct Row {
    int file = -1;
    std::uint32_t line = 0;
    QByteArray text;
};

// Calls setFile before each append, so every row carries its own file even when files change back
// and forth; the view is sized from the array, so embedded tabs, colons or empty text keep their
// exact length.
ResultRows rowsOf(const QList<Row>& list) {
    ResultRows rows;
    for (const Row& row : list) {
        rows.setFile(row.file);
        rows.append(std::string_view(row.text.constData(), static_cast<size_t>(row.text.size())),
                    row.line);
    }
    return rows;
}

}  // namespace

// Needed so that QList<Row> can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Row)

class TestOriginText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buildsOneLineARow_data() {
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("text");
        using R = QList<Row>;
        const QStringList two = {QStringLiteral("/logs/app.log"), QStringLiteral("rel/b.txt")};
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("path, line and text, LF after each")
            << R{{0, 1, "first"}, {0, 12, "second"}} << two
            << s("/logs/app.log:1:first\n/logs/app.log:12:second\n");
        QTest::newRow("files change back and forth, paths as the list holds them")
            << R{{0, 3, "a"}, {1, 4, "b"}, {0, 5, "c"}} << two
            << s("/logs/app.log:3:a\nrel/b.txt:4:b\n/logs/app.log:5:c\n");
        QTest::newRow("blanks, tabs, colons and empty rows stay as they are")
            << R{{1, 7, "  x: y \t "}, {1, 8, ""}, {1, 9, "   "}} << two
            << s("rel/b.txt:7:  x: y \t \nrel/b.txt:8:\nrel/b.txt:9:   \n");
        // Only zero marks an unknown line: the largest uint32 is still a real line and is printed
        // in full.
        QTest::newRow("unknown line: path and text")
            << R{{0, 0, "far on"}, {0, 4294967295u, "last numbered"}} << two
            << s("/logs/app.log:far on\n/logs/app.log:4294967295:last numbered\n");
        QTest::newRow("unknown file: text alone")
            << R{{-1, 0, "given"}, {-1, 3, "numbered"}} << two << s("given\nnumbered\n");
        // Index 2 is one past the two paths, so it is treated like -1; the next row, back on file
        // 0, still gets its path and line.
        QTest::newRow("file past the list of paths: text alone")
            << R{{2, 5, "lost"}, {0, 6, "kept"}} << two << s("lost\n/logs/app.log:6:kept\n");
        // Valid UTF-8 passes through; a lone byte such as 0xE9 or 0x80 is not valid UTF-8 and is
        // read as Windows-1252, so the expected text holds the UTF-8 of é and €.
        QTest::newRow("UTF-8 in rows and paths; other bytes as Windows-1252")
            << R{{0, 2, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"}, {0, 3, "caf\xE9 \x80"}}
            << QStringList{s("/tmp/m\xC3\xBCller \xE6\x97\xA5.log")}
            << s("/tmp/m\xC3\xBCller \xE6\x97\xA5.log:2:gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\n"
                 "/tmp/m\xC3\xBCller \xE6\x97\xA5.log:3:caf\xC3\xA9 \xE2\x82\xAC\n");
        QTest::newRow("a path with colons and blanks is written whole")
            << R{{0, 10, "x"}} << QStringList{s("/a:b/c d:9.txt")} << s("/a:b/c d:9.txt:10:x\n");
        // No rows give a null QString, not a lone LF.
        QTest::newRow("no rows") << R{} << two << QString();
    }
    void buildsOneLineARow() {
        QFETCH(QList<Row>, rows);
        QFETCH(QStringList, paths);
        QFETCH(QString, text);
        FakeEventLoop loop;
        QCOMPARE(buildOriginText(rowsOf(rows), paths, loop), text);
        // The builder must yield to the event loop at least once for every row, so long copies
        // stay responsive.
        QVERIFY(loop.yields >= rows.size());
    }

    // A row far past the display limit is written whole.
    void writesLongRowsWhole() {
        // 300000 bytes lies far past any display cut, and the trailing "end" shows that the tail
        // was not dropped.
        const QByteArray longRow = QByteArray(300000, 'x') + "end";
        FakeEventLoop loop;
        const QString text =
            buildOriginText(rowsOf({{0, 2, longRow}}), {QStringLiteral("f")}, loop);
        QCOMPARE(text, QStringLiteral("f:2:") + QString::fromLatin1(longRow) + QLatin1Char('\n'));
    }

    void putsTheTextOnTheClipboardUnlessThereAreNoRows() {
        FakeClipboard clipboard;
        clipboard.text = QStringLiteral("held before");
        clipboard.hasText = true;
        FakeEventLoop loop;
        // Empty rows must leave the held text untouched, without even trying to clear or set the
        // clipboard.
        OriginRowsToClipboard(ResultRows(), {QStringLiteral("f")}, clipboard, loop);
        QCOMPARE(clipboard.text, QStringLiteral("held before"));
        QCOMPARE(clipboard.clearAttempts, 0);
        QCOMPARE(clipboard.setAttempts, 0);

        // Two failed clears and three failed sets: each call is retried until it succeeds, so the
        // counts are 2 + 1 = 3 clears and 3 + 1 = 4 sets.
        clipboard.clearFailures = 2;
        clipboard.setFailures = 3;
        OriginRowsToClipboard(rowsOf({{0, 1, "a"}}), {QStringLiteral("f")}, clipboard, loop);
        QCOMPARE(clipboard.text, QStringLiteral("f:1:a\n"));
        QCOMPARE(clipboard.clearAttempts, 3);
        QCOMPARE(clipboard.setAttempts, 4);
    }
};

QTEST_APPLESS_MAIN(TestOriginText)
#include "test_origin_text.moc"
