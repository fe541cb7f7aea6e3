// Files that are not the plain text the program is made for, filtered through
// the main window: binary files, UTF-16, broken UTF-8, a file of nothing but
// line ends, one enormous line, and a file whose name the file system's
// encoding cannot hold. Each run ends with "Done.", reports nothing, and gives
// exactly the rows the line rules give: lines split at LF (a CR directly
// before it belongs to the line end), bytes kept as read, empty lines never
// passing.

#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"
#include "reference/row_access.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

#include <cstring>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

using Rows = QList<QByteArray>;

void setRule(WindowFixture& f, bool containing, const QString& text, bool matchCase = false) {
    f.control<QRadioButton>(containing ? "Option1" : "Option2")->setChecked(true);
    f.control<QLineEdit>(containing ? "Text1" : "Text2")->setText(text);
    f.control<QCheckBox>("Check6")->setChecked(matchCase);
}

// Runs "Start Filtering", which must end with "Done." and nothing else.
void runFilter(WindowFixture& f) {
    f.fakes.dialogs.expectMessage(u"Done."_s);
    f.click("PushButton2");
    QVERIFY(f.fakes.dialogs.verifyAllUsed());
    QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    QVERIFY(!f.window->isBusy());
}

// The line rules written out plainly, independently of the program's reader:
// the non-empty lines of `content`.
Rows nonEmptyLines(const QByteArray& content) {
    Rows lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        QByteArray line = content.mid(start, end - start);
        if (end < content.size() && line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
        start = end + 1;
    }
    return lines;
}

QByteArray allByteValues() {
    QByteArray bytes;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// Bytes from a fixed linear congruential sequence, about one in eight a NUL.
QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        const quint32 value = state >> 16;
        bytes[i] = (value & 7) == 0 ? '\0' : static_cast<char>(value >> 3);
    }
    return bytes;
}

QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// The pattern of the long line: letters a to w over and over, which never
// spell the texts searched for.
char patternByte(qint64 position) {
    return static_cast<char>('a' + position % 23);
}

const QByteArray kNeedle = "NEEDLE-near-the-end";

// The size of the one-line file: 200 MB, or 16 MB in the sanitizer build
// (scripts/sanitize.sh sets STRANDEL_SANITIZED), where every byte the matcher
// looks at costs many times as much.
qint64 longLineSize() {
    return qEnvironmentVariableIsSet("STRANDEL_SANITIZED") ? 16ll << 20 : 200ll << 20;
}

// Writes the long line, without a line end, in blocks; the needle stands 1000
// bytes before its end.
QString writeLongLine(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the long line");
    const qint64 needleAt = size - 1000;
    QByteArray block;
    for (qint64 written = 0; written < size; written += block.size()) {
        block.resize(std::min<qint64>(1 << 20, size - written));
        for (qsizetype i = 0; i < block.size(); ++i) {
            const qint64 position = written + i;
            block[i] = position >= needleAt && position < needleAt + kNeedle.size()
                           ? kNeedle.at(position - needleAt)
                           : patternByte(position);
        }
        if (file.write(block) != block.size())
            qFatal("cannot write the long line");
    }
    return path;
}

// True when `row` is exactly the long line written by writeLongLine.
bool isLongLine(std::string_view row, qint64 size) {
    if (static_cast<qint64>(row.size()) != size)
        return false;
    const qint64 needleAt = size - 1000;
    for (qint64 i = 0; i < size; ++i) {
        const char expected = i >= needleAt && i < needleAt + kNeedle.size()
                                  ? kNeedle.at(i - needleAt)
                                  : patternByte(i);
        if (row[static_cast<size_t>(i)] != expected)
            return false;
    }
    return true;
}

std::unique_ptr<QMimeData> urlData(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

}  // namespace

class TestBadInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Any bytes at all: every non-empty line is one row, byte for byte.
    void binaryFilesGiveTheirLinesAsRead_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("every byte value, three times") << allByteValues();
        QTest::newRow("64 KB of noise with NUL bytes") << noise(64 * 1024);
        QTest::newRow("NUL bytes only") << QByteArray(4096, '\0');
        QTest::newRow("NUL bytes between line ends") << QByteArray("\0\n\0\0\r\n\r\0\n", 9);
    }
    void binaryFilesGiveTheirLinesAsRead() {
        QFETCH(QByteArray, content);
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(u"binary.bin"_s, content));
        setRule(f, true, QString());
        runFilter(f);
        QCOMPARE(resultBytes(f.window->results()), nonEmptyLines(content));

        // A text of plain letters: the lines without them pass the other
        // rule, whatever else they hold (no byte sequence stands for a
        // character that folds to an ASCII letter other than that letter).
        setRule(f, false, u"q"_s);
        runFilter(f);
        Rows withoutQ;
        for (const QByteArray& line : nonEmptyLines(content)) {
            if (!line.contains('q') && !line.contains('Q'))
                withoutQ.append(line);
        }
        QCOMPARE(resultBytes(f.window->results()), withoutQ);
    }

    // UTF-16 is not decoded: the lines end at each 0x0A byte, the 0x00 that
    // belongs to that character starts the next line, and a CR (0x0D 0x00) is
    // no line end because a 0x00 stands between it and the 0x0A.
    void utf16FileIsSplitAtItsLineFeedBytes_data() {
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("containing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        const auto b = [](const char* bytes, qsizetype size) { return QByteArray(bytes, size); };
        // "ab\ncd\r\n" in UTF-16 little endian with its byte-order mark:
        // FF FE 61 00 62 00 | 0A | 00 63 00 64 00 0D 00 | 0A | 00
        const QByteArray first =
            b("\xFF\xFE"
              "a\0b\0",
              6);
        const QByteArray second = b("\0c\0d\0\r\0", 7);
        const QByteArray last = b("\0", 1);
        QTest::newRow("little endian, every non-empty line")
            << false << true << QString() << Rows{first, second, last};
        QTest::newRow("little endian, containing a letter")
            << false << true << u"B"_s << Rows{first};
        QTest::newRow("little endian, letters with NUL between them are apart")
            << false << true << u"ab"_s << Rows{};
        QTest::newRow("little endian, not containing a letter")
            << false << false << u"c"_s << Rows{first, last};
        // Big endian: FE FF 00 61 00 62 00 | 0A | 00 63 00 64 00 0D 00 | 0A
        QTest::newRow("big endian, every non-empty line")
            << true << true << QString() << Rows{b("\xFE\xFF\0a\0b\0", 7), b("\0c\0d\0\r\0", 7)};
    }
    void utf16FileIsSplitAtItsLineFeedBytes() {
        QFETCH(bool, bigEndian);
        QFETCH(bool, containing);
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(u"utf16.txt"_s, utf16(u"ab\ncd\r\n"_s, bigEndian)));
        setRule(f, containing, text);
        runFilter(f);
        QCOMPARE(resultBytes(f.window->results()), rows);
    }

    // Bytes that are not valid UTF-8 stand for their Windows-1252 characters
    // when matched and stay as read in the rows.
    void invalidUtf8IsMatchedAndKeptByteForByte_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("e acute: valid UTF-8, a Windows-1252 byte, a capital after a surrogate")
            << u"caf\u00e9"_s
            << Rows{"caf\xC3\xA9", "caf\xE9",
                    "\xED\xA0\x80"
                    "CAF\xC3\x89",
                    "caf\xC3\xA9\xA9"};
        QTest::newRow("A tilde from a truncated sequence") << u"caf\u00c3"_s << Rows{"caf\xC3"};
        QTest::newRow("copyright sign from a lone continuation byte")
            << u"\u00a9"_s << Rows{"caf\xC3\xA9\xA9", "\x80\xBF\xA9"};
        QTest::newRow("overlong slash is not a slash") << u"/"_s << Rows{};
        QTest::newRow("bytes that never occur in UTF-8")
            << u"\u00fe\u00ff"_s << Rows{"\xF8\xFE\xFF"};
    }
    void invalidUtf8IsMatchedAndKeptByteForByte() {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(u"broken.txt"_s,
                                               "caf\xC3\xA9\n"
                                               "caf\xC3\n"
                                               "caf\xE9\r\n"
                                               "\xED\xA0\x80"
                                               "CAF\xC3\x89\n"
                                               "caf\xC3\xA9\xA9\n"
                                               "\x80\xBF\xA9\n"
                                               "\xC0\xAF\n"
                                               "\xF8\xFE\xFF\n"
                                               "\xF4\x90\x80\x80"));
        setRule(f, true, text);
        runFilter(f);
        QCOMPARE(resultBytes(f.window->results()), rows);
    }

    // Empty lines never pass, under either rule: a file of nothing but line
    // ends gives no rows. A CR that is not directly before an LF is no line
    // end but a character, so "\r\r\n" is a line holding one CR.
    void fileOfOnlyLineEndsGivesNoRows_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("one LF") << QByteArray("\n") << Rows{};
        QTest::newRow("LF and CR LF mixed") << QByteArray("\r\n\n\r\n\n\n") << Rows{};
        QTest::newRow("a megabyte of CR LF") << QByteArray("\r\n").repeated(512 * 1024) << Rows{};
        QTest::newRow("a CR before a CR LF is a line") << QByteArray("\n\r\r\n\n") << Rows{"\r"};
    }
    void fileOfOnlyLineEndsGivesNoRows() {
        QFETCH(QByteArray, content);
        QFETCH(Rows, rows);
        for (const bool containing : {true, false}) {
            WindowFixture f;
            f.window->sourceList().Add(f.writeFile(u"ends.txt"_s, content));
            setRule(f, containing, containing ? QString() : u"x"_s);
            runFilter(f);
            QCOMPARE(resultBytes(f.window->results()), rows);
        }
    }

    // One line of 200 MB without a line end: one row, the whole line, when it
    // passes; no row when it does not.
    void oneHugeLineIsOneRow_data() {
        QTest::addColumn<bool>("containing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::newRow("containing a text near its end") << true << u"needle-NEAR-the-END"_s << true;
        QTest::newRow("containing a text it lacks") << true << u"needle-absent"_s << false;
        QTest::newRow("not containing a text near its end")
            << false << u"needle-near-the-end"_s << false;
        QTest::newRow("not containing a text it lacks") << false << u"needle-absent"_s << true;
    }
    void oneHugeLineIsOneRow() {
        QFETCH(bool, containing);
        QFETCH(QString, text);
        QFETCH(bool, passes);
        WindowFixture f;
        const qint64 size = longLineSize();
        f.window->sourceList().Add(writeLongLine(f.files.filePath(u"one-line.txt"_s), size));
        setRule(f, containing, text);
        runFilter(f);
        QCOMPARE(f.window->results().Count(), ListCount(passes ? 1 : 0));
        if (passes)
            QVERIFY(isLongLine(rowBytes(f.window->results(), ListPosition(1)), size));
        f.click("PushButton5");  // frees the row before the next case
    }

    // A name with a byte that is not UTF-8 cannot be named by the program at
    // all (its decoded form names another file or none). A folder scan and a
    // drop add everything else and say, once, that this file was not added
    // for the characters of its name, the byte shown escaped; a drop of the
    // file itself (here twice) adds nothing and says so once. The rows that
    // were added filter as usual. A file whose valid name is what the bad
    // name decodes to ("bad" U+FFFD ".txt") stands beside it in the "twin"
    // rows: it is added once, and the bad name never stands for it.
    void nameTheFileSystemCannotHoldIsReported_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("twin");
        QTest::newRow("folder scan") << u"scan"_s << false;
        QTest::newRow("drop of its folder") << u"drop folder"_s << false;
        QTest::newRow("drop of the file itself") << u"drop file"_s << false;
        QTest::newRow("folder scan, twin") << u"scan"_s << true;
        QTest::newRow("drop of its folder, twin") << u"drop folder"_s << true;
        QTest::newRow("drop of the file itself, twin") << u"drop file"_s << true;
    }
    void nameTheFileSystemCannotHoldIsReported() {
        QFETCH(QString, how);
        QFETCH(bool, twin);
        WindowFixture f;
        FolderTree tree;
        const QString good = tree.file(u"good.txt"_s, "good line\n");
        tree.rawFile("bad\xFF.txt");
        QStringList rows{good};
        Rows lines{"good line"};
        if (twin) {
            rows.append(tree.file(u"bad\uFFFD.txt"_s, "twin line\n"));
            lines.append("twin line");
        }
        const QByteArray rawPath = QFile::encodeName(tree.root()) + "/bad\xFF.txt";
        const QString notAdded =
            tree.root() +
            u"/bad\\xFF.txt\r\rwas not added because it has bad characters in the filename."_s;
        if (how == u"scan"_s) {
            f.fakes.dialogs.expectInput(
                u"Enter file extension to load:\r\r(* for all files, txt for all txt files, doc "
                u"for all doc files, etc.)"_s,
                u"txt"_s);
            f.fakes.dialogs.expectBrowse(tree.root());
            f.fakes.dialogs.expectMessage(notAdded);
            f.click("PushButton3");
        } else if (how == u"drop folder"_s) {
            f.fakes.dialogs.expectMessage(notAdded);
            dropOnSourceList(*f.window, urlData({QUrl::fromLocalFile(tree.root())}).get());
        } else {
            // The URL another program puts in a drop: the raw byte, escaped.
            const QUrl raw = QUrl::fromEncoded("file://" + rawPath.toPercentEncoding("/"));
            QVERIFY(raw.isValid());
            f.fakes.dialogs.expectMessage(notAdded);
            QList<QUrl> urls{raw, QUrl::fromLocalFile(good), raw};
            if (twin)
                urls.append(QUrl::fromLocalFile(rows.last()));
            dropOnSourceList(*f.window, urlData(urls).get());
        }
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QStringList added = f.window->sourceList().rows();
        added.sort();
        rows.sort();
        QCOMPARE(added, rows);
        setRule(f, true, QString());
        runFilter(f);
        Rows results = resultBytes(f.window->results());
        std::sort(results.begin(), results.end());
        std::sort(lines.begin(), lines.end());
        QCOMPARE(results, lines);
    }
};

QTEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
