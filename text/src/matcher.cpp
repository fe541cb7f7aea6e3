#include "text/matcher.h"

#include "text/text_decoding.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace strandel {

namespace {

// Facts about case folding that the byte searches rely on, worked out once
// from the same folding the decoded test uses.
struct FoldFacts {
    // True when folding a text folds each character on its own into exactly one
    // character (simple case folding); the byte searches rely on it and are not
    // used for texts that ignore case otherwise.
    bool perCharacter = true;
    // The byte sequences of the characters outside ASCII that fold into ASCII:
    // their UTF-8 forms, and single bytes whose Windows-1252 character does;
    // each with the ASCII character it folds into.
    std::vector<std::pair<std::string, char>> specialSequences;
    // For each folded character, the other characters that fold into it.
    std::unordered_map<char32_t, std::vector<char32_t>> foldedFrom;
};

char32_t foldChar(char32_t c) {
    return QChar::toCaseFolded(c);
}

std::string utf8Of(char32_t c) {
    const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Cased characters exist only in the first two planes of Unicode.
constexpr char32_t kLastCasedPlaneEnd = 0x1FFFF;

FoldFacts buildFoldFacts() {
    FoldFacts facts;
    // Every character that has a letter case or a folding of its own.
    std::u32string cased;
    for (char32_t c = 0; c <= kLastCasedPlaneEnd; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (foldChar(c) != c || QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c))
            cased.push_back(c);
    }
    // Fold them all at once the way the decoded test folds texts, and check
    // that this is the character-by-character folding used below.
    const QList<uint> folded = QString::fromUcs4(cased.data(), static_cast<qsizetype>(cased.size()))
                                   .toCaseFolded()
                                   .toUcs4();
    if (folded.size() != static_cast<qsizetype>(cased.size()))
        facts.perCharacter = false;
    for (size_t i = 0; i < cased.size(); ++i) {
        const char32_t c = cased[i];
        const char32_t f = foldChar(c);
        if (facts.perCharacter && folded[static_cast<qsizetype>(i)] != f)
            facts.perCharacter = false;
        if (f == c)
            continue;
        facts.foldedFrom[f].push_back(c);
        if (c >= 0x80 && f < 0x80)
            facts.specialSequences.emplace_back(utf8Of(c), static_cast<char>(f));
    }
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const char32_t f = foldChar(windows1252Char(static_cast<unsigned char>(byte)));
        if (f < 0x80)
            facts.specialSequences.emplace_back(std::string(1, static_cast<char>(byte)),
                                                static_cast<char>(f));
    }
    return facts;
}

const FoldFacts& foldFacts() {
    static const FoldFacts facts = buildFoldFacts();
    return facts;
}

// The longest run of ASCII characters in `text`, as bytes, and where it starts.
std::string longestAsciiRun(const std::u32string& text, size_t& start) {
    std::string best;
    std::string run;
    start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x80) {
            run.push_back(static_cast<char>(text[i]));
            if (run.size() > best.size()) {
                best = run;
                start = i + 1 - run.size();
            }
        } else {
            run.clear();
        }
    }
    return best;
}

// The byte a form of a character outside ASCII ends with (`last`) or starts
// with, for every form a line may hold it in: its UTF-8 bytes, or one byte
// read as Windows-1252. Folded into one value and a mask of the bits in which
// they differ, so that a byte x may be one of them only when (x | mask) == value.
struct ByteClass {
    char value = 0;
    char mask = 0;
};

ByteClass edgeByteClass(const std::vector<std::string>& forms, bool last) {
    unsigned char all = 0;
    unsigned char any = 0;
    bool first = true;
    for (const std::string& form : forms) {
        const auto byte = static_cast<unsigned char>(last ? form.back() : form.front());
        if (first) {
            all = byte;
            any = byte;
            first = false;
        }
        all &= byte;
        any |= byte;
    }
    const auto mask = static_cast<unsigned char>(all ^ any);
    return {static_cast<char>(any), static_cast<char>(mask)};
}

bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// The shortest ASCII part that is worth searching for in place of the whole text.
constexpr size_t kUsefulAsciiRun = 3;

// The byte sequences a line may hold `wanted` in (the character a folded
// text holds, when `caseless`): its UTF-8 forms, and single bytes read as
// Windows-1252.
std::vector<std::string> formsOf(char32_t wanted, const FoldFacts& facts, bool caseless) {
    std::vector<char32_t> chars;
    if (!caseless || foldChar(wanted) == wanted)
        chars.push_back(wanted);
    if (caseless) {
        const auto from = facts.foldedFrom.find(wanted);
        if (from != facts.foldedFrom.end())
            chars.insert(chars.end(), from->second.begin(), from->second.end());
    }
    std::vector<std::string> sequences;
    for (const char32_t c : chars)
        sequences.push_back(utf8Of(c));
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const char32_t c = windows1252Char(static_cast<unsigned char>(byte));
        if (caseless ? foldChar(c) == wanted : c == wanted)
            sequences.emplace_back(1, static_cast<char>(byte));
    }
    return sequences;
}

// Forms of one character that differ only in a few bits of the same places,
// joined into one pattern with a class of bytes at those places, as long as
// the class holds no other byte sequence. A single byte that may begin a UTF-8
// sequence stays on its own when `loneBytes` (nothing of the text follows it
// to tell it from such a sequence).
struct FormGroup {
    std::string bytes;
    std::string mask;
    int count = 1;
    bool lone = false;
};

bool mayBeginSequence(const std::string& form) {
    const auto byte = static_cast<unsigned char>(form.front());
    return form.size() == 1 && byte >= 0xC2 && byte <= 0xF4;
}

std::vector<FormGroup> groupForms(const std::vector<std::string>& forms, bool loneBytes) {
    std::vector<FormGroup> groups;
    for (const std::string& form : forms) {
        const bool lone = loneBytes && mayBeginSequence(form);
        bool joined = false;
        for (FormGroup& group : groups) {
            if (lone || group.lone || group.bytes.size() != form.size())
                continue;
            std::string mask = group.mask;
            int bits = 0;
            for (size_t i = 0; i < form.size(); ++i) {
                mask[i] = static_cast<char>(mask[i] | (group.bytes[i] ^ form[i]));
                bits += std::popcount(static_cast<unsigned char>(mask[i]));
            }
            if (bits >= 8 || (1 << bits) > group.count + 1)
                continue;
            for (size_t i = 0; i < form.size(); ++i)
                group.bytes[i] = static_cast<char>(group.bytes[i] | mask[i]);
            group.mask = mask;
            ++group.count;
            joined = true;
            break;
        }
        if (!joined)
            groups.push_back({form, std::string(form.size(), '\0'), 1, lone});
    }
    return groups;
}

}  // namespace

LineMatcher::LineMatcher(const QString& needle, bool matchCase)
    : m_needle(needle), m_foldedNeedle(needle.toCaseFolded()), m_matchCase(matchCase) {
    plan();
}

void LineMatcher::plan() {
    if (m_needle.isEmpty()) {
        m_strategy = Strategy::Empty;
        return;
    }
    m_strategy = Strategy::Decoded;
    if (hasLoneSurrogate(m_needle))
        return;
    static const FoldFacts noFolding;
    const FoldFacts& facts = m_matchCase ? noFolding : foldFacts();
    if (!facts.perCharacter)
        return;
    // What the decoded line must contain, as characters.
    const QString& wanted = m_matchCase ? m_needle : m_foldedNeedle;
    const QList<uint> wantedChars = wanted.toUcs4();
    const std::u32string chars(wantedChars.begin(), wantedChars.end());
    const bool ascii = std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x80; });
    const bool caseless = !m_matchCase;
    if (ascii) {
        // Bytes of 0x80 and above never decode to ASCII characters, and only the
        // special characters fold into them: the raw bytes decide.
        const QByteArray bytes = wanted.toLatin1();
        m_patterns.emplace_back(
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), caseless);
        m_strategy = Strategy::Bytes;
        if (caseless)
            useSpecialsFoldingInto(
                std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        return;
    }
    // A matching line holds, in its raw bytes, every ASCII run of the wanted
    // characters (ignoring ASCII case when folding), unless it holds a special
    // character; and it holds one of the byte forms of each other character.
    m_strategy = Strategy::Candidates;
    for (const char32_t c : chars)
        m_charForms.push_back(formsOf(c, facts, caseless));
    for (const std::vector<std::string>& forms : m_charForms) {
        m_formStarts.push_back(static_cast<std::uint32_t>(m_forms.size()));
        for (const std::string& form : forms) {
            Form& laid = m_forms.emplace_back();
            std::memcpy(laid.bytes, form.data(), std::min(form.size(), sizeof laid.bytes));
            laid.size = static_cast<std::uint8_t>(form.size());
        }
    }
    m_formStarts.push_back(static_cast<std::uint32_t>(m_forms.size()));
    size_t runStart = 0;
    const std::string run = longestAsciiRun(chars, runStart);
    if (run.size() >= kUsefulAsciiRun) {
        // The character next to the run is outside ASCII, so every form of it
        // has bytes of 0x80 and above, which are rare in text: searching for
        // the run together with the byte of it that touches the run stops at
        // far fewer places than the run alone.
        std::string bytes = run;
        std::string orMask(run.size(), '\0');
        if (caseless) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] >= 'a' && bytes[i] <= 'z')
                    orMask[i] = 0x20;
            }
        }
        const bool before = runStart > 0;
        const char32_t neighbour = before ? chars[runStart - 1] : chars[runStart + run.size()];
        const ByteClass edge = edgeByteClass(formsOf(neighbour, facts, caseless), before);
        if (before) {
            bytes.insert(bytes.begin(), edge.value);
            orMask.insert(orMask.begin(), edge.mask);
        } else {
            bytes.push_back(edge.value);
            orMask.push_back(edge.mask);
        }
        m_patterns.emplace_back(bytes, orMask);
        if (caseless)
            useSpecialsFoldingInto(run);
        m_reachBefore = 4 * (chars.size() - run.size());
        return;
    }
    // Otherwise the text is found through one of its characters, in each of
    // its forms, together with the byte of the character before it that
    // touches it and the byte of the one after: the character whose patterns
    // stop at the fewest places in text of any script. A single byte standing
    // for a Windows-1252 letter is told from the lead byte of a UTF-8
    // sequence by what follows it: the next character's first byte, or, at the
    // end of the text, the scan's check that no valid sequence begins there.
    double bestStops = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        const bool before = i > 0;
        const bool after = i + 1 < chars.size();
        const ByteClass previous = before ? edgeByteClass(m_charForms[i - 1], true) : ByteClass{};
        const ByteClass following = after ? edgeByteClass(m_charForms[i + 1], false) : ByteClass{};
        std::vector<ByteSearcher> patterns;
        double stops = 0;
        for (const FormGroup& group : groupForms(m_charForms[i], !after)) {
            std::string bytes = group.bytes;
            std::string orMask = group.mask;
            if (before) {
                bytes.insert(bytes.begin(), previous.value);
                orMask.insert(orMask.begin(), previous.mask);
            }
            if (after) {
                bytes.push_back(following.value);
                orMask.push_back(following.mask);
            }
            ByteSearcher pattern(bytes, orMask);
            if (group.lone)
                pattern.rejectUtf8Starts();
            stops += pattern.expectedStops();
            patterns.push_back(std::move(pattern));
        }
        if (i == 0 || stops < bestStops) {
            bestStops = stops;
            m_patterns = std::move(patterns);
            // The character starts one byte after the hit when the byte before
            // it leads the pattern; the characters before it take one to four
            // bytes each.
            m_reachBefore = 4 * i - (before ? 1 : 0);
            m_reachLeast = i - (before ? 1 : 0);
        }
    }
}

void LineMatcher::useSpecialsFoldingInto(std::string_view asciiText) {
    // Only a special character that folds into a character of the text can
    // stand in for it; the others never change what the byte search finds.
    for (const auto& [sequence, folded] : foldFacts().specialSequences) {
        if (asciiText.find(folded) == std::string_view::npos)
            continue;
        m_specialSequences.push_back(sequence);
        if (m_specialLeads.find(sequence[0]) == std::string::npos)
            m_specialLeads.push_back(sequence[0]);
    }
    m_checkSpecials = !m_specialSequences.empty();
}

bool LineMatcher::containsDecoded(std::string_view line) const {
    const QString text = decodeLine(line);
    if (m_matchCase)
        return text.contains(m_needle);
    return text.toCaseFolded().contains(m_foldedNeedle);
}

bool LineMatcher::matchesAround(std::string_view line, size_t at) const {
    if (at < m_reachLeast)
        return false;
    const size_t last = at - m_reachLeast;
    for (size_t start = at > m_reachBefore ? at - m_reachBefore : 0; start <= last; ++start) {
        if (sequenceStart(line, start) == start && matchesAt(line, start))
            return true;
    }
    return false;
}

bool LineMatcher::matchesAt(std::string_view line, size_t start) const {
    // Where a character starts, a valid UTF-8 sequence is one character and so
    // is a byte of 0x80 and above that starts none; the next one starts right
    // after either. So at most one form of a character fits at a place.
    const char* const bytes = line.data();
    size_t at = start;
    for (size_t c = 0; c + 1 < m_formStarts.size(); ++c) {
        bool fits = false;
        for (std::uint32_t f = m_formStarts[c]; f < m_formStarts[c + 1] && !fits; ++f) {
            const Form& form = m_forms[f];
            if (line.size() - at < form.size)
                continue;
            bool same = true;
            for (size_t i = 0; i < form.size && same; ++i)
                same = bytes[at + i] == form.bytes[i];
            if (!same)
                continue;
            if (form.size == 1 && static_cast<unsigned char>(form.bytes[0]) >= 0x80 &&
                utf8SequenceLength(line, at) != 0)
                continue;  // the byte begins a longer character here
            at += form.size;
            fits = true;
        }
        if (!fits)
            return false;
    }
    return true;
}

size_t LineMatcher::findSpecial(std::string_view text) const {
    size_t at = 0;
    while (at < text.size()) {
        const size_t lead = findAnyByte(text.substr(at), m_specialLeads);
        if (lead == ByteSearcher::npos)
            return ByteSearcher::npos;
        at += lead;
        const std::string_view rest = text.substr(at);
        for (const std::string& sequence : m_specialSequences) {
            if (rest.substr(0, sequence.size()) == sequence)
                return at;
        }
        ++at;
    }
    return ByteSearcher::npos;
}

bool LineMatcher::hasSpecial(std::string_view line) const {
    return findSpecial(line) != ByteSearcher::npos;
}

bool LineMatcher::contains(std::string_view line) const {
    switch (m_strategy) {
        case Strategy::Empty:
            return true;
        case Strategy::Bytes:
            if (m_checkSpecials && hasSpecial(line))
                return containsDecoded(line);
            return m_patterns.front().find(line) != ByteSearcher::npos;
        case Strategy::Candidates: {
            if (m_checkSpecials && hasSpecial(line))
                return containsDecoded(line);
            for (const ByteSearcher& pattern : m_patterns) {
                for (size_t at = pattern.find(line); at != ByteSearcher::npos;) {
                    if (matchesAround(line, at))
                        return true;
                    const size_t next = pattern.find(line.substr(at + 1));
                    at = next == ByteSearcher::npos ? next : at + 1 + next;
                }
            }
            return false;
        }
        case Strategy::Decoded:
            break;
    }
    return containsDecoded(line);
}

size_t LineMatcher::markRows(const RowRun& rows, std::uint64_t* found) const {
    size_t count = 0;
    const auto mark = [&](size_t row) {
        found[row / 64] |= std::uint64_t{1} << (row % 64);
        ++count;
    };
    if (m_strategy == Strategy::Bytes && !m_checkSpecials && rows.count > 0) {
        // A hit of the one pattern that ends within its row marks the row; a
        // hit that runs past the row's end means every later one in the row
        // does too. Either way the search goes on from the next row.
        const ByteSearcher& pattern = m_patterns.front();
        const auto rowEnd = [&](size_t row) {
            return static_cast<size_t>(rows.ends[row] - rows.base);
        };
        constexpr size_t kStride = 32;
        ByteSearcher::HitWindow window;
        size_t row = 0;
        for (size_t hit = pattern.findNext(rows.bytes, 0, window, false);
             hit != ByteSearcher::npos;) {
            while (row + kStride < rows.count && rowEnd(row + kStride) <= hit)
                row += kStride;
            while (rowEnd(row) <= hit)
                ++row;
            const size_t end = rowEnd(row);
            if (hit + pattern.size() <= end)
                mark(row);
            if (row + 1 == rows.count)
                break;
            hit = pattern.findNext(rows.bytes, end, window, false);
        }
        return count;
    }
    Scan scan(*this, rows);
    size_t from = 0;
    LineBounds bounds;
    while (scan.next(from, bounds)) {
        mark(bounds.row);
        from = bounds.next;
    }
    return count;
}

LineMatcher::Scan::Scan(const LineMatcher& matcher, std::string_view lines, bool countLineEnds)
    : m_matcher(matcher),
      m_lines(lines),
      m_hits(matcher.m_patterns.size(), 0),
      m_windows(matcher.m_patterns.size()) {
    // Where the one pattern's hits alone lead the scan, its search goes over
    // every byte once, before any line is asked about: it counts the line
    // ends on the way. Other searches (several patterns, the special
    // sequences) may run far ahead of the lines found.
    const bool onePattern = m_windows.size() == 1 && !matcher.m_checkSpecials;
    // A pattern found by its bytes alone, in lines whose line ends are asked
    // for: its hits are collected ahead with the line ends before them, a few
    // at a time, so that a line found costs no search begun anew and no count
    // of its own. (Lines that do not hold it gain nothing from this: the rows
    // between them count their own lines.)
    if (countLineEnds && onePattern && matcher.m_strategy == Strategy::Bytes) {
        m_collected.reserve(kCollectedAtOnce + 64);
        m_collecting = matcher.m_patterns.front().collect(m_lines, m_collectedTo, kCollectedAtOnce,
                                                          m_collected);
        if (m_collecting)
            return;
    }
    m_searchCounts =
        countLineEnds && onePattern &&
        (matcher.m_strategy == Strategy::Bytes || matcher.m_strategy == Strategy::Candidates);
    if (m_searchCounts)
        m_windows.front().countLineEnds = true;
    for (size_t k = 0; k < m_hits.size(); ++k)
        m_hits[k] = matcher.m_patterns[k].findNext(lines, 0, m_windows[k]);
}

LineMatcher::Scan::Scan(const LineMatcher& matcher, const RowRun& rows)
    : m_matcher(matcher),
      m_lines(rows.bytes),
      m_rows(rows),
      m_hits(matcher.m_patterns.size(), 0),
      m_windows(matcher.m_patterns.size()) {
    // The bytes after a hit may belong to the next row: a lone byte's own
    // check is left to the test of its row.
    for (size_t k = 0; k < m_hits.size(); ++k)
        m_hits[k] = matcher.m_patterns[k].findNext(m_lines, 0, m_windows[k], false);
}

size_t LineMatcher::Scan::countLineEndsBefore(size_t at) {
    const auto count = [this](size_t from, size_t to) -> size_t {
        if (from == to)
            return 0;
        return countByte(m_lines.substr(from, to - from), '\n', m_lines.size() - from);
    };
    // What the search counted, when it started at or after the last place
    // asked: only the bytes on either side of it are counted here. It counts
    // up to its hit, and the line found holds no line end before the hit.
    const ByteSearcher::HitWindow* search = m_searchCounts ? &m_windows.front() : nullptr;
    if (search != nullptr && search->countedFrom >= m_countedTo &&
        search->countedTo > search->countedFrom) {
        m_lineEnds += count(m_countedTo, search->countedFrom) + search->lineEnds;
        if (at >= search->countedTo)
            m_lineEnds += count(search->countedTo, at);
        else if (at != m_found.begin || search->countedTo != m_found.hit)
            m_lineEnds -= count(at, search->countedTo);
    } else {
        m_lineEnds += count(m_countedTo, at);
    }
    m_countedTo = at;
    return m_lineEnds;
}

size_t LineMatcher::Scan::patternHit(size_t k, size_t from) {
    if (m_hits[k] != ByteSearcher::npos && m_hits[k] < from) {
        ByteSearcher::HitWindow& window = m_windows[k];
        m_hits[k] = m_matcher.m_patterns[k].findNext(m_lines, from, window, m_rows.ends == nullptr);
        // Counting in the search pays where it goes far between hits, over
        // bytes no longer in the nearest caches when counted apart; where
        // hits come close, the few lines between are counted apart.
        if (m_searchCounts)
            window.countLineEnds = m_hits[k] - from >= kFarHits;
    }
    return m_hits[k];
}

size_t LineMatcher::Scan::firstHit(size_t from) {
    size_t first = ByteSearcher::npos;
    for (size_t k = 0; k < m_hits.size(); ++k)
        first = std::min(first, patternHit(k, from));
    return first;
}

size_t LineMatcher::Scan::specialAt(size_t from) {
    if (!m_haveSpecial || (m_special != ByteSearcher::npos && m_special < from)) {
        const size_t at = m_matcher.findSpecial(m_lines.substr(from));
        m_special = at == ByteSearcher::npos ? at : from + at;
        m_haveSpecial = true;
    }
    return m_special;
}

size_t LineMatcher::Scan::rowOf(size_t at) {
    // Hits come in order: step on from the last row, in strides when far.
    constexpr size_t kStride = 32;
    while (m_row + kStride < m_rows.count && rowEnd(m_row + kStride) <= at)
        m_row += kStride;
    while (m_row < m_rows.count && rowEnd(m_row) <= at)
        ++m_row;
    return m_row;
}

bool LineMatcher::Scan::nextCollected(size_t from, LineBounds& line) {
    const char* data = m_lines.data();
    const ByteSearcher& pattern = m_matcher.m_patterns.front();
    while (from < m_lines.size()) {
        if (m_nextCollected == m_collected.size()) {
            if (m_collectedTo.reached >= m_lines.size())
                break;
            // The rest of a long line that held a row is not collected: the
            // collecting goes on from the next line, whose line ends before
            // it are counted (lineCounted()).
            if (m_collectedTo.reached < from && m_countedTo == from && data[from - 1] == '\n')
                m_collectedTo = {from, m_lineEnds, from - 1};
            m_collected.clear();
            m_nextCollected = 0;
            pattern.collect(m_lines, m_collectedTo, kCollectedAtOnce, m_collected);
            continue;
        }
        const ByteSearcher::Hit& hit = m_collected[m_nextCollected];
        if (hit.at < from) {
            ++m_nextCollected;
            continue;
        }
        // The last line end before the hit is at or after the one before
        // `from`, the start of a line.
        const size_t lineStart = hit.lastLineEnd == ByteSearcher::npos ? 0 : hit.lastLineEnd + 1;
        const void* lineEndAfter = std::memchr(data + hit.at, '\n', m_lines.size() - hit.at);
        const size_t lineEnd =
            lineEndAfter == nullptr
                ? m_lines.size()
                : static_cast<size_t>(static_cast<const char*>(lineEndAfter) - data);
        size_t textEnd = lineEnd;
        if (textEnd > lineStart && data[textEnd - 1] == '\r')
            --textEnd;
        // A hit that runs past the line's text (a text holding a line end) is
        // none, and any later hit in the line would run past it too.
        if (hit.at + pattern.size() <= textEnd) {
            line = {lineStart, textEnd, lineEnd + 1, 0};
            m_countedTo = lineStart;
            m_lineEnds = hit.lineEnds;
            ++m_nextCollected;
            return true;
        }
        from = lineEnd + 1;
    }
    // Every hit is collected: the line ends of the whole text are counted.
    if (m_collectedTo.reached >= m_lines.size()) {
        m_countedTo = m_lines.size();
        m_lineEnds = m_collectedTo.lineEnds;
    }
    return false;
}

bool LineMatcher::Scan::next(size_t from, LineBounds& line) {
    if (m_collecting)
        return nextCollected(from, line);
    const Strategy strategy = m_matcher.m_strategy;
    const char* data = m_lines.data();
    const bool rows = m_rows.ends != nullptr;
    while (from < m_lines.size()) {
        size_t candidate = ByteSearcher::npos;
        if (strategy == Strategy::Empty || strategy == Strategy::Decoded) {
            candidate = from;
        } else {
            candidate = firstHit(from);
            if (m_matcher.m_checkSpecials)
                candidate = std::min(candidate, specialAt(from));
            if (candidate == ByteSearcher::npos)
                return false;
        }
        size_t lineStart = from;
        size_t textEnd = 0;
        size_t lineNext = 0;
        size_t row = 0;
        if (rows) {
            row = rowOf(candidate);
            if (row == m_rows.count)
                return false;
            lineStart = row == 0 ? 0 : rowEnd(row - 1);
            textEnd = rowEnd(row);
            lineNext = textEnd;
        } else {
            if (candidate != from) {
                const size_t lineEndBefore =
                    findLastByte(m_lines.substr(from, candidate - from), '\n');
                if (lineEndBefore != ByteSearcher::npos)
                    lineStart = from + lineEndBefore + 1;
            }
            const void* lineEndAfter =
                std::memchr(data + candidate, '\n', m_lines.size() - candidate);
            const size_t lineEnd =
                lineEndAfter == nullptr
                    ? m_lines.size()
                    : static_cast<size_t>(static_cast<const char*>(lineEndAfter) - data);
            textEnd = lineEnd;
            if (textEnd > lineStart && data[textEnd - 1] == '\r')
                --textEnd;
            lineNext = lineEnd + 1;
        }
        const std::string_view text(data + lineStart, textEnd - lineStart);
        const bool special = m_matcher.m_checkSpecials && m_special < lineNext;
        bool found = false;
        if (strategy == Strategy::Empty) {
            found = true;
        } else if (strategy == Strategy::Bytes && !special) {
            // The candidate is the pattern's first hit in this line; a hit that
            // runs past the line's text (a text holding a line end, or running
            // into the next row) is none, and any later hit in the line would
            // run past it too.
            found = candidate + m_matcher.m_patterns.front().size() <= textEnd;
        } else if (strategy == Strategy::Candidates && !special) {
            // Every match holds a hit; try the hits of this line one by one.
            for (size_t hit = candidate; hit < textEnd && !found; hit = firstHit(hit + 1)) {
                ++m_candidates;
                found = m_matcher.matchesAround(text, hit - lineStart);
            }
        } else {
            ++m_candidates;
            found = m_matcher.containsDecoded(text);
        }
        if (found && !text.empty()) {
            line = {lineStart, textEnd, lineNext, row};
            m_found = {lineStart, candidate};
            return true;
        }
        from = lineNext;
    }
    return false;
}

}  // namespace strandel
