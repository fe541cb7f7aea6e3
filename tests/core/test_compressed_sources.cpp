// Compressed sources are read as their text: gzip, zstd, xz, bzip2 and lz4
// files, also of several members, frames or streams, give exactly the rows of the
// same text in a plain file; damaged, cut short or changing files are reported
// once, in their place; a file whose text is huge is read in bounded memory
// and stops when the run is stopped.

#include "fakes/gzip_text.h"
#include "fakes/made_up_lines.h"
#include "filter/decompressing_reader.h"
#include "filter/filter_run.h"
#include "filter/restart_points.h"
#include "filter/source_file.h"
#include "reference/contains.h"
#include "reference/filtered_rows.h"
#include "reference/line_reader.h"
#include "reference/row_access.h"
#include "reference/run_filter.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <bzlib.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
// Frame headers and the compression parameters of zstd's advanced interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

using namespace strandel;
using strandel::testing::gzipOf;
using strandel::testing::madeUpLines;

Q_DECLARE_METATYPE(strandel::Compression)
Q_DECLARE_METATYPE(strandel::FilterRule)

namespace {

// With a check sum of the content, as the zstd tool writes it, and the
// content's size in the frame's header unless `withSize` is false (as a
// stream is written).
QByteArray zstdOf(const QByteArray& text, bool withSize = true) {
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(text.size()))),
                   '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, withSize ? 1 : 0);
    const size_t size = ZSTD_compress2(context, out.data(), static_cast<size_t>(out.size()),
                                       text.constData(), static_cast<size_t>(text.size()));
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        qFatal("ZSTD_compress failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

QByteArray xzOf(const QByteArray& text) {
    QByteArray out(
        static_cast<qsizetype>(lzma_stream_buffer_bound(static_cast<size_t>(text.size()))), '\0');
    size_t size = 0;
    if (lzma_easy_buffer_encode(
            6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.constData()),
            static_cast<size_t>(text.size()), reinterpret_cast<uint8_t*>(out.data()), &size,
            static_cast<size_t>(out.size())) != LZMA_OK)
        qFatal("lzma_easy_buffer_encode failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

QByteArray bzip2Of(const QByteArray& text, int blockSize100k = 9) {
    auto size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
    QByteArray out(static_cast<qsizetype>(size), '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.constData()),
                                 static_cast<unsigned>(text.size()), blockSize100k, 0, 0) != BZ_OK)
        qFatal("BZ2_bzBuffToBuffCompress failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// An lz4 frame of blocks of 64 KiB that look back into the blocks before
// them, with a check sum of the content, as the lz4 tool writes it; with the
// content's size in the header when `withSize`.
QByteArray lz4Of(const QByteArray& text, bool withSize = false) {
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.blockSizeID = LZ4F_max64KB;
    preferences.frameInfo.blockMode = LZ4F_blockLinked;
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    preferences.frameInfo.contentSize = withSize ? static_cast<unsigned long long>(text.size()) : 0;
    QByteArray out(static_cast<qsizetype>(
                       LZ4F_compressFrameBound(static_cast<size_t>(text.size()), &preferences)),
                   '\0');
    const size_t size =
        LZ4F_compressFrame(out.data(), static_cast<size_t>(out.size()), text.constData(),
                           static_cast<size_t>(text.size()), &preferences);
    if (LZ4F_isError(size))
        qFatal("LZ4F_compressFrame failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// A legacy lz4 frame, as `lz4 -l` writes it: the magic, then each block of up
// to `blockBytes` bytes of text (8 MiB in the format) after its compressed
// length.
QByteArray lz4LegacyOf(const QByteArray& text, qsizetype blockBytes = qsizetype{8} << 20) {
    QByteArray out("\x02\x21\x4c\x18", 4);
    for (qsizetype from = 0; from < text.size(); from += blockBytes) {
        const QByteArray block = text.mid(from, blockBytes);
        QByteArray packed(LZ4_compressBound(static_cast<int>(block.size())), '\0');
        const int size =
            LZ4_compress_default(block.constData(), packed.data(), static_cast<int>(block.size()),
                                 static_cast<int>(packed.size()));
        if (size <= 0)
            qFatal("LZ4_compress_default failed");
        const auto length = static_cast<quint32>(size);
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>((length >> shift) & 0xff);
        out += packed.left(size);
    }
    return out;
}

// The text of all the gzip members in `packed`.
QByteArray gunzip(const QByteArray& packed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        qFatal("inflateInit2 failed");
    QByteArray text;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    char block[1 << 16];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        const int result = inflate(&stream, Z_NO_FLUSH);
        text.append(block, static_cast<qsizetype>(sizeof block - stream.avail_out));
        if (result == Z_STREAM_END && stream.avail_in > 0)
            inflateReset(&stream);
        else if (result != Z_OK)
            break;
    }
    inflateEnd(&stream);
    return text;
}

QByteArray compress(Compression format, const QByteArray& text) {
    switch (format) {
        case Compression::Gzip:
            return gzipOf(text);
        case Compression::Zstd:
            return zstdOf(text);
        case Compression::Xz:
            return xzOf(text);
        case Compression::Bzip2:
            return bzip2Of(text);
        case Compression::Lz4:
            return lz4Of(text);
        case Compression::None:
            break;
    }
    return text;
}

// A frame that zstd and lz4 decoders skip: its magic, its length, its bytes.
QByteArray skippableFrame() {
    QByteArray frame("\x50\x2a\x4d\x18\x05\x00\x00\x00skip!", 13);
    return frame;
}

// `text` cut at the given offsets (which fall inside lines, inside a CR LF
// and inside a character), each piece compressed on its own and the pieces
// joined, as `cat a.gz b.gz` joins members; zstd and lz4 get a skippable frame
// too, and lz4 legacy frames (of small blocks) and a frame with its size
// between its frames.
QByteArray compressInPieces(Compression format, const QByteArray& text, QList<qsizetype> cuts) {
    QByteArray out;
    qsizetype from = 0;
    cuts.append(text.size());
    for (qsizetype piece = 0; piece < cuts.size(); ++piece) {
        const QByteArray part = text.mid(from, cuts.at(piece) - from);
        if (format == Compression::Lz4 && piece % 2 == 1)
            out += lz4LegacyOf(part, 1000);
        else if (format == Compression::Lz4 && piece == 2)
            out += lz4Of(part, true);
        else
            out += compress(format, part);
        if ((format == Compression::Zstd || format == Compression::Lz4) && piece == 0)
            out += skippableFrame();
        from = cuts.at(piece);
    }
    return out;
}

// `text` as zstd frames of `frameBytes` bytes of text each, as parallel
// compressors write it; with a skippable frame after every third frame when
// `skippable`.
QByteArray zstdFrames(const QByteArray& text, qsizetype frameBytes, bool withSize = true,
                      bool skippable = false) {
    QByteArray out;
    for (qsizetype from = 0, frame = 0; from < text.size(); from += frameBytes, ++frame) {
        out += zstdOf(text.mid(from, frameBytes), withSize);
        if (skippable && frame % 3 == 0)
            out += skippableFrame();
    }
    return out;
}

// `text` as zstd frames of `frameBytes` bytes of text each, compressed with
// a window of 2^`windowLog` bytes and long-distance matching, so that matches
// reach back up to the whole window.
QByteArray zstdFarReaching(const QByteArray& text, qsizetype frameBytes, int windowLog,
                           bool withSize) {
    QByteArray out;
    ZSTD_CCtx* context = ZSTD_createCCtx();
    for (qsizetype from = 0; from < text.size(); from += frameBytes) {
        const QByteArray piece = text.mid(from, frameBytes);
        ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
        ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, withSize ? 1 : 0);
        QByteArray frame(
            static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(piece.size()))), '\0');
        // Streamed, so that a frame without its size keeps its window.
        ZSTD_inBuffer input{piece.constData(), static_cast<size_t>(piece.size()), 0};
        ZSTD_outBuffer output{frame.data(), static_cast<size_t>(frame.size()), 0};
        if (!withSize)
            ZSTD_CCtx_setPledgedSrcSize(context, ZSTD_CONTENTSIZE_UNKNOWN);
        if (ZSTD_compressStream2(context, &output, &input, ZSTD_e_end) != 0)
            qFatal("ZSTD_compressStream2 failed");
        out += frame.left(static_cast<qsizetype>(output.pos));
    }
    ZSTD_freeCCtx(context);
    return out;
}

// One xz stream of blocks of `blockBytes` of text each, as a multithreaded
// encoder writes it.
QByteArray xzInBlocksOf(const QByteArray& text, uint64_t blockBytes) {
    lzma_mt options{};
    options.threads = 2;
    options.block_size = blockBytes;
    options.preset = 6;
    options.check = LZMA_CHECK_CRC64;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK)
        qFatal("lzma_stream_encoder_mt failed");
    QByteArray out(
        static_cast<qsizetype>(lzma_stream_buffer_bound(static_cast<size_t>(text.size()))), '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(text.constData());
    stream.avail_in = static_cast<size_t>(text.size());
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<size_t>(out.size());
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK)
        result = lzma_code(&stream, LZMA_FINISH);
    if (result != LZMA_STREAM_END)
        qFatal("lzma_code failed");
    out.resize(static_cast<qsizetype>(stream.total_out));
    lzma_end(&stream);
    return out;
}

// bzip2's magics: a block's, and that of the end of a stream.
constexpr quint64 kBzip2BlockMagic = 0x314159265359;
constexpr quint64 kBzip2EndMagic = 0x177245385090;

// How often one of bzip2's magics appears in `packed`, at any bit.
int bzip2Magics(const QByteArray& packed, quint64 magic) {
    constexpr quint64 kMask = (quint64{1} << 48) - 1;
    quint64 window = 0;
    int found = 0;
    for (qsizetype i = 0; i < packed.size(); ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            window = (window << 1 | ((static_cast<quint8>(packed[i]) >> bit) & 1)) & kMask;
            if (i * 8 + (7 - bit) >= 47 && window == magic)
                ++found;
        }
    }
    return found;
}

// Letters whose bits in bzip2's table of the bytes used (below) read the
// block magic, 3141 5926 5359, or the end of a stream's, 1772 4538 5090.
constexpr std::string_view kBlockMagicLetters = "BCGIOQSTWZ]^acfgiklo";
constexpr std::string_view kEndMagicLetters = "CEFGIJKNQUWZ[\\achk";

// Lines whose bytes are exactly `letters` (and the newline), which make each
// bzip2 block's table of the bytes used hold a magic: the table gives a bit
// to each byte value, sixteen at a time, and the bits of letters from 0x40 to
// 0x6f lie together. Every block of the text has a look-alike in its data.
QByteArray bzip2MagicLookAlikeLines(qsizetype bytes, std::string_view letters) {
    QByteArray text;
    quint32 seed = 11;
    while (text.size() < bytes) {
        for (int i = 0; i < 60; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += letters[(seed >> 20) % letters.size()];
        }
        text += '\n';
    }
    return text;
}

// The whole lines at the start of `text`: those of a text cut after them.
QByteArray wholeLines(const QByteArray& text) {
    return text.left(text.lastIndexOf('\n') + 1);
}

// Checks that `rows` are those of a file damaged somewhere after the lines of
// `textBefore`: those lines' rows first, in order, then, when `textAtMost` is
// given, only rows of the lines that follow them there (none decoded wrong).
bool rowsBeforeDamage(const QList<QByteArray>& rows, const FilterRule& rule,
                      const QByteArray& textBefore, const std::optional<QByteArray>& textAtMost) {
    const QList<QByteArray> before = referenceRows(textBefore, rule);
    if (rows.isEmpty() || rows.size() < before.size() || rows.mid(0, before.size()) != before) {
        qWarning("%lld rows, %lld before the damage", static_cast<long long>(rows.size()),
                 static_cast<long long>(before.size()));
        return false;
    }
    if (!textAtMost)
        return true;
    const QList<QByteArray> atMost = referenceRows(*textAtMost, rule);
    if (rows.size() > atMost.size() || rows != atMost.mid(0, rows.size())) {
        qWarning("%lld rows, not the first of the %lld of the text at most",
                 static_cast<long long>(rows.size()), static_cast<long long>(atMost.size()));
        return false;
    }
    return true;
}

// A stand-in for a file that holds `content`, read from memory; the bytes its
// reads give are counted in `bytesRead` when given.
std::shared_ptr<SourceFile> fileHolding(const QString& path, const QByteArray& content,
                                        std::shared_ptr<std::atomic<qint64>> bytesRead = {}) {
    auto file = std::make_shared<SourceFile>(
        path, content.size(), [content, bytesRead](char* into, size_t length, qint64 offset) {
            const qsizetype from = std::min<qsizetype>(content.size(), offset);
            const qsizetype count =
                std::min<qsizetype>(static_cast<qsizetype>(length), content.size() - from);
            std::memcpy(into, content.constData() + from, static_cast<size_t>(count));
            if (bytesRead != nullptr)
                bytesRead->fetch_add(count);
            return static_cast<size_t>(count);
        });
    file->lookForCompression();
    return file;
}

// The bytes of `content` from offset `base` on, as a reader's input.
DecompressingReader::Input inputOf(const QByteArray& content, qint64 base = 0) {
    return [content, base](char* into, size_t length, qint64 offset) {
        const qsizetype from = std::min<qsizetype>(content.size(), base + offset);
        const qsizetype count =
            std::min<qsizetype>(static_cast<qsizetype>(length), content.size() - from);
        std::memcpy(into, content.constData() + from, static_cast<size_t>(count));
        return static_cast<size_t>(count);
    };
}

// Where zstdFrameRuns() cuts `content` into runs of about `textPerRun` bytes.
std::vector<qint64> runsOf(const QByteArray& content, qint64 textPerRun) {
    const std::shared_ptr<SourceFile> file = fileHolding(QStringLiteral("runs"), content);
    return zstdFrameRuns(
        [&](char* into, size_t length, qint64 offset) { return file->read(into, length, offset); },
        content.size(), textPerRun);
}

// The results of a run over `paths`, file by file.
QList<FileFilterResult> runOver(const FilterRule& rule, const QStringList& paths,
                                FilterRunOptions options = {}) {
    QList<FileFilterResult> results;
    runFilter(
        rule, paths, [&](FileFilterResult&& result) { results.append(std::move(result)); },
        std::move(options));
    return results;
}

// Text that crosses every rule of reading: LF and CR LF, empty lines, a line
// of blanks, UTF-8 and Windows-1252 letters, a line far longer than a block,
// a CR that ends no line and a last line without a line end.
QByteArray sampleText() {
    QByteArray text;
    text += "INFO start M\xc3\xbcller\r\n\n   \n";
    text += "warn: m\xc3\x9cLLER in Z\xfcrich\n";
    text += QByteArray(3000, 'x') + "needle" + QByteArray(2000, 'y') + "\r\n";
    text += "cr\ronly line\n";
    text += QByteArray(5000, 'z') + "\n";
    for (int i = 0; i < 200; ++i)
        text += QByteArray("line ") + QByteArray::number(i) + (i % 7 == 0 ? " needle\r\n" : "\n");
    text += "last line without end needle";
    return text;
}

QString formatName(Compression format) {
    switch (format) {
        case Compression::Gzip:
            return QStringLiteral("gzip");
        case Compression::Zstd:
            return QStringLiteral("zstd");
        case Compression::Xz:
            return QStringLiteral("xz");
        case Compression::Bzip2:
            return QStringLiteral("bzip2");
        case Compression::Lz4:
            return QStringLiteral("lz4");
        case Compression::None:
            break;
    }
    return QStringLiteral("plain");
}

const QList<Compression> kFormats{Compression::Gzip, Compression::Zstd, Compression::Xz,
                                  Compression::Bzip2, Compression::Lz4};

// A stand-in for a compressed file whose content repeats `unit` without end,
// `copies` times: a few bytes that expand to any amount of text.
std::shared_ptr<SourceFile> repeatingFile(const QString& path, const QByteArray& unit,
                                          qint64 copies, std::atomic<qint64>* read) {
    auto file = std::make_shared<SourceFile>(
        path, unit.size() * copies, [unit, read](char* into, size_t length, qint64 offset) {
            for (size_t done = 0; done < length; ++done)
                into[done] = unit.at(
                    static_cast<qsizetype>((offset + static_cast<qint64>(done)) % unit.size()));
            *read += static_cast<qint64>(length);
            return length;
        });
    file->lookForCompression();
    return file;
}

// What a stand-in file that gives no text tells the test: the bytes its
// reader took, and a read it holds at kHeldAt until the test lets it go on.
struct ReadsHeld {
    static constexpr qint64 kHeldAt = qint64{1} << 20;

    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    qint64 read = 0;

    void waitUntilReached() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return reached; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    qint64 bytesRead() {
        const std::lock_guard<std::mutex> lock(mutex);
        return read;
    }
};

// A stand-in for a compressed file of `size` bytes: `head`, then `unit`
// again and again; its reads from ReadsHeld::kHeldAt on wait until the test
// lets them go on.
std::shared_ptr<SourceFile> fileOfUnits(const QString& path, const QByteArray& head,
                                        const QByteArray& unit, qint64 size,
                                        std::shared_ptr<ReadsHeld> held) {
    auto file = std::make_shared<SourceFile>(
        path, size, [head, unit, size, held](char* into, size_t length, qint64 offset) {
            if (offset + static_cast<qint64>(length) > ReadsHeld::kHeldAt) {
                std::unique_lock<std::mutex> lock(held->mutex);
                held->reached = true;
                held->changed.notify_all();
                held->changed.wait(lock, [&] { return held->released; });
            }
            const auto count = static_cast<size_t>(
                std::max<qint64>(0, std::min(static_cast<qint64>(length), size - offset)));
            for (size_t done = 0; done < count; ++done) {
                const qint64 at = offset + static_cast<qint64>(done);
                into[done] =
                    at < head.size()
                        ? head.at(static_cast<qsizetype>(at))
                        : unit.at(static_cast<qsizetype>((at - head.size()) % unit.size()));
            }
            const std::lock_guard<std::mutex> lock(held->mutex);
            held->read += static_cast<qint64>(count);
            return count;
        });
    file->lookForCompression();
    return file;
}

}  // namespace

class TestCompressedSources : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every format, as one member/frame/stream and as several, under every
    // class of rule, with blocks small enough that lines, characters and the
    // long lines cross block ends: the rows are those of the plain file.
    void rowsAreThoseOfThePlainText_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<bool>("pieces");
        QTest::addColumn<FilterRule>("rule");
        QTest::addColumn<int>("blockSize");
        const QList<QPair<const char*, FilterRule>> rules{
            {"containing ASCII, match case",
             {FilterRule::Kind::Containing, QStringLiteral("needle"), true}},
            {"containing, caseless beyond ASCII",
             {FilterRule::Kind::Containing, QStringLiteral("M\u00fcller"), false}},
            {"containing Windows-1252",
             {FilterRule::Kind::Containing, QStringLiteral("Z\u00fcrich"), true}},
            {"containing an empty text", {FilterRule::Kind::Containing, QString(), false}},
            {"not containing", {FilterRule::Kind::NotContaining, QStringLiteral("NEEDLE"), false}},
            {"not containing a text in no line",
             {FilterRule::Kind::NotContaining, QStringLiteral("absent"), true}},
        };
        for (const Compression format : kFormats) {
            for (const bool pieces : {false, true}) {
                for (const auto& [ruleName, rule] : rules) {
                    for (const int blockSize : {64, int(ReadBuffer::kDefaultBlockSize)}) {
                        QTest::addRow("%s%s, %s, blocks of %d", qPrintable(formatName(format)),
                                      pieces ? " in pieces" : "", ruleName, blockSize)
                            << format << pieces << rule << blockSize;
                    }
                }
            }
        }
    }
    void rowsAreThoseOfThePlainText() {
        QFETCH(Compression, format);
        QFETCH(bool, pieces);
        QFETCH(FilterRule, rule);
        QFETCH(int, blockSize);
        const QByteArray text = sampleText();
        // Cuts inside the long line, between CR and LF, inside "ü".
        const qsizetype crlf = text.indexOf("\r\n", 40);
        const qsizetype umlaut = text.indexOf("\xc3\xbc") + 1;
        const QByteArray compressed = pieces
                                          ? compressInPieces(format, text, {umlaut, 3100, crlf + 1})
                                          : compress(format, text);
        QCOMPARE(compressionOf(std::string_view(compressed.constData(), 16)), format);
        const QString plain = write(QStringLiteral("plain.txt"), text);
        const QString packed = write(QStringLiteral("packed.") + formatName(format), compressed);
        FilterRunOptions options;
        options.blockSize = static_cast<size_t>(blockSize);
        options.partSize = 1000;  // the plain file in many parts, the compressed in one
        const QList<FileFilterResult> results = runOver(rule, {plain, packed}, options);
        QCOMPARE(results.size(), 2);
        QVERIFY2(!results.at(1).failed, qPrintable(results.at(1).failure));
        const QList<QByteArray> expected = rowsOf(results.at(0).rows);
        QVERIFY(!expected.isEmpty() || rule.kind == FilterRule::Kind::NotContaining);
        QCOMPARE(rowsOf(results.at(1).rows), expected);
    }

    // A zstd file of many frames is cut into runs of whole frames, of about
    // the text asked for each (by the frames' content sizes, or by their
    // compressed bytes where a frame does not tell), never after damage.
    void zstdFramesAreCutIntoRuns_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("textPerRun");
        QTest::addColumn<QList<qint64>>("cuts");
        QByteArray text;
        for (int i = 0; i < 3000; ++i)
            text += "entry " + QByteArray::number(i * 7919 % 100003) + "\n";
        const qsizetype frameBytes = text.size() / 10 + 1;
        // Ten frames; the start of each.
        QByteArray frames;
        QList<qint64> starts;
        for (qsizetype from = 0; from < text.size(); from += frameBytes) {
            starts.append(frames.size());
            frames += zstdOf(text.mid(from, frameBytes));
        }
        QCOMPARE(starts.size(), 10);
        QTest::newRow("runs of three frames") << frames << qint64(frameBytes * 5 / 2)
                                              << QList<qint64>{starts[3], starts[6], starts[9]};
        QTest::newRow("a run for each frame") << frames << qint64(1) << starts.mid(1);
        QTest::newRow("one run for all") << frames << qint64(text.size() + 1) << QList<qint64>{};
        QTest::newRow("one frame") << zstdOf(text) << qint64(1) << QList<qint64>{};
        // A skippable frame holds no text: the run goes on after it.
        QTest::newRow("a skippable frame")
            << zstdOf("a\n") + skippableFrame() + zstdOf("b\n") + zstdOf("c\n") << qint64(1)
            << QList<qint64>{zstdOf("a\n").size(),
                             zstdOf("a\n").size() + skippableFrame().size() + zstdOf("b\n").size()};
        // No cut after damage, nor before a frame cut short: reading finds it.
        QByteArray damaged = frames;
        damaged.replace(starts[4], 4, "XXXX");
        QTest::newRow("damage in the fifth frame") << damaged << qint64(1) << starts.mid(1, 3);
        QTest::newRow("cut short in the last frame")
            << frames.left(frames.size() - 10) << qint64(1) << starts.mid(1, 8);
        // A file of more frames than runs are made: what follows the last
        // cut is one run.
        const QByteArray tiny = zstdOf("a\n");
        QList<qint64> most;
        for (size_t i = 1; i < kMostFrameRuns; ++i)
            most.append(tiny.size() * static_cast<qint64>(i));
        QTest::newRow("more frames than runs")
            << tiny.repeated(static_cast<qsizetype>(kMostFrameRuns) + 50) << qint64(1) << most;
    }
    void zstdFramesAreCutIntoRuns() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, textPerRun);
        QFETCH(QList<qint64>, cuts);
        const std::vector<qint64> found = runsOf(content, textPerRun);
        QCOMPARE(QList<qint64>(found.begin(), found.end()), cuts);
    }

    // A zstd file of many frames, cut into runs that the workers read side
    // by side: the rows are those of its text by the plain reference,
    // whichever frame boundaries its lines cross.
    void manyFramesGiveTheReferenceRows_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FilterRule>("rule");
        QTest::addColumn<int>("blockSize");
        QByteArray lines;
        for (int i = 0; i < 400; ++i) {
            lines += "line " + QByteArray::number(i) + (i % 3 == 0 ? " Needle" : "") +
                     (i % 5 == 0 ? " M\xc3\xbcller\r\n" : "\n");
            if (i % 50 == 0)
                lines += "\n";
        }
        lines += "last line without end needle";
        // One line across many frames and runs, in the middle of short ones.
        const QByteArray longLine = lines.left(2000) + "start " + QByteArray(30000, 'q') +
                                    " needle " + QByteArray(30000, 'r') + "\n" + lines.mid(2000);
        // Frames that end right behind each LF, right before it, between CR
        // and LF.
        QByteArray crlf;
        for (int i = 0; i < 300; ++i)
            crlf += "row " + QByteArray::number(i % 10) + " needle\r\n";
        const qsizetype crlfFrame = QByteArray("row 0 needle\r").size();
        const QList<std::tuple<const char*, QByteArray, QByteArray>> layouts{
            {"frames cut inside lines", lines, zstdFrames(lines, 97)},
            {"frames of one byte each", lines.left(600), zstdFrames(lines.left(600), 1)},
            {"frames without content size", lines, zstdFrames(lines, 131, false)},
            {"skippable frames between", lines, zstdFrames(lines, 89, true, true)},
            {"a line across many frames", longLine, zstdFrames(longLine, 1500)},
            {"frames between CR and LF", crlf, zstdFrames(crlf, crlfFrame)},
            {"frames ending after LF", crlf, zstdFrames(crlf, crlfFrame + 1)},
        };
        const QList<QPair<const char*, FilterRule>> rules{
            {"containing, match case",
             {FilterRule::Kind::Containing, QStringLiteral("needle"), true}},
            {"containing, caseless beyond ASCII",
             {FilterRule::Kind::Containing, QStringLiteral("m\u00fcLLER"), false}},
            {"containing an empty text", {FilterRule::Kind::Containing, QString(), false}},
            {"not containing", {FilterRule::Kind::NotContaining, QStringLiteral("NEEDLE"), false}},
        };
        for (const auto& [layout, text, content] : layouts) {
            for (const auto& [ruleName, rule] : rules) {
                for (const int blockSize : {64, int(ReadBuffer::kDefaultBlockSize)}) {
                    QTest::addRow("%s, %s, blocks of %d", layout, ruleName, blockSize)
                        << text << content << rule << blockSize;
                }
            }
        }
    }
    void manyFramesGiveTheReferenceRows() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, content);
        QFETCH(FilterRule, rule);
        QFETCH(int, blockSize);
        FilterRunOptions options;
        options.threads = 2;
        options.blockSize = static_cast<size_t>(blockSize);
        options.partSize = text.size() / 8;
        // The file is cut into many runs, of a frame or more each.
        QVERIFY(runsOf(content, options.partSize).size() >= 5);
        const QString path = write(QStringLiteral("frames.zst"), content);
        const QString after = write(QStringLiteral("after.txt"), "needle after\n");
        const QList<FileFilterResult> results = runOver(rule, {path, after}, options);
        QCOMPARE(results.size(), 2);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(rowsOf(results.at(0).rows), referenceRows(text, rule));
        QCOMPARE(rowsOf(results.at(1).rows), referenceRows("needle after\n", rule));
    }

    // Reading a compressed file decompresses each byte a bounded number of
    // times, whatever its lines: long lines that pass become rows from the
    // bytes kept as they went by (a line longer than can be kept is
    // decompressed once more), and the parts of a zstd file of many frames
    // that lie inside one long line do not each decompress the rest of it.
    // The compressed bytes the run reads tell the work.
    void readingWorkStaysInProportion_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FilterRule>("rule");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<double>("timesRead");
        QTest::addColumn<int>("threads");
        const FilterRule containing{FilterRule::Kind::Containing, QStringLiteral("needle"), true};
        const FilterRule notContaining{FilterRule::Kind::NotContaining, QStringLiteral("needle"),
                                       false};
        // Letters that compress little, so that the compressed bytes read
        // ahead of the text are few beside those of the text.
        quint32 seed = 1;
        const auto letters = [&seed](qsizetype count) {
            QByteArray line(count, 'a');
            for (char& letter : line) {
                seed = seed * 1664525u + 1013904223u;
                letter = static_cast<char>('a' + (seed >> 24) % 13);  // never "needle"
            }
            return line;
        };
        // Blocks of 16 KiB make a line long from 64 KiB on: 12 such lines,
        // half with the text in their middle, between short ones.
        QByteArray longLines;
        for (int i = 0; i < 12; ++i) {
            longLines += madeUpLines(static_cast<quint32>(i), 2000);
            QByteArray line = letters(160 << 10);
            if (i % 2 == 0)
                line.replace(line.size() / 2, 6, "needle");
            longLines += line + (i % 3 == 0 ? "\r\n" : "\n");
        }
        longLines += "last line needle";
        for (const Compression format : kFormats) {
            const QByteArray content = compress(format, longLines);
            for (const auto& [ruleName, rule] : {std::pair{"containing", containing},
                                                 std::pair{"not containing", notContaining}}) {
                QTest::addRow("%s, passing long lines, %s", qPrintable(formatName(format)),
                              ruleName)
                    << longLines << content << rule
                    << (qint64{16} << 20)
                    // A zstd file is looked through once for its frames, a
                    // bzip2 file scanned once for its blocks.
                    << (format == Compression::Zstd || format == Compression::Bzip2 ? 3.0 : 2.0)
                    << 2;
            }
        }
        QTest::newRow("zstd of many frames, passing long lines, containing")
            << longLines << zstdFrames(longLines, 128 << 10) << containing << qint64{128 << 10}
            << 4.0 << 2;
        // One line of 6 MiB across frames of 64 KiB of text, each frame a part.
        QByteArray oneLongLine = madeUpLines(3, 100000);
        oneLongLine += letters(6 << 20) + "needle at the end\n";
        oneLongLine += madeUpLines(4, 100000);
        const QByteArray frames = zstdFrames(oneLongLine, 64 << 10);
        for (const auto& [ruleName, rule] :
             {std::pair{"containing", containing}, std::pair{"not containing", notContaining}}) {
            QTest::addRow("zstd of many frames, one line across them, %s", ruleName)
                << oneLongLine << frames << rule << qint64{64 << 10} << 4.0 << 2;
            // On one worker the parts inside the line come after the part
            // that reads it, which has told them so: they read nothing.
            QTest::addRow("zstd of many frames, one line across them, %s, one worker", ruleName)
                << oneLongLine << frames << rule << qint64{64 << 10} << 2.2 << 1;
        }
        // Longer than a line is kept: the line is decompressed once more.
        QByteArray tooLong = madeUpLines(5, 10000);
        tooLong += QByteArray(33 << 20, 'v') + "needle at the end\n" + madeUpLines(6, 10000);
        QTest::newRow("gzip, a passing line longer than is kept")
            << tooLong << compress(Compression::Gzip, tooLong) << containing << (qint64{16} << 20)
            << 3.0 << 2;
    }
    void readingWorkStaysInProportion() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, content);
        QFETCH(FilterRule, rule);
        QFETCH(qint64, partSize);
        QFETCH(double, timesRead);
        QFETCH(int, threads);
        FilterRunOptions options;
        options.threads = threads;
        options.blockSize = 16 << 10;
        options.partSize = partSize;
        auto bytesRead = std::make_shared<std::atomic<qint64>>(0);
        options.open = [&](const QString& path) { return fileHolding(path, content, bytesRead); };
        const QList<FileFilterResult> results =
            runOver(rule, {QStringLiteral("long.lines")}, options);
        QCOMPARE(results.size(), 1);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(rowsOf(results.at(0).rows), referenceRows(text, rule));
        QVERIFY2(static_cast<double>(bytesRead->load()) <= timesRead * content.size(),
                 qPrintable(QStringLiteral("%1 bytes read of a file of %2")
                                .arg(bytesRead->load())
                                .arg(content.size())));
    }

    // zstd text is read in place, from a ring the frames are decompressed
    // into, which wraps around many times while matches reach back across the
    // wrap up to the frames' window: the rows are those of the text, whatever
    // the room the blocks read and the text looked for leave in the ring, in
    // one frame or several, with or without their sizes; damage after a wrap
    // is reported.
    void farReachingZstdGivesTheReferenceRows_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FilterRule>("rule");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("damaged");
        // A stretch of 480 KiB, then again with changes here and there, so
        // that matches reach back nearly the whole window of 512 KiB; a long
        // line that does not pass in the middle, and a last line without its
        // end.
        const QByteArray stretch = madeUpLines(7, 480 << 10);
        QByteArray text = stretch;
        for (int copy = 0; copy < 4; ++copy) {
            QByteArray again = stretch;
            for (qsizetype at = 1000 * (copy + 1); at < again.size(); at += 7919)
                again[at] = again.at(at) == '\n' ? '\n' : 'x';
            text += again;
            if (copy == 1)
                text += QByteArray(200000, 'q') + "\n";
        }
        text += "last line needle";
        const qsizetype half = text.size() / 2 + 17;  // inside a line
        const QList<std::tuple<const char*, QByteArray, int>> layouts{
            {"one frame", zstdFarReaching(text, text.size(), 19, true), 1},
            {"one frame without its size", zstdFarReaching(text, text.size(), 19, false), 1},
            {"two frames without their sizes", zstdFarReaching(text, half, 19, false), 2},
        };
        const QList<QPair<const char*, FilterRule>> rules{
            {"containing, match case",
             {FilterRule::Kind::Containing, QStringLiteral("needle 1"), true}},
            {"not containing, caseless",
             {FilterRule::Kind::NotContaining, QStringLiteral("INFO"), false}},
            {"not containing a long text",
             {FilterRule::Kind::NotContaining, QString(3000, QLatin1Char('q')), false}},
        };
        for (const auto& [layout, content, frames] : layouts) {
            for (const auto& [ruleName, rule] : rules) {
                for (const int blockSize : {64, 4096, int(ReadBuffer::kDefaultBlockSize)}) {
                    QTest::addRow("%s, %s, blocks of %d", layout, ruleName, blockSize)
                        << text << content << rule << blockSize << frames << false;
                }
            }
            // Bytes of a block two thirds in, after the ring has wrapped.
            QByteArray damaged = content;
            for (qsizetype at = damaged.size() * 2 / 3; at < damaged.size() * 2 / 3 + 8; ++at)
                damaged[at] = static_cast<char>(~damaged.at(at));
            QTest::addRow("%s, damaged two thirds in", layout)
                << text << damaged << rules.at(1).second << 4096 << frames << true;
        }
    }
    void farReachingZstdGivesTheReferenceRows() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, content);
        QFETCH(FilterRule, rule);
        QFETCH(int, blockSize);
        QFETCH(int, frames);
        QFETCH(bool, damaged);
        // The frames look back further than the ring's room for what is held.
        ZSTD_frameHeader header{};
        QCOMPARE(
            ZSTD_getFrameHeader(&header, content.constData(), static_cast<size_t>(content.size())),
            size_t{0});
        QVERIFY(header.windowSize >= (size_t{512} << 10));
        QCOMPARE(runsOf(content, 1).size(), size_t(frames - 1));
        FilterRunOptions options;
        options.threads = 2;
        options.blockSize = static_cast<size_t>(blockSize);
        // A run for each frame: the first reads its last line on into the second.
        options.partSize = 1;
        const QString path = write(QStringLiteral("far.zst"), content);
        const QList<FileFilterResult> results = runOver(rule, {path}, options);
        QCOMPARE(results.size(), 1);
        if (damaged) {
            QVERIFY(results.at(0).failed);
            QVERIFY2(results.at(0).failure.startsWith(
                         QStringLiteral("Cannot read \"%1\": it is damaged: ").arg(path)),
                     qPrintable(results.at(0).failure));
            // The rows of the text before the damage, which lies after a wrap
            // (the text decoded of a damaged frame may be wrong before its
            // check sum tells).
            QVERIFY(rowsBeforeDamage(rowsOf(results.at(0).rows), rule,
                                     wholeLines(text.left(text.size() / 3)), std::nullopt));
            return;
        }
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        const QList<QByteArray> expected = referenceRows(text, rule);
        QVERIFY(expected.size() > 100);
        QCOMPARE(rowsOf(results.at(0).rows), expected);
    }

    // An endless file of zstd frames is read on every worker, and each lets
    // go of it once the run is stopped (Escape) or dropped (the window
    // closing).
    void manyFramesAreReadOnEveryWorker_data() {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("stopped") << false;
        QTest::newRow("dropped") << true;
    }
    void manyFramesAreReadOnEveryWorker() {
        QFETCH(bool, dropped);
        QByteArray lines;
        for (int i = 0; i < (1 << 20); ++i)
            lines += "ab\n";
        const QByteArray frame = zstdOf(lines);
        std::atomic<qint64> read{0};
        std::mutex readersLock;
        std::set<std::thread::id> readers;
        std::weak_ptr<SourceFile> opened;
        FilterRunOptions options;
        options.threads = 2;
        options.partSize = 4 << 20;
        options.open = [&](const QString& path) {
            // Some hundred gigabytes of text.
            auto file = std::make_shared<SourceFile>(
                path, frame.size() * qint64{50000},
                [&, frame](char* into, size_t length, qint64 offset) {
                    for (size_t done = 0; done < length; ++done)
                        into[done] = frame.at(static_cast<qsizetype>(
                            (offset + static_cast<qint64>(done)) % frame.size()));
                    read += static_cast<qint64>(length);
                    const std::lock_guard<std::mutex> lock(readersLock);
                    readers.insert(std::this_thread::get_id());
                    return length;
                });
            file->lookForCompression();
            opened = file;
            return file;
        };
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::Containing, QStringLiteral("c"), true},
            QStringList{QStringLiteral("frames.zst")}, options);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::lock_guard<std::mutex> lock(readersLock);
                return readers.size() == 2;
            }(),
            60000);
        QCOMPARE(run->filesDelivered(), 0);
        if (dropped)
            run.reset();
        else
            run->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(opened.expired(), 10000);
    }

    // The last file of a run on two workers is decompressed on a thread of
    // its own while its worker filters the text made: over an endless gzip
    // file, the rows come while it is read, and a stop (Escape) or a drop
    // (the window closing) returns at once, also while that thread is stuck
    // in a read that does not come back (a share that hangs); the file is let
    // go of once the read returns.
    void decompressingAheadStops_data() {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("stuck");
        QTest::newRow("stopped") << false << false;
        QTest::newRow("dropped") << true << false;
        QTest::newRow("stopped while a read hangs") << false << true;
        QTest::newRow("dropped while a read hangs") << true << true;
    }
    void decompressingAheadStops() {
        QFETCH(bool, dropped);
        QFETCH(bool, stuck);
        QByteArray lines;
        for (int i = 0; i < 20000; ++i)
            lines += "needle " + QByteArray::number(i) + "\nhay\n";
        const QByteArray member = gzipOf(lines);
        constexpr qint64 kMembers = 100000;
        // Reads from here on wait until the test lets them go on.
        const qint64 stuckFrom = stuck ? member.size() * qint64{3} : -1;
        struct Gate {
            std::mutex lock;
            std::condition_variable changed;
            bool entered = false;
            bool released = false;
        };
        auto gate = std::make_shared<Gate>();
        std::weak_ptr<SourceFile> opened;
        std::mutex openedLock;
        FilterRunOptions options;
        options.threads = 2;
        options.blockSize = 16 << 10;
        options.handOverEvery = std::chrono::milliseconds(0);
        options.open = [&](const QString& path) {
            auto file = std::make_shared<SourceFile>(
                path, member.size() * kMembers,
                [member, gate, stuckFrom](char* into, size_t length, qint64 offset) {
                    if (stuckFrom >= 0 && offset + static_cast<qint64>(length) > stuckFrom) {
                        std::unique_lock<std::mutex> lock(gate->lock);
                        gate->entered = true;
                        gate->changed.notify_all();
                        gate->changed.wait(lock, [&] { return gate->released; });
                    }
                    for (size_t done = 0; done < length; ++done)
                        into[done] = member.at(static_cast<qsizetype>(
                            (offset + static_cast<qint64>(done)) % member.size()));
                    return length;
                });
            file->lookForCompression();
            const std::lock_guard<std::mutex> lock(openedLock);
            opened = file;
            return file;
        };
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::Containing, QStringLiteral("needle"), true},
            QStringList{QStringLiteral("endless.gz")}, options);
        // The rows come in the text's order while the file is read.
        QList<QByteArray> rows;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (rows.size() < 30000 && std::chrono::steady_clock::now() < deadline) {
            std::optional<FileFilterResult> result = run->next(std::chrono::milliseconds(50));
            if (result)
                rows += rowsOf(result->rows);
        }
        QVERIFY(rows.size() >= 30000);
        for (qsizetype r = 0; r < rows.size(); ++r)
            QCOMPARE(rows.at(r), "needle " + QByteArray::number(r % 20000));
        if (stuck) {
            std::unique_lock<std::mutex> lock(gate->lock);
            QVERIFY(gate->changed.wait_for(lock, std::chrono::minutes(1),
                                           [&] { return gate->entered; }));
        }
        auto stopped = std::async(std::launch::async, [&] {
            if (dropped)
                run.reset();
            else
                run->cancel();
        });
        const bool returned =
            stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        {
            const std::lock_guard<std::mutex> lock(gate->lock);
            gate->released = true;
        }
        gate->changed.notify_all();
        stopped.wait();
        QVERIFY2(returned, "stopping waited for the reading");
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::lock_guard<std::mutex> lock(openedLock);
                return opened.expired();
            }(),
            10000);
    }

    // An empty text compressed, and text that only starts like a header.
    void edgesOfRecognition_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QByteArray>>("rows");
        QTest::newRow("gzip of nothing") << gzipOf(QByteArray()) << QList<QByteArray>{};
        QTest::newRow("zstd of nothing") << zstdOf(QByteArray()) << QList<QByteArray>{};
        QTest::newRow("xz of nothing") << xzOf(QByteArray()) << QList<QByteArray>{};
        QTest::newRow("bzip2 of nothing") << bzip2Of(QByteArray()) << QList<QByteArray>{};
        QTest::newRow("lz4 of nothing") << lz4Of(QByteArray()) << QList<QByteArray>{};
        QTest::newRow("lz4 legacy frame of nothing")
            << lz4LegacyOf(QByteArray()) << QList<QByteArray>{};
        QTest::newRow("only a skippable zstd frame") << skippableFrame() << QList<QByteArray>{};
        // Skippable frames are zstd's and lz4's: the frame after them tells
        // which, however far it lies.
        QTest::newRow("a skippable frame, then lz4")
            << skippableFrame() + lz4Of("a\nb") << QList<QByteArray>{"a", "b"};
        QByteArray longSkippable("\x5f\x2a\x4d\x18\x00\x10\x00\x00", 8);
        longSkippable += QByteArray(4096, 'S');
        QTest::newRow("skippable frames of 4 KiB, then lz4 legacy")
            << longSkippable + longSkippable + lz4LegacyOf("c\nd") << QList<QByteArray>{"c", "d"};
        QTest::newRow("a skippable frame, then zstd")
            << longSkippable + zstdOf("e\nf") << QList<QByteArray>{"e", "f"};
        QTest::newRow("lz4 legacy, several blocks")
            << lz4LegacyOf("g\nhh\niii\n", 3) << QList<QByteArray>{"g", "hh", "iii"};
        QTest::newRow("lz4 with its size and zeros after it")
            << lz4Of("a\nb", true) + QByteArray(700, '\0') << QList<QByteArray>{"a", "b"};
        QTest::newRow("lz4 legacy with zeros after it")
            << lz4LegacyOf("a\nb") + QByteArray(3, '\0') << QList<QByteArray>{"a", "b"};
        QTest::newRow("gzip with zeros after it")
            << gzipOf("a\nb") + QByteArray(700, '\0') << QList<QByteArray>{"a", "b"};
        // The gzip magic with a reserved flag set, "BZh" without a block, the
        // zstd magic with a reserved bit set, the xz magic with a wrong CRC:
        // text, read as it is.
        QTest::newRow("gzip magic, reserved flag")
            << QByteArray("\x1f\x8b\x08\xe0text\nmore")
            << QList<QByteArray>{"\x1f\x8b\x08\xe0text", "more"};
        QTest::newRow("BZh9 text")
            << QByteArray("BZh9 is a name\nx") << QList<QByteArray>{"BZh9 is a name", "x"};
        QTest::newRow("zstd magic, reserved bit")
            << QByteArray("\x28\xb5\x2f\xfd\x08zz\nq")
            << QList<QByteArray>{"\x28\xb5\x2f\xfd\x08zz", "q"};
        QTest::newRow("xz magic, wrong check")
            << QByteArray(
                   "\xfd"
                   "7zXZ\0\0\x01\0\0\0\0\nw",
                   14)
            << QList<QByteArray>{QByteArray("\xfd"
                                            "7zXZ\0\0\x01\0\0\0\0",
                                            12),
                                 "w"};
        // The lz4 magic with another version, and with a header whose check
        // byte is wrong.
        const QByteArray lz4Version = QByteArray("\x04\x22\x4d\x18\x84\x40", 6) + "x\ny";
        QTest::newRow("lz4 magic, another version")
            << lz4Version << QList<QByteArray>{lz4Version.left(7), "y"};
        QByteArray lz4Check = lz4Of("z\n");
        lz4Check[6] = static_cast<char>(lz4Check.at(6) ^ 1);
        lz4Check = lz4Check.left(7) + "\nrest";
        QTest::newRow("lz4 magic, wrong header check")
            << lz4Check << QList<QByteArray>{lz4Check.left(7), "rest"};
        QTest::newRow("two bytes of gzip magic")
            << QByteArray("\x1f\x8b") << QList<QByteArray>{"\x1f\x8b"};
    }
    void edgesOfRecognition() {
        QFETCH(QByteArray, content);
        QFETCH(QList<QByteArray>, rows);
        const QString path = write(QStringLiteral("edge"), content);
        const QList<FileFilterResult> results =
            runOver({FilterRule::Kind::Containing, QString(), false}, {path});
        QCOMPARE(results.size(), 1);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(rowsOf(results.at(0).rows), rows);
    }

    // A text file that begins as a compressed one does, and breaks the
    // format before any text is decoded, is text: all its lines are rows,
    // whatever its size, read as a plain file.
    void falseMagicIsText_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FilterRule>("rule");
        const FilterRule every{FilterRule::Kind::Containing, QString(), false};
        const QByteArray lines = "second line\nthird line M\xc3\xbcller\r\n\nlast";
        // bzip2's signature is printable.
        QTest::newRow("bzip2 signature") << "BZh91AY&SY is how it begins\n" + lines << every;
        // zstd's magic read as Windows-1252, and its skippable frame's.
        QTest::newRow("zstd magic in Windows-1252")
            << "(\xb5/\xfd the zstd magic in a text\n" + lines << every;
        QTest::newRow("zstd skippable magic") << "P*M\x18 is a word\n" + lines << every;
        QTest::newRow("gzip header, then text")
            << QByteArray("\x1f\x8b\x08\x00", 4) + "text after a gzip header\n" + lines << every;
        QTest::newRow("a gzip header alone")
            << QByteArray("\x1f\x8b\x08\x00\0\0\0\0\0\x03", 10) << every;
        QTest::newRow("lz4 legacy magic, then text")
            << QByteArray("\x02\x21\x4c\x18\x0f\0\0\0", 8) + "not a block of lz4\n" + lines
            << every;
        // Larger than a block and a part, under a rule that drops some lines.
        QByteArray large = "BZh91AY&SY";
        for (int i = 0; i < 40000; ++i)
            large += "row " + QByteArray::number(i) + (i % 3 == 0 ? " needle\n" : "\n");
        QTest::newRow("bzip2 signature, a large text")
            << large
            << FilterRule{FilterRule::Kind::NotContaining, QStringLiteral("NEEDLE"), false};
    }
    void falseMagicIsText() {
        QFETCH(QByteArray, content);
        QFETCH(FilterRule, rule);
        QVERIFY(compressionOf(
                    std::string_view(content.constData(), std::min<size_t>(content.size(), 16))) !=
                Compression::None);
        const QString path = write(QStringLiteral("notes.txt"), content);
        const QString after = write(QStringLiteral("after.txt"), "row after\n");
        FilterRunOptions options;
        options.partSize = 64 << 10;
        options.threads = 2;
        const QList<FileFilterResult> results = runOver(rule, {path, after}, options);
        QCOMPARE(results.size(), 2);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(rowsOf(results.at(0).rows), referenceRows(content, rule));
        QCOMPARE(rowsOf(results.at(1).rows), referenceRows("row after\n", rule));
    }

    // A compressed file the system makes up as it is read reports a size of
    // 0, as /proc files do: it is recognised and read to its end all the
    // same, never taken for a file that changed.
    void compressedFileOfSizeZeroIsRead_data() {
        QTest::addColumn<Compression>("format");
        for (const Compression format : kFormats)
            QTest::addRow("%s", qPrintable(formatName(format))) << format;
    }
    void compressedFileOfSizeZeroIsRead() {
        QFETCH(Compression, format);
        QByteArray text;
        for (int i = 0; i < 30000; ++i)
            text += "CONFIG_" + QByteArray::number(i) + (i % 5 == 0 ? "=y\n" : "=m\n");
        const QByteArray compressed = compress(format, text);
        FilterRunOptions options;
        options.open = [&](const QString& path) {
            // Reads in small pieces, fewer bytes than asked for, as such
            // files give them.
            auto file = std::make_shared<SourceFile>(
                path, 0, [compressed](char* into, size_t length, qint64 offset) {
                    const qsizetype from = std::min<qsizetype>(compressed.size(), offset);
                    const qsizetype count = std::min<qsizetype>(
                        std::min<qsizetype>(static_cast<qsizetype>(length), 4096),
                        compressed.size() - from);
                    std::memcpy(into, compressed.constData() + from, static_cast<size_t>(count));
                    return static_cast<size_t>(count);
                });
            file->lookForCompression();
            return file;
        };
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("=y"), true};
        const QList<FileFilterResult> results = runOver(rule, {QStringLiteral("config")}, options);
        QCOMPARE(results.size(), 1);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(rowsOf(results.at(0).rows), referenceRows(text, rule));
    }

    // The kernel's own /proc/config.gz, where it has one (whose size reads 0
    // under some kernels, its bytes' under others).
    void procConfigGzIsReadAsText() {
        const QString path = QStringLiteral("/proc/config.gz");
        QFile packed(path);
        if (!packed.open(QIODevice::ReadOnly))
            QSKIP("/proc/config.gz is not here (a kernel built without IKCONFIG_PROC)");
        const QByteArray text = gunzip(packed.readAll());
        QVERIFY(text.contains("CONFIG_"));
        QCOMPARE(SourceFile(path).compression(), Compression::Gzip);
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("CONFIG_"), true};
        const QList<FileFilterResult> results = runOver(rule, {path});
        QCOMPARE(results.size(), 1);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(rowsOf(results.at(0).rows), referenceRows(text, rule));
    }

    // Damage is reported once, for the file, in its place among the files,
    // with its cause, after the rows of the lines before it; the files around
    // it give their rows.
    void damageIsReportedInTheFilesPlace_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("threads");
        struct Damage {
            QString name;
            Compression format;
            QString damage;
            QString cause;
        };
        QList<Damage> damages;
        for (const Compression format : kFormats) {
            const QString name = formatName(format);
            damages.append({name + QStringLiteral(" cut short"), format, QStringLiteral("cut"),
                            QStringLiteral("unexpected end of data")});
            damages.append({name + QStringLiteral(" cut inside its last member"), format,
                            QStringLiteral("cut second"),
                            QStringLiteral("unexpected end of data")});
            damages.append(
                {name + QStringLiteral(" corrupted"), format, QStringLiteral("corrupt"), {}});
            damages.append({name + QStringLiteral(" with data after its end"),
                            format,
                            QStringLiteral("trailing"),
                            {}});
        }
        // Each lz4 block is given before the next one is read: the first
        // one's text counts even where the next one's header is wrong.
        damages.append({QStringLiteral("lz4 with a wrong length in its second block's header"),
                        Compression::Lz4,
                        QStringLiteral("second block"),
                        {}});
        damages.append({QStringLiteral("lz4 legacy frame cut short"), Compression::Lz4,
                        QStringLiteral("legacy cut"), QStringLiteral("unexpected end of data")});
        damages.append({QStringLiteral("lz4 legacy frame with data after its end"),
                        Compression::Lz4,
                        QStringLiteral("legacy trailing"),
                        {}});
        // Many frames, read side by side in runs: the runs before the damaged
        // one give all their rows, the damaged one those before the damage,
        // the runs after it nothing.
        damages.append({QStringLiteral("zstd of many frames, a middle one corrupted"),
                        Compression::Zstd,
                        QStringLiteral("frames corrupt"),
                        {}});
        damages.append({QStringLiteral("zstd of many frames, bytes missing in a middle one"),
                        Compression::Zstd,
                        QStringLiteral("frames cut"),
                        {}});
        for (const int threads : {1, 2}) {
            for (const Damage& d : damages) {
                QTest::addRow("%s, %d threads", qPrintable(d.name), threads)
                    << d.format << d.damage << d.cause << threads;
            }
        }
    }
    void damageIsReportedInTheFilesPlace() {
        QFETCH(Compression, format);
        QFETCH(QString, damage);
        QFETCH(QString, cause);
        QFETCH(int, threads);
        // Text of many blocks (bzip2's of 100 kB), so that the damage lies
        // after text decoded: a file that breaks its format before it gives
        // any text is read as text.
        QByteArray text;
        for (int i = 0; i < 100000; ++i)
            text += "row " + QByteArray::number(i * 7919 % 100003) + "\n";
        QByteArray compressed =
            format == Compression::Bzip2 ? bzip2Of(text, 1) : compress(format, text);
        FilterRunOptions options;
        options.threads = threads;
        // The text before the damage, as far as it is known to be whole: its
        // rows come before the report, those after it never.
        // Cut short, the text decoded is the text's own; changed, it may be
        // wrong for a while before the damage shows.
        QByteArray textBefore = wholeLines(text.left(text.size() / 3));
        std::optional<QByteArray> textAtMost = text;
        if (damage.startsWith(QLatin1String("frames"))) {
            const qsizetype frameBytes = text.size() / 16 + 1;
            compressed = zstdFrames(text, frameBytes);
            options.partSize = text.size() / 16;
            QVERIFY(runsOf(compressed, options.partSize).size() >= 8);
            const qsizetype middle = compressed.size() / 2;
            // The frames wholly before the damage.
            qsizetype frameStart = 0;
            for (qsizetype from = 0; from < text.size(); from += frameBytes) {
                frameStart += zstdOf(text.mid(from, frameBytes)).size();
                if (frameStart > middle)
                    break;
                textBefore = wholeLines(text.left(from + frameBytes));
            }
            QVERIFY(textBefore.size() >= text.size() / 4);
            if (damage == QLatin1String("frames corrupt")) {
                textAtMost.reset();
                for (qsizetype i = middle; i < middle + 64; ++i)
                    compressed[i] = static_cast<char>(compressed[i] ^ 0x5a);
            } else {
                compressed.remove(middle, 100);
            }
        } else if (damage == QLatin1String("second block")) {
            // After the header of 7 bytes, the first block's length and
            // bytes; then a length longer than a block may be.
            const auto first = static_cast<qsizetype>(
                qFromLittleEndian<quint32>(compressed.constData() + 7) & 0x7fffffff);
            compressed.replace(7 + 4 + first, 4, QByteArray("\xff\xff\xff\x00", 4));
            textBefore = wholeLines(text.left(64 << 10));
        } else if (damage == QLatin1String("legacy cut")) {
            compressed = lz4LegacyOf(text, 4096);
            compressed.truncate(compressed.size() / 2);
        } else if (damage == QLatin1String("legacy trailing")) {
            compressed = lz4LegacyOf(text, 4096) + "garbage after the end\n";
            textBefore = text;
        } else if (damage == QLatin1String("cut")) {
            compressed.truncate(compressed.size() / 2);
        } else if (damage == QLatin1String("cut second")) {
            compressed += compress(format, "more\n");
            compressed.chop(3);
            textBefore = text;
            textAtMost = text + "more\n";
        } else if (damage == QLatin1String("corrupt")) {
            textBefore = wholeLines(text.left(text.size() / 5));
            textAtMost.reset();
            for (qsizetype i = compressed.size() / 3; i < compressed.size() / 3 + 64; ++i)
                compressed[i] = static_cast<char>(compressed[i] ^ 0x5a);
        } else {
            compressed += "garbage after the end\n";
            textBefore = text;
        }
        const QString before = write(QStringLiteral("before.txt"), "row 1\n");
        const QString damaged = write(QStringLiteral("damaged.") + formatName(format), compressed);
        const QString after = write(QStringLiteral("after.txt"), "row 2\n");
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("row"), true};
        const QList<FileFilterResult> results = runOver(rule, {before, damaged, after}, options);
        QCOMPARE(results.size(), 3);
        QVERIFY(!results.at(0).failed);
        QCOMPARE(rowsOf(results.at(0).rows), QList<QByteArray>{"row 1"});
        QVERIFY(results.at(1).failed);
        QCOMPARE(results.at(1).kind, FileFailure::Damaged);
        // The rows of the lines before the damage, in order, then the report.
        QVERIFY(rowsBeforeDamage(rowsOf(results.at(1).rows), rule, textBefore, textAtMost));
        const QString expected = QStringLiteral("Cannot read \"%1\": it is damaged: ").arg(damaged);
        QVERIFY2(results.at(1).failure.startsWith(expected), qPrintable(results.at(1).failure));
        QVERIFY2(results.at(1).failure.size() > expected.size(), qPrintable(results.at(1).failure));
        if (!cause.isEmpty())
            QCOMPARE(results.at(1).failure, expected + cause);
        QVERIFY(!results.at(2).failed);
        QCOMPARE(rowsOf(results.at(2).rows), QList<QByteArray>{"row 2"});
    }

    // A compressed file that grows or shrinks while it is read is reported as
    // changed, not as damaged.
    void fileChangingWhileReadIsReportedAsChanged_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<bool>("grows");
        for (const Compression format : kFormats) {
            QTest::addRow("%s grows", qPrintable(formatName(format))) << format << true;
            QTest::addRow("%s shrinks", qPrintable(formatName(format))) << format << false;
        }
    }
    void fileChangingWhileReadIsReportedAsChanged() {
        QFETCH(Compression, format);
        QFETCH(bool, grows);
        QByteArray text;
        for (int i = 0; i < 5000; ++i)
            text += "entry " + QByteArray::number(i) + "\n";
        const QByteArray compressed = compress(format, text);
        // Growing: the file was opened half written, and is longer when read.
        // Shrinking: it is cut to half once reading has begun.
        const QByteArray now = grows ? compressed : compressed.left(compressed.size() / 2);
        const qint64 openedSize = grows ? compressed.size() / 2 : compressed.size();
        FilterRunOptions options;
        options.open = [&](const QString& path) {
            auto file = std::make_shared<SourceFile>(
                path, openedSize, [now](char* into, size_t length, qint64 offset) {
                    const qsizetype from = std::min<qsizetype>(now.size(), offset);
                    const qsizetype count =
                        std::min<qsizetype>(static_cast<qsizetype>(length), now.size() - from);
                    std::memcpy(into, now.constData() + from, static_cast<size_t>(count));
                    return static_cast<size_t>(count);
                });
            file->lookForCompression();
            return file;
        };
        const QList<FileFilterResult> results =
            runOver({FilterRule::Kind::Containing, QStringLiteral("entry"), true},
                    {QStringLiteral("log.z")}, options);
        QCOMPARE(results.size(), 1);
        QVERIFY(results.at(0).failed);
        QCOMPARE(results.at(0).failure,
                 QStringLiteral("Cannot read \"log.z\": the file changed while it was being read"));
    }

    // A file whose compressed bytes give no text, or next to none (empty
    // members, blocks, streams or frames, many megabytes of them): a stopped
    // run's worker lets go of it at once, not at its end, although no block
    // of text ever comes out.
    void fileGivingNoTextLetsGoWhenTheRunStops_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("empty gzip members") << QByteArray() << gzipOf(QByteArray());
        // A gzip header, then empty stored blocks that never end the member.
        QTest::newRow("empty gzip stored blocks")
            << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)
            << QByteArray("\x00\x00\x00\xff\xff", 5);
        QTest::newRow("empty zstd frames") << QByteArray() << zstdOf(QByteArray());
        QTest::newRow("skippable zstd frames") << QByteArray() << skippableFrame();
        QTest::newRow("empty xz streams") << QByteArray() << xzOf(QByteArray());
        QTest::newRow("empty bzip2 streams") << QByteArray() << bzip2Of(QByteArray());
        QTest::newRow("empty lz4 frames") << QByteArray() << lz4Of(QByteArray());
        QTest::newRow("skippable frames after an lz4 frame")
            << lz4Of(QByteArray()) << skippableFrame();
        // A legacy frame's blocks of one byte, each giving no text.
        QTest::newRow("empty lz4 legacy blocks")
            << QByteArray("\x02\x21\x4c\x18", 4) << QByteArray("\x01\x00\x00\x00\x00", 5);
    }
    void fileGivingNoTextLetsGoWhenTheRunStops() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        constexpr qint64 kSize = qint64{64} << 20;
        auto held = std::make_shared<ReadsHeld>();
        std::weak_ptr<SourceFile> opened;
        std::mutex openedLock;
        FilterRunOptions options;
        options.threads = 1;
        // One part, however many frames: read by the reader alone.
        options.partSize = qint64{1} << 40;
        options.open = [&](const QString& path) {
            auto file = fileOfUnits(path, head, unit, kSize, held);
            const std::lock_guard<std::mutex> lock(openedLock);
            opened = file;
            return file;
        };
        auto run = std::make_unique<FilterRun>(
            FilterRule{FilterRule::Kind::NotContaining, QStringLiteral("x"), false},
            QStringList{QStringLiteral("no text")}, options);
        // Stopped while the worker is well into the file.
        held->waitUntilReached();
        run->cancel();
        held->release();
        // The worker lets go of the file once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::lock_guard<std::mutex> lock(openedLock);
                return opened.expired();
            }(),
            120000);
        QVERIFY2(held->bytesRead() < kSize / 8, qPrintable(QString::number(held->bytesRead())));
        QCOMPARE(run->rowsFound(), 0);
    }

    // A few bytes that expand without end, as one endless line that does not
    // pass or as endless short lines that do: the run holds no line whole,
    // counts the rows it finds while it reads, and lets go of the file once
    // stopped.
    // A reader asked to keep restart points keeps them where its format
    // allows, at least the asked-for text apart; a reader resumed from any of
    // them gives exactly the text from its offset on, to the end. Bytes read
    // with read() in blocks of odd sizes, so that points fall anywhere.
    void restartPointsResumeTheText_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("leastPoints");
        const QByteArray text = madeUpLines(7, qsizetype{3} << 20);
        const QList<qsizetype> cuts{text.size() / 3, text.size() / 3 + 1, 2 * text.size() / 3};
        // gzip gives a point anywhere in a member: one a slice of text.
        QTest::newRow("gzip, one member") << Compression::Gzip << gzipOf(text) << text << 20;
        QTest::newRow("gzip, several members")
            << Compression::Gzip << compressInPieces(Compression::Gzip, text, cuts) << text << 20;
        // The others give one at the start of each stream after the first.
        QTest::newRow("bzip2, several streams")
            << Compression::Bzip2 << compressInPieces(Compression::Bzip2, text, cuts) << text << 2;
        QTest::newRow("xz, several streams")
            << Compression::Xz << compressInPieces(Compression::Xz, text, cuts) << text << 2;
        // bzip2 and xz give one at the start of each block: bzip2's of 100 kB
        // at level 1, xz's as a multithreaded encoder cuts them.
        QTest::newRow("bzip2, one stream of many blocks")
            << Compression::Bzip2 << bzip2Of(text, 1) << text << 10;
        QTest::newRow("bzip2, streams of many blocks")
            << Compression::Bzip2
            << bzip2Of(text.left(cuts[0]), 1) + bzip2Of(text.mid(cuts[0], cuts[2] - cuts[0]), 1) +
                   bzip2Of(text.mid(cuts[2]), 1)
            << text << 10;
        QTest::newRow("xz, one stream of several blocks")
            << Compression::Xz << xzInBlocksOf(text, 256 << 10) << text << 8;
        QTest::newRow("xz, streams of several blocks")
            << Compression::Xz
            << xzInBlocksOf(text.left(cuts[0]), 200 << 10) +
                   xzInBlocksOf(text.mid(cuts[0]), 300 << 10)
            << text << 8;
        // Not fooled by a magic look-alike in every block's data.
        const QByteArray alike = bzip2MagicLookAlikeLines(qsizetype{2} << 20, kBlockMagicLetters);
        const QByteArray alikePacked = bzip2Of(alike, 1);
        if (bzip2Magics(alikePacked, kBzip2BlockMagic) < 2 * (alike.size() / 100000))
            qFatal("the look-alike text's blocks have no look-alike");
        QTest::newRow("bzip2, block magic look-alikes")
            << Compression::Bzip2 << alikePacked << alike << 8;
        const QByteArray endAlike = bzip2MagicLookAlikeLines(qsizetype{2} << 20, kEndMagicLetters);
        const QByteArray endAlikePacked = bzip2Of(endAlike, 1);
        if (bzip2Magics(endAlikePacked, kBzip2EndMagic) < endAlike.size() / 100000)
            qFatal("the look-alike text's blocks have no look-alike");
        QTest::newRow("bzip2, end of stream magic look-alikes")
            << Compression::Bzip2 << endAlikePacked << endAlike << 8;
        // Blocks whose text is far longer than their bytes (runs of a byte,
        // some 10 MB a block at level 2).
        const QByteArray runs = QByteArray(qsizetype{24} << 20, 'a') + text.left(1000);
        QTest::newRow("bzip2, blocks of runs of a byte")
            << Compression::Bzip2 << bzip2Of(runs, 2) << runs << 2;
        QTest::newRow("zstd keeps none") << Compression::Zstd << zstdOf(text) << text << 0;
    }
    void restartPointsResumeTheText() {
        QFETCH(Compression, format);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, text);
        QFETCH(int, leastPoints);
        constexpr qint64 kEvery = 128 << 10;
        const auto inputFrom = [&content](qint64 base) { return inputOf(content, base); };
        std::unique_ptr<DecompressingReader> reader =
            DecompressingReader::open(format, inputFrom(0), content.size());
        reader->keepRestartPoints(kEvery);
        QByteArray read;
        std::vector<RestartPoint> points;
        for (size_t block = 1000;; block = block * 7 % 100003 + 1) {
            QByteArray piece(static_cast<qsizetype>(block), '\0');
            const size_t got = reader->read(piece.data(), block);
            if (got == 0)
                break;
            read += piece.left(static_cast<qsizetype>(got));
            for (RestartPoint& point : reader->takeRestartPoints())
                points.push_back(std::move(point));
        }
        QCOMPARE(read, text);
        QVERIFY2(static_cast<int>(points.size()) >= leastPoints,
                 qPrintable(QString::number(points.size())));
        qint64 before = 0;
        for (const RestartPoint& point : points) {
            QVERIFY(point.text - before >= kEvery);
            QVERIFY(point.text <= text.size() && point.compressed <= content.size());
            before = point.text;
            std::unique_ptr<DecompressingReader> resumed = DecompressingReader::resume(
                format, inputFrom(point.compressed), content.size() - point.compressed, point);
            QByteArray rest;
            QByteArray piece(65536, '\0');
            while (const size_t got = resumed->read(piece.data(), 65536))
                rest += piece.left(static_cast<qsizetype>(got));
            QCOMPARE(rest.size(), text.size() - point.text);
            QVERIFY(rest == text.mid(point.text));
            QCOMPARE(resumed->made(), text.size());
        }
        // A state that is not the decoder's is refused, never read.
        if (!points.empty() && !points.back().state.empty()) {
            RestartPoint foreign = points.back();
            if (foreign.state.size() > 1)
                foreign.state.resize(foreign.state.size() / 2);
            else
                foreign.state.assign(1, static_cast<char>(0xff));
            QVERIFY_THROWS_EXCEPTION(
                DamagedData,
                DecompressingReader::resume(format, inputFrom(foreign.compressed),
                                            content.size() - foreign.compressed, foreign));
        }
    }

    // Read block by block, a bzip2 file's bytes are each read once: a block
    // is taken to end where the next magic begins, at whatever bit, and is
    // read again, for its end found by its symbols, only where that fails
    // (a look-alike of a magic in its data). Points at every block show that
    // the blocks without look-alikes begin at every bit of a byte.
    void bzip2BlocksAreReadAgainOnlyForLookAlikes_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("lookAlikes");
        const QByteArray text = madeUpLines(9, qsizetype{4} << 20);
        QTest::newRow("made-up lines") << bzip2Of(text, 1) << text << false;
        QTest::newRow("streams of made-up lines")
            << bzip2Of(text.left(1 << 20), 1) + bzip2Of(text.mid(1 << 20), 1) << text << false;
        const QByteArray blockAlike = bzip2MagicLookAlikeLines(1 << 20, kBlockMagicLetters);
        QTest::newRow("block magic look-alikes") << bzip2Of(blockAlike, 1) << blockAlike << true;
        const QByteArray endAlike = bzip2MagicLookAlikeLines(1 << 20, kEndMagicLetters);
        QTest::newRow("end of stream magic look-alikes")
            << bzip2Of(endAlike, 1) << endAlike << true;
    }
    void bzip2BlocksAreReadAgainOnlyForLookAlikes() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, text);
        QFETCH(bool, lookAlikes);
        qint64 reached = 0;
        bool readAgain = false;
        std::unique_ptr<DecompressingReader> reader = DecompressingReader::open(
            Compression::Bzip2,
            [&](char* into, size_t length, qint64 offset) {
                readAgain = readAgain || offset < reached;
                const qsizetype from = std::min<qsizetype>(content.size(), offset);
                const qsizetype count =
                    std::min<qsizetype>(static_cast<qsizetype>(length), content.size() - from);
                std::memcpy(into, content.constData() + from, static_cast<size_t>(count));
                reached = std::max(reached, offset + count);
                return static_cast<size_t>(count);
            },
            content.size());
        reader->keepRestartPoints(1);
        QByteArray read;
        QByteArray piece(1 << 16, '\0');
        while (const size_t got = reader->read(piece.data(), 1 << 16))
            read += piece.left(static_cast<qsizetype>(got));
        QVERIFY(read == text);
        QCOMPARE(readAgain, lookAlikes);
        if (lookAlikes)
            return;
        // The blocks begin at every bit of a byte.
        std::set<char> bits;
        for (const RestartPoint& point : reader->takeRestartPoints()) {
            if (point.state.size() > 1)
                bits.insert(point.state[1]);
        }
        QCOMPARE(bits.size(), size_t{8});
    }

    // A reader keeping restart points, which reads bzip2 and xz block by
    // block, gives the text and the damage that one keeping none gives: the
    // same text before bytes cut short, missing or after the end, the same
    // cause; where bytes are changed, the same cause after no more text.
    void readersKeepingPointsReportDamageAlike_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("changed");
        const QByteArray text = madeUpLines(5, qsizetype{1} << 20);
        const QByteArray small("a last line\n");
        struct Packed {
            const char* name;
            Compression format;
            QByteArray bytes;
            QByteArray more;  // another stream, of the small text
        };
        const Packed packed[] = {
            {"bzip2", Compression::Bzip2, bzip2Of(text, 1), bzip2Of(small, 1)},
            {"xz of blocks", Compression::Xz, xzInBlocksOf(text, 128 << 10), xzOf(small)},
            {"xz of one block", Compression::Xz, xzOf(text), xzOf(small)},
        };
        for (const Packed& p : packed) {
            const QByteArray& b = p.bytes;
            const qsizetype middle = b.size() / 2;
            QTest::addRow("%s, whole", p.name) << p.format << b << false;
            QTest::addRow("%s, cut in the middle", p.name) << p.format << b.left(middle) << false;
            QTest::addRow("%s, cut in its end", p.name)
                << p.format << b.left(b.size() - 3) << false;
            QTest::addRow("%s, bytes missing in the middle", p.name)
                << p.format << QByteArray(b).remove(middle, 100) << false;
            QTest::addRow("%s, a stream cut short after it", p.name)
                << p.format << b + p.more.left(p.more.size() - 3) << false;
            QTest::addRow("%s, data after its end", p.name)
                << p.format << b + "garbage after the end\n"
                << false;
            QTest::addRow("%s, zeros after its end", p.name)
                << p.format << b + QByteArray(8, '\0') << false;
            QByteArray changed = b;
            for (qsizetype i = middle; i < middle + 64; ++i)
                changed[i] = static_cast<char>(changed[i] ^ 0x5a);
            QTest::addRow("%s, changed in the middle", p.name) << p.format << changed << true;
            changed = b;
            changed[b.size() - 2] = static_cast<char>(changed[b.size() - 2] ^ 0x10);
            QTest::addRow("%s, changed in its end", p.name) << p.format << changed << true;
        }
    }
    void readersKeepingPointsReportDamageAlike() {
        QFETCH(Compression, format);
        QFETCH(QByteArray, content);
        QFETCH(bool, changed);
        struct Outcome {
            QByteArray text;
            QByteArray damage;  // the type and cause, empty when none
        };
        const auto readAll = [&](qint64 pointEvery) {
            std::unique_ptr<DecompressingReader> reader =
                DecompressingReader::open(format, inputOf(content), content.size());
            reader->keepRestartPoints(pointEvery);
            Outcome outcome;
            QByteArray piece(50000, '\0');
            try {
                while (const size_t got = reader->read(piece.data(), 50000))
                    outcome.text += piece.left(static_cast<qsizetype>(got));
            } catch (const TrailingData& e) {
                outcome.damage = QByteArray("trailing: ") + e.what();
            } catch (const RefusedData& e) {
                outcome.damage = QByteArray("refused: ") + e.what();
            } catch (const DamagedData& e) {
                outcome.damage = QByteArray("damaged: ") + e.what();
            }
            return outcome;
        };
        const Outcome plain = readAll(0);
        const Outcome kept = readAll(64 << 10);
        QCOMPARE(kept.damage, plain.damage);
        if (changed) {
            QVERIFY(!kept.damage.isEmpty());
            QVERIFY(plain.text.startsWith(kept.text));
        } else {
            QCOMPARE(kept.text.size(), plain.text.size());
            QVERIFY(kept.text == plain.text);
        }
    }

    // A reader resumed at a block inside a bzip2 or xz stream still finds
    // the damage after it: bytes cut short, a stream's end that does not
    // match its blocks (bzip2's CRC of all the stream's blocks, which the
    // point carries for the blocks before it; xz's index).
    void resumedReadersFindTheDamageAfter_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("cause");
        const QByteArray text = madeUpLines(3, qsizetype{1} << 20);
        const QByteArray bzip2 = bzip2Of(text, 1);
        const QByteArray xz = xzInBlocksOf(text, 128 << 10);
        QTest::newRow("bzip2 cut short")
            << Compression::Bzip2 << bzip2 << text << QStringLiteral("cut")
            << QByteArray("unexpected end of data");
        QTest::newRow("bzip2 with the CRC of blocks before the point changed")
            << Compression::Bzip2 << bzip2 << text << QStringLiteral("state")
            << QByteArray("data integrity error in the compressed data");
        QTest::newRow("xz cut short") << Compression::Xz << xz << text << QStringLiteral("cut")
                                      << QByteArray("unexpected end of data");
        // The index's CRC32, just before the footer of 12 bytes.
        QTest::newRow("xz with its index changed")
            << Compression::Xz << xz << text << QStringLiteral("index")
            << QByteArray("compressed data is corrupt");
    }
    void resumedReadersFindTheDamageAfter() {
        QFETCH(Compression, format);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, text);
        QFETCH(QString, damage);
        QFETCH(QByteArray, cause);
        const auto readerOf = [format](const QByteArray& bytes, const RestartPoint* point) {
            DecompressingReader::Input input = [bytes, point](char* into, size_t length,
                                                              qint64 offset) {
                const qint64 base = point != nullptr ? point->compressed : 0;
                const qsizetype from = std::min<qsizetype>(bytes.size(), base + offset);
                const qsizetype count =
                    std::min<qsizetype>(static_cast<qsizetype>(length), bytes.size() - from);
                std::memcpy(into, bytes.constData() + from, static_cast<size_t>(count));
                return static_cast<size_t>(count);
            };
            if (point == nullptr)
                return DecompressingReader::open(format, std::move(input), bytes.size());
            return DecompressingReader::resume(format, std::move(input),
                                               bytes.size() - point->compressed, *point);
        };
        std::unique_ptr<DecompressingReader> whole = readerOf(content, nullptr);
        whole->keepRestartPoints(256 << 10);
        QByteArray piece(65536, '\0');
        std::vector<RestartPoint> points;
        while (whole->read(piece.data(), 65536) > 0) {
            for (RestartPoint& point : whole->takeRestartPoints())
                points.push_back(std::move(point));
        }
        // A point inside the stream, in its first half.
        const auto inside = std::find_if(points.begin(), points.end(), [&](const RestartPoint& p) {
            return !p.state.empty() && p.compressed > 0;
        });
        QVERIFY(inside != points.end() && inside->compressed < content.size() / 2);
        RestartPoint point = *inside;
        if (damage == QLatin1String("cut"))
            content.chop(content.size() / 4);
        else if (damage == QLatin1String("state"))
            point.state.back() = static_cast<char>(point.state.back() ^ 1);
        else
            content[content.size() - 13] = static_cast<char>(content[content.size() - 13] ^ 1);
        std::unique_ptr<DecompressingReader> resumed = readerOf(content, &point);
        QByteArray rest;
        QByteArray got;
        try {
            while (const size_t count = resumed->read(piece.data(), 65536))
                rest += piece.left(static_cast<qsizetype>(count));
        } catch (const DamagedData& e) {
            got = e.what();
        }
        QCOMPARE(got, cause);
        QVERIFY(!rest.isEmpty());
        QVERIFY(text.mid(point.text).startsWith(rest));
    }

    // A run keeps the restart points of the compressed files it reads whole,
    // each with the line that starts nearest after it: the text resumed there
    // holds that line at that place, as a reference that counts lines finds
    // it. A file read again drops the points it had; a file whose size or
    // time differ finds none.
    void runKeepsRestartPointsAtLines_data() {
        QTest::addColumn<Compression>("format");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("leastPoints");
        // Decompressed on a thread of its own while the lines are filtered.
        QTest::addColumn<bool>("readAhead");
        const QByteArray text = madeUpLines(11, qsizetype{3} << 20) + "last line without end";
        const QList<qsizetype> cuts{text.size() / 3, text.size() / 3 + 1, 2 * text.size() / 3};
        const QByteArray packed = gzipOf(text);
        for (const bool ahead : {false, true}) {
            const char* how = ahead ? ", decompressed ahead" : "";
            QTest::addRow("gzip, one member%s", how)
                << Compression::Gzip << packed << text << 10 << ahead;
            QTest::addRow("gzip, several members%s", how)
                << Compression::Gzip << compressInPieces(Compression::Gzip, text, cuts) << text
                << 10 << ahead;
            QTest::addRow("bzip2, several streams%s", how)
                << Compression::Bzip2 << compressInPieces(Compression::Bzip2, text, cuts) << text
                << 2 << ahead;
            QTest::addRow("xz, several streams%s", how)
                << Compression::Xz << compressInPieces(Compression::Xz, text, cuts) << text << 2
                << ahead;
            // The text broken off in the last third: the points before stay.
            QTest::addRow("gzip, cut short%s", how)
                << Compression::Gzip << packed.left(packed.size() * 2 / 3) << text << 5 << ahead;
        }
        // Read in parts by several workers: each later part's first line, and
        // in a plain file a line start every so often, numbered in the file.
        QTest::newRow("zstd of many frames, read in parts")
            << Compression::Zstd << zstdFrames(text, 100000) << text << 5 << true;
        QTest::newRow("plain, read in parts") << Compression::None << text << text << 10 << true;
    }
    void runKeepsRestartPointsAtLines() {
        QFETCH(Compression, format);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, text);
        QFETCH(int, leastPoints);
        QFETCH(bool, readAhead);
        const QString path = write(QStringLiteral("restarts.") + formatName(format), content);
        auto store = std::make_shared<RestartPointStore>();
        FilterRunOptions options;
        options.restartPoints = store;
        options.restartEvery = 200 << 10;
        // Text is handed over from the thread that decompresses ahead in
        // larger blocks: about as many points meet a line start either way.
        options.readAhead = readAhead;
        options.blockSize = readAhead ? 16 << 10 : 64 << 10;
        options.partSize = 256 << 10;
        options.threads = 2;
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("needle"), true};
        const QList<FileFilterResult> results = runOver(rule, {path}, options);
        QVERIFY(!results.isEmpty());
        const std::shared_ptr<const FileRestarts> kept =
            store->find(path, content.size(), RestartPointStore::modifiedOf(path));
        QVERIFY(kept != nullptr);
        QVERIFY2(static_cast<int>(kept->points.size()) >= leastPoints,
                 qPrintable(QString::number(kept->points.size())));
        // Where each line starts in the text, counted here.
        std::vector<qint64> lineStarts{0};
        for (qsizetype at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1))
            lineStarts.push_back(at + 1);
        quint64 lineBefore = 0;
        for (const LineRestart& restart : kept->points) {
            QVERIFY(restart.line > lineBefore);
            lineBefore = restart.line;
            QVERIFY(restart.line <= lineStarts.size());
            QCOMPARE(restart.lineOffset, lineStarts.at(restart.line - 1));
            QVERIFY(restart.lineOffset >= restart.point.text);
            if (format == Compression::None) {
                QCOMPARE(restart.point.compressed, restart.lineOffset);
                continue;
            }
            std::unique_ptr<DecompressingReader> resumed = DecompressingReader::resume(
                format, inputOf(content, restart.point.compressed),
                content.size() - restart.point.compressed, restart.point);
            // The line and 100 bytes after its start, or as many as the text
            // holds before it ends or breaks off.
            const qint64 skip = restart.lineOffset - restart.point.text;
            const qint64 wanted = skip + 100;
            QByteArray read(static_cast<qsizetype>(wanted), '\0');
            qint64 got = 0;
            try {
                got = static_cast<qint64>(resumed->read(read.data(), read.size()));
            } catch (const DamagedData&) {
            }
            QVERIFY(got > skip);
            if (got < wanted && restart.lineOffset + got - skip < text.size()) {
                char more = 0;
                QVERIFY_THROWS_EXCEPTION(DamagedData, resumed->read(&more, 1));
            }
            QCOMPARE(read.left(static_cast<qsizetype>(got)).mid(static_cast<qsizetype>(skip)),
                     text.mid(restart.lineOffset, static_cast<qsizetype>(got - skip)));
        }
        QVERIFY(kept->bytes() < static_cast<size_t>(text.size()));
        QVERIFY(store->find(path, content.size() + 1, RestartPointStore::modifiedOf(path)) ==
                nullptr);
        // Read again as a small file, which keeps none: the old ones go.
        write(QStringLiteral("restarts.") + formatName(format), "plain text now\n");
        runOver(rule, {path}, options);
        QCOMPARE(store->bytes(), size_t{0});
    }

    void bombStopsWhenTheRunStops_data() {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<FilterRule>("rule");
        QTest::addColumn<bool>("passing");
        QTest::newRow("one endless line, not passing")
            << zstdOf(QByteArray(16 << 20, 'a'))
            << FilterRule{FilterRule::Kind::Containing, QStringLiteral("b"), false} << false;
        QTest::newRow("one endless line, not containing a text it holds")
            << gzipOf(QByteArray(16 << 20, 'a'))
            << FilterRule{FilterRule::Kind::NotContaining, QStringLiteral("a"), false} << false;
        // lz4 expands 250 times at most: units of about 4 KiB.
        QTest::newRow("lz4, one endless line, not passing")
            << lz4Of(QByteArray(1 << 20, 'a'))
            << FilterRule{FilterRule::Kind::Containing, QStringLiteral("b"), false} << false;
        QByteArray lines;
        for (int i = 0; i < (4 << 20); ++i)
            lines += "ab\n";
        QTest::newRow("lz4, endless short lines, passing")
            << lz4Of(lines.left(3 << 18))
            << FilterRule{FilterRule::Kind::Containing, QStringLiteral("b"), false} << true;
        QTest::newRow("endless short lines, passing")
            << zstdOf(lines) << FilterRule{FilterRule::Kind::Containing, QStringLiteral("b"), false}
            << true;
    }
    void bombStopsWhenTheRunStops() {
        QFETCH(QByteArray, unit);
        QFETCH(FilterRule, rule);
        QFETCH(bool, passing);
        std::atomic<qint64> read{0};
        std::weak_ptr<SourceFile> opened;
        FilterRunOptions options;
        options.open = [&](const QString& path) {
            // Some terabytes of text.
            auto file = repeatingFile(path, unit, qint64{1} << 20, &read);
            opened = file;
            return file;
        };
        auto run = std::make_unique<FilterRun>(rule, QStringList{QStringLiteral("bomb")}, options);
        if (passing) {
            // The rows that pass count towards the run's progress while the
            // file is still being read.
            QTRY_VERIFY_WITH_TIMEOUT(run->rowsFound() > 0, 60000);
        } else {
            // Well into the text: far past every buffer and block of it.
            QTRY_VERIFY_WITH_TIMEOUT(read.load() > 8 * unit.size(), 60000);
            QCOMPARE(run->rowsFound(), 0);
        }
        QCOMPARE(run->filesDelivered(), 0);
        run->cancel();
        // The worker gives the file up at its next block.
        QTRY_VERIFY_WITH_TIMEOUT(opened.expired(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestCompressedSources)
#include "test_compressed_sources.moc"
