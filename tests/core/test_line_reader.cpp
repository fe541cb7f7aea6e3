// Splitting file contents into lines, and reading files into line arrays.

#include "common/failure.h"
#include "reference/line_reader.h"

#include <QTemporaryDir>
#include <QTest>

using namespace strandel;

namespace {

// Copies each line that forEachLine hands to the callback into its own QByteArray. The (pointer,
// size) constructor copies the bytes, so the returned list does not depend on the views staying
// valid.
QList<QByteArray> splitLines(const QByteArray& text) {
    QList<QByteArray> lines;
    forEachLine(std::string_view(text.constData(), static_cast<size_t>(text.size())),
                [&](std::string_view line) {
                    lines.append(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
                });
    return lines;
}

}  // namespace

class TestLineReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitsLines_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        // A final line end closes the last line rather than opening a new one, so "\n" and
        // "a\nb\n" give no trailing empty line. Input with no bytes at all still yields one empty
        // line.
        QTest::newRow("empty file gives one empty line") << QByteArray() << L{""};
        QTest::newRow("only one line end") << QByteArray("\n") << L{""};
        QTest::newRow("only one CR LF") << QByteArray("\r\n") << L{""};
        QTest::newRow("two line ends give two empty lines") << QByteArray("\n\n") << L{"", ""};
        QTest::newRow("last line without line end") << QByteArray("a\nb") << L{"a", "b"};
        QTest::newRow("last line with line end") << QByteArray("a\nb\n") << L{"a", "b"};
        QTest::newRow("mixed CR LF and LF") << QByteArray("a\r\nb\nc\r\n") << L{"a", "b", "c"};
        QTest::newRow("blank lines inside") << QByteArray("a\n\n\nb") << L{"a", "", "", "b"};
        QTest::newRow("blanks at the ends are kept") << QByteArray("  a \t\n") << L{"  a \t"};
        // A CR counts as part of the line end only when an LF follows it directly. In "a\r\r\n"
        // the second CR is dropped with the LF and the first CR stays in the line.
        QTest::newRow("lone CR stays in the line") << QByteArray("a\rb\n") << L{"a\rb"};
        QTest::newRow("CR at the end without LF stays") << QByteArray("a\r") << L{"a\r"};
        QTest::newRow("CR CR LF keeps one CR") << QByteArray("a\r\r\n") << L{"a\r"};
        // The explicit length 5 is needed because the one-argument QByteArray constructor would
        // stop at the first NUL.
        QTest::newRow("NUL bytes are ordinary bytes")
            << QByteArray("a\0b\n\0", 5) << L{QByteArray("a\0b", 3), QByteArray("\0", 1)};
        QTest::newRow("byte-order mark is part of the first line")
            << QByteArray("\xEF\xBB\xBFx\n") << L{"\xEF\xBB\xBFx"};
    }
    void splitsLines() {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(splitLines(text), lines);
    }

    void readsFileIntoLines() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content mixes CR LF, LF, a blank line and a last line with no line end, so one real
        // file exercises the splitting rules end to end.
        file.write("one\r\ntwo\n\nthree");
        file.close();
        const std::vector<QByteArray> lines = ReadTextFileLines(file.fileName());
        QCOMPARE(lines, (std::vector<QByteArray>{"one", "two", "", "three"}));
    }

    void emptyPathFails() {
        try {
            ReadTextFileLines(QString());
            // Reached only when ReadTextFileLines returns normally instead of throwing a Failure.
            QFAIL("reading did not fail");
        } catch (const Failure& failure) {
            QVERIFY2(failure.description().contains(QStringLiteral("empty name")),
                     qPrintable(failure.description()));
        }
    }

    void failsNamingThePath_data() {
        QTest::addColumn<bool>("makeFolder");
        QTest::newRow("missing file") << false;
        QTest::newRow("a folder") << true;
    }
    // A missing file and a folder at the same path must both fail, and the Failure description
    // must contain the full path. QTemporaryDir removes the folder again when the test ends.
    void failsNamingThePath() {
        QFETCH(bool, makeFolder);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gone.txt"));
        if (makeFolder)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("gone.txt")));
        try {
            ReadTextFileLines(path);
            QFAIL("reading did not fail");
        } catch (const Failure& failure) {
            QVERIFY2(failure.description().contains(path), qPrintable(failure.description()));
        }
    }
};

QTEST_GUILESS_MAIN(TestLineReader)
#include "test_line_reader.moc"
