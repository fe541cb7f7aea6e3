// Repairing doubled separators changes exactly the separator runs, and each
// the way the rule says.
//
// Input: byte 0 picks the separator (bit 0 clear: "\", Windows paths; set:
// "/", POSIX paths); the rest, decoded as UTF-8, is the path. See the path as
// alternating pieces: runs of separators and runs of other characters. Then
// CleanPath(path):
//  - has the same pieces in the same order, the other-character pieces
//    unchanged (the other separator is an ordinary character);
//  - turns a leading run of separators into exactly two "\" (the network
//    prefix) or one "/";
//  - turns every other run of n separators into (n + 1) / 2: consecutive
//    pairs, taken from the left, become one (a run of 3 becomes 2, so one pass
//    does not remove every doubled separator);
//  - leaves a path unchanged when it has no doubled separator except a
//    leading run already in the prefix form;
//  - gives a path that it leaves unchanged when no inner run of the input was
//    longer than two.

#include "fuzz/property.h"
#include "sources/path_rules.h"

#include <vector>

using namespace strandel::fuzz;

namespace {

struct Piece {
    bool separators;
    QString text;
    bool operator==(const Piece&) const = default;
};

std::vector<Piece> pieces(const QString& path, QChar separator) {
    std::vector<Piece> list;
    for (const QChar c : path) {
        const bool isSeparator = c == separator;
        if (list.empty() || list.back().separators != isSeparator)
            list.push_back({isSeparator, QString()});
        list.back().text += c;
    }
    return list;
}

bool hasNoDoubledSeparators(const std::vector<Piece>& list, qsizetype prefix) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].separators)
            continue;
        if (i == 0 ? list[i].text.size() != prefix : list[i].text.size() > 1)
            return false;
    }
    return true;
}

}  // namespace

STRANDEL_FUZZ_TARGET(clean_path) {
    if (input.empty())
        return;
    const QChar separator = (input[0] & 1) ? QLatin1Char('/') : QLatin1Char('\\');
    const std::string_view bytes = asBytes(input.subspan(1));
    const QString path = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const qsizetype prefix = separator == QLatin1Char('\\') ? 2 : 1;

    const QString cleaned = strandel::CleanPath(path, separator);
    const auto what = [&] {
        return QStringLiteral("separator %1, path %2 gives %3")
            .arg(separator, quoted(path), quoted(cleaned));
    };

    const std::vector<Piece> before = pieces(path, separator);
    const std::vector<Piece> after = pieces(cleaned, separator);
    STRANDEL_EXPECT(
        before.size() == after.size(),
        what() + QStringLiteral(": %1 pieces become %2").arg(before.size()).arg(after.size()));
    bool innerRunsShort = true;
    for (size_t i = 0; i < before.size(); ++i) {
        STRANDEL_EXPECT(before[i].separators == after[i].separators,
                        what() + QStringLiteral(": piece %1 changes kind").arg(i));
        if (!before[i].separators) {
            STRANDEL_EXPECT(before[i].text == after[i].text,
                            what() + QStringLiteral(": piece %1 changes").arg(i));
            continue;
        }
        const qsizetype run = before[i].text.size();
        const qsizetype expected = i == 0 ? prefix : (run + 1) / 2;
        STRANDEL_EXPECT(after[i].text.size() == expected,
                        what() + QStringLiteral(": a run of %1 becomes %2, not %3")
                                     .arg(run)
                                     .arg(after[i].text.size())
                                     .arg(expected));
        if (i > 0 && run > 2)
            innerRunsShort = false;
    }
    if (hasNoDoubledSeparators(before, prefix))
        STRANDEL_EXPECT(cleaned == path, what() + QStringLiteral(": a clean path changes"));
    if (innerRunsShort)
        STRANDEL_EXPECT(strandel::CleanPath(cleaned, separator) == cleaned,
                        what() + QStringLiteral(": cleaning again changes it"));
}
