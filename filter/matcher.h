#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace strandel {

// The plain reference test: decode the line, fold both sides unless the case
// must match, and search. Every faster path must give the same answers.
bool referenceContains(std::string_view line, const QString& needle, bool matchCase);

// Tests lines for one filter text. An empty text is found in every line.
// Lines are decoded as decodeLine() says; without "match case", letters that
// differ only in case (Unicode simple case folding) match.
class LineMatcher {
public:
    LineMatcher(const QString& needle, bool matchCase);

    bool contains(std::string_view line) const;

    const QString& needle() const { return m_needle; }
    bool matchCase() const { return m_matchCase; }

private:
    bool containsBytes(std::string_view line) const;
    bool containsDecoded(std::string_view line) const;

    QString m_needle;
    QString m_foldedNeedle;
    QByteArray m_utf8Needle;
    QByteArray m_lowerAsciiNeedle;
    bool m_matchCase;
    bool m_asciiNeedle;
};

}  // namespace strandel
