// The fast searches against the plain reference: the byte searcher against a
// naive search, and the line matcher and the block filter against decoding
// and folding every line, on a table of chosen inputs and on random ones.

#include "filter/filter_run.h"
#include "reference/line_reader.h"
#include "text/byte_search.h"
#include "text/matcher.h"

#include "filter/source_file.h"
#include "reference/contains.h"
#include "reference/row_access.h"
#include "reference/run_filter.h"
#include "text/text_decoding.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <random>

using namespace strandel;

namespace {

QByteArray bytesOf(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

size_t naiveFind(std::string_view haystack, std::string_view needle, bool caseless) {
    const auto lower = [&](char c) {
        return caseless && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    if (needle.size() > haystack.size())
        return std::string_view::npos;
    for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && lower(haystack[at + i]) == lower(needle[i]))
            ++i;
        if (i == needle.size())
            return at;
    }
    return std::string_view::npos;
}

// The rows a run gives by the plain rules: every line, split as the reader
// splits, tested with the reference matcher; each led by its line number and
// a colon when `numbered`.
QList<QByteArray> referenceRows(std::string_view text, const FilterRule& rule,
                                bool numbered = false) {
    QList<QByteArray> rows;
    qint64 number = 0;
    forEachLine(text, [&](std::string_view line) {
        ++number;
        if (line.empty())
            return;
        const bool found = referenceContains(line, rule.text, rule.matchCase);
        if (found == (rule.kind == FilterRule::Kind::Containing))
            rows.append(numbered ? QByteArray::number(number) + ':' + bytesOf(line)
                                 : bytesOf(line));
    });
    return rows;
}

QString describe(const QByteArray& text, const QString& needle, bool matchCase) {
    return QStringLiteral("text \"") + QString::fromLatin1(text.toPercentEncoding(" ")) +
           QStringLiteral("\", needle \"") + needle + QStringLiteral("\", match case ") +
           (matchCase ? QStringLiteral("on") : QStringLiteral("off"));
}

// Appends every passing line of `content` to `out`: its whole lines searched
// as one block, as the filter run searches them, then a last line without a
// line end.
void filterText(const LineFilter& filter, std::string_view content, ResultRows& out) {
    const size_t lastLineEnd = content.rfind('\n');
    const size_t whole = lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
    const size_t lines = filter.filterLines(content.substr(0, whole), out, 1);
    QCOMPARE(lines, static_cast<size_t>(std::count(content.begin(), content.end(), '\n')));
    if (whole < content.size() && filter.passes(content.substr(whole)))
        out.append(content.substr(whole), static_cast<std::uint32_t>(lines + 1));
}

// Every line of `text` tested by the matcher, and the rows of both rules
// filtered from it, must be as the reference gives them.
void checkAgainstReference(const QByteArray& text, const QString& needle, bool matchCase) {
    const std::string_view bytes(text.constData(), static_cast<size_t>(text.size()));
    const LineMatcher matcher(needle, matchCase);
    forEachLine(bytes, [&](std::string_view line) {
        QVERIFY2(matcher.contains(line) == referenceContains(line, needle, matchCase),
                 qPrintable(describe(bytesOf(line), needle, matchCase)));
    });
    for (const auto kind : {FilterRule::Kind::Containing, FilterRule::Kind::NotContaining}) {
        const FilterRule rule{kind, needle, matchCase};
        ResultRows rows;
        rows.setFile(0);
        filterText(LineFilter(rule), bytes, rows);
        QVERIFY2(numberedRowsOf(rows) == referenceRows(bytes, rule, true),
                 qPrintable(describe(text, needle, matchCase)));
    }
}

// Pieces random lines are made of: ASCII letters in both cases, blanks, line
// ends, valid UTF-8 letters, bytes that are not valid UTF-8, and the
// characters outside ASCII that fold into ASCII letters.
const std::vector<QByteArray> kTextPieces = {
    "a",
    "b",
    "A",
    "B",
    "k",
    "K",
    "s",
    "S",
    "e",
    " ",
    "\t",
    "\n",
    "\r\n",
    "\r",
    "\n\n",
    "\xC3\xBC",
    "\xC3\x9C",
    "\xC3\xA9",
    "\xC3\x89",
    "\xFC",
    "\xE9",
    "\xC9",
    "\xE2\x84\xAA",
    "\xC5\xBF",
    "\xE2",
    "\x84",
    "\xCF\x83",
    "\xCF\x82",
    "\xCE\xA3",
    "\xF0\x9F\x98\x80",
    QByteArray("\0", 1),
    "ab",
    "AB",
    "\xC9\x9B",
    "\xC9",
    "\xC3",
    "\xE3",
    "\xC3\xA3",
    "\xD0\xB4",
    "\xD0",
    "\xE0\xA4\xA4",
    "\xE0",
    "\xED\x95\x9C",
    "\xF4\x8F\xBF\xBF",
    "\xF4",
};
// Characters random filter texts are made of.
const QStringList kNeedlePieces = {
    QStringLiteral("a"),
    QStringLiteral("b"),
    QStringLiteral("A"),
    QStringLiteral("k"),
    QStringLiteral("K"),
    QStringLiteral("s"),
    QStringLiteral("S"),
    QStringLiteral("e"),
    QStringLiteral(" "),
    QStringLiteral("ab"),
    QStringLiteral("\u00FC"),
    QStringLiteral("\u00DC"),
    QStringLiteral("\u00E9"),
    QStringLiteral("\u212A"),
    QStringLiteral("\u017F"),
    QStringLiteral("\u03C3"),
    QStringLiteral("\u03C2"),
    QStringLiteral("\r"),
    QString::fromUtf8("\xF0\x9F\x98\x80"),
    QStringLiteral("\u025B"),
    QStringLiteral("\u00E3"),
    QStringLiteral("\u00C3"),
    QStringLiteral("\u0434"),
    QStringLiteral("\u00E0"),
    QStringLiteral("\u00ED"),
    QStringLiteral("\u00F4"),
};

QByteArray randomText(std::mt19937& random, int maxPieces) {
    QByteArray text;
    const int pieces = std::uniform_int_distribution<int>(0, maxPieces)(random);
    for (int i = 0; i < pieces; ++i)
        text +=
            kTextPieces[std::uniform_int_distribution<size_t>(0, kTextPieces.size() - 1)(random)];
    return text;
}

QString randomNeedle(std::mt19937& random) {
    QString needle;
    const int pieces = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < pieces; ++i)
        needle += kNeedlePieces[std::uniform_int_distribution<qsizetype>(
            0, kNeedlePieces.size() - 1)(random)];
    return needle;
}

// Every spelling a line may hold `c` in when the case need not match, found by
// trying every character and byte: the UTF-8 forms of every character that
// folds as `c` does, and every single byte whose Windows-1252 character does.
std::vector<QByteArray> spellingsOf(char32_t c) {
    const char32_t folded = QChar::toCaseFolded(c);
    std::vector<QByteArray> spellings;
    for (char32_t other = 0; other <= 0x1FFFF; ++other) {
        if ((other < 0xD800 || other > 0xDFFF) && QChar::toCaseFolded(other) == folded)
            spellings.push_back(QString::fromUcs4(&other, 1).toUtf8());
    }
    for (int byte = 0x80; byte < 0x100; ++byte) {
        if (QChar::toCaseFolded(char32_t{windows1252Char(static_cast<unsigned char>(byte))}) ==
            folded)
            spellings.emplace_back(1, static_cast<char>(byte));
    }
    return spellings;
}

// Lines that spell `needle` in every spelling of each of its characters in
// turn (the others in random ones), some with one character spelled wrong,
// between bytes that may join a spelling's bytes into another character.
QByteArray spelledLines(const QString& needle, std::mt19937& random) {
    static const std::vector<QByteArray> edges = {
        "", "x", " ", "\xC3", "\xC2", "\xE2\x84", "\xF0\x9F\x98", "\xCF", "\x80", "\xE9",
    };
    const QList<uint> chars = needle.toUcs4();
    std::vector<std::vector<QByteArray>> spellings;
    for (const uint c : chars)
        spellings.push_back(spellingsOf(c));
    QByteArray lines;
    for (size_t i = 0; i < spellings.size(); ++i) {
        for (const QByteArray& chosen : spellings[i]) {
            QByteArray line = edges[random() % edges.size()];
            const bool wrong = random() % 5 == 0;
            const size_t wrongAt = random() % spellings.size();
            for (size_t k = 0; k < spellings.size(); ++k) {
                if (wrong && k == wrongAt && k != i)
                    line += "q";
                else
                    line += k == i ? chosen : spellings[k][random() % spellings[k].size()];
            }
            line += edges[random() % edges.size()];
            lines += line + (random() % 3 == 0 ? "\r\n" : "\n");
        }
    }
    return lines;
}

// Texts with letters outside ASCII, also beside the Kelvin sign and the long
// s, and with characters whose spellings include Windows-1252 bytes.
const QStringList kSpelledNeedles = {
    QStringLiteral("m\u00FCller"),
    QStringLiteral("z\u00FCrich"),
    QStringLiteral("\u00E9t\u00E9"),
    QStringLiteral("k\u00F8benhavn"),
    QStringLiteral("stra\u00DFe"),
    QStringLiteral("\u00FC"),
    QStringLiteral("sk\u00E5l"),
    QStringLiteral("\u00B5s"),
    QStringLiteral("\u03C3\u03BF\u03C6"),
    QStringLiteral("\u0161ok"),
    QStringLiteral("\u0153uvre"),
    QStringLiteral("ka\u017Fe"),
    QStringLiteral("n\u00E3o"),
    QStringLiteral("\u00C9T\u00C9"),
    QStringLiteral("\u00E9"),
    QStringLiteral("\u00E3"),
    QStringLiteral("\u025Bt"),
    QStringLiteral("\u043F\u0440\u0438\u0432\u0435\u0442"),
    QStringLiteral("\u03BA\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1"),
    QStringLiteral("\u0142\u00F3d\u017A"),
    QStringLiteral("\u017Elu\u0165ou\u010Dk\u00FD"),
    QStringLiteral("\u6771\u4EAC"),
    QStringLiteral("\u00E0 \u00ED"),
};

// Lines of words in one script, for texts that share letters and lead bytes
// with the filter text but never hold it.
QByteArray linesOfWords(const QStringList& words, std::mt19937& random, int lines) {
    QByteArray text;
    for (int line = 0; line < lines; ++line) {
        const int count = 3 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            text += words[static_cast<qsizetype>(random() % static_cast<size_t>(words.size()))]
                        .toUtf8();
            text += i + 1 < count ? " " : "\n";
        }
    }
    return text;
}

}  // namespace

class TestFastMatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byteSearcherFindsTheFirstOccurrence_data() {
        QTest::addColumn<QByteArray>("haystack");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<bool>("caseless");
        const QByteArray filler(100, 'x');
        QTest::newRow("at the very start") << ("abc" + filler) << QByteArray("abc") << false;
        QTest::newRow("at the very end") << (filler + "abc") << QByteArray("abc") << false;
        QTest::newRow("at the end of a 64-byte round")
            << (QByteArray(61, 'x') + "abc" + filler) << QByteArray("abc") << false;
        QTest::newRow("across a 64-byte round")
            << (QByteArray(62, 'x') + "abc" + filler) << QByteArray("abc") << false;
        QTest::newRow("needle longer than the haystack")
            << QByteArray("ab") << QByteArray("abc") << false;
        QTest::newRow("needle as long as the haystack")
            << QByteArray("abc") << QByteArray("abc") << false;
        QTest::newRow("one byte") << (filler + "q") << QByteArray("q") << false;
        QTest::newRow("one letter ignoring case") << (filler + "Q") << QByteArray("q") << true;
        QTest::newRow("capitals ignoring case") << (filler + "InFo") << QByteArray("info") << true;
        QTest::newRow("capitals with case") << (filler + "InFo") << QByteArray("info") << false;
        QTest::newRow("punctuation is not a letter") << (filler + "@[") << QByteArray("`{") << true;
        QTest::newRow("bytes above ASCII are not folded")
            << (filler + "\xC3\x9C") << QByteArray("\xC3\xBC") << true;
        QTest::newRow("repeated bytes") << (filler + "aaaab") << QByteArray("aaab") << false;
        QTest::newRow("long needle")
            << (filler + filler + "y" + filler) << (QByteArray(70, 'x') + "y") << false;
    }
    void byteSearcherFindsTheFirstOccurrence() {
        QFETCH(QByteArray, haystack);
        QFETCH(QByteArray, needle);
        QFETCH(bool, caseless);
        const std::string_view h(haystack.constData(), static_cast<size_t>(haystack.size()));
        const std::string_view n(needle.constData(), static_cast<size_t>(needle.size()));
        QCOMPARE(ByteSearcher(n, caseless).find(h), naiveFind(h, n, caseless));
    }

    void byteSearcherTellsNearMissesOfShortNeedles() {
        // Needles of 4 to 8 bytes are compared in two overlapping words: a
        // candidate that differs from the needle in any one byte is no hit.
        for (size_t size = 3; size <= 9; ++size) {
            const std::string needle = std::string("QZJXKVW", 0, std::min<size_t>(size, 7)) +
                                       std::string(size > 7 ? size - 7 : 0, 'q');
            for (size_t wrong = 0; wrong < size; ++wrong) {
                std::string nearMiss = needle;
                nearMiss[wrong] = '#';
                const std::string haystack = std::string(70, 'x') + nearMiss + "yy" + needle + "z";
                QCOMPARE(ByteSearcher(needle, false).find(haystack), 72 + size);
                QCOMPARE(ByteSearcher(needle, false).find(haystack.substr(0, 72 + size)),
                         ByteSearcher::npos);
            }
        }
    }

    void byteSearcherAgreesWithNaiveSearchOnRandomBytes() {
        std::mt19937 random(20240312);
        const std::string alphabet = "aAbBzZ@`[{ \n\r\xC3\xBC\x80";
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        for (int round = 0; round < 20000; ++round) {
            std::string haystack(std::uniform_int_distribution<size_t>(0, 300)(random), ' ');
            for (char& c : haystack)
                c = alphabet[pick(random)];
            std::string needle;
            if (!haystack.empty() && random() % 2 == 0) {
                const size_t at = random() % haystack.size();
                needle = haystack.substr(at, 1 + random() % 80);
            } else {
                needle.resize(1 + random() % 6);
                for (char& c : needle)
                    c = alphabet[pick(random)];
            }
            const bool caseless = random() % 2 == 0;
            const size_t expected = naiveFind(haystack, needle, caseless);
            const size_t found = ByteSearcher(needle, caseless).find(haystack);
            if (found != expected)
                QFAIL(qPrintable(QStringLiteral("round %1: found %2, expected %3")
                                     .arg(round)
                                     .arg(qint64(found))
                                     .arg(qint64(expected))));
        }
    }

    // One hit after another in the same haystack, each search from right after
    // the last hit or a little further (often inside the vector scan's last
    // round), with hits close together and needles longer than the vector
    // compares cover.
    void byteSearcherFindsOneHitAfterAnother() {
        std::mt19937 random(20261214);
        const std::string alphabet = "aAbB5 \n";
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        for (int round = 0; round < 3000; ++round) {
            std::string haystack(std::uniform_int_distribution<size_t>(0, 700)(random), ' ');
            for (char& c : haystack)
                c = alphabet[pick(random)];
            std::string needle(1 + random() % 9, ' ');
            for (char& c : needle)
                c = alphabet[pick(random) % 3];
            const bool caseless = random() % 2 == 0;
            const ByteSearcher searcher(needle, caseless);
            ByteSearcher::HitWindow window;
            for (size_t from = random() % 3; from <= haystack.size();) {
                const size_t hit =
                    naiveFind(std::string_view(haystack).substr(from), needle, caseless);
                const size_t expected = hit == ByteSearcher::npos ? hit : from + hit;
                const size_t found = searcher.findNext(haystack, from, window);
                if (found != expected)
                    QFAIL(qPrintable(QStringLiteral("round %1, from %2: found %3, expected %4")
                                         .arg(round)
                                         .arg(from)
                                         .arg(qint64(found))
                                         .arg(qint64(expected))));
                if (found == ByteSearcher::npos)
                    break;
                // On from right after the hit, or a little further.
                from = found + 1 + (random() % 2 == 0 ? 0 : random() % 12);
            }
        }
    }

    // A search asked to count the line ends it goes over counts exactly those
    // from where it started up to where it says it got, which is never past
    // its hit: hits far apart, close together and in one round of the vector
    // scan, long haystacks of many rounds, and searches from inside a round.
    void byteSearcherCountsTheLineEndsItGoesOver() {
        std::mt19937 random(20261214);
        for (int round = 0; round < 1500; ++round) {
            const size_t size = std::uniform_int_distribution<size_t>(0, 40000)(random);
            const std::string alphabet = random() % 2 == 0 ? "ab \n" : "abcdefgh ,.\n\n";
            std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
            std::string haystack(size, ' ');
            for (char& c : haystack)
                c = alphabet[pick(random)];
            // Needles with line ends in them too, first and inside.
            const char* const needles[] = {"Zq", "xyZ\nq", "\nxZ"};
            std::string needle = needles[random() % 3];
            needle.resize(1 + random() % needle.size());
            // Hits at random places, as many as the round asks for.
            const size_t hits = size == 0 ? 0 : random() % 40;
            for (size_t i = 0; i < hits && needle.size() <= size; ++i)
                haystack.replace(random() % (size - needle.size() + 1), needle.size(), needle);
            const bool caseless = random() % 2 == 0;
            const ByteSearcher searcher(needle, caseless);
            ByteSearcher::HitWindow window;
            for (size_t from = 0; from <= haystack.size();) {
                window.countLineEnds = random() % 4 != 0;
                const size_t found = searcher.findNext(haystack, from, window);
                const size_t hit =
                    naiveFind(std::string_view(haystack).substr(from), needle, caseless);
                QCOMPARE(found, hit == ByteSearcher::npos ? hit : from + hit);
                QVERIFY(window.countedFrom <= window.countedTo);
                QVERIFY(window.countedTo <= std::min(found, haystack.size()));
                const auto counted = static_cast<size_t>(std::count(
                    haystack.begin() + static_cast<std::ptrdiff_t>(window.countedFrom),
                    haystack.begin() + static_cast<std::ptrdiff_t>(window.countedTo), '\n'));
                if (counted != window.lineEnds)
                    QFAIL(qPrintable(QStringLiteral("round %1, from %2: %3 line ends in [%4, %5), "
                                                    "counted %6")
                                         .arg(round)
                                         .arg(from)
                                         .arg(qint64(counted))
                                         .arg(qint64(window.countedFrom))
                                         .arg(qint64(window.countedTo))
                                         .arg(qint64(window.lineEnds))));
                if (found == ByteSearcher::npos)
                    break;
                from = found + 1 + (random() % 2 == 0 ? 0 : random() % 300);
            }
        }
    }

    // Hits collected ahead come out as one search after another finds them,
    // each with the line ends before it and the place of the last: short
    // haystacks read place by place, long ones in vector rounds with a few
    // places left over, long stretches without a hit, hits many to a round
    // and collected a few at a time,
    // needles holding line ends, and a needle whose last byte must not begin
    // a UTF-8 sequence.
    void byteSearcherCollectsEveryHitWithTheLineEndsBeforeIt() {
        std::mt19937 random(20261215);
        for (int round = 0; round < 1500; ++round) {
            // Long haystacks too, with line ends in most places: the counts
            // of many rounds without a hit, which overflow byte lanes.
            const size_t size =
                std::uniform_int_distribution<size_t>(0, random() % 4 == 0 ? 40000 : 3000)(random);
            const char* const alphabets[] = {"aA \n", "abcdefgh ,.\n\n", "\n\n\n\n\n\nA"};
            const std::string alphabet = alphabets[random() % 3];
            std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
            std::string haystack(size, ' ');
            for (char& c : haystack)
                c = alphabet[pick(random)];
            const char* const needles[] = {"Aq", "xyA\nq", "\nxA", "a", "x\xC3"};
            const size_t kind = random() % 5;
            std::string needle = needles[kind];
            if (kind < 3)
                needle.resize(1 + random() % needle.size());
            const char* const planted[] = {"", "x\xC3\xA9", "x\xC3 "};
            const size_t hits = size == 0 ? 0 : random() % 200;
            for (size_t i = 0; i < hits; ++i) {
                const std::string put = kind == 4 ? planted[1 + random() % 2] : needle;
                if (put.size() <= size)
                    haystack.replace(random() % (size - put.size() + 1), put.size(), put);
            }
            const bool caseless = kind != 4 && random() % 2 == 0;
            ByteSearcher searcher(needle, caseless);
            if (kind == 4)
                searcher.rejectUtf8Starts();
            std::vector<ByteSearcher::Hit> expected;
            for (size_t from = 0; from <= haystack.size();) {
                const size_t hit = searcher.find(std::string_view(haystack).substr(from));
                if (hit == ByteSearcher::npos)
                    break;
                const std::string_view before(haystack.data(), from + hit);
                expected.push_back(
                    {from + hit,
                     static_cast<size_t>(std::count(before.begin(), before.end(), '\n')),
                     before.rfind('\n')});
                from += hit + 1;
            }
            const size_t most = std::array<size_t, 3>{1, 5, 256}[random() % 3];
            ByteSearcher::Collected state;
            std::vector<ByteSearcher::Hit> collected;
            while (state.reached < haystack.size() || (haystack.empty() && collected.empty())) {
                const size_t before = collected.size();
                QVERIFY(searcher.collect(haystack, state, most, collected));
                QVERIFY(collected.size() - before <= most + 64 + needle.size() + 3);
                if (haystack.empty())
                    break;
            }
            QCOMPARE(state.reached, haystack.size());
            QCOMPARE(state.lineEnds,
                     static_cast<size_t>(std::count(haystack.begin(), haystack.end(), '\n')));
            QCOMPARE(state.lastLineEnd, haystack.rfind('\n'));
            QCOMPARE(collected.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                if (collected[i].at != expected[i].at ||
                    collected[i].lineEnds != expected[i].lineEnds ||
                    collected[i].lastLineEnd != expected[i].lastLineEnd)
                    QFAIL(qPrintable(QStringLiteral("round %1, hit %2: at %3 after %4 line ends, "
                                                    "the last at %5; expected %6, %7, %8")
                                         .arg(round)
                                         .arg(i)
                                         .arg(qint64(collected[i].at))
                                         .arg(qint64(collected[i].lineEnds))
                                         .arg(qint64(collected[i].lastLineEnd))
                                         .arg(qint64(expected[i].at))
                                         .arg(qint64(expected[i].lineEnds))
                                         .arg(qint64(expected[i].lastLineEnd))));
            }
        }
    }

    // The line numbers of the rows where the search counts the lines it goes
    // over (hits far apart) and where they are counted apart (hits close
    // together), and where one gives way to the other.
    void rowsKeepTheirLinesWhereHitsAreFarOrClose_data() {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<int>("fillerLines");  // most lines between two hits
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("far apart") << QStringLiteral("INFO") << true << 400 << QByteArray("\n");
        QTest::newRow("close together") << QStringLiteral("INFO") << true << 2 << QByteArray("\n");
        QTest::newRow("far and close, mixed")
            << QStringLiteral("info") << false << 150 << QByteArray("\n");
        QTest::newRow("far apart, CR LF")
            << QStringLiteral("info") << false << 300 << QByteArray("\r\n");
        QTest::newRow("long text, its rare bytes late")
            << QStringLiteral("connection reset by pEEr") << true << 200 << QByteArray("\n");
        QTest::newRow("one letter") << QStringLiteral("Q") << true << 120 << QByteArray("\n");
        QTest::newRow("several spellings (no count on the way)")
            << QStringLiteral("müller") << false << 200 << QByteArray("\n");
        // A text beyond ASCII is searched by its ASCII part, whose hits are
        // then tested: its search counts the lines it goes over.
        QTest::newRow("beyond ASCII, far apart")
            << QStringLiteral("Caf\u00e9") << true << 400 << QByteArray("\n");
        QTest::newRow("beyond ASCII, close together")
            << QStringLiteral("Caf\u00e9") << true << 2 << QByteArray("\r\n");
    }
    void rowsKeepTheirLinesWhereHitsAreFarOrClose() {
        QFETCH(QString, needle);
        QFETCH(bool, matchCase);
        QFETCH(int, fillerLines);
        QFETCH(QByteArray, lineEnd);
        std::mt19937 random(4410 + fillerLines);
        const QList<QByteArray> words = {"alpha", "beta", "gamma", "delta", "17", "x", "", "  "};
        const QByteArray hit = needle.toUtf8();
        for (int round = 0; round < 12; ++round) {
            QByteArray text;
            for (int hitLine = 0; hitLine < 30; ++hitLine) {
                const int filler = std::uniform_int_distribution<int>(0, fillerLines)(random);
                for (int i = 0; i < filler; ++i) {
                    const int wordCount = std::uniform_int_distribution<int>(0, 12)(random);
                    for (int w = 0; w < wordCount; ++w)
                        text += words[std::uniform_int_distribution<qsizetype>(
                                    0, words.size() - 1)(random)] +
                                ' ';
                    text += lineEnd;
                }
                text += "at " + QByteArray::number(hitLine) + ' ' + hit;
                // More hits in the line: one, or many, past those collected
                // at once.
                const int more = random() % 3 != 0 ? 0 : (random() % 2 == 0 ? 1 : 40);
                for (int i = 0; i < more; ++i)
                    text += " and again " + hit;
                text += lineEnd;
            }
            if (random() % 2 == 0)
                text += "last " + hit;  // without a line end
            checkAgainstReference(text, needle, matchCase);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void byteSearcherSkipsValidSequencesOfALoneByte() {
        // A needle ending in a byte that stands for its own Windows-1252
        // character is no hit where that byte begins a valid UTF-8 sequence,
        // on every path of the scan (long haystacks reach the vector loop).
        std::mt19937 random(20261213);
        const std::string alphabet =
            "ax \n\xC3\xC9\xE0\xE3\xED\xF0\xF4\x80\x8F\x90\x9B\x9F\xA0\xA9\xBF";
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        const std::string leads = "\xC3\xC9\xE0\xE3\xED\xF0\xF4";
        for (int round = 0; round < 20000; ++round) {
            std::string haystack(std::uniform_int_distribution<size_t>(0, 200)(random), ' ');
            for (char& c : haystack)
                c = alphabet[pick(random)];
            std::string needle = random() % 2 == 0 ? std::string() : std::string(1, 'a');
            needle += leads[random() % leads.size()];
            ByteSearcher searcher(needle, false);
            searcher.rejectUtf8Starts();
            size_t expected = std::string_view::npos;
            for (size_t at = naiveFind(haystack, needle, false); at != std::string_view::npos;) {
                if (utf8SequenceLength(haystack, at + needle.size() - 1) == 0) {
                    expected = at;
                    break;
                }
                const size_t next =
                    naiveFind(std::string_view(haystack).substr(at + 1), needle, false);
                at = next == std::string_view::npos ? next : at + 1 + next;
            }
            QCOMPARE(searcher.find(haystack), expected);
            QCOMPARE(searcher.find(haystack, false), naiveFind(haystack, needle, false));
        }
    }

    // Line ends are counted in whole vector rounds, four vectors at a time
    // where there are, in batches of rounds that are summed before their
    // byte lanes overflow, and in the bytes left over: every length around those edges, at every
    // alignment, with the byte everywhere, nowhere and here and there, gives the plain count.
    void countByteCountsEveryOccurrence_data() {
        QTest::addColumn<QByteArray>("text");
        std::mt19937 random(7);
        for (const int length : {0, 1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 255 * 16,
                                 255 * 32 - 1, 255 * 32, 255 * 32 + 1, 255 * 32 * 3 + 45, 100000}) {
            for (const int offset : {0, 3}) {
                QByteArray all(length + offset, '\n');
                QTest::addRow("%d bytes from %d, every one a line end", length, offset) << all;
                QTest::addRow("%d bytes from %d, no line end", length, offset)
                    << QByteArray(length + offset, 'x');
                QByteArray some(length + offset, 'x');
                for (char& byte : some)
                    byte = random() % 5 == 0 ? '\n' : static_cast<char>(random());
                QTest::addRow("%d bytes from %d, here and there", length, offset) << some;
            }
        }
    }
    void countByteCountsEveryOccurrence() {
        QFETCH(QByteArray, text);
        for (const qsizetype from : {qsizetype{0}, std::min<qsizetype>(3, text.size())}) {
            const std::string_view bytes(text.constData() + from,
                                         static_cast<size_t>(text.size() - from));
            const auto expected = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
            QCOMPARE(countByte(bytes, '\n'), expected);
            // A stretch inside a longer text, whose last vector reads past
            // its end: the bytes past it never count, line ends or not.
            for (const char after : {'\n', 'x'}) {
                QByteArray longer = text.mid(from) + QByteArray(40, after);
                const std::string_view inside(longer.constData(), bytes.size());
                QCOMPARE(countByte(inside, '\n', static_cast<size_t>(longer.size())), expected);
            }
        }
    }

    void fewCandidatesInTextsOfOtherScripts_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matchCase");
        const QStringList ipa = {
            QStringLiteral("\u025B\u0283"),       QStringLiteral("\u026A\u014B"),
            QStringLiteral("\u0259\u027E\u0254"), QStringLiteral("t\u0283\u025B"),
            QStringLiteral("\u028A\u0279"),       QStringLiteral("\u00E6t\u026A"),
            QStringLiteral("\u0252\u02D0"),       QStringLiteral("b\u0259\u02C8t"),
        };
        const QStringList german = {
            QStringLiteral("M\u00FCller"),    QStringLiteral("gr\u00FC\u00DFe"),
            QStringLiteral("\u00C4pfel"),     QStringLiteral("sch\u00F6n"),
            QStringLiteral("F\u00FC\u00DFe"), QStringLiteral("und"),
            QStringLiteral("\u00FCber"),      QStringLiteral("Stra\u00DFe"),
        };
        const QStringList russian = {
            QStringLiteral("\u0434\u043E\u043C"),
            QStringLiteral("\u043C\u0438\u0440"),
            QStringLiteral("\u0441\u043B\u043E\u0432\u043E"),
            QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422"),
            QStringLiteral("\u0433\u043E\u0440\u043E\u0434"),
        };
        const QStringList greek = {
            QStringLiteral("\u03BA\u03B1\u03BB\u03CC\u03C2"),
            QStringLiteral("\u03BC\u03AD\u03C1\u03B1"),
            QStringLiteral("\u03BD\u03CD\u03C7\u03C4\u03B1"),
            QStringLiteral("\u039B\u039F\u0393\u039F\u03A3"),
        };
        const QStringList polish = {
            QStringLiteral("\u017C\u00F3\u0142w"),
            QStringLiteral("g\u0119\u015B"),
            QStringLiteral("\u0107ma"),
            QStringLiteral("\u0161\u010Dr"),
            QStringLiteral("\u0141\u00D3D\u0179"),
        };
        const QStringList cjk = {
            QStringLiteral("\u6771\u4EAC"),
            QStringLiteral("\u5927\u962A"),
            QStringLiteral("\u3053\u3093\u306B\u3061\u306F"),
            QStringLiteral("\u4EAC\u90FD"),
        };
        QTest::newRow("IPA lines, \"\u00E9t\u00E9\"")
            << ipa << QStringLiteral("\u00E9t\u00E9") << false;
        QTest::newRow("IPA lines, \"\u00C9T\u00C9\" with case")
            << ipa << QStringLiteral("\u00C9T\u00C9") << true;
        QTest::newRow("IPA lines, \"\u00E9\" alone") << ipa << QStringLiteral("\u00E9") << false;
        QTest::newRow("IPA lines, \"\u00C9\" alone with case")
            << ipa << QStringLiteral("\u00C9") << true;
        QTest::newRow("umlauts, \"n\u00E3o\"") << german << QStringLiteral("n\u00E3o") << false;
        QTest::newRow("umlauts, \"\u00E3\" alone") << german << QStringLiteral("\u00E3") << false;
        QTest::newRow("Cyrillic, an absent word")
            << russian << QStringLiteral("\u043A\u043D\u0438\u0433\u0430") << false;
        QTest::newRow("Greek, an absent word")
            << greek << QStringLiteral("\u03BA\u03CC\u03C3\u03BC\u03BF\u03C2") << false;
        QTest::newRow("Polish and Czech, an absent word")
            << polish << QStringLiteral("\u017C\u0105b\u0119") << false;
        QTest::newRow("CJK, an absent word") << cjk << QStringLiteral("\u6771\u5927") << true;
    }
    void fewCandidatesInTextsOfOtherScripts() {
        // The byte search must not stop at every letter of a script that
        // shares lead bytes or Windows-1252 bytes with the text: over lines
        // that never hold it, the places tested closer stay few.
        QFETCH(QStringList, words);
        QFETCH(QString, needle);
        QFETCH(bool, matchCase);
        std::mt19937 random(qHash(needle));
        const int lines = 4000;
        const QByteArray text = linesOfWords(words, random, lines);
        const std::string_view bytes(text.constData(), static_cast<size_t>(text.size()));
        const LineMatcher matcher(needle, matchCase);
        LineMatcher::Scan scan(matcher, bytes);
        LineBounds line;
        QVERIFY(!scan.next(0, line));
        QVERIFY2(
            scan.candidates() <= lines / 100,
            qPrintable(
                QStringLiteral("%1 candidates in %2 lines").arg(scan.candidates()).arg(lines)));
        checkAgainstReference(text.left(4000), needle, matchCase);
    }

    void matcherAgreesWithReference_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("needle");
        const QByteArray filler(80, '-');
        QTest::newRow("needle at the start of the buffer")
            << QByteArray("abc\nxyz\n") << QStringLiteral("abc");
        QTest::newRow("needle at the end of the buffer without line end")
            << QByteArray("xyz\nfooabc") << QStringLiteral("abc");
        QTest::newRow("needle across a CR LF")
            << QByteArray("abc\r\ndef\n") << QStringLiteral("c\r\nd");
        QTest::newRow("needle ending in the CR of a CR LF")
            << QByteArray("abc\r\ndef") << QStringLiteral("c\r");
        QTest::newRow("lone CR at the end of the text stays")
            << QByteArray("abc\r") << QStringLiteral("c\r");
        QTest::newRow("needle across a LF") << QByteArray("ab\ncd\n") << QStringLiteral("b\nc");
        QTest::newRow("line of only blanks") << QByteArray("   \n\t \nx\n") << QStringLiteral(" ");
        QTest::newRow("needle of blanks") << QByteArray("a  b\n  \n") << QStringLiteral("  ");
        QTest::newRow("empty needle") << QByteArray("a\n\n\r\nb\n") << QString();
        QTest::newRow("needle longer than the line")
            << QByteArray("ab\nabc\n") << QStringLiteral("abcd");
        QTest::newRow("capitals") << QByteArray("INFO x\ninfo\nInFo\n") << QStringLiteral("info");
        QTest::newRow("non-ASCII word in capitals")
            << QByteArray("Z\xC3\xBCrich\nZ\xC3\x9CRICH\nzurich\n")
            << QStringLiteral("z\u00FCrich");
        QTest::newRow("non-ASCII word as Windows-1252 bytes")
            << QByteArray("caf\xE9\nCAF\xC9\ncafe\n") << QStringLiteral("caf\u00E9");
        QTest::newRow("short non-ASCII needle")
            << QByteArray("\xC3\xA9t\xC3\xA9\n\xC3\x89T\xC3\x89\nete\n")
            << QStringLiteral("\u00E9t");
        QTest::newRow("non-ASCII needle alone")
            << QByteArray("\xC3\xBC\n\xC3\x9C\n\xFC\nu\n") << QStringLiteral("\u00FC");
        QTest::newRow("Kelvin sign folds to k") << QByteArray(
                                                       "\xE2\x84\xAA"
                                                       "elvin\nkelvin\nx\n")
                                                << QStringLiteral("kelvin");
        QTest::newRow("long s folds to s") << QByteArray(
                                                  "ba\xC5\xBF"
                                                  "e\nbase\nbaze\n")
                                           << QStringLiteral("base");
        QTest::newRow("needle of a long s")
            << QByteArray("s\nS\n\xC5\xBF\nx\n") << QStringLiteral("\u017F");
        QTest::newRow("needle of a Kelvin sign")
            << QByteArray("k\nK\n\xE2\x84\xAA\nx\n") << QStringLiteral("\u212A");
        QTest::newRow("Greek sigma forms")
            << QByteArray("\xCF\x83\n\xCF\x82\n\xCE\xA3\ns\n") << QStringLiteral("\u03C3");
        QTest::newRow("characters beyond 16 bits") << QByteArray(
                                                          "a\xF0\x9F\x98\x80"
                                                          "b\nab\n")
                                                   << QString::fromUtf8(
                                                          "\xF0\x9F\x98\x80"
                                                          "b");
        QTest::newRow("lone surrogate in the needle") << QByteArray(
                                                             "a\xF0\x9F\x98\x80"
                                                             "b\n")
                                                      << QString(QChar(0xD83D));
        QTest::newRow("invalid and truncated UTF-8")
            << QByteArray("\xE2\x84\n\xE2\n\x84\xAA\n") << QStringLiteral("\u00E2");
        QTest::newRow("NUL bytes")
            << QByteArray("a\0b\nab\n", 7) << QString(QChar(0)) + QLatin1Char('b');
        QTest::newRow("hit far into a long line")
            << (filler + filler + "needle" + filler + "\n" + filler) << QStringLiteral("NEEDLE");
        QTest::newRow("needle that only occurs across lines")
            << QByteArray("ne\nedle\n") << QStringLiteral("needle");
    }
    void matcherAgreesWithReference() {
        QFETCH(QByteArray, text);
        QFETCH(QString, needle);
        for (const bool matchCase : {false, true}) {
            checkAgainstReference(text, needle, matchCase);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void matcherAgreesWithReferenceOnRandomTexts_data() {
        QTest::addColumn<int>("maxPieces");
        QTest::addColumn<int>("rounds");
        QTest::newRow("short lines") << 40 << 3000;
        QTest::newRow("long lines") << 400 << 600;
    }
    void matcherAgreesWithReferenceOnRandomTexts() {
        QFETCH(int, maxPieces);
        QFETCH(int, rounds);
        std::mt19937 random(5712 + maxPieces);
        for (int round = 0; round < rounds; ++round) {
            const QByteArray text = randomText(random, maxPieces);
            const QString needle = randomNeedle(random);
            const bool matchCase = random() % 2 == 0;
            checkAgainstReference(text, needle, matchCase);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void everySpellingOfEachLetterIsFound_data() {
        QTest::addColumn<QString>("needle");
        for (const QString& needle : kSpelledNeedles)
            QTest::newRow(qPrintable(needle)) << needle;
    }
    void everySpellingOfEachLetterIsFound() {
        // Lines decided on their bytes must be the ones the decoded test finds,
        // for every spelling: UTF-8 capitals and small letters, the Kelvin sign
        // and the long s, invalid bytes standing for Windows-1252 letters.
        QFETCH(QString, needle);
        std::mt19937 random(qHash(needle));
        for (int round = 0; round < 4; ++round) {
            const QByteArray text = spelledLines(needle, random);
            for (const bool matchCase : {false, true}) {
                checkAgainstReference(text, needle, matchCase);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    void spelledHitsAcrossBlocksAndParts() {
        // The same lines read in small blocks and parts, on one and two
        // threads, so that hits fall across their boundaries.
        std::mt19937 random(2026);
        QTemporaryDir dir;
        for (const QString& needle : kSpelledNeedles) {
            const QByteArray text = spelledLines(needle, random);
            const QString path = dir.filePath(QStringLiteral("spelled.txt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(text), text.size());
            file.close();
            const std::string_view bytes(text.constData(), static_cast<size_t>(text.size()));
            for (const auto kind :
                 {FilterRule::Kind::Containing, FilterRule::Kind::NotContaining}) {
                const FilterRule rule{kind, needle, false};
                const QList<QByteArray> expected = referenceRows(bytes, rule);
                for (const size_t block : {size_t{5}, size_t{61}}) {
                    FilterRunOptions options;
                    options.threads = block == 5 ? 1 : 2;
                    options.blockSize = block;
                    options.partSize = block == 5 ? 13 : 509;
                    QList<QByteArray> rows;
                    runFilter(
                        rule, {path},
                        [&](FileFilterResult&& result) {
                            QVERIFY2(!result.failed, qPrintable(result.failure));
                            rows += rowsOf(result.rows);
                        },
                        options);
                    QVERIFY2(
                        rows == expected,
                        qPrintable(
                            QStringLiteral("needle \"%1\", blocks of %2").arg(needle).arg(block)));
                }
            }
        }
    }

    void foldingIsCharacterByCharacter() {
        // The byte searches rely on the decoded test folding each character on
        // its own into exactly one character.
        std::u32string all;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c < 0xD800 || c > 0xDFFF)
                all.push_back(c);
        }
        const QList<uint> folded = QString::fromUcs4(all.data(), static_cast<qsizetype>(all.size()))
                                       .toCaseFolded()
                                       .toUcs4();
        QCOMPARE(folded.size(), static_cast<qsizetype>(all.size()));
        for (size_t i = 0; i < all.size(); ++i) {
            const char32_t c = all[i];
            if (folded[static_cast<qsizetype>(i)] != QChar::toCaseFolded(c))
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'))));
            // Only the first two planes hold characters with a letter case.
            if (c > 0x1FFFF && (QChar::toCaseFolded(c) != c || QChar::isLower(c) ||
                                QChar::isUpper(c) || QChar::isTitleCase(c)))
                QFAIL(qPrintable(
                    QStringLiteral("U+%1 has a case").arg(uint(c), 4, 16, QLatin1Char('0'))));
        }
    }
};

QTEST_GUILESS_MAIN(TestFastMatcher)
#include "test_fast_matcher.moc"
