// Showing line bytes as text: valid UTF-8 as UTF-8, every other byte as its
// Windows-1252 character.
//
// For any bytes, decodeLine gives:
//  - the same text as a plain reference decoder: at each position, a UTF-8
//    sequence that Qt's strict UTF-8 decoder accepts on its own (it gives the
//    same bytes back when encoded again) is taken whole; otherwise the one byte
//    becomes windows1252Char(byte);
//  - for input that is valid UTF-8 as a whole, what strict UTF-8 decoding gives;
//  - well-formed UTF-16: no surrogate without its partner;
//  - exactly one ASCII character per ASCII byte, in order, and no other ASCII
//    character: the matcher's byte search for ASCII texts relies on this.

#include "text/text_decoding.h"
#include "fuzz/property.h"

#include <QStringDecoder>

using namespace strandel::fuzz;

namespace {

// Strict UTF-8 decoding that keeps a byte-order mark as a character, as a line
// shows it.
QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

QString referenceDecode(std::string_view bytes) {
    QString text;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            text += QLatin1Char(static_cast<char>(lead));
            ++at;
            continue;
        }
        const size_t length = sequenceLength(lead);
        if (length > 0 && at + length <= bytes.size()) {
            const QByteArray sequence(bytes.data() + at, static_cast<qsizetype>(length));
            const QString decoded = strictUtf8(sequence);
            if (decoded.toUtf8() == sequence) {
                text += decoded;
                at += length;
                continue;
            }
        }
        text += QChar(strandel::windows1252Char(lead));
        ++at;
    }
    return text;
}

bool wellFormed(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

}  // namespace

STRANDEL_FUZZ_TARGET(text_decoding) {
    const std::string_view bytes = asBytes(input);
    const QString text = strandel::decodeLine(bytes);
    const auto what = [&] {
        return QStringLiteral("bytes %1 give %2").arg(quoted(bytes), quoted(text));
    };

    const QString reference = referenceDecode(bytes);
    STRANDEL_EXPECT(text == reference,
                    what() + QStringLiteral(", the reference gives %1").arg(quoted(reference)));

    const QByteArray whole(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString utf8 = strictUtf8(whole);
    if (utf8.toUtf8() == whole)
        STRANDEL_EXPECT(text == utf8,
                        what() + QStringLiteral(", valid UTF-8 gives %1").arg(quoted(utf8)));

    STRANDEL_EXPECT(wellFormed(text), what() + QStringLiteral(": a lone surrogate"));

    QByteArray asciiBytes;
    for (const char byte : bytes)
        if (static_cast<unsigned char>(byte) < 0x80)
            asciiBytes += byte;
    QByteArray asciiChars;
    for (const QChar c : text)
        if (c.unicode() < 0x80)
            asciiChars += static_cast<char>(c.unicode());
    STRANDEL_EXPECT(asciiChars == asciiBytes,
                    what() + QStringLiteral(": the ASCII characters are %1, not the ASCII bytes")
                                 .arg(quoted(asciiChars)));
}
