#pragma once

#include "text/byte_search.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

// Where one line sits in a run of lines: its text is [begin, end) (without the
// line end), and the line after it starts at `next`. In a run of rows, `row`
// is the line's index among them.
struct LineBounds {
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
    size_t row = 0;
};

// Rows stored one after another without separators: row k is
// [ends[k-1] - base, ends[k] - base) of `bytes` (row 0 starts at 0).
struct RowRun {
    std::string_view bytes;
    const std::uint64_t* ends = nullptr;
    size_t count = 0;
    std::uint64_t base = 0;
};

// Tests lines for one filter text. An empty text is found in every line.
// Lines are decoded as decodeLine() says; without "match case", letters that
// differ only in case (Unicode simple case folding) match.
//
// Most texts are found by searching the raw bytes. Plain ASCII texts are
// searched as they are (ignoring ASCII letter case where asked); the few
// characters outside ASCII that fold into ASCII letters (the Kelvin sign, the
// long s) send their lines to the decoded test. Texts with other characters are
// found through a part of them that every matching line must hold in its bytes,
// and each such hit is decided on the bytes too: every character of the text
// has a small set of byte forms that decode (and fold) to it, its UTF-8
// spellings and the single bytes whose Windows-1252 characters do.
class LineMatcher {
public:
    LineMatcher(const QString& needle, bool matchCase);

    bool contains(std::string_view line) const;

    const QString& needle() const { return m_needle; }
    bool matchCase() const { return m_matchCase; }
    bool isEmpty() const { return m_strategy == Strategy::Empty; }

    // Sets the bit of each row of `rows` that holds the text in `found` (a bit
    // a row, row k at bit k % 64 of word k / 64, the words zeroed by the
    // caller); returns how many. The same rows as a Scan finds, one after
    // another without a call for each.
    size_t markRows(const RowRun& rows, std::uint64_t* found) const;

    // Finds the lines that hold the text in a run of whole lines (each ended by
    // a LF), searching the run as one block instead of line by line.
    // Or finds the rows that hold it in a run of rows, searching their bytes
    // as one block and mapping each hit to its row.
    class Scan {
    public:
        // With `countLineEnds`, lineEndsBefore() tells the line ends before
        // a place, counted as the search goes where it can.
        Scan(const LineMatcher& matcher, std::string_view lines, bool countLineEnds = false);
        Scan(const LineMatcher& matcher, const RowRun& rows);
        // The first line at or after `from` (the start of a line) that holds the
        // text; false when no such line is left.
        bool next(size_t from, LineBounds& line);
        // How many places the scan has tested closer than by a byte search:
        // hits of a part of the text, and lines decoded.
        size_t candidates() const { return m_candidates; }
        // The line ends (LF) of the lines before `at` (countLineEnds), for
        // places that do not go back: the line starts of the lines found, in
        // order, then the end.
        size_t lineEndsBefore(size_t at) {
            return at == m_countedTo ? m_lineEnds : countLineEndsBefore(at);
        }
        // The line found last ends before `next`, with a LF when `lineEnd`:
        // lineEndsBefore(next) without counting it again.
        void lineCounted(size_t next, bool lineEnd) {
            m_countedTo = std::min(next, m_lines.size());
            m_lineEnds += lineEnd ? 1 : 0;
        }

    private:
        // next() where the hits and the line ends before them are collected
        // ahead (m_collecting).
        bool nextCollected(size_t from, LineBounds& line);
        size_t countLineEndsBefore(size_t at);
        // The search counts the line ends it goes over after a hit this far
        // from where it started.
        static constexpr size_t kFarHits = 4096;
        size_t patternHit(size_t k, size_t from);
        size_t firstHit(size_t from);
        size_t specialAt(size_t from);
        // The row that holds byte `at` (rows only).
        size_t rowOf(size_t at);
        size_t rowEnd(size_t row) const {
            return static_cast<size_t>(m_rows.ends[row] - m_rows.base);
        }

        const LineMatcher& m_matcher;
        std::string_view m_lines;
        RowRun m_rows;  // no ends: lines ended by LF
        size_t m_row = 0;
        size_t m_candidates = 0;
        // The first hit of each pattern, and the first special sequence, at or
        // after the place the last search for it started.
        std::vector<size_t> m_hits;
        // Where each pattern's vector scan stopped last.
        std::vector<ByteSearcher::HitWindow> m_windows;
        size_t m_special = 0;
        bool m_haveSpecial = false;
        // The line ends before m_countedTo. The one pattern's search counts
        // those it goes over (m_windows[0]); the rest are counted here, from
        // the last place asked.
        bool m_searchCounts = false;
        // The one pattern's hits, each with the line ends before it, found
        // ahead of the lines asked for a few at a time (no further ahead than
        // the nearest caches keep the bytes): the lines found cost no search
        // begun again and no count of their own.
        static constexpr size_t kCollectedAtOnce = 16;
        bool m_collecting = false;
        std::vector<ByteSearcher::Hit> m_collected;
        size_t m_nextCollected = 0;
        ByteSearcher::Collected m_collectedTo;
        size_t m_countedTo = 0;
        size_t m_lineEnds = 0;
        // The start of the line found last, and the first place tested in it
        // (no line end between them).
        struct Found {
            size_t begin = ByteSearcher::npos;
            size_t hit = ByteSearcher::npos;
        } m_found;
    };

private:
    // How lines are tested:
    // Empty: the text is empty and found everywhere.
    // Bytes: a hit of the one pattern inside a line is a match.
    // Candidates: a line holding a hit of some pattern may match; the decoded test decides.
    // Decoded: every line goes through the decoded test.
    enum class Strategy { Empty, Bytes, Candidates, Decoded };

    void plan();
    bool containsDecoded(std::string_view line) const;
    // Whether a match holds the hit at `at`: tried at every place where a
    // character starts and a match holding the hit may start (from
    // m_reachBefore to m_reachLeast bytes before the hit).
    bool matchesAround(std::string_view line, size_t at) const;
    // Whether the characters of `line` from byte `start` (where a character
    // starts) are, one by one, forms of the characters of the text.
    bool matchesAt(std::string_view line, size_t start) const;
    // Checks lines for the special characters that fold into one of `asciiText`.
    void useSpecialsFoldingInto(std::string_view asciiText);
    bool hasSpecial(std::string_view line) const;
    size_t findSpecial(std::string_view text) const;

    QString m_needle;
    QString m_foldedNeedle;
    bool m_matchCase;
    Strategy m_strategy = Strategy::Decoded;
    std::vector<ByteSearcher> m_patterns;
    // For each character of the text (folded, when the case need not match),
    // the byte sequences that stand for it in a line.
    std::vector<std::vector<std::string>> m_charForms;
    // The same forms laid out for matchesAt(): those of character k are
    // m_forms[m_formStarts[k]] up to m_forms[m_formStarts[k + 1]].
    struct Form {
        char bytes[4] = {};
        std::uint8_t size = 0;
    };
    std::vector<Form> m_forms;
    std::vector<std::uint32_t> m_formStarts;
    // Lines holding a byte sequence of a character that folds into ASCII must be
    // decided by the decoded test (only when an ASCII pattern ignores case).
    bool m_checkSpecials = false;
    std::vector<std::string> m_specialSequences;
    std::string m_specialLeads;  // their distinct first bytes
    // How far before the start of a candidate hit a match holding it can
    // start, in bytes: at most and at least.
    size_t m_reachBefore = 0;
    size_t m_reachLeast = 0;
};

}  // namespace strandel
