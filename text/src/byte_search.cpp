#include "text/byte_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STRANDEL_X86_SIMD 1
#include <immintrin.h>
#endif

namespace strandel {

namespace {

// How common each ASCII byte is in text and logs, most common first. The scan
// looks for the needle's rarest bytes, so that it stops at as few places as
// possible. ASCII bytes not listed (controls) count as rarest.
constexpr std::string_view kCommonFirst =
    " etaoinsrlhdcum0p1f2g.y3w5b4v9687:-k_/"
    ",=x\"jTSIEAqzRCNOL()DPM[]BFHGWUKVYX'JQZ\n\r\t;*<>#@+&%?!|$"
    "~^`\\{}";

std::array<double, 256> buildShares() {
    std::array<double, 256> share{};
    for (int byte = 0; byte < 0x80; ++byte)
        share[byte] = 0.00005;
    double common = 0.16;
    for (const char c : kCommonFirst) {
        share[static_cast<unsigned char>(c)] = common;
        common *= 0.92;
    }
    // Outside ASCII: continuation bytes make up much of any text in other
    // scripts; among the lead bytes, those of accented Latin (0xC3), Polish,
    // Czech and their neighbours (0xC4, 0xC5), Greek (0xCE, 0xCF), Cyrillic
    // (0xD0, 0xD1), the phonetic alphabet (0xC9, 0xCA), punctuation (0xE2) and
    // the CJK scripts (0xE3 to 0xE9) are common.
    for (int byte = 0x80; byte < 0xC0; ++byte)
        share[byte] = 0.004;
    for (int byte = 0xC0; byte < 0x100; ++byte)
        share[byte] = 0.0001;
    for (int byte = 0xC2; byte < 0xE0; ++byte)
        share[byte] = 0.0005;
    for (int byte = 0xE0; byte < 0xF0; ++byte)
        share[byte] = 0.001;
    share[0xF0] = 0.0003;
    for (const int byte : {0xC3, 0xD0, 0xD1})
        share[byte] = 0.01;
    for (const int byte : {0xCE, 0xCF})
        share[byte] = 0.006;
    for (const int byte : {0xC4, 0xC5})
        share[byte] = 0.004;
    for (const int byte : {0xC2, 0xC9, 0xCA})
        share[byte] = 0.002;
    for (int byte = 0xE2; byte <= 0xE9; ++byte)
        share[byte] = 0.003;
    return share;
}

bool isLowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}

struct Needle {
    const char* bytes;
    const char* orMask;
    size_t size;
    size_t rare1;
    size_t rare2;
    int loneLength;  // 0, or the needle's last byte must not begin a valid UTF-8 sequence
    unsigned char loneLow;
    unsigned char loneHigh;
    // Further places the vector scan compares before it stops at a place, the
    // rarest first; `covered` when with the two rare bytes they are all of them.
    const unsigned char* extra = nullptr;
    int extraCount = 0;
    bool covered = false;
};

// True when the needle's last byte, at `lead`, begins a valid UTF-8 sequence
// of `data` (of `size` bytes).
bool beginsSequence(const char* data, size_t size, size_t lead, const Needle& needle) {
    const auto length = static_cast<size_t>(needle.loneLength);
    if (length == 0 || size - lead < length)
        return false;
    const auto second = static_cast<unsigned char>(data[lead + 1]);
    if (second < needle.loneLow || second > needle.loneHigh)
        return false;
    for (size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(data[lead + i]) & 0xC0) != 0x80)
            return false;
    }
    return true;
}

template <bool Caseless>
bool matchesNeedle(const char* at, const Needle& needle) {
    if constexpr (!Caseless) {
        // Short needles, the common case, without a call: two loads that
        // overlap cover every byte.
        if (needle.size >= 4 && needle.size <= 8) {
            std::uint32_t a = 0;
            std::uint32_t b = 0;
            std::uint32_t c = 0;
            std::uint32_t d = 0;
            std::memcpy(&a, at, 4);
            std::memcpy(&b, needle.bytes, 4);
            std::memcpy(&c, at + needle.size - 4, 4);
            std::memcpy(&d, needle.bytes + needle.size - 4, 4);
            return ((a ^ b) | (c ^ d)) == 0;
        }
        return std::memcmp(at, needle.bytes, needle.size) == 0;
    } else {
        for (size_t i = 0; i < needle.size; ++i) {
            if (static_cast<char>(at[i] | needle.orMask[i]) != needle.bytes[i])
                return false;
        }
        return true;
    }
}

// Tests candidates [from, to] one by one; the plain path and the end of the vector paths.
template <bool Caseless>
size_t scanPlain(const char* data, size_t from, size_t to, const Needle& needle) {
    const char b1 = needle.bytes[needle.rare1];
    const char b2 = needle.bytes[needle.rare2];
    const char m1 = needle.orMask[needle.rare1];
    const char m2 = needle.orMask[needle.rare2];
    if (!Caseless && needle.size > 0) {
        // The library's memchr is vectorised on every platform.
        size_t at = from;
        while (at <= to) {
            const void* hit = std::memchr(data + at + needle.rare1, b1, to - at + 1);
            if (hit == nullptr)
                return ByteSearcher::npos;
            at = static_cast<size_t>(static_cast<const char*>(hit) - data) - needle.rare1;
            if (data[at + needle.rare2] == b2 && matchesNeedle<Caseless>(data + at, needle) &&
                !beginsSequence(data, to + needle.size, at + needle.size - 1, needle))
                return at;
            ++at;
        }
        return ByteSearcher::npos;
    }
    for (size_t at = from; at <= to; ++at) {
        if (static_cast<char>(data[at + needle.rare1] | m1) == b1 &&
            static_cast<char>(data[at + needle.rare2] | m2) == b2 &&
            matchesNeedle<Caseless>(data + at, needle) &&
            !beginsSequence(data, to + needle.size, at + needle.size - 1, needle))
            return at;
    }
    return ByteSearcher::npos;
}

#if STRANDEL_X86_SIMD

// Lanes whose byte of `lead` begins a valid UTF-8 sequence of the needle's
// lone byte (its second byte in range, the others continuation bytes).
__attribute__((target("avx2"))) inline __m256i utf8StartsAvx2(const char* lead,
                                                              const Needle& needle) {
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lead + 1));
    const __m256i offset =
        _mm256_sub_epi8(second, _mm256_set1_epi8(static_cast<char>(needle.loneLow)));
    const __m256i span = _mm256_set1_epi8(static_cast<char>(needle.loneHigh - needle.loneLow));
    __m256i valid = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset);
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i continuation = _mm256_set1_epi8(static_cast<char>(0x80));
    for (int i = 2; i < needle.loneLength; ++i) {
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lead + i));
        valid =
            _mm256_and_si256(valid, _mm256_cmpeq_epi8(_mm256_and_si256(next, top), continuation));
    }
    return valid;
}

// The vector compares of the scan: which of the 64 places of a round may hold
// the needle, by its two rare bytes, its further places where the rare bytes
// come often, and, for a lone byte, by the UTF-8 sequences it would begin.
template <bool Caseless, bool Lone>
struct RoundsAvx2 {
    __attribute__((target("avx2"), always_inline)) explicit RoundsAvx2(const Needle& n)
        : needle(n),
          rare1(n.rare1),
          rare2(n.rare2),
          b1(_mm256_set1_epi8(n.bytes[n.rare1])),
          b2(_mm256_set1_epi8(n.bytes[n.rare2])),
          m1(_mm256_set1_epi8(n.orMask[n.rare1])),
          m2(_mm256_set1_epi8(n.orMask[n.rare2])) {}

    // The places of the round at `at` that the compares let through, as bits
    // from `at` on; 0 when none.
    __attribute__((target("avx2"), always_inline)) std::uint64_t candidates(const char* data,
                                                                            size_t at) const {
        const char* p1 = data + at + rare1;
        const char* p2 = data + at + rare2;
        // The file's pages are rarely in the cache, and the processor stops
        // fetching ahead at page boundaries and after each restart of the
        // scan: asking for the bytes a little ahead keeps the memory busy. (A
        // prefetch past the end of the haystack is harmless: it never faults.)
        _mm_prefetch(p1 + 1024, _MM_HINT_T0);
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + 32));
        __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2));
        __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + 32));
        if constexpr (Caseless) {
            a0 = _mm256_or_si256(a0, m1);
            a1 = _mm256_or_si256(a1, m1);
            c0 = _mm256_or_si256(c0, m2);
            c1 = _mm256_or_si256(c1, m2);
        }
        __m256i e0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, b1), _mm256_cmpeq_epi8(c0, b2));
        __m256i e1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, b1), _mm256_cmpeq_epi8(c1, b2));
        __m256i any = _mm256_or_si256(e0, e1);
        if (_mm256_testz_si256(any, any))
            return 0;
        if constexpr (Lone) {
            const char* lead = data + at + needle.size - 1;
            e0 = _mm256_andnot_si256(utf8StartsAvx2(lead, needle), e0);
            e1 = _mm256_andnot_si256(utf8StartsAvx2(lead + 32, needle), e1);
            any = _mm256_or_si256(e0, e1);
            if (_mm256_testz_si256(any, any))
                return 0;
        }
        // Where the rare bytes come often, compare the needle's other bytes
        // in the vectors too before testing places one by one.
        for (int x = 0; x < needle.extraCount; ++x) {
            const size_t j = needle.extra[x];
            const char* p = data + at + j;
            __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            if constexpr (Caseless) {
                const __m256i m = _mm256_set1_epi8(needle.orMask[j]);
                v0 = _mm256_or_si256(v0, m);
                v1 = _mm256_or_si256(v1, m);
            }
            const __m256i b = _mm256_set1_epi8(needle.bytes[j]);
            e0 = _mm256_and_si256(e0, _mm256_cmpeq_epi8(v0, b));
            e1 = _mm256_and_si256(e1, _mm256_cmpeq_epi8(v1, b));
            any = _mm256_or_si256(e0, e1);
            if (_mm256_testz_si256(any, any))
                return 0;
        }
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(e0)) |
               (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(e1))} << 32);
    }

    // True when the place `at` of the bits candidates() gave holds the needle.
    bool holds(const char* data, size_t at) const {
        return needle.covered || matchesNeedle<Caseless>(data + at, needle);
    }

    // Rounds at `at` may go on while at <= end(): every load stays inside the
    // haystack because the last place of each round is at most the needle's
    // last (less the lone byte's reach, which reads up to three bytes past the
    // needle's end). npos when there is no whole round.
    static size_t end(size_t size, const Needle& needle) {
        const size_t reach = Lone ? 3 : 0;
        const size_t last = size - needle.size;
        return last >= 63 + reach ? last - 63 - reach : ByteSearcher::npos;
    }

    const Needle& needle;
    const size_t rare1;
    const size_t rare2;
    const __m256i b1;
    const __m256i b2;
    const __m256i m1;
    const __m256i m2;
};

// The sum of the 32 byte lanes of `lanes`.
__attribute__((target("avx2"), always_inline)) inline size_t laneSumAvx2(__m256i lanes) {
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    const __m128i pair =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<size_t>(_mm_cvtsi128_si64(pair)) +
           static_cast<size_t>(_mm_extract_epi64(pair, 1));
}

// A bit for each of the 64 bytes from `data` that is a line end.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t lineEndsAvx2(const char* data) {
    const __m256i newline = _mm256_set1_epi8('\n');
    const auto* round = reinterpret_cast<const __m256i*>(data);
    return static_cast<std::uint32_t>(
               _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(round), newline))) |
           (std::uint64_t{static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(round + 1), newline)))}
            << 32);
}

// `window`, when given, is told where the hit returned came from in the vector
// loop: the 64 places from `base` on, and those after the hit that the vector
// compares let through (not yet tested one by one unless covered). With Count,
// the line ends of the rounds gone through are counted into `counted`.
template <bool Caseless, bool Lone, bool Count = false>
__attribute__((target("avx2"))) size_t scanAvx2(const char* data, size_t size, const Needle& needle,
                                                ByteSearcher::HitWindow* window,
                                                ByteSearcher::Tally* counted = nullptr) {
    const size_t last = size - needle.size;  // the last place the needle can start
    const RoundsAvx2<Caseless, Lone> rounds(needle);
    const size_t end = rounds.end(size, needle);
    size_t at = 0;
    // A round at `at` counts the line ends of [at, at + 64).
    size_t lineEnds = 0;
    std::uint64_t roundEnds = 0;
    for (; end != ByteSearcher::npos && at <= end; at += 64) {
        if constexpr (Count) {
            roundEnds = lineEndsAvx2(data + at);
            lineEnds += static_cast<size_t>(std::popcount(roundEnds));
        }
        std::uint64_t bits = rounds.candidates(data, at);
        while (bits != 0) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            if (rounds.holds(data, candidate)) {
                if (window != nullptr) {
                    window->base = at;
                    window->bits = bits;
                    window->valid = true;
                }
                if constexpr (Count) {
                    // Counted up to the hit itself: the round's line ends
                    // from the hit on are taken off again.
                    *counted = {candidate, lineEnds - static_cast<size_t>(std::popcount(
                                                          roundEnds >> (candidate - at)))};
                }
                return candidate;
            }
        }
    }
    if constexpr (Count)
        *counted = {at, lineEnds};
    return at <= last ? scanPlain<Caseless>(data, at, last, needle) : ByteSearcher::npos;
}

// Collects the hits of [from, size) into `hits` with the line ends before
// each, as ByteSearcher::collect() does, in whole vector rounds.
template <bool Caseless, bool Lone>
__attribute__((target("avx2"))) void collectAvx2(const char* data, size_t size, size_t from,
                                                 const Needle& needle, size_t most,
                                                 std::vector<ByteSearcher::Hit>& hits,
                                                 ByteSearcher::Collected& state) {
    const RoundsAvx2<Caseless, Lone> rounds(needle);
    const size_t end = rounds.end(size, needle);
    // Written in place, in room made first: nothing in the rounds calls out.
    const size_t first = hits.size();
    size_t count = first;
    hits.resize(first + most + 64);
    ByteSearcher::Hit* out = hits.data();
    size_t lineEnds = state.lineEnds;
    // The last line end found so far, the count of line ends up to it, and
    // the place up to which none follows it; the rounds only count line ends,
    // and the last before a hit is looked for back from the hit, no further
    // than that place.
    size_t lastEnd = state.lastLineEnd;
    size_t endsToLast = state.lineEnds;
    size_t noEndTo = from;
    const auto lastEndBefore = [&](size_t at, size_t endsBefore) {
        if (endsBefore != endsToLast) {
            lastEnd = noEndTo + findLastByte({data + noEndTo, at - noEndTo}, '\n');
            endsToLast = endsBefore;
        }
        noEndTo = at;
        return lastEnd;
    };
    // Rounds without a candidate count their line ends in byte lanes, summed
    // before they can overflow and before a round with candidates, which
    // counts its own up to each hit.
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    size_t at = from;
    while (end != ByteSearcher::npos && at <= end) {
        // Each lane counts at most two line ends a round: 127 rounds at most.
        const size_t stop = std::min(end, at + 126 * 64);
        __m256i lanes = zero;
        for (; at <= stop; at += 64) {
            std::uint64_t bits = rounds.candidates(data, at);
            if (bits == 0) {
                const auto* round = reinterpret_cast<const __m256i*>(data + at);
                lanes =
                    _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(_mm256_loadu_si256(round), newline));
                lanes = _mm256_sub_epi8(lanes,
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(round + 1), newline));
                continue;
            }
            lineEnds += laneSumAvx2(lanes);
            lanes = zero;
            const std::uint64_t roundEnds = lineEndsAvx2(data + at);
            do {
                const auto offset = static_cast<unsigned>(__builtin_ctzll(bits));
                bits &= bits - 1;
                if (!rounds.holds(data, at + offset))
                    continue;
                const std::uint64_t before = roundEnds & ((std::uint64_t{1} << offset) - 1);
                const size_t endsBefore = lineEnds + static_cast<size_t>(std::popcount(before));
                if (before != 0) {
                    lastEnd = at + 63 - static_cast<size_t>(std::countl_zero(before));
                    endsToLast = endsBefore;
                    noEndTo = at + offset;
                }
                out[count++] = {at + offset, endsBefore, lastEndBefore(at + offset, endsBefore)};
            } while (bits != 0);
            lineEnds += static_cast<size_t>(std::popcount(roundEnds));
            if (count - first >= most) {
                hits.resize(count);
                state = {at + 64, lineEnds, lastEndBefore(at + 64, lineEnds)};
                return;
            }
        }
        lineEnds += laneSumAvx2(lanes);
    }
    hits.resize(count);
    // The last places, too few for a round, one by one.
    const size_t last = size - needle.size;
    const auto countTo = [&](size_t to) {
        for (; at < to; ++at)
            lineEnds += data[at] == '\n' ? 1 : 0;
    };
    for (size_t hit = at <= last ? scanPlain<Caseless>(data, at, last, needle) : ByteSearcher::npos;
         hit != ByteSearcher::npos;
         hit = hit < last ? scanPlain<Caseless>(data, hit + 1, last, needle) : ByteSearcher::npos) {
        countTo(hit);
        hits.push_back({hit, lineEnds, lastEndBefore(hit, lineEnds)});
    }
    countTo(size);
    state = {size, lineEnds, lastEndBefore(size, lineEnds)};
}

template <bool Caseless>
size_t scanSse2(const char* data, size_t size, const Needle& needle) {
    const size_t last = size - needle.size;
    const __m128i b1 = _mm_set1_epi8(needle.bytes[needle.rare1]);
    const __m128i b2 = _mm_set1_epi8(needle.bytes[needle.rare2]);
    const __m128i m1 = _mm_set1_epi8(needle.orMask[needle.rare1]);
    const __m128i m2 = _mm_set1_epi8(needle.orMask[needle.rare2]);
    size_t at = 0;
    for (; last >= 31 && at <= last - 31; at += 32) {
        const char* p1 = data + at + needle.rare1;
        const char* p2 = data + at + needle.rare2;
        _mm_prefetch(p1 + 1024, _MM_HINT_T0);
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 16));
        __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2));
        __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + 16));
        if constexpr (Caseless) {
            a0 = _mm_or_si128(a0, m1);
            a1 = _mm_or_si128(a1, m1);
            c0 = _mm_or_si128(c0, m2);
            c1 = _mm_or_si128(c1, m2);
        }
        const __m128i e0 = _mm_and_si128(_mm_cmpeq_epi8(a0, b1), _mm_cmpeq_epi8(c0, b2));
        const __m128i e1 = _mm_and_si128(_mm_cmpeq_epi8(a1, b1), _mm_cmpeq_epi8(c1, b2));
        std::uint32_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(e0)) |
                             (static_cast<std::uint32_t>(_mm_movemask_epi8(e1)) << 16);
        while (bits != 0) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctz(bits));
            if (matchesNeedle<Caseless>(data + candidate, needle) &&
                !beginsSequence(data, size, candidate + needle.size - 1, needle))
                return candidate;
            bits &= bits - 1;
        }
    }
    return at <= last ? scanPlain<Caseless>(data, at, last, needle) : ByteSearcher::npos;
}

// Asked once, when the program loads: the answer is read on every short
// count of line ends, where a guarded static would cost a check each time.
// (The processor's features are read first: this may run before the
// library's own constructor that reads them.)
const bool g_haveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

bool haveAvx2() {
    return g_haveAvx2;
}

__attribute__((target("avx2"))) size_t findAnyAvx2(const char* data, size_t size,
                                                   std::string_view bytes) {
    __m256i wanted[4];
    for (size_t i = 0; i < 4; ++i)
        wanted[i] = _mm256_set1_epi8(bytes[i < bytes.size() ? i : 0]);
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i hits = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, wanted[0]),
                                                             _mm256_cmpeq_epi8(chunk, wanted[1])),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(chunk, wanted[2]),
                                                             _mm256_cmpeq_epi8(chunk, wanted[3])));
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
        if (bits != 0)
            return at + static_cast<size_t>(__builtin_ctz(bits));
    }
    for (; at < size; ++at) {
        if (bytes.find(data[at]) != std::string_view::npos)
            return at;
    }
    return ByteSearcher::npos;
}

__attribute__((target("avx2"))) size_t countByteAvx2(const char* data, size_t size, char byte) {
    const __m256i wanted = _mm256_set1_epi8(byte);
    const __m256i zero = _mm256_setzero_si256();
    size_t count = 0;
    size_t at = 0;
    while (size - at >= 32) {
        // Up to 255 rounds of 32 bytes counted in byte lanes (each equal byte
        // subtracts -1), four vectors a round where there are, then summed
        // into four 64-bit lanes.
        const size_t rounds = std::min<size_t>((size - at) / 32, 255);
        __m256i lanes = zero;
        __m256i more = zero;
        size_t r = 0;
        for (; r + 4 <= rounds; r += 4, at += 128) {
            const auto* v = reinterpret_cast<const __m256i*>(data + at);
            const __m256i e0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v), wanted);
            const __m256i e1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), wanted);
            const __m256i e2 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 2), wanted);
            const __m256i e3 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 3), wanted);
            lanes = _mm256_sub_epi8(lanes, _mm256_add_epi8(e0, e1));
            more = _mm256_sub_epi8(more, _mm256_add_epi8(e2, e3));
        }
        for (; r < rounds; ++r, at += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, wanted));
        }
        // Each lane of the two counted at most 255 equal bytes between them.
        const __m256i sums =
            _mm256_add_epi64(_mm256_sad_epu8(lanes, zero), _mm256_sad_epu8(more, zero));
        count += static_cast<size_t>(_mm256_extract_epi64(sums, 0)) +
                 static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<size_t>(_mm256_extract_epi64(sums, 2)) +
                 static_cast<size_t>(_mm256_extract_epi64(sums, 3));
    }
    for (; at < size; ++at)
        count += data[at] == byte ? 1 : 0;
    return count;
}

// Counts in whole vectors: `readable` - `size` >= 31 bytes past the end may be
// read, and the lanes past it are masked off.
__attribute__((target("avx2"))) size_t countByteAvx2Over(const char* data, size_t size, char byte) {
    const __m256i wanted = _mm256_set1_epi8(byte);
    size_t count = 0;
    size_t at = 0;
    if (size >= 64) {
        // Counted in byte lanes, as countByteAvx2() does: a stretch this short
        // (under 1024 bytes) cannot overflow them.
        __m256i lanes = _mm256_setzero_si256();
        for (; size - at >= 32; at += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, wanted));
        }
        count = laneSumAvx2(lanes);
    }
    for (; size - at >= 32; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        count += static_cast<size_t>(std::popcount(
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, wanted)))));
    }
    if (at < size) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const auto hits =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, wanted)));
        count += static_cast<size_t>(std::popcount(hits & ((1u << (size - at)) - 1)));
    }
    return count;
}

size_t countByteSse2(const char* data, size_t size, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i zero = _mm_setzero_si128();
    size_t count = 0;
    size_t at = 0;
    while (size - at >= 16) {
        const size_t rounds = std::min<size_t>((size - at) / 16, 255);
        __m128i lanes = zero;
        for (size_t r = 0; r < rounds; ++r, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, wanted));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; at < size; ++at)
        count += data[at] == byte ? 1 : 0;
    return count;
}

#endif  // STRANDEL_X86_SIMD

}  // namespace

ByteSearcher::ByteSearcher(std::string_view needle, bool asciiCaseless)
    : m_needle(needle), m_orMask(needle.size(), '\0'), m_caseless(asciiCaseless) {
    if (asciiCaseless) {
        for (size_t i = 0; i < m_needle.size(); ++i) {
            char& c = m_needle[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            if (isLowerLetter(c))
                m_orMask[i] = 0x20;
        }
    }
    // Without a caseless letter the plain comparison is exact and faster.
    if (m_orMask.find('\x20') == std::string::npos)
        m_caseless = false;
    chooseRareBytes();
}

ByteSearcher::ByteSearcher(std::string_view needle, std::string_view orMask)
    : m_needle(needle), m_orMask(orMask) {
    m_orMask.resize(m_needle.size(), '\0');
    for (size_t i = 0; i < m_needle.size(); ++i) {
        m_needle[i] = static_cast<char>(m_needle[i] | m_orMask[i]);
        if (m_orMask[i] != 0)
            m_caseless = true;
    }
    chooseRareBytes();
}

double byteShare(unsigned char byte) {
    static const std::array<double, 256> table = buildShares();
    return table[byte];
}

double ByteSearcher::classShare(size_t i) const {
    const auto mask = static_cast<unsigned char>(m_orMask[i]);
    const auto value = static_cast<unsigned char>(m_needle[i]);
    if (mask == 0)
        return byteShare(value);
    double share = 0;
    for (int byte = 0; byte < 256; ++byte) {
        if ((static_cast<unsigned char>(byte) | mask) == value)
            share += byteShare(static_cast<unsigned char>(byte));
    }
    return share;
}

void ByteSearcher::chooseRareBytes() {
    std::vector<double> share(m_needle.size());
    for (size_t i = 0; i < m_needle.size(); ++i)
        share[i] = classShare(i);
    for (size_t i = 1; i < m_needle.size(); ++i) {
        if (share[i] < share[m_rare1])
            m_rare1 = i;
    }
    // The second byte: the rarest one at another place, preferring another value.
    bool haveSecond = false;
    for (size_t i = 0; i < m_needle.size(); ++i) {
        if (i == m_rare1)
            continue;
        const bool otherValue = m_needle[i] != m_needle[m_rare1];
        const bool secondIsOtherValue = haveSecond && m_needle[m_rare2] != m_needle[m_rare1];
        if (!haveSecond || (otherValue && !secondIsOtherValue) ||
            (otherValue == secondIsOtherValue && share[i] < share[m_rare2])) {
            m_rare2 = i;
            haveSecond = true;
        }
    }
    if (!haveSecond)
        m_rare2 = m_rare1;
    // The other places, rarest first, for the vector scan to compare as well.
    std::vector<size_t> others;
    for (size_t i = 0; i < m_needle.size(); ++i) {
        if (i != m_rare1 && i != m_rare2)
            others.push_back(i);
    }
    std::stable_sort(others.begin(), others.end(),
                     [&](size_t a, size_t b) { return share[a] < share[b]; });
    m_extraCount = static_cast<int>(std::min(others.size(), m_extra.size()));
    for (int x = 0; x < m_extraCount; ++x)
        m_extra[static_cast<size_t>(x)] =
            static_cast<unsigned char>(others[static_cast<size_t>(x)]);
    m_covered = others.size() <= m_extra.size();
}

void ByteSearcher::rejectUtf8Starts() {
    if (m_needle.empty() || m_orMask.back() != 0)
        return;
    const auto lead = static_cast<unsigned char>(m_needle.back());
    m_loneLow = 0x80;
    m_loneHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        m_loneLength = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        m_loneLength = 3;
        if (lead == 0xE0)
            m_loneLow = 0xA0;  // shorter forms are overlong
        if (lead == 0xED)
            m_loneHigh = 0x9F;  // above are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        m_loneLength = 4;
        if (lead == 0xF0)
            m_loneLow = 0x90;
        if (lead == 0xF4)
            m_loneHigh = 0x8F;  // above is past the last character
    }
}

double ByteSearcher::expectedStops() const {
    if (m_needle.empty())
        return 1;
    const double first = classShare(m_rare1);
    if (m_rare2 == m_rare1)
        return first * (m_loneLength != 0 ? 0.05 : 1);
    const double second = classShare(m_rare2);
    // A lead byte and the byte after it come together far more often than
    // chance says: count such a pair as its rarer byte alone.
    const size_t low = std::min(m_rare1, m_rare2);
    const bool sequence = std::max(m_rare1, m_rare2) == low + 1 &&
                          static_cast<unsigned char>(m_needle[low]) >= 0xC0 &&
                          (static_cast<unsigned char>(m_needle[low + 1]) & 0xC0) == 0x80;
    double stops = sequence ? std::min(first, second) * 0.5 : first * second;
    if (m_loneLength != 0)
        stops *= 0.05;
    return stops;
}

bool ByteSearcher::matchesAt(const char* at) const {
    const Needle needle{
        m_needle.data(), m_orMask.data(), m_needle.size(), m_rare1, m_rare2, 0, 0, 0};
    return m_caseless ? matchesNeedle<true>(at, needle) : matchesNeedle<false>(at, needle);
}

size_t ByteSearcher::find(std::string_view haystack, bool checkUtf8Starts) const {
    return find(haystack, checkUtf8Starts, nullptr);
}

size_t ByteSearcher::findNext(std::string_view haystack, size_t from, HitWindow& window,
                              bool checkUtf8Starts) const {
    if (window.valid && window.base <= from && from < window.base + 64) {
        // The places the last search let through after its hit, first.
        while (window.bits != 0) {
            const size_t candidate =
                window.base + static_cast<size_t>(std::countr_zero(window.bits));
            window.bits &= window.bits - 1;
            if (candidate >= from && (m_covered || matchesAt(haystack.data() + candidate)))
                return candidate;
        }
        from = window.base + 64;
    }
    window.valid = false;
    if (from >= haystack.size())
        return npos;
    size_t hit = npos;
    if (window.countLineEnds) {
        Tally tally;  // nothing counted, unless the vector scan counts
        hit = search<true>(haystack.substr(from), checkUtf8Starts, &window, &tally);
        window.countedFrom = from;
        window.countedTo = from + tally.to;
        window.lineEnds = tally.lineEnds;
    } else {
        hit = find(haystack.substr(from), checkUtf8Starts, &window);
    }
    if (hit == npos)
        return npos;  // the window was left invalid
    window.base += from;
    return from + hit;
}

size_t ByteSearcher::find(std::string_view haystack, bool checkUtf8Starts,
                          HitWindow* window) const {
    return search<false>(haystack, checkUtf8Starts, window, nullptr);
}

template <bool Count>
size_t ByteSearcher::search(std::string_view haystack, bool checkUtf8Starts, HitWindow* window,
                            [[maybe_unused]] Tally* counted) const {
    const size_t n = m_needle.size();
    if (n == 0)
        return 0;
    if (haystack.size() < n)
        return npos;
    const int lone = checkUtf8Starts ? m_loneLength : 0;
    const Needle needle{
        m_needle.data(), m_orMask.data(), n,        m_rare1, m_rare2, lone, m_loneLow, m_loneHigh,
        m_extra.data(),  m_extraCount,    m_covered};
    const char* data = haystack.data();
    // (One hit after another in the same haystack: the vector scan, whose
    // rounds serve several hits.)
    if (n == 1 && !m_caseless && lone == 0 && window == nullptr) {
        const void* hit = std::memchr(data, m_needle[0], haystack.size());
        return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - data);
    }
#if STRANDEL_X86_SIMD
    if (haveAvx2()) {
        if (lone != 0) {
            return m_caseless
                       ? scanAvx2<true, true, Count>(data, haystack.size(), needle, window, counted)
                       : scanAvx2<false, true, Count>(data, haystack.size(), needle, window,
                                                      counted);
        }
        return m_caseless
                   ? scanAvx2<true, false, Count>(data, haystack.size(), needle, window, counted)
                   : scanAvx2<false, false, Count>(data, haystack.size(), needle, window, counted);
    }
    return m_caseless ? scanSse2<true>(data, haystack.size(), needle)
                      : scanSse2<false>(data, haystack.size(), needle);
#else
    return m_caseless ? scanPlain<true>(data, 0, haystack.size() - n, needle)
                      : scanPlain<false>(data, 0, haystack.size() - n, needle);
#endif
}

bool ByteSearcher::collect(std::string_view haystack, Collected& state, size_t most,
                           std::vector<Hit>& hits) const {
#if STRANDEL_X86_SIMD
    const size_t n = m_needle.size();
    if (n == 0 || !haveAvx2())
        return false;
    const size_t from = state.reached;
    if (haystack.size() < n) {
        // No hit fits: the line ends alone.
        for (size_t at = from; at < haystack.size(); ++at) {
            if (haystack[at] == '\n') {
                ++state.lineEnds;
                state.lastLineEnd = at;
            }
        }
        state.reached = std::max(from, haystack.size());
        return true;
    }
    const Needle needle{m_needle.data(), m_orMask.data(), n,         m_rare1,
                        m_rare2,         m_loneLength,    m_loneLow, m_loneHigh,
                        m_extra.data(),  m_extraCount,    m_covered};
    const char* data = haystack.data();
    if (m_loneLength != 0) {
        m_caseless
            ? collectAvx2<true, true>(data, haystack.size(), from, needle, most, hits, state)
            : collectAvx2<false, true>(data, haystack.size(), from, needle, most, hits, state);
    } else {
        m_caseless
            ? collectAvx2<true, false>(data, haystack.size(), from, needle, most, hits, state)
            : collectAvx2<false, false>(data, haystack.size(), from, needle, most, hits, state);
    }
    return true;
#else
    (void)haystack;
    (void)state;
    (void)most;
    (void)hits;
    return false;
#endif
}

size_t findLastByte(std::string_view haystack, char byte) {
#if defined(__GLIBC__)
    const void* hit = memrchr(haystack.data(), byte, haystack.size());
    return hit == nullptr ? ByteSearcher::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - haystack.data());
#else
    return haystack.rfind(byte);
#endif
}

size_t countByte(std::string_view haystack, char byte) {
#if STRANDEL_X86_SIMD
    if (haveAvx2())
        return countByteAvx2(haystack.data(), haystack.size(), byte);
    return countByteSse2(haystack.data(), haystack.size(), byte);
#else
    return static_cast<size_t>(std::count(haystack.begin(), haystack.end(), byte));
#endif
}

size_t countByte(std::string_view haystack, char byte, size_t readable) {
#if STRANDEL_X86_SIMD
    // Short stretches (the lines between matches) are counted a vector at a
    // time, the last one masked; long ones by the batched rounds.
    if (haveAvx2() && haystack.size() < 1024 && readable >= haystack.size() + 31)
        return countByteAvx2Over(haystack.data(), haystack.size(), byte);
#endif
    (void)readable;
    return countByte(haystack, byte);
}

size_t findAnyByte(std::string_view haystack, std::string_view bytes) {
    if (bytes.size() == 1) {
        const void* hit = std::memchr(haystack.data(), bytes[0], haystack.size());
        return hit == nullptr
                   ? ByteSearcher::npos
                   : static_cast<size_t>(static_cast<const char*>(hit) - haystack.data());
    }
#if STRANDEL_X86_SIMD
    if (haveAvx2() && !bytes.empty() && bytes.size() <= 4)
        return findAnyAvx2(haystack.data(), haystack.size(), bytes);
#endif
    return haystack.find_first_of(bytes);
}

}  // namespace strandel
