#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

// Finds a byte string in memory, fast: a vector scan for two of the needle's
// rarest bytes at their distance apart, then a full comparison at each place
// where both are found (AVX2 or SSE2 where the processor has them, plain code
// elsewhere). Optionally ASCII letters of either case count as equal; every
// other byte must be identical.
class ByteSearcher {
public:
    static constexpr size_t npos = std::string_view::npos;

    ByteSearcher() = default;
    ByteSearcher(std::string_view needle, bool asciiCaseless);
    // A needle where a byte x matches needle[i] when (x | orMask[i]) ==
    // (needle[i] | orMask[i]), for a class of bytes at some places.
    ByteSearcher(std::string_view needle, std::string_view orMask);

    size_t size() const { return m_needle.size(); }
    bool empty() const { return m_needle.empty(); }

    // The needle's last byte, a byte that may begin a UTF-8 sequence (0xC2 to
    // 0xF4), stands for its own Windows-1252 character: a place where it does
    // begin a valid UTF-8 sequence is no occurrence. Checked in the vector
    // scan, so that a text full of such sequences costs no more than any other.
    void rejectUtf8Starts();
    bool rejectsUtf8Starts() const { return m_loneLength != 0; }

    // Offset of the first occurrence in `haystack`, or npos. An empty needle is
    // found at offset 0. With `checkUtf8Starts` false, a needle that rejects
    // UTF-8 starts finds them too (for haystacks whose bytes after a hit may
    // belong to another text).
    size_t find(std::string_view haystack, bool checkUtf8Starts = true) const;
    // Where the vector scan found its last hit: the places of its round of 64
    // from `base` on that it let through after the hit, still to be tested.
    struct HitWindow {
        size_t base = 0;
        std::uint64_t bits = 0;
        bool valid = false;
        // Set by the caller to have the next search that scans count the
        // line ends (LF) it goes over: `lineEnds` of them from `countedFrom`
        // to `countedTo` (where it started, and where its vector rounds got
        // to; none when they are equal).
        bool countLineEnds = false;
        size_t countedFrom = 0;
        size_t countedTo = 0;
        size_t lineEnds = 0;
    };
    // The line ends a search counted as it went, and the offset it counted
    // them up to (0: none counted).
    struct Tally {
        size_t to = 0;
        size_t lineEnds = 0;
    };
    // The first occurrence at or after `from` in `haystack`, or npos, for a
    // caller that finds one hit after another in the same haystack with the
    // same `window` (at first a fresh one), each time from past the last hit:
    // what the last search's round of the vector scan let through is taken
    // first, without scanning again.
    size_t findNext(std::string_view haystack, size_t from, HitWindow& window,
                    bool checkUtf8Starts = true) const;
    // A hit found by collect(): its place, the line ends (LF) before it, and
    // the place of the last of them (npos: none).
    struct Hit {
        size_t at = 0;
        size_t lineEnds = 0;
        size_t lastLineEnd = npos;
    };
    // How far collect() got: every hit before `reached` is collected, and
    // `lineEnds` line ends lie before it, the last at `lastLineEnd`.
    struct Collected {
        size_t reached = 0;
        size_t lineEnds = 0;
        size_t lastLineEnd = npos;
    };
    // Appends the hits in `haystack` from `state.reached` on to `hits`, in
    // order, with the line ends before each, until at least `most` more are
    // collected (at most about a round of the vector scan, 64 places, more)
    // or the haystack ends; `state` then tells how far it got. One pass over the
    // bytes finds both, with no search begun again for each hit. False,
    // collecting nothing, where the processor has no vector scan for it:
    // findNext() finds the hits then.
    bool collect(std::string_view haystack, Collected& state, size_t most,
                 std::vector<Hit>& hits) const;
    // True when the needle occurs at `at`, which must have size() bytes after it.
    bool matchesAt(const char* at) const;

    // About how many places of a text, as a share of its bytes, the scan stops
    // at to compare (from a rough model of how often each byte occurs in text
    // of any script).
    double expectedStops() const;

private:
    size_t find(std::string_view haystack, bool checkUtf8Starts, HitWindow* window) const;
    // find(); with Count, counting the line ends the vector scan goes over
    // into `counted`.
    template <bool Count>
    size_t search(std::string_view haystack, bool checkUtf8Starts, HitWindow* window,
                  Tally* counted) const;
    void chooseRareBytes();
    double classShare(size_t i) const;

    std::string m_needle;  // ASCII letters in lower case when caseless
    std::string m_orMask;  // 0x20 on every caseless letter (bits that may differ), 0 elsewhere
    bool m_caseless = false;
    size_t m_rare1 = 0;  // positions of the two bytes the scan looks for
    size_t m_rare2 = 0;
    // Up to four more places the vector scan compares, rarest first; covered
    // when these and the two rare bytes are every place of the needle.
    std::array<unsigned char, 4> m_extra{};
    int m_extraCount = 0;
    bool m_covered = false;
    // With rejectUtf8Starts(): the length of the sequence the last byte begins,
    // and the range its second byte must be in.
    int m_loneLength = 0;
    unsigned char m_loneLow = 0;
    unsigned char m_loneHigh = 0;
};

// About how often `byte` occurs in text, as a share of all bytes: ASCII
// letters by their frequency in English and logs, UTF-8 lead and continuation
// bytes by how much of the text in common scripts they make up.
double byteShare(unsigned char byte);

// Offset of the first byte at or after `from` in `text` that equals `byte`,
// or npos.
inline size_t findByte(std::string_view text, size_t from, char byte) {
    if (from >= text.size())
        return std::string_view::npos;
    const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

// Offset of the last byte in `haystack` that equals `byte`, or npos.
size_t findLastByte(std::string_view haystack, char byte);

// How many bytes of `haystack` equal `byte` (vector code where the processor
// has it: a count of line ends keeps up with the scan for a needle).
size_t countByte(std::string_view haystack, char byte);
// The same, for a short stretch in a longer text: `readable` bytes from the
// stretch's start may be read (at least its size), which lets its last bytes
// be counted as a whole vector too.
size_t countByte(std::string_view haystack, char byte, size_t readable);

// Offset of the first byte in `haystack` that equals one of `bytes` (one to
// four of them), or npos.
size_t findAnyByte(std::string_view haystack, std::string_view bytes);

}  // namespace strandel
