#include "filter/matcher.h"

#include "filter/text_decoding.h"

#include <algorithm>
#include <cstring>

namespace strandel {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool containsAsciiIgnoringCase(std::string_view line, const QByteArray& lowerNeedle) {
    const size_t n = static_cast<size_t>(lowerNeedle.size());
    if (n > line.size())
        return false;
    const char first = lowerNeedle.at(0);
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    for (size_t at = 0; at + n <= line.size(); ++at) {
        const char c = line[at];
        if (c != first && c != firstUpper)
            continue;
        size_t k = 1;
        while (k < n && asciiLower(line[at + k]) == lowerNeedle.at(static_cast<qsizetype>(k)))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

}  // namespace

bool referenceContains(std::string_view line, const QString& needle, bool matchCase) {
    const QString text = decodeLine(line);
    if (matchCase)
        return text.contains(needle);
    return text.toCaseFolded().contains(needle.toCaseFolded());
}

LineMatcher::LineMatcher(const QString& needle, bool matchCase)
    : m_needle(needle),
      m_foldedNeedle(needle.toCaseFolded()),
      m_utf8Needle(needle.toUtf8()),
      m_lowerAsciiNeedle(needle.toLatin1().toLower()),
      m_matchCase(matchCase),
      // Judged on the characters, not on their UTF-8 form: a lone surrogate
      // becomes "?" in UTF-8 but can only be found in the decoded text.
      m_asciiNeedle(std::all_of(needle.cbegin(), needle.cend(),
                                [](QChar c) { return c.unicode() < 0x80; })) {}

bool LineMatcher::contains(std::string_view line) const {
    if (m_needle.isEmpty())
        return true;
    // An ASCII text can only be found in ASCII bytes, and every byte of 0x80 or
    // above decodes to a character outside ASCII; with case folding, though,
    // characters such as the Kelvin sign fold into ASCII letters.
    if (m_asciiNeedle && (m_matchCase || isAscii(line)))
        return containsBytes(line);
    return containsDecoded(line);
}

bool LineMatcher::containsBytes(std::string_view line) const {
    if (m_matchCase) {
        return line.find(std::string_view(m_utf8Needle.constData(),
                                          static_cast<size_t>(m_utf8Needle.size()))) !=
               std::string_view::npos;
    }
    return containsAsciiIgnoringCase(line, m_lowerAsciiNeedle);
}

bool LineMatcher::containsDecoded(std::string_view line) const {
    const QString text = decodeLine(line);
    if (m_matchCase)
        return text.contains(m_needle);
    return text.toCaseFolded().contains(m_foldedNeedle);
}

}  // namespace strandel
