// Splitting bytes into lines loses nothing and invents nothing.
//
// For any bytes, forEachLine gives lines l1..lk (k >= 1) such that:
//  - each line is the next piece of the input: l1 starts at offset 0, and
//    every line starts right after the line end of the line before;
//  - no line holds LF;
//  - after every line but the last comes exactly one line end, LF or CR LF;
//    a line followed by a lone LF does not end in CR (a CR directly before LF
//    belongs to the line end);
//  - after the last line comes either nothing or one line end, and then the
//    input is over;
//  - so joining every line with the line end it had gives back the input;
//  - a line end at the very end adds no empty line after it, and empty input
//    gives one empty line: k is the number of LF bytes, plus one when the
//    input is empty or does not end in LF.

#include "fuzz/property.h"
#include "reference/line_reader.h"

#include <algorithm>

using namespace strandel::fuzz;

STRANDEL_FUZZ_TARGET(line_splitting) {
    const std::string_view text = asBytes(input);
    std::string rebuilt;
    size_t at = 0;  // where the next line must start
    size_t lines = 0;
    bool inputOver = false;  // the line before ended the input
    strandel::forEachLine(text, [&](std::string_view line) {
        ++lines;
        const auto where = [&] {
            return QStringLiteral("line %1 %2").arg(lines).arg(quoted(line));
        };
        STRANDEL_EXPECT(!inputOver, where() + QStringLiteral(" comes after the end of the input"));
        STRANDEL_EXPECT(line.find('\n') == std::string_view::npos,
                        where() + QStringLiteral(" holds LF"));
        STRANDEL_EXPECT(text.substr(at, line.size()) == line,
                        where() + QStringLiteral(" is not the input at offset %1").arg(at));
        at += line.size();
        rebuilt.append(line);
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("\r\n")) {
            rebuilt.append("\r\n");
            at += 2;
        } else if (rest.starts_with('\n')) {
            STRANDEL_EXPECT(!line.ends_with('\r'),
                            where() + QStringLiteral(" keeps the CR of its CR LF line end"));
            rebuilt.append("\n");
            at += 1;
        } else {
            STRANDEL_EXPECT(rest.empty(), where() + QStringLiteral(" is followed by %1, not a "
                                                                   "line end")
                                                        .arg(quoted(rest.substr(0, 8))));
        }
        inputOver = at == text.size();
    });
    STRANDEL_EXPECT(lines >= 1, QStringLiteral("no line at all"));
    STRANDEL_EXPECT(at == text.size(),
                    QStringLiteral("the lines stop at offset %1 of %2").arg(at).arg(text.size()));
    STRANDEL_EXPECT(rebuilt == text, QStringLiteral("joined lines differ from the input"));
    const size_t lineFeeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const size_t expected = lineFeeds + ((text.empty() || !text.ends_with('\n')) ? 1 : 0);
    STRANDEL_EXPECT(
        lines == expected,
        QStringLiteral("%1 lines where the line ends give %2").arg(lines).arg(expected));
}
