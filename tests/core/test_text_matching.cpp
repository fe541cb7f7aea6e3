// How line bytes are shown and matched: UTF-8 with every invalid byte standing
// for its Windows-1252 character, and the substring test with and without
// letter case, whose fast paths must always agree with the plain reference.

#include "reference/contains.h"
#include "text/matcher.h"
#include "text/text_decoding.h"

#include <QTest>

#include <random>
#include <string>

using namespace strandel;

namespace {

// Wraps the bytes as a std::string_view without copying, using the stored size rather than a
// terminator so that embedded NUL bytes stay in the view; the QByteArray must outlive the view.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

// Builds the expected text from code points; any point above the BMP is split into a surrogate
// pair, so 0x1F600 becomes the two UTF-16 units 0xD83D 0xDE00.
QString codePoints(const QList<char32_t>& points) {
    QString text;
    for (const char32_t point : points) {
        if (QChar::requiresSurrogates(point)) {
            text.append(QChar(QChar::highSurrogate(point)));
            text.append(QChar(QChar::lowSurrogate(point)));
        } else {
            text.append(QChar(static_cast<char16_t>(point)));
        }
    }
    return text;
}

// Keeps printable ASCII (0x20 to 0x7E) as it is and writes every other byte as two lowercase hex
// digits, so 0xC3 shows as \xc3; this keeps invalid bytes readable in a failure message.
QString escaped(const QByteArray& bytes) {
    QString shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            shown.append(QLatin1Char(c));
        else
            shown.append(QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0')));
    }
    return shown;
}

// Pieces that random lines and filter texts are made of: ASCII letters of
// both cases, blanks, CR, UTF-8 letters whose case folding is interesting,
// and bytes that are not valid UTF-8.
const QList<QByteArray>& pieces() {
    // Built once, on the first call; the NUL piece needs its explicit length because a literal
    // alone would end at the NUL and give an empty array.
    static const QList<QByteArray> all = {
        "a",
        "A",
        "b",
        "B",
        "k",
        "K",
        "s",
        "S",
        " ",
        "\t",
        "\r",
        "x",
        "\xC3\xBC",          // u with diaeresis
        "\xC3\x9C",          // U with diaeresis
        "\xE2\x84\xAA",      // Kelvin sign
        "\xC3\x9F",          // sharp s
        "\xE1\xBA\x9E",      // capital sharp s
        "\xCF\x83",          // small sigma
        "\xCF\x82",          // final sigma
        "\xCE\xA3",          // capital sigma
        "\xC5\xBF",          // long s
        "\xC3\xA9",          // e with acute
        "\xC3\x89",          // E with acute
        "\xE9",              // e acute as a Windows-1252 byte
        "\xC9",              // E acute as a Windows-1252 byte
        "\xFC",              // u diaeresis as a Windows-1252 byte
        "\x80",              // euro sign as a Windows-1252 byte
        "\xE2\x82",          // truncated sequence
        "\xC0\x80",          // overlong NUL
        "\xF0\x9F\x98\x80",  // a character outside the BMP
        QByteArray("\0", 1),
    };
    return all;
}

}  // namespace

// Qt Test calls each _data slot first, then runs the matching slot once for each row, fetching
// that row's columns with QFETCH.
class TestTextMatching : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Bytes that the code page leaves undefined decode to the code point of the same number, so
    // 0x81 becomes U+0081.
    void decodesLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ASCII") << QByteArray("Hello, world") << QStringLiteral("Hello, world");
        QTest::newRow("NUL and CR are kept")
            << QByteArray("a\0b\rc", 5)
            << (QStringLiteral("a") + QChar(0) + QStringLiteral("b\rc"));
        QTest::newRow("valid two-byte UTF-8")
            << QByteArray("Z\xC3\xBCrich") << QString::fromUtf8("Z\xC3\xBCrich");
        QTest::newRow("valid three-byte UTF-8")
            << QByteArray("\xE2\x82\xAC 5") << codePoints({0x20AC, ' ', '5'});
        QTest::newRow("valid four-byte UTF-8")
            << QByteArray("\xF0\x9F\x98\x80") << codePoints({0x1F600});
        QTest::newRow("highest code point")
            << QByteArray("\xF4\x8F\xBF\xBF") << codePoints({0x10FFFF});
        QTest::newRow("Windows-1252 letter")
            << QByteArray("Z\xFCrich") << QString::fromUtf8("Z\xC3\xBCrich");
        QTest::newRow("0x80 is the euro sign") << QByteArray("\x80") << codePoints({0x20AC});
        QTest::newRow("0x9F is Y with diaeresis") << QByteArray("\x9F") << codePoints({0x178});
        QTest::newRow("curly quotes") << QByteArray("\x93quoted\x94")
                                      << codePoints({0x201C, 'q', 'u', 'o', 't', 'e', 'd', 0x201D});
        QTest::newRow("byte the code page leaves undefined")
            << QByteArray("\x81\x8D\x8F\x90\x9D") << codePoints({0x81, 0x8D, 0x8F, 0x90, 0x9D});
        QTest::newRow("lone continuation byte") << QByteArray("\xA0x") << codePoints({0xA0, 'x'});
        // 0xC0 cannot start any valid sequence, so it becomes U+00C0; the 0x80 after it then
        // stands alone and becomes the euro sign, as the rule for single bytes gives.
        QTest::newRow("overlong two-byte NUL is invalid")
            << QByteArray("\xC0\x80") << codePoints({0xC0, 0x20AC});
        QTest::newRow("overlong two-byte slash is invalid")
            << QByteArray("\xC1\xAF") << codePoints({0xC1, 0xAF});
        QTest::newRow("overlong three-byte sequence is invalid")
            << QByteArray("\xE0\x80\xAF") << codePoints({0xE0, 0x20AC, 0xAF});
        QTest::newRow("encoded surrogate is invalid")
            << QByteArray("\xED\xA0\x80") << codePoints({0xED, 0xA0, 0x20AC});
        QTest::newRow("code point above the Unicode range is invalid")
            << QByteArray("\xF4\x90\x80\x80") << codePoints({0xF4, 0x90, 0x20AC, 0x20AC});
        // The cut-off sequence falls back byte by byte: 0xE2 becomes U+00E2 and 0x82 becomes
        // U+201A.
        QTest::newRow("truncated sequence at the end")
            << QByteArray("a\xE2\x82") << codePoints({'a', 0xE2, 0x201A});
        QTest::newRow("truncated sequence before ASCII")
            << QByteArray("\xC3x") << codePoints({0xC3, 'x'});
        // Decoding starts again at the byte after an invalid one, so the valid pair C3 A9 still
        // gives U+00E9.
        QTest::newRow("valid after invalid")
            << QByteArray("\xFF\xC3\xA9") << codePoints({0xFF, 0xE9});
        QTest::newRow("byte-order mark is an ordinary character")
            << QByteArray("\xEF\xBB\xBFx") << codePoints({0xFEFF, 'x'});
    }
    void decodesLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeLine(view(bytes)), text);
    }

    void asciiTest() {
        // Passing the length 3 keeps the NUL in the view; NUL and 0x7F count as ASCII, while 0x80
        // is the first byte that does not.
        QVERIFY(isAscii(""));
        QVERIFY(isAscii(std::string_view("a\0\x7F", 3)));
        QVERIFY(!isAscii("a\x80"));
    }

    // The expected answers that users rely on, checked against both the
    // reference and the matcher the filter run uses.
    void matchesLikeTheReference_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("found");
        // Every row is checked with both matchers by the slot below, so one table holds both to
        // the same answers.
        const auto row = [](const char* name, const QByteArray& line, const QString& needle,
                            bool matchCase, bool found) {
            QTest::newRow(name) << line << needle << matchCase << found;
        };
        const auto u = [](const char* utf8) { return QString::fromUtf8(utf8); };
        row("needle at the start", "apple pie", u("apple"), true, true);
        row("needle at the end", "big apple", u("apple"), true, true);
        row("needle is the whole line", "apple", u("apple"), true, true);
        row("needle in the middle", "an apple a day", u("apple"), true, true);
        row("absent needle", "banana", u("apple"), false, false);
        row("needle longer than the line", "app", u("apple"), false, false);
        // An empty needle is found at position 0 of any line, including the empty one.
        row("empty needle is in every line", "anything", QString(), true, true);
        row("empty needle is in the empty line", "", QString(), false, true);
        row("case differs, match case off", "APPLE Pie", u("apple pie"), false, true);
        row("case differs, match case on", "APPLE Pie", u("apple pie"), true, false);
        row("needle across a lone CR", "ab\rcd", u("b\rc"), true, true);
        row("needle after a lone CR", "ab\rcd", u("cd"), false, true);
        row("line of blanks holds a blank", "    ", u(" "), true, true);
        row("line of blanks lacks a letter", "    ", u("a"), false, false);
        row("leading blank is part of the needle", "a b", u(" b"), true, true);
        row("leading blank not at line start", "b", u(" b"), true, false);
        // Blanks in the needle are not trimmed, so "a " is not in "ab".
        row("trailing blank is part of the needle", "ab", u("a "), false, false);
        // The literal is split in two so that the hex escape ends before the letters that follow;
        // without the split, the "E" after "\x9E" below would be read as part of the escape.
        row("UTF-8 letter ignoring case",
            "Z\xC3\x9C"
            "RICH",
            u("z\xC3\xBCrich"), false, true);
        row("UTF-8 letter with case",
            "Z\xC3\x9C"
            "RICH",
            u("z\xC3\xBCrich"), true, false);
        // The lone byte 0xDC decodes to U+00DC, which folds to the needle's u with diaeresis.
        row("Windows-1252 byte ignoring case", "Z\xDCRICH", u("z\xC3\xBCrich"), false, true);
        row("Windows-1252 byte matched exactly", "Z\xFCrich", u("Z\xC3\xBCrich"), true, true);
        row("accented capital ignoring case", "CAF\xC3\x89", u("caf\xC3\xA9"), false, true);
        row("accented capital as Windows-1252 byte", "CAF\xC9", u("caf\xC3\xA9"), false, true);
        row("accented letter does not match plain letter", "CAFE", u("caf\xC3\xA9"), false, false);
        row("euro sign byte", "price \x80 5", u("\xE2\x82\xAC 5"), true, true);
        row("Kelvin sign folds to k", "5 \xE2\x84\xAA", u("5 k"), false, true);
        // With case matched the Kelvin sign is neither K nor k, so only case-insensitive matching
        // treats it as k.
        row("k finds the Kelvin sign only ignoring case", "5 \xE2\x84\xAA", u("5 K"), true, false);
        row("Kelvin sign needle finds k", "5 k", u("\xE2\x84\xAA"), false, true);
        row("long s folds to s", "\xC5\xBFun", u("SUN"), false, true);
        row("capital sharp s folds to sharp s",
            "STRA\xE1\xBA\x9E"
            "E",
            u("stra\xC3\x9F"
              "e"),
            false, true);
        // Folding maps one character to one character; sharp s never expands to "ss".
        row("sharp s is not ss", "STRASSE",
            u("stra\xC3\x9F"
              "e"),
            false, false);
        row("final sigma folds like sigma", "\xCE\xA3\xCE\x91\xCE\xA3",
            u("\xCF\x83\xCE\xB1\xCF\x82"), false, true);
        row("sigma with case", "\xCE\xA3\xCE\x91\xCE\xA3", u("\xCF\x83\xCE\xB1\xCF\x82"), true,
            false);
        row("NUL bytes inside the line", QByteArray("a\0b", 3), u("b"), true, true);
        row("ASCII needle in a line with invalid bytes", "\xFF\xFEok", u("OK"), false, true);
        // The needle ends with only the high surrogate of U+1F600; the line decodes to UTF-16,
        // where that unit starts the pair, so it is found.
        row("needle ending in half of a surrogate pair", "K\xF0\x9F\x98\x80",
            QStringLiteral("K") + QChar(0xD83D), true, true);
        row("character outside the BMP", "x\xF0\x9F\x98\x80y",
            u("\xF0\x9F\x98\x80"
              "Y"),
            false, true);
    }
    // Both the reference and LineMatcher must give the expected answer, which in turn keeps them
    // in agreement on every row.
    void matchesLikeTheReference() {
        QFETCH(QByteArray, line);
        QFETCH(QString, needle);
        QFETCH(bool, matchCase);
        QFETCH(bool, found);
        QCOMPARE(referenceContains(view(line), needle, matchCase), found);
        QCOMPARE(LineMatcher(needle, matchCase).contains(view(line)), found);
    }

    // Random lines and needles made of tricky pieces; the needle is often a
    // piece of the line with its case changed, so both answers occur often.
    void agreesWithTheReferenceOnRandomInput() {
        // A fixed seed makes each run draw the same cases, so a failure can be reproduced.
        std::mt19937 random(20210831);
        const QList<QByteArray>& parts = pieces();
        // Gives a value from 0 to upTo-1 by remainder, so upTo must be positive.
        const auto draw = [&](int upTo) { return static_cast<int>(random() % upTo); };
        const auto randomBytes = [&](int maxPieces) {
            QByteArray bytes;
            // The count runs from 0 to maxPieces inclusive, so empty lines and needles occur too.
            const int n = draw(maxPieces + 1);
            for (int i = 0; i < n; ++i)
                bytes.append(parts.at(draw(static_cast<int>(parts.size()))));
            return bytes;
        };
        int found = 0;
        constexpr int kCases = 4000;
        for (int i = 0; i < kCases; ++i) {
            const QByteArray line = randomBytes(12);
            QString needle;
            // In half the cases the needle is cut from the decoded line itself; the non-empty
            // check keeps the text size above zero before it is passed to draw.
            if (draw(2) == 0 && !line.isEmpty()) {
                const QString text = decodeLine(view(line));
                const int from = draw(static_cast<int>(text.size()));
                // mid() may cut through a surrogate pair or run past the end of the text, giving
                // half pairs and shorter needles for free.
                needle = text.mid(from, draw(4) + 1);
                // A changed case is found only when matchCase is off, which tests the folding
                // paths.
                if (draw(2) == 0)
                    needle = draw(2) == 0 ? needle.toUpper() : needle.toLower();
            } else {
                // Otherwise the needle is built from up to three random pieces, unrelated to the
                // line.
                needle = decodeLine(view(randomBytes(3)));
            }
            // Each line is checked both ways, so 2 * kCases = 8000 comparisons are made, and found
            // counts those whose answer is true.
            for (const bool matchCase : {false, true}) {
                const bool expected = referenceContains(view(line), needle, matchCase);
                found += expected ? 1 : 0;
                QVERIFY2(LineMatcher(needle, matchCase).contains(view(line)) == expected,
                         qPrintable(QStringLiteral("line \"%1\", needle \"%2\", match case %3")
                                        .arg(escaped(line), needle)
                                        .arg(matchCase)));
            }
        }
        // Both answers must be well represented for the comparison to mean anything.
        QVERIFY2(found > kCases / 4 && found < 2 * kCases - kCases / 4,
                 qPrintable(QString::number(found)));
    }
};

// Runs the tests under a QCoreApplication, with no GUI; the moc file is included because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestTextMatching)
#include "test_text_matching.moc"
