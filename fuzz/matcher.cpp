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
//  - the empty needle is found in every line.

#include "text/matcher.h"
#include "fuzz/property.h"
#include "reference/contains.h"
#include "text/text_decoding.h"

#include <algorithm>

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
    if (needle.isEmpty())
        STRANDEL_EXPECT(fast, what + QStringLiteral(": the empty text is not found"));
}
