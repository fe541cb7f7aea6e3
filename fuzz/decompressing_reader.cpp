// A compressed file's rows are those of its text decompressed whole at once
// and tested line by line with the plain reference test, whatever bytes follow
// the format's magic; a file the whole decompression rejects is reported as
// damaged, or read as the text it is when it gave no text (it only begins like
// a compressed file).
//
// Input: byte 0 holds the flags (bits 0-1: the magic the file starts with,
// that of gzip, zstd, xz, bzip2, or with bit 7 set that of an lz4 frame, an
// lz4 legacy frame, a skippable frame (zstd's and lz4's) or nothing; bit 2:
// match case; bit 3: the "not containing" rule; bits 4-5: worker threads less
// one; bit 6: parts of as many bytes as a block, so that a zstd file of
// several frames is cut into runs of frames read side by side),
// byte 1 the block size less one, byte 2 the text's length in bytes, then the
// text (UTF-8), then the bytes that follow the format's magic in the file.
// Properties, when the whole text is at most kMaxText bytes:
//  - the run delivers one result, for the file;
//  - when the file starts as none of the formats allows (compressionOf()
//    says None), its rows are those of its bytes read as text;
//  - when the whole decompression takes the file, the rows are, in order, the
//    non-empty lines of the text for which referenceContains(line, text,
//    matchCase) holds under "containing" and does not under "not containing";
//  - when it rejects the file, the run reports the file as damaged, without
//    rows, or reads it as the text it is (the rows of its bytes): as text
//    when the decompression gave no text before the damage, fed its bytes all
//    at once or a byte at a time (libraries differ in how soon they give the
//    text of a call that fails), unless it is a zstd file cut into runs of
//    frames (bit 6), whose first frame held whole blocks.
//  The run may also refuse a file whose window needs more memory than it
//  allows, which a decompression into one buffer does not need.
//  - a reader keeping restart points at every chance (gzip's 4 KiB of text
//    apart; it reads bzip2 and xz block by block) gives the same text and
//    the same damage, of the same kind and cause, as one keeping none, read
//    in blocks of the block size (save that one keeping none gives up for
//    want of bytes once all are taken in, where its library may hold text
//    still: the other may give that text, and the damage in it); where it
//    gives all the text, a reader resumed from any of its points gives the
//    rest of the text from there, and no damage.

#include "filter/decompressing_reader.h"
#include "filter/filter_run.h"
#include "filter/source_file.h"
#include "fuzz/property.h"
#include "reference/contains.h"
#include "reference/line_reader.h"
#include "reference/run_filter.h"
#include "text/matcher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

using namespace strandel::fuzz;
using strandel::Compression;
using strandel::FileFilterResult;
using strandel::FilterRule;
using strandel::FilterRunOptions;
using strandel::SourceFile;

namespace {

// Text longer than this is not compared: it would only be slow.
constexpr size_t kMaxText = size_t{256} << 10;

// Refused: a window larger than the reader allows, which it reports.
enum class Whole { Text, Damaged, TooLong, Refused };

struct Decompressed {
    Whole outcome = Whole::Text;
    std::string text;  // when damaged, the text decoded before the damage
};

bool allZeros(const uint8_t* at, size_t count) {
    return std::all_of(at, at + count, [](uint8_t b) { return b == 0; });
}

// Every gzip member in turn, fed `step` bytes a call, zeros after the last
// allowed.
Decompressed gzipWhole(std::string_view in, size_t step) {
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    size_t made = 0;
    auto state = std::make_unique<inflate_state>();
    const auto* next = reinterpret_cast<const uint8_t*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        if (left < 2 || next[0] != 0x1f || next[1] != 0x8b) {
            if (!allZeros(next, left))
                out.outcome = Whole::Damaged;
            break;
        }
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_GZIP;
        int result = 0;
        while (left > 0 && state->block_state != ISAL_BLOCK_FINISH && made <= kMaxText) {
            const auto fed = static_cast<uint32_t>(std::min(step, left));
            state->next_in = const_cast<uint8_t*>(next);
            state->avail_in = fed;
            state->next_out = reinterpret_cast<uint8_t*>(buffer.data() + made);
            state->avail_out = static_cast<uint32_t>(buffer.size() - made);
            result = isal_inflate(state.get());
            made = buffer.size() - state->avail_out;
            next += fed - state->avail_in;
            left -= fed - state->avail_in;
            if (result < 0)
                break;
        }
        if (made > kMaxText) {
            out.outcome = Whole::TooLong;
            return out;
        }
        if (result < 0 || state->block_state != ISAL_BLOCK_FINISH) {
            out.outcome = Whole::Damaged;
            break;
        }
    }
    buffer.resize(made);
    out.text = std::move(buffer);
    return out;
}

// Streamed `step` bytes a call, with the streaming's own limit on the window.
Decompressed zstdWhole(std::string_view in, size_t step) {
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (stream == nullptr)
        throw std::bad_alloc();
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    size_t result = 0;
    for (size_t at = 0; at < in.size() && output.pos <= kMaxText; at += step) {
        ZSTD_inBuffer input{in.data() + at, std::min(step, in.size() - at), 0};
        while (input.pos < input.size && output.pos < output.size) {
            result = ZSTD_decompressStream(stream, &output, &input);
            if (ZSTD_isError(result))
                break;
        }
        if (ZSTD_isError(result) || input.pos < input.size)
            break;
    }
    ZSTD_freeDStream(stream);
    if (output.pos > kMaxText) {
        out.outcome = Whole::TooLong;
        return out;
    }
    if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge) {
        out.outcome = Whole::Refused;
        return out;
    }
    // Damage, or a frame cut short.
    if (ZSTD_isError(result) || result != 0)
        out.outcome = Whole::Damaged;
    buffer.resize(output.pos);
    out.text = std::move(buffer);
    return out;
}

// Fed `step` bytes a call.
Decompressed xzWhole(std::string_view in, size_t step) {
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        throw std::bad_alloc();
    stream.next_out = reinterpret_cast<uint8_t*>(buffer.data());
    stream.avail_out = buffer.size();
    lzma_ret result = LZMA_OK;
    size_t at = 0;
    while (result == LZMA_OK && stream.avail_out > 0) {
        const size_t fed = std::min(step, in.size() - at);
        stream.next_in = reinterpret_cast<const uint8_t*>(in.data() + at);
        stream.avail_in = fed;
        result = lzma_code(&stream, at + fed < in.size() ? LZMA_RUN : LZMA_FINISH);
        at += fed - stream.avail_in;
    }
    const size_t made = buffer.size() - stream.avail_out;
    lzma_end(&stream);
    if (made > kMaxText) {
        out.outcome = Whole::TooLong;
        return out;
    }
    if (result != LZMA_STREAM_END)
        out.outcome = Whole::Damaged;
    buffer.resize(made);
    out.text = std::move(buffer);
    return out;
}

// Every bzip2 stream in turn, fed `step` bytes a call with room for `room`
// bytes of text, zeros after the last allowed.
Decompressed bzip2Whole(std::string_view in, size_t step, size_t room = SIZE_MAX) {
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    size_t made = 0;
    size_t at = 0;
    while (at < in.size()) {
        if (in.substr(at, 3) != "BZh") {
            if (!allZeros(reinterpret_cast<const uint8_t*>(in.data() + at), in.size() - at))
                out.outcome = Whole::Damaged;
            break;
        }
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            throw std::bad_alloc();
        int result = BZ_OK;
        while (result == BZ_OK && made <= kMaxText) {
            const auto fed = static_cast<unsigned>(std::min(step, in.size() - at));
            const auto space = static_cast<unsigned>(std::min(room, buffer.size() - made));
            stream.next_in = const_cast<char*>(in.data() + at);
            stream.avail_in = fed;
            stream.next_out = buffer.data() + made;
            stream.avail_out = space;
            result = BZ2_bzDecompress(&stream);
            made += space - stream.avail_out;
            at += fed - stream.avail_in;
            if (fed == stream.avail_in && space == stream.avail_out)
                break;  // it wants bytes that are not there
        }
        BZ2_bzDecompressEnd(&stream);
        if (made > kMaxText) {
            out.outcome = Whole::TooLong;
            return out;
        }
        if (result != BZ_STREAM_END) {
            out.outcome = Whole::Damaged;
            break;
        }
    }
    buffer.resize(made);
    out.text = std::move(buffer);
    return out;
}

uint32_t le32(std::string_view in, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
    return value;
}

// Every lz4 frame in turn (skippable frames with them), fed `step` bytes a
// call of the library's frame decompression; legacy frames block by block
// (blocks of at most 8 MiB of text, each after its length, up to the next
// magic); zeros after the last frame allowed.
Decompressed lz4Whole(std::string_view in, size_t step) {
    constexpr uint32_t kFrame = 0x184D2204;
    constexpr uint32_t kLegacy = 0x184C2102;
    const auto isMagic = [](uint32_t value) {
        return value == kFrame || value == kLegacy || (value & 0xfffffff0) == 0x184D2A50;
    };
    constexpr size_t kLegacyBlock = size_t{8} << 20;
    static const std::unique_ptr<char[]> legacyText(new char[kLegacyBlock]);
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    size_t made = 0;
    size_t at = 0;
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        throw std::bad_alloc();
    const auto damaged = [&] { out.outcome = Whole::Damaged; };
    while (at < in.size() && out.outcome == Whole::Text) {
        if (in.size() - at < 4 || !isMagic(le32(in, at))) {
            if (!allZeros(reinterpret_cast<const uint8_t*>(in.data() + at), in.size() - at))
                damaged();
            break;
        }
        if (le32(in, at) == kLegacy) {
            at += 4;
            while (at < in.size()) {
                if (in.size() - at < 4) {
                    if (!allZeros(reinterpret_cast<const uint8_t*>(in.data() + at), in.size() - at))
                        damaged();
                    at = in.size();
                    break;
                }
                const uint32_t length = le32(in, at);
                if (isMagic(length))
                    break;
                if (length == 0 ||
                    length > static_cast<uint32_t>(LZ4_compressBound(kLegacyBlock)) ||
                    length > in.size() - at - 4) {
                    if (!allZeros(reinterpret_cast<const uint8_t*>(in.data() + at), in.size() - at))
                        damaged();
                    at = in.size();
                    break;
                }
                const int text =
                    LZ4_decompress_safe(in.data() + at + 4, legacyText.get(),
                                        static_cast<int>(length), static_cast<int>(kLegacyBlock));
                if (text < 0) {
                    damaged();
                    break;
                }
                if (made + static_cast<size_t>(text) > kMaxText) {
                    out.outcome = Whole::TooLong;
                    break;
                }
                std::memcpy(buffer.data() + made, legacyText.get(), static_cast<size_t>(text));
                made += static_cast<size_t>(text);
                at += 4 + length;
            }
            continue;
        }
        size_t result = 1;
        while (result != 0 && at < in.size() && made <= kMaxText) {
            size_t used = std::min(step, in.size() - at);
            size_t room = buffer.size() - made;
            result = LZ4F_decompress(context, buffer.data() + made, &room, in.data() + at, &used,
                                     nullptr);
            if (LZ4F_isError(result))
                break;
            made += room;
            at += used;
        }
        if (made > kMaxText) {
            out.outcome = Whole::TooLong;
            break;
        }
        if (result != 0)
            damaged();  // damage, or cut short
    }
    LZ4F_freeDecompressionContext(context);
    buffer.resize(std::min(made, kMaxText));
    out.text = std::move(buffer);
    return out;
}

Decompressed decompressFed(Compression format, std::string_view in, size_t step) {
    switch (format) {
        case Compression::Gzip:
            return gzipWhole(in, step);
        case Compression::Zstd:
            return zstdWhole(in, step);
        case Compression::Xz:
            return xzWhole(in, step);
        case Compression::Bzip2:
            return bzip2Whole(in, step);
        case Compression::Lz4:
            return lz4Whole(in, step);
        case Compression::None:
            break;
    }
    return {Whole::Text, std::string(in)};
}

// What a reader gives: its text, and the damage that ends it ("trailing",
// "refused" or "damaged", a colon and the cause), empty when none.
struct ReaderOutcome {
    std::string text;
    std::string damage;
    std::vector<strandel::RestartPoint> points;
    qint64 consumed = 0;  // the compressed bytes the library took in
};

ReaderOutcome readWith(std::unique_ptr<strandel::DecompressingReader> reader, size_t block) {
    ReaderOutcome out;
    std::string piece(block, '\0');
    try {
        while (const size_t got = reader->read(piece.data(), block)) {
            out.text.append(piece.data(), got);
            for (strandel::RestartPoint& point : reader->takeRestartPoints())
                out.points.push_back(std::move(point));
            if (out.text.size() > kMaxText)
                break;
        }
    } catch (const strandel::TrailingData& e) {
        out.damage = std::string("trailing: ") + e.what();
    } catch (const strandel::RefusedData& e) {
        out.damage = std::string("refused: ") + e.what();
    } catch (const strandel::DamagedData& e) {
        out.damage = std::string("damaged: ") + e.what();
    }
    out.consumed = reader->consumed();
    return out;
}

// Decompressed with all the bytes at hand, and again fed a byte at a time:
// when the bytes are damaged, the text is the longest given before the damage
// either way. (A library may give none of the text a call made before it
// failed, or keep text it made back until more bytes come.)
Decompressed decompressWhole(Compression format, std::string_view in) {
    Decompressed whole = decompressFed(format, in, in.size() + 1);
    if (whole.outcome == Whole::Damaged) {
        Decompressed fed = decompressFed(format, in, 1);
        if (fed.outcome == Whole::Damaged && fed.text.size() > whole.text.size())
            whole.text = std::move(fed.text);
        // bzip2 gives a block's text before its check only into small room.
        if (format == Compression::Bzip2) {
            fed = bzip2Whole(in, in.size() + 1, 1);
            if (fed.outcome == Whole::Damaged && fed.text.size() > whole.text.size())
                whole.text = std::move(fed.text);
        }
    }
    return whole;
}

constexpr std::string_view kMagic[] = {
    {"\x1f\x8b", 2},
    {"\x28\xb5\x2f\xfd", 4},
    {"\xfd"
     "7zXZ\0",
     6},
    {"BZh", 3},
    // With bit 7 of the flags.
    {"\x04\x22\x4d\x18", 4},
    {"\x02\x21\x4c\x18", 4},
    {"\x50\x2a\x4d\x18", 4},
    {},
};

}  // namespace

STRANDEL_FUZZ_TARGET(decompressing_reader) {
    if (input.size() < 3)
        return;
    const std::uint8_t flags = input[0];
    const size_t needleSize = std::min<size_t>(input[2], input.size() - 3);
    const std::string_view needleBytes = asBytes(input.subspan(3, needleSize));
    std::string content(kMagic[(flags & 3) + ((flags & 128) != 0 ? 4 : 0)]);
    content += asBytes(input.subspan(3 + needleSize));

    FilterRule rule;
    rule.matchCase = (flags & 4) != 0;
    rule.kind = (flags & 8) != 0 ? FilterRule::Kind::NotContaining : FilterRule::Kind::Containing;
    rule.text = QString::fromUtf8(needleBytes.data(), static_cast<qsizetype>(needleBytes.size()));
    FilterRunOptions options;
    options.threads = 1 + ((flags >> 4) & 3);
    options.blockSize = size_t{1} + input[1];
    if ((flags & 64) != 0)
        options.partSize = qint64{1} + input[1];

    const Compression format =
        strandel::compressionOf([&content](char* into, size_t length, qint64 offset) {
            const size_t from = std::min(content.size(), static_cast<size_t>(offset));
            const size_t count = std::min(length, content.size() - from);
            std::memcpy(into, content.data() + from, count);
            return count;
        });
    const Decompressed whole = decompressWhole(format, content);
    if (whole.outcome == Whole::TooLong || whole.outcome == Whole::Refused)
        return;

    // Readers keeping restart points and keeping none.
    {
        const auto inputFrom = [&content](qint64 base) {
            return [&content, base](char* into, size_t length, qint64 offset) {
                const size_t from = std::min(content.size(), static_cast<size_t>(base + offset));
                const size_t count = std::min(length, content.size() - from);
                std::memcpy(into, content.data() + from, count);
                return count;
            };
        };
        const auto size = static_cast<qint64>(content.size());
        if (format != Compression::None) {
            const ReaderOutcome plain = readWith(
                strandel::DecompressingReader::open(format, inputFrom(0), size), options.blockSize);
            auto keeping = strandel::DecompressingReader::open(format, inputFrom(0), size);
            // gzip's points, its decoder's state, are kept further apart.
            keeping->keepRestartPoints(format == Compression::Gzip ? 4096 : 1);
            const ReaderOutcome kept = readWith(std::move(keeping), options.blockSize);
            const QString how = QStringLiteral("format %1, blocks of %2")
                                    .arg(static_cast<int>(format))
                                    .arg(options.blockSize);
            // A reader keeping none gives up for want of bytes once its
            // library has taken in the last of them, although the library
            // may still hold text (bzip2's holds a block's): read block by
            // block, that text is given, and the damage the library finds
            // in it after.
            const bool plainGaveUp = plain.damage == "damaged: unexpected end of data" &&
                                     plain.consumed == size && !kept.damage.empty() &&
                                     kept.text.size() > plain.text.size();
            STRANDEL_EXPECT(kept.damage == plain.damage || plainGaveUp,
                            how + QStringLiteral(": keeping points, %1; keeping none, %2")
                                      .arg(QString::fromStdString(kept.damage),
                                           QString::fromStdString(plain.damage)));
            STRANDEL_EXPECT(
                kept.text == plain.text || (plainGaveUp && kept.text.starts_with(plain.text)),
                how + QStringLiteral(": keeping points, %1 bytes of text; keeping "
                                     "none, %2")
                          .arg(kept.text.size())
                          .arg(plain.text.size()));
            if (kept.damage.empty() && kept.text.size() <= kMaxText) {
                for (const strandel::RestartPoint& point : kept.points) {
                    const ReaderOutcome rest = readWith(
                        strandel::DecompressingReader::resume(format, inputFrom(point.compressed),
                                                              size - point.compressed, point),
                        options.blockSize);
                    STRANDEL_EXPECT(
                        rest.damage.empty() && rest.text == std::string_view(kept.text).substr(
                                                                static_cast<size_t>(point.text)),
                        how + QStringLiteral(": resumed at %1 (compressed %2): %3 bytes, %4")
                                  .arg(point.text)
                                  .arg(point.compressed)
                                  .arg(rest.text.size())
                                  .arg(QString::fromStdString(rest.damage)));
                }
            }
        }
    }

    options.open = [&content](const QString& name) {
        auto file = std::make_shared<SourceFile>(
            name, static_cast<qint64>(content.size()),
            [&content](char* into, size_t length, qint64 offset) {
                const size_t from = std::min(content.size(), static_cast<size_t>(offset));
                const size_t count = std::min(length, content.size() - from);
                std::memcpy(into, content.data() + from, count);
                return count;
            });
        file->lookForCompression();
        return file;
    };

    // The passing lines of a text, each with its line number, counted here.
    struct Numbered {
        std::string_view text;
        std::uint32_t line = 0;
    };
    const auto passing = [&rule](std::string_view text) {
        std::vector<Numbered> rows;
        std::uint32_t number = 0;
        strandel::forEachLine(text, [&](std::string_view line) {
            ++number;
            if (line.empty())
                return;
            const bool found = strandel::referenceContains(line, rule.text, rule.matchCase);
            if (found == (rule.kind == FilterRule::Kind::Containing))
                rows.push_back({line, number});
        });
        return rows;
    };
    // Row `i` of `rows` is `expected`: its text, and the line its origin keeps.
    const auto sameRow = [](const strandel::ResultRows& rows, size_t i, const Numbered& expected) {
        return rows.row(static_cast<qsizetype>(i)).text == expected.text &&
               rows.origin(static_cast<qsizetype>(i)).line == expected.line;
    };
    // A file rejected before any text is text. One rejected after some is
    // damaged, or text where the library's reader in the run reported none of
    // the text before the damage (a call that fails gives none of its text).
    // A zstd file cut into runs may be damaged either way.
    const bool rejected = whole.outcome == Whole::Damaged;
    const bool mustBeText =
        rejected && whole.text.empty() && !(format == Compression::Zstd && (flags & 64) != 0);
    const std::vector<Numbered> expected = passing(rejected ? content : whole.text);

    const QString what =
        QStringLiteral("format %1, %2 %3, match case %4, blocks of %5, parts of %6, %7 threads")
            .arg(static_cast<int>(format))
            .arg(rule.kind == FilterRule::Kind::Containing ? QStringLiteral("containing")
                                                           : QStringLiteral("not containing"),
                 quoted(rule.text), rule.matchCase ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(options.blockSize)
            .arg(options.partSize)
            .arg(options.threads);
    int results = 0;
    strandel::runFilter(
        rule, {QStringLiteral("packed")},
        [&](FileFilterResult&& result) {
            ++results;
            if (rejected) {
                STRANDEL_EXPECT(
                    !mustBeText || !result.failed ||
                        result.failure.contains(QStringLiteral("memory")),
                    what +
                        QStringLiteral(": the whole decompression rejects the file before any "
                                       "text, the run gives ") +
                        result.failure);
                if (result.failed) {
                    STRANDEL_EXPECT(result.failure.startsWith(
                                        QStringLiteral("Cannot read \"packed\": it is damaged: ")),
                                    what +
                                        QStringLiteral(": the whole decompression rejects the "
                                                       "file, the run gives ") +
                                        result.failure);
                    // The rows before the damage are not compared: bytes
                    // changed in a stream may decode to other garbage in each
                    // reader before the damage is found (a distance further
                    // back than the text so far: the reference refuses it at
                    // once, ISA-L reads its zeroed window; zstd in place, block
                    // by block, against streamed). The rows of cut streams and
                    // of junk after whole ones are held against the standard
                    // tools by the reading reference test.
                    return;
                }
            }
            if (result.failed) {
                // A window larger than the reader allows is refused, with the
                // library's cause.
                STRANDEL_EXPECT(result.failure.contains(QStringLiteral("memory")),
                                what + QStringLiteral(": failed: ") + result.failure);
                return;
            }
            const auto count = static_cast<size_t>(result.rows.count());
            for (size_t i = 0; i < std::min(count, expected.size()); ++i) {
                const strandel::ResultRows::Row pinned = result.rows.row(static_cast<qsizetype>(i));
                STRANDEL_EXPECT(sameRow(result.rows, i, expected[i]),
                                what + QStringLiteral(": row %1 is %2 (line %3), the reference "
                                                      "gives %4 (line %5)")
                                           .arg(i + 1)
                                           .arg(quoted(pinned.text))
                                           .arg(result.rows.origin(qsizetype(i)).line)
                                           .arg(quoted(expected[i].text))
                                           .arg(expected[i].line));
            }
            STRANDEL_EXPECT(count == expected.size(),
                            what + QStringLiteral(": %1 rows, the reference gives %2")
                                       .arg(count)
                                       .arg(expected.size()));
        },
        options);
    STRANDEL_EXPECT(results == 1, what + QStringLiteral(": %1 results for one file").arg(results));
}
