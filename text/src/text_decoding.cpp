/*
 * Decodes byte strings into QString, reading them as UTF-8 where they are valid and falling back
 * to Windows-1252 for each byte that does not start a valid sequence. The Windows-1252 mapping is
 * built once from ICU on first use and kept in a function-local static. validSequenceLength is the
 * one UTF-8 check behind decodeLine, utf8SequenceLength and sequenceStart, so all three agree on
 * what counts as valid.
 */
#include "text/text_decoding.h"

#include <unicode/ucnv.h>

#include <array>

namespace strandel {

namespace {

// The Windows-1252 characters of all 256 byte values, taken from ICU's
// converter. Byte values the code page leaves undefined stand for the C1
// control character of the same number.
std::array<char16_t, 256> buildWindows1252Table() {
    // Starts as the identity map, so if ICU cannot open the converter every high byte decodes to
    // the code point of the same number.
    std::array<char16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = static_cast<char16_t>(byte);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status))
        return table;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const char source = static_cast<char>(byte);
        UChar target[2] = {0, 0};
        status = U_ZERO_ERROR;
        // Resets the converter before each single-byte conversion so no partial state carries over
        // to the next byte.
        ucnv_reset(converter);
        const int32_t length = ucnv_toUChars(converter, target, 2, &source, 1, &status);
        // Rejects U+FFFD and 0x1A, which ICU uses as substitution characters, so unmapped bytes
        // keep their identity value.
        if (U_SUCCESS(status) && length == 1 && target[0] != 0xFFFD && target[0] != 0x1A)
            table[byte] = static_cast<char16_t>(target[0]);
    }
    ucnv_close(converter);
    return table;
}

const std::array<char16_t, 256>& windows1252Table() {
    // Initialised on the first call only; C++ makes this static's initialisation thread-safe.
    static const std::array<char16_t, 256> table = buildWindows1252Table();
    return table;
}

// Length of the valid UTF-8 sequence starting at `at`, or 0 when the byte
// there does not start one.
int validSequenceLength(std::string_view bytes, size_t at, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Lead bytes C0 and C1 could only start overlong forms, and F5 to FF would go past U+10FFFF,
    // so all of them fall through to return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values beyond U+10FFFF (F4 90 80
    // 80), and surrogates (ED A0 80 gives U+D800).
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

}  // namespace

int utf8SequenceLength(std::string_view bytes, size_t at) {
    char32_t codePoint = 0;
    return validSequenceLength(bytes, at, codePoint);
}

char16_t windows1252Char(unsigned char byte) {
    return windows1252Table()[byte];
}

bool isAscii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

QString decodeLine(std::string_view bytes) {
    // Never more UTF-16 units than bytes: a four-byte sequence gives two units,
    // every other character one.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    char16_t* const begin = out;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            *out++ = lead;
            ++at;
            continue;
        }
        char32_t codePoint = 0;
        const int length = validSequenceLength(bytes, at, codePoint);
        if (length == 0) {
            *out++ = windows1252Char(lead);
            ++at;
            continue;
        }
        // Code points from four-byte sequences need a UTF-16 surrogate pair.
        if (codePoint >= 0x10000) {
            *out++ = QChar::highSurrogate(codePoint);
            *out++ = QChar::lowSurrogate(codePoint);
        } else {
            *out++ = static_cast<char16_t>(codePoint);
        }
        at += static_cast<size_t>(length);
    }
    // Drops the unused tail of the buffer, which was sized for the worst case.
    text.truncate(static_cast<qsizetype>(out - begin));
    return text;
}

size_t sequenceStart(std::string_view bytes, size_t at) {
    const auto isContinuation = [&](size_t i) {
        return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    };
    // Moves a position inside a multi-byte sequence back to its lead byte, looking back at most
    // three bytes. For E2 82 AC with at = 2, the lead E2 is found at back = 2, and its length of 3
    // is greater than 2, so the result is 0.
    if (at >= bytes.size() || !isContinuation(at))
        return at;
    for (size_t back = 1; back <= 3 && back <= at; ++back) {
        if (isContinuation(at - back))
            continue;
        char32_t codePoint = 0;
        const int length = validSequenceLength(bytes, at - back, codePoint);
        // If the lead is invalid, or its sequence ends before `at`, `at` is kept, because
        // decodeLine decodes that continuation byte as its own Windows-1252 character.
        return length > static_cast<int>(back) ? at - back : at;
    }
    return at;
}

}  // namespace strandel
