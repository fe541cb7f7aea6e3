// A compressed file's rows are those of its text decompressed whole at once
// and tested line by line with the plain reference test, whatever bytes follow
// the format's magic; a file the whole decompression rejects is reported as
// damaged, never read as something else.
//
// Input: byte 0 holds the flags (bits 0-1: the format, gzip, zstd, xz, bzip2;
// bit 2: match case; bit 3: the "not containing" rule; bits 4-5: worker
// threads less one; bit 6: parts of as many bytes as a block, so that a zstd
// file of several frames is cut into runs of frames read side by side),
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
//    rows. The run may also refuse a file whose window needs more memory than
//    it allows, which a decompression into one buffer does not need.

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

enum class Whole { Text, Damaged, TooLong };

struct Decompressed {
    Whole outcome = Whole::Text;
    std::string text;
};

bool allZeros(const uint8_t* at, size_t count) {
    return std::all_of(at, at + count, [](uint8_t b) { return b == 0; });
}

// Every gzip member in turn with one inflate call each, zeros after the last
// allowed.
Decompressed gzipWhole(std::string_view in) {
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
        state->next_in = const_cast<uint8_t*>(next);
        state->avail_in = static_cast<uint32_t>(left);
        state->next_out = reinterpret_cast<uint8_t*>(buffer.data() + made);
        state->avail_out = static_cast<uint32_t>(buffer.size() - made);
        const int result = isal_inflate(state.get());
        made = buffer.size() - state->avail_out;
        if (made > kMaxText) {
            out.outcome = Whole::TooLong;
            return out;
        }
        if (result < 0 || state->block_state != ISAL_BLOCK_FINISH) {
            out.outcome = Whole::Damaged;
            break;
        }
        next = state->next_in;
        left = state->avail_in;
    }
    buffer.resize(made);
    out.text = std::move(buffer);
    return out;
}

Decompressed zstdWhole(std::string_view in) {
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    const size_t made = ZSTD_decompress(buffer.data(), buffer.size(), in.data(), in.size());
    if (ZSTD_isError(made)) {
        out.outcome = ZSTD_getErrorCode(made) == ZSTD_error_dstSize_tooSmall ? Whole::TooLong
                                                                             : Whole::Damaged;
        return out;
    }
    if (made > kMaxText) {
        out.outcome = Whole::TooLong;
        return out;
    }
    buffer.resize(made);
    out.text = std::move(buffer);
    return out;
}

Decompressed xzWhole(std::string_view in) {
    Decompressed out;
    std::string buffer(kMaxText + 1, '\0');
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        throw std::bad_alloc();
    stream.next_in = reinterpret_cast<const uint8_t*>(in.data());
    stream.avail_in = in.size();
    stream.next_out = reinterpret_cast<uint8_t*>(buffer.data());
    stream.avail_out = buffer.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const size_t made = buffer.size() - stream.avail_out;
    lzma_end(&stream);
    if (made > kMaxText) {
        out.outcome = Whole::TooLong;
    } else if (result != LZMA_STREAM_END) {
        out.outcome = Whole::Damaged;
    } else {
        buffer.resize(made);
        out.text = std::move(buffer);
    }
    return out;
}

// Every bzip2 stream in turn, zeros after the last allowed.
Decompressed bzip2Whole(std::string_view in) {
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
        stream.next_in = const_cast<char*>(in.data() + at);
        stream.avail_in = static_cast<unsigned>(in.size() - at);
        stream.next_out = buffer.data() + made;
        stream.avail_out = static_cast<unsigned>(buffer.size() - made);
        const int result = BZ2_bzDecompress(&stream);
        made = buffer.size() - stream.avail_out;
        at = in.size() - stream.avail_in;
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

Decompressed decompressWhole(Compression format, std::string_view in) {
    switch (format) {
        case Compression::Gzip:
            return gzipWhole(in);
        case Compression::Zstd:
            return zstdWhole(in);
        case Compression::Xz:
            return xzWhole(in);
        case Compression::Bzip2:
            return bzip2Whole(in);
        case Compression::None:
            break;
    }
    return {Whole::Text, std::string(in)};
}

constexpr std::string_view kMagic[] = {
    {"\x1f\x8b", 2},
    {"\x28\xb5\x2f\xfd", 4},
    {"\xfd"
     "7zXZ\0",
     6},
    {"BZh", 3},
};

}  // namespace

STRANDEL_FUZZ_TARGET(decompressing_reader) {
    if (input.size() < 3)
        return;
    const std::uint8_t flags = input[0];
    const size_t needleSize = std::min<size_t>(input[2], input.size() - 3);
    const std::string_view needleBytes = asBytes(input.subspan(3, needleSize));
    std::string content(kMagic[flags & 3]);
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

    const Compression format = strandel::compressionOf(
        std::string_view(content).substr(0, strandel::kCompressionProbeBytes));
    const Decompressed whole = decompressWhole(format, content);
    if (whole.outcome == Whole::TooLong)
        return;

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

    std::vector<std::string_view> expected;
    strandel::forEachLine(whole.text, [&](std::string_view line) {
        if (line.empty())
            return;
        const bool found = strandel::referenceContains(line, rule.text, rule.matchCase);
        if (found == (rule.kind == FilterRule::Kind::Containing))
            expected.push_back(line);
    });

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
            if (whole.outcome == Whole::Damaged) {
                STRANDEL_EXPECT(
                    result.failed && result.failure.startsWith(
                                         QStringLiteral("Cannot read \"packed\": it is damaged: ")),
                    what +
                        QStringLiteral(": the whole decompression rejects the "
                                       "file, the run gives ") +
                        (result.failed ? result.failure
                                       : QStringLiteral("%1 rows").arg(result.rows.count())));
                STRANDEL_EXPECT(result.rows.count() == 0, what);
                return;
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
                const std::string_view row = pinned.text;
                STRANDEL_EXPECT(row == expected[i],
                                what + QStringLiteral(": row %1 is %2, the reference gives %3")
                                           .arg(i + 1)
                                           .arg(quoted(row), quoted(expected[i])));
            }
            STRANDEL_EXPECT(count == expected.size(),
                            what + QStringLiteral(": %1 rows, the reference gives %2")
                                       .arg(count)
                                       .arg(expected.size()));
        },
        options);
    STRANDEL_EXPECT(results == 1, what + QStringLiteral(": %1 results for one file").arg(results));
}
