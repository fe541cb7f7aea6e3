#include "text/byte_search.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STRANDEL_X86_SIMD 1
#include <immintrin.h>
#endif

namespace strandel {

namespace {

// How common each byte is in text and logs, most common first. The scan looks
// for the needle's rarest bytes, so that it stops at as few places as possible.
// Bytes not listed (controls, bytes of 0x80 and above) count as rarest.
constexpr std::string_view kCommonFirst =
    " etaoinsrlhdcum0p1f2g.y3w5b4v9687:-k_/"
    ",=x\"jTSIEAqzRCNOL()DPM[]BFHGWUKVYX'JQZ\n\r\t;*<>#@+&%?!|$"
    "~^`\\{}";

std::array<int, 256> buildFrequencies() {
    std::array<int, 256> frequency{};
    for (size_t i = 0; i < kCommonFirst.size(); ++i)
        frequency[static_cast<unsigned char>(kCommonFirst[i])] =
            static_cast<int>(kCommonFirst.size() - i);
    return frequency;
}

int frequency(unsigned char byte, bool caseless) {
    static const std::array<int, 256> table = buildFrequencies();
    if (caseless && byte >= 'a' && byte <= 'z')
        return table[byte] + table[byte - 32];
    return table[byte];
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
};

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
            if (data[at + needle.rare2] == b2 && matchesNeedle<Caseless>(data + at, needle))
                return at;
            ++at;
        }
        return ByteSearcher::npos;
    }
    for (size_t at = from; at <= to; ++at) {
        if (static_cast<char>(data[at + needle.rare1] | m1) == b1 &&
            static_cast<char>(data[at + needle.rare2] | m2) == b2 &&
            matchesNeedle<Caseless>(data + at, needle))
            return at;
    }
    return ByteSearcher::npos;
}

#if STRANDEL_X86_SIMD

template <bool Caseless>
__attribute__((target("avx2"))) size_t scanAvx2(const char* data, size_t size,
                                                const Needle& needle) {
    const size_t last = size - needle.size;  // the last place the needle can start
    const __m256i b1 = _mm256_set1_epi8(needle.bytes[needle.rare1]);
    const __m256i b2 = _mm256_set1_epi8(needle.bytes[needle.rare2]);
    const __m256i m1 = _mm256_set1_epi8(needle.orMask[needle.rare1]);
    const __m256i m2 = _mm256_set1_epi8(needle.orMask[needle.rare2]);
    size_t at = 0;
    // The file's pages are rarely in the cache, and the processor stops
    // fetching ahead at page boundaries and after each restart of the scan:
    // asking for the bytes a little ahead keeps the memory busy. (A prefetch
    // past the end of the haystack is harmless: it never faults.)
    // 64 candidates at a time; every load stays inside the haystack because the
    // last candidate of each round is at most `last`.
    for (; last >= 63 && at <= last - 63; at += 64) {
        const char* p1 = data + at + needle.rare1;
        const char* p2 = data + at + needle.rare2;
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
        const __m256i e0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, b1), _mm256_cmpeq_epi8(c0, b2));
        const __m256i e1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, b1), _mm256_cmpeq_epi8(c1, b2));
        const __m256i any = _mm256_or_si256(e0, e1);
        if (_mm256_testz_si256(any, any))
            continue;
        std::uint64_t bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(e0)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(e1))} << 32);
        while (bits != 0) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctzll(bits));
            if (matchesNeedle<Caseless>(data + candidate, needle))
                return candidate;
            bits &= bits - 1;
        }
    }
    return at <= last ? scanPlain<Caseless>(data, at, last, needle) : ByteSearcher::npos;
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
            if (matchesNeedle<Caseless>(data + candidate, needle))
                return candidate;
            bits &= bits - 1;
        }
    }
    return at <= last ? scanPlain<Caseless>(data, at, last, needle) : ByteSearcher::npos;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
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

void ByteSearcher::chooseRareBytes() {
    const auto rarity = [&](size_t i) {
        return frequency(static_cast<unsigned char>(m_needle[i]), m_orMask[i] != 0);
    };
    for (size_t i = 1; i < m_needle.size(); ++i) {
        if (rarity(i) < rarity(m_rare1))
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
            (otherValue == secondIsOtherValue && rarity(i) < rarity(m_rare2))) {
            m_rare2 = i;
            haveSecond = true;
        }
    }
    if (!haveSecond)
        m_rare2 = m_rare1;
}

bool ByteSearcher::matchesAt(const char* at) const {
    const Needle needle{m_needle.data(), m_orMask.data(), m_needle.size(), m_rare1, m_rare2};
    return m_caseless ? matchesNeedle<true>(at, needle) : matchesNeedle<false>(at, needle);
}

size_t ByteSearcher::find(std::string_view haystack) const {
    const size_t n = m_needle.size();
    if (n == 0)
        return 0;
    if (haystack.size() < n)
        return npos;
    const Needle needle{m_needle.data(), m_orMask.data(), n, m_rare1, m_rare2};
    const char* data = haystack.data();
    if (n == 1 && !m_caseless) {
        const void* hit = std::memchr(data, m_needle[0], haystack.size());
        return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - data);
    }
#if STRANDEL_X86_SIMD
    if (haveAvx2()) {
        return m_caseless ? scanAvx2<true>(data, haystack.size(), needle)
                          : scanAvx2<false>(data, haystack.size(), needle);
    }
    return m_caseless ? scanSse2<true>(data, haystack.size(), needle)
                      : scanSse2<false>(data, haystack.size(), needle);
#else
    return m_caseless ? scanPlain<true>(data, 0, haystack.size() - n, needle)
                      : scanPlain<false>(data, 0, haystack.size() - n, needle);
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
