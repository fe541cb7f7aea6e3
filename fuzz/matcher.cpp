// The fast matcher answers as the plain reference test does.
//
// Input: byte 0 holds the flags (bit 0: match case; bit 1: the needle is
// decoded as lines are, invalid UTF-8 bytes standing for Windows-1252
// characters, instead of strict UTF-8), byte 1 the needle's length in bytes,
// then the needle, then the line (any bytes, NUL and line ends included).
// Properties:
//  - LineMatcher(needle, matchCase).contains(line) equals
//    referenceContains(line, needle, matchCase);
//  - a text found with "Match case" is also found without it;
//  - the empty needle is found in every line;
//  - the line cut at each LF into rows stored one after another without
//    separators, scanned as one block of rows, gives exactly the rows the
//    reference finds the needle in, and so does marking the rows of the
//    block (as pruning does over the results list).

#include "text/matcher.h"
#include "fuzz/property.h"
#include "reference/contains.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace strandel::fuzz;

STRANDEL_FUZZ_TARGET(matcher) {
    if (input.size() < 2)
        return;
    const bool matchCase = (input[0] & 1) != 0;
    const bool decodeAsLine = (input[0] & 2) != 0;
    const size_t needleSize = std::min<size_t>(input[1], input.size() - 2);
    const std::string_view needleBytes = asBytes(input.subspan(2, needleSize));
    const std::string_view line = asBytes(input.subspan(2 + needleSize));
    const QString needle =
        decodeAsLine
            ? strandel::decodeLine(needleBytes)
            : QString::fromUtf8(needleBytes.data(), static_cast<qsizetype>(needleBytes.size()));

    const bool fast = strandel::LineMatcher(needle, matchCase).contains(line);
    const bool reference = strandel::referenceContains(line, needle, matchCase);
    const QString what = QStringLiteral("needle %1, line %2, match case %3")
                             .arg(quoted(needle), quoted(line),
                                  matchCase ? QStringLiteral("on") : QStringLiteral("off"));
    STRANDEL_EXPECT(
        fast == reference,
        what + QStringLiteral(": matcher says %1, reference says %2")
                   .arg(fast ? QStringLiteral("found") : QStringLiteral("not found"),
                        reference ? QStringLiteral("found") : QStringLiteral("not found")));
    if (matchCase && fast)
        STRANDEL_EXPECT(strandel::LineMatcher(needle, false).contains(line),
                        what + QStringLiteral(": found only when the case must match"));
    if (needle.isEmpty()) {
        STRANDEL_EXPECT(fast, what + QStringLiteral(": the empty text is not found"));
        return;
    }

    std::string bytes;
    std::vector<std::uint64_t> ends;
    std::vector<std::string_view> rows;
    for (size_t start = 0;;) {
        const size_t end = std::min(line.find('\n', start), line.size());
        bytes.append(line.substr(start, end - start));
        ends.push_back(bytes.size());
        if (end == line.size())
            break;
        start = end + 1;
    }
    const strandel::LineMatcher matcher(needle, matchCase);
    strandel::LineMatcher::Scan scan(matcher, {bytes, ends.data(), ends.size(), 0});
    std::vector<size_t> found;
    strandel::LineBounds row;
    for (size_t from = 0; scan.next(from, row); from = row.next)
        found.push_back(row.row);
    std::vector<size_t> expected;
    for (size_t i = 0; i < ends.size(); ++i) {
        const size_t begin = i == 0 ? 0 : ends[i - 1];
        if (strandel::referenceContains(std::string_view(bytes).substr(begin, ends[i] - begin),
                                        needle, matchCase))
            expected.push_back(i);
    }
    STRANDEL_EXPECT(found == expected,
                    what + QStringLiteral(": the scan of rows finds %1 rows, the reference %2")
                               .arg(found.size())
                               .arg(expected.size()));
    std::vector<std::uint64_t> marks((ends.size() + 63) / 64, 0);
    const size_t marked = matcher.markRows({bytes, ends.data(), ends.size(), 0}, marks.data());
    std::vector<size_t> markedRows;
    for (size_t i = 0; i < ends.size(); ++i) {
        if ((marks[i / 64] >> (i % 64) & 1) != 0)
            markedRows.push_back(i);
    }
    STRANDEL_EXPECT(markedRows == expected && marked == expected.size(),
                    what + QStringLiteral(": the rows marked are %1 (%2 counted), the reference %3")
                               .arg(markedRows.size())
                               .arg(marked)
                               .arg(expected.size()));
}
