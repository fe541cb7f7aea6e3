#include "filter/decompressing_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lz4.h>
// The cause of an lz4 frame's failure.
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>
#include <lzma.h>
// The block by block decompression of zstd, into a buffer of our own.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace strandel {

namespace {

constexpr std::string_view kGzipMagic{"\x1f\x8b", 2};
constexpr std::string_view kBzip2Magic{"BZh", 3};
constexpr const char* kUnexpectedEnd = "unexpected end of data";
constexpr const char* kTrailingData = "unexpected data after the end of the compressed data";
constexpr const char* kCorruptBlock = "invalid compressed block";

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

unsigned byteAt(std::string_view bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

bool isGzip(std::string_view b) {
    // ID1 ID2, the method deflate, no reserved flag.
    return b.size() >= 4 && startsWith(b, kGzipMagic) && byteAt(b, 2) == 8 &&
           (byteAt(b, 3) & 0xe0) == 0;
}

bool isZstd(std::string_view b) {
    // A frame, whose header descriptor has its reserved bit clear, or a
    // skippable frame (magic 0x184D2A50 to 0x184D2A5F, then its length).
    if (b.size() >= 5 && startsWith(b, std::string_view("\x28\xb5\x2f\xfd", 4)))
        return (byteAt(b, 4) & 0x08) == 0;
    return b.size() >= 8 && (byteAt(b, 0) & 0xf0) == 0x50 &&
           b.substr(1, 3) == std::string_view("\x2a\x4d\x18", 3);
}

bool isXz(std::string_view b) {
    // The magic, the stream flags (a null byte, a check type in the low
    // nibble) and their CRC32.
    if (b.size() < 12 ||
        !startsWith(b, std::string_view("\xfd"
                                        "7zXZ\0",
                                        6)) ||
        byteAt(b, 6) != 0 || (byteAt(b, 7) & 0xf0) != 0)
        return false;
    const auto* flags = reinterpret_cast<const uint8_t*>(b.data() + 6);
    const uint32_t crc = lzma_crc32(flags, 2, 0);
    const uint32_t stored = byteAt(b, 8) | byteAt(b, 9) << 8 | byteAt(b, 10) << 16 |
                            static_cast<uint32_t>(byteAt(b, 11)) << 24;
    return crc == stored;
}

uint32_t le32At(std::string_view b, size_t i) {
    return byteAt(b, i) | byteAt(b, i + 1) << 8 | byteAt(b, i + 2) << 16 |
           static_cast<uint32_t>(byteAt(b, i + 3)) << 24;
}

constexpr uint32_t kLz4FrameMagic = 0x184D2204;
constexpr uint32_t kLz4LegacyMagic = 0x184C2102;
// Skippable frames, which zstd and lz4 share: 0x184D2A50 to 0x184D2A5F.
bool isSkippableMagic(uint32_t magic) {
    return (magic & 0xfffffff0) == 0x184D2A50;
}
// A legacy lz4 frame is a run of blocks of at most 8 MiB of text each, every
// one after its compressed length; it ends at the end of the file or at the
// magic of the next frame.
constexpr size_t kLz4LegacyBlock = size_t{8} << 20;
constexpr uint32_t kLz4LegacyMostCompressed = LZ4_COMPRESSBOUND(kLz4LegacyBlock);

bool isLz4Frame(std::string_view b) {
    // The magic, then the frame descriptor: version 01, reserved bits clear,
    // a block size of 64 KiB to 4 MiB; then its check byte, when the probe
    // holds all of the header.
    if (b.size() < 7 || le32At(b, 0) != kLz4FrameMagic)
        return false;
    const unsigned flags = byteAt(b, 4);
    const unsigned blockSize = byteAt(b, 5);
    if ((flags & 0xc2) != 0x40 || (blockSize & 0x8f) != 0 || (blockSize >> 4) < 4)
        return false;
    const size_t headerSize = 7 + ((flags & 0x08) != 0 ? 8 : 0) + ((flags & 0x01) != 0 ? 4 : 0);
    if (b.size() < headerSize)
        return true;
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        throw std::bad_alloc();
    LZ4F_frameInfo_t info{};
    size_t used = b.size();
    const bool valid = !LZ4F_isError(LZ4F_getFrameInfo(context, &info, b.data(), &used));
    LZ4F_freeDecompressionContext(context);
    return valid;
}

bool isLz4Legacy(std::string_view b) {
    // The magic alone (no text), or the magic and a block's length.
    if (b.size() < 4 || le32At(b, 0) != kLz4LegacyMagic)
        return false;
    if (b.size() == 4)
        return true;
    if (b.size() < 8)
        return false;
    const uint32_t length = le32At(b, 4);
    return length > 0 && length <= kLz4LegacyMostCompressed;
}

bool isBzip2(std::string_view b) {
    // "BZh", the block size 1 to 9, then a block's magic or the end of stream's.
    if (b.size() < 10 || !startsWith(b, kBzip2Magic) || b[3] < '1' || b[3] > '9')
        return false;
    const std::string_view next = b.substr(4, 6);
    return next == std::string_view("\x31\x41\x59\x26\x53\x59", 6) ||
           next == std::string_view("\x17\x72\x45\x38\x50\x90", 6);
}

// A format whose file is members one after another, each beginning with the
// format's magic bytes and decompressed on its own: gzip's members, bzip2's
// streams. Bytes after the last member are damage, save zeros (padding).
class MemberReader : public DecompressingReader {
protected:
    MemberReader(Input input, qint64 size, std::string_view magic)
        : DecompressingReader(std::move(input), size), m_magic(magic) {}

    // What one call into the library did.
    struct Step {
        size_t used = 0;                   // compressed bytes consumed
        size_t made = 0;                   // bytes of text written
        bool ended = false;                // the member ended
        std::optional<std::string> fault;  // the data are damaged
        bool refused = false;              // they ask for more memory than is allowed
    };
    virtual void beginMember() = 0;
    // Passes over the padding the format allows between members.
    virtual void skipPadding() {}
    // Decompresses from `in` into [into, into + length).
    virtual Step step(std::string_view in, char* into, size_t length) = 0;
    virtual void endMember() {}
    // The decoder's state inside a member, from which resumeInside() goes on
    // where it is; none where the format keeps none.
    virtual std::optional<std::string> stateInside() const { return std::nullopt; }
    // Goes on inside a member from `state`; false when the state is not one
    // stateInside() gives.
    virtual bool resumeInside(std::string_view /*state*/) { return false; }

public:
    // Goes on from a restart point's state.
    void resume(const std::string& state) {
        if (state.empty())
            return;
        if (!resumeInside(state))
            damaged("the restart point does not fit the compressed data");
        m_inMember = true;
    }

private:
    size_t decompress(char* into, size_t length) final {
        for (;;) {
            giveUpWhenStopped();
            if (restartPointDue()) {
                if (!m_inMember) {
                    keepRestartPoint({});
                } else if (std::optional<std::string> state = stateInside()) {
                    keepRestartPoint(std::move(*state));
                }
            }
            if (!m_inMember) {
                skipPadding();
                while (pending().size() < m_magic.size() && refill()) {
                }
                if (pending().empty())
                    return 0;
                if (!startsWith(pending(), m_magic)) {
                    if (onlyZerosLeft())
                        return 0;
                    trailing(kTrailingData);
                }
                beginMember();
                m_inMember = true;
            }
            if (pending().empty() && !refill())
                damaged(kUnexpectedEnd);
            const std::string_view in = pending();
            const Step done = step(in, into, std::min<size_t>(length, UINT32_MAX));
            consume(done.used);
            if (done.fault)
                return damagedAfter(done.made, *done.fault, done.refused);
            if (done.ended) {
                endMember();
                m_inMember = false;
                if (done.made > 0)
                    return done.made;
                continue;
            }
            if (done.made > 0)
                return done.made;
            if (done.used == 0 && !refill())
                damaged(kUnexpectedEnd);
        }
    }

    const std::string_view m_magic;
    bool m_inMember = false;
};

// gzip, member after member, with ISA-L's inflate (the fastest streaming
// inflate among the system's libraries, see bench/decompress_bench.cpp).
class GzipReader final : public MemberReader {
public:
    GzipReader(Input input, qint64 size)
        : MemberReader(std::move(input), size, kGzipMagic), m_state(new inflate_state()) {
        isal_inflate_init(m_state.get());
    }

private:
    void beginMember() override {
        isal_inflate_reset(m_state.get());
        m_state->crc_flag = ISAL_GZIP;
    }
    Step step(std::string_view in, char* into, size_t length) override {
        m_state->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
        m_state->avail_in = static_cast<uint32_t>(in.size());
        m_state->next_out = reinterpret_cast<uint8_t*>(into);
        m_state->avail_out = static_cast<uint32_t>(length);
        const int result = isal_inflate(m_state.get());
        Step done;
        done.used = in.size() - m_state->avail_in;
        done.made = length - m_state->avail_out;
        if (result < 0)
            done.fault = message(result);
        else
            done.ended = m_state->block_state == ISAL_BLOCK_FINISH;
        return done;
    }

    // The decoder's state is its fields and tables, then the text it holds
    // back in its own buffer, which begins with the window it looks back
    // into: all that decoding on needs besides the compressed bytes.
    static constexpr size_t kStateFields = offsetof(inflate_state, tmp_out_buffer);
    std::optional<std::string> stateInside() const override {
        const auto held = static_cast<size_t>(std::max(m_state->tmp_out_valid, 0));
        if (held > sizeof(m_state->tmp_out_buffer))
            return std::nullopt;
        inflate_state fields;
        std::memcpy(&fields, m_state.get(), kStateFields);
        fields.next_in = nullptr;
        fields.avail_in = 0;
        fields.next_out = nullptr;
        fields.avail_out = 0;
        std::string state(reinterpret_cast<const char*>(&fields), kStateFields);
        state.append(reinterpret_cast<const char*>(m_state->tmp_out_buffer), held);
        return state;
    }
    bool resumeInside(std::string_view state) override {
        if (state.size() < kStateFields)
            return false;
        inflate_state fields;
        std::memcpy(&fields, state.data(), kStateFields);
        const size_t held = state.size() - kStateFields;
        if (fields.tmp_out_valid < 0 || static_cast<size_t>(fields.tmp_out_valid) != held ||
            fields.tmp_out_processed < 0 || fields.tmp_out_processed > fields.tmp_out_valid ||
            fields.crc_flag != ISAL_GZIP)
            return false;
        std::memcpy(m_state.get(), &fields, kStateFields);
        std::memcpy(m_state->tmp_out_buffer, state.data() + kStateFields, held);
        return true;
    }

    static std::string message(int result) {
        switch (result) {
            case ISAL_INVALID_BLOCK:
                return "invalid compressed block";
            case ISAL_INVALID_SYMBOL:
                return "invalid code in the compressed data";
            case ISAL_INVALID_LOOKBACK:
                return "invalid distance too far back";
            case ISAL_INVALID_WRAPPER:
                return "invalid gzip header";
            case ISAL_UNSUPPORTED_METHOD:
                return "unsupported compression method";
            case ISAL_INCORRECT_CHECKSUM:
                return "the check sum of the data does not match";
            default:
                return "the data are corrupt (error " + std::to_string(result) + ")";
        }
    }

    std::unique_ptr<inflate_state> m_state;
};

// zstd: every frame in turn; skippable frames give nothing. Read with read(),
// it streams through the library's own buffer. Read in place, it decompresses
// block by block into a ring of its own, from which the text is read where it
// lies: the library's streaming would decompress into the same kind of ring
// and copy every byte out of it.
class ZstdReader final : public DecompressingReader {
public:
    ZstdReader(Input input, qint64 size)
        : DecompressingReader(std::move(input), size), m_stream(ZSTD_createDStream()) {
        if (m_stream == nullptr)
            throw std::bad_alloc();
    }
    ~ZstdReader() override { ZSTD_freeDStream(m_stream); }

    bool readsInPlace() const override { return !m_streamed; }
    size_t more(size_t length) override;
    std::string_view held() const override {
        // Before the first frame there is no ring: nothing, at a real address.
        if (m_ring == nullptr)
            return std::string_view("", 0);
        return {m_ring.get() + m_heldFrom, m_heldTo - m_heldFrom};
    }
    void release(size_t count) override { m_heldFrom += count; }
    void hold(std::string_view bytes) override;

private:
    // The room a block of text may take, and some to spare behind it, which
    // the library's copies may want.
    static constexpr size_t kBlockRoom = ZSTD_BLOCKSIZE_MAX + 64;
    // The largest window read, as the library's streaming allows by default.
    static constexpr unsigned long long kMostWindow = (1ULL << ZSTD_WINDOWLOG_LIMIT_DEFAULT) + 1;

    size_t decompress(char* into, size_t length) override {
        if (m_inPlace)
            throw std::logic_error("a zstd reader read in place is read with read()");
        m_streamed = true;
        for (;;) {
            giveUpWhenStopped();
            const std::string_view in = pending();
            ZSTD_inBuffer input{in.data(), in.size(), 0};
            ZSTD_outBuffer output{into, length, 0};
            const size_t result = ZSTD_decompressStream(m_stream, &output, &input);
            consume(input.pos);
            if (ZSTD_isError(result))
                return damagedAfter(
                    output.pos, ZSTD_getErrorName(result),
                    ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge);
            // Called again at the end of a frame, with nothing more to read,
            // it asks for the next frame's header: the end of the previous
            // frame is what counts then.
            if (input.pos > 0 || output.pos > 0)
                m_atFrameEnd = result == 0;
            if (output.pos > 0)
                return output.pos;
            if (!pending().empty() && input.pos > 0)
                continue;
            if (refill())
                continue;
            if (m_atFrameEnd)
                return 0;
            damaged(kUnexpectedEnd);
        }
    }

    // Begins the next frame, or skips it when it is a skippable one; false at
    // the end of the text.
    bool beginFrame();
    // Makes at least `count` compressed bytes pending.
    void needInput(size_t count);
    // Skips `count` compressed bytes.
    void skipInput(unsigned long long count);
    // A ring for frames that look back up to `window` bytes; what is held
    // moves to its start when it grows.
    void makeRing(size_t window);
    // Room for a block behind the held text: when the ring has none left at
    // its end, the held text moves to its start.
    void makeRoom();

    ZSTD_DStream* m_stream;
    bool m_atFrameEnd = true;
    bool m_streamed = false;  // read with read()
    bool m_inPlace = false;   // read in place

    // Reading in place: blocks are decompressed one after another into the
    // ring, from m_heldTo on, and the library looks back into the text before
    // them, up to the frame's window. When the room for a block runs out, the
    // held text moves to the ring's start and blocks follow it there; the
    // library then looks back into the text before the move, where it still
    // lies: the ring is large enough (the window, what may be held, two
    // blocks) that nothing is written over the window's text until the text
    // after the move is as long as the window. The library keeps one stretch
    // of text before the current one to look back into, which suffices then.
    std::unique_ptr<char[]> m_ring;
    size_t m_ringSize = 0;
    size_t m_heldFrom = 0;
    size_t m_heldTo = 0;
    bool m_inFrame = false;
};

bool ZstdReader::beginFrame() {
    constexpr size_t kMagicBytes = 4;
    while (pending().size() < kMagicBytes + 1 && refill()) {
    }
    if (pending().empty())
        return false;
    ZSTD_frameHeader header{};
    for (;;) {
        const std::string_view in = pending();
        const size_t result = ZSTD_getFrameHeader(&header, in.data(), in.size());
        if (ZSTD_isError(result)) {
            if (ZSTD_getErrorCode(result) == ZSTD_error_prefix_unknown)
                trailing(kTrailingData);
            damaged(ZSTD_getErrorName(result));
        }
        if (result == 0)
            break;
        needInput(result);
    }
    if (header.frameType == ZSTD_skippableFrame) {
        skipInput(ZSTD_SKIPPABLEHEADERSIZE + header.frameContentSize);
        return true;
    }
    if (header.windowSize > kMostWindow)
        refused(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge));
    // The text of a frame that says its size looks back no further than that.
    makeRing(static_cast<size_t>(std::min(header.windowSize, header.frameContentSize)));
    const size_t begun = ZSTD_decompressBegin(m_stream);
    if (ZSTD_isError(begun))
        damaged(ZSTD_getErrorName(begun));
    m_inFrame = true;
    return true;
}

void ZstdReader::needInput(size_t count) {
    // No header or block of a frame is longer than a block of text.
    if (count > ZSTD_BLOCKSIZE_MAX)
        damaged(ZSTD_getErrorString(ZSTD_error_corruption_detected));
    while (pending().size() < count) {
        if (!refill())
            damaged(kUnexpectedEnd);
    }
}

void ZstdReader::skipInput(unsigned long long count) {
    while (count > 0) {
        if (pending().empty() && !refill())
            damaged(kUnexpectedEnd);
        const size_t skipped =
            static_cast<size_t>(std::min<unsigned long long>(count, pending().size()));
        consume(skipped);
        count -= skipped;
    }
}

void ZstdReader::makeRing(size_t window) {
    const size_t wanted = window + mostHeld() + 2 * kBlockRoom;
    if (m_ringSize >= wanted)
        return;
    // Only between frames: no text is looked back into yet.
    std::unique_ptr<char[]> ring(new char[wanted]);
    const std::string_view kept = held();
    if (!kept.empty())
        std::memcpy(ring.get(), kept.data(), kept.size());
    m_ring = std::move(ring);
    m_ringSize = wanted;
    m_heldFrom = 0;
    m_heldTo = kept.size();
}

void ZstdReader::makeRoom() {
    if (m_ringSize - m_heldTo >= kBlockRoom)
        return;
    const size_t kept = m_heldTo - m_heldFrom;
    if (kept > mostHeld())
        throw std::logic_error("more zstd text held than the ring was made for");
    std::memmove(m_ring.get(), m_ring.get() + m_heldFrom, kept);
    m_heldFrom = 0;
    m_heldTo = kept;
}

void ZstdReader::hold(std::string_view bytes) {
    if (m_streamed || m_inFrame || m_heldTo > m_heldFrom)
        throw std::logic_error("zstd text held behind text read");
    m_inPlace = true;
    if (bytes.size() > mostHeld())
        setMostHeld(bytes.size());
    makeRing(0);
    std::memcpy(m_ring.get(), bytes.data(), bytes.size());
    m_heldFrom = 0;
    m_heldTo = bytes.size();
}

size_t ZstdReader::more(size_t length) {
    if (m_streamed)
        throw std::logic_error("a zstd reader read with read() is read in place");
    m_inPlace = true;
    rethrowDamage();
    size_t made = 0;
    try {
        while (made < length) {
            giveUpWhenStopped();
            if (!m_inFrame) {
                if (!beginFrame())
                    break;
                continue;
            }
            const size_t next = ZSTD_nextSrcSizeToDecompress(m_stream);
            if (next == 0) {
                m_inFrame = false;
                continue;
            }
            needInput(next);
            makeRoom();
            char* const into = m_ring.get() + m_heldTo;
            const size_t got = ZSTD_decompressContinue(m_stream, into, m_ringSize - m_heldTo,
                                                       pending().data(), next);
            if (ZSTD_isError(got))
                damaged(ZSTD_getErrorName(got));
            consume(next);
            m_heldTo += got;
            made += got;
            madeInPlace(got);
        }
    } catch (const DamagedData&) {
        // The text decoded before the damage is held first.
        if (made == 0)
            throw;
        keepDamage(std::current_exception());
    }
    return made;
}

// xz: every stream in turn, padding between them allowed.
class XzReader final : public MemberReader {
public:
    // A dictionary larger than the highest preset's (64 MiB) is refused
    // rather than let one file take any amount of memory.
    static constexpr uint64_t kMemoryLimit = uint64_t{128} << 20;

    XzReader(Input input, qint64 size) : MemberReader(std::move(input), size, kXzMagic) {}
    ~XzReader() override { lzma_end(&m_stream); }

private:
    static constexpr std::string_view kXzMagic{
        "\xfd"
        "7zXZ\0",
        6};

    void beginMember() override {
        if (lzma_stream_decoder(&m_stream, kMemoryLimit, 0) != LZMA_OK)
            throw std::bad_alloc();
    }
    // Stream padding: null bytes, four at a time, before the next stream.
    void skipPadding() override {
        for (;;) {
            while (pending().size() < 4 && refill()) {
            }
            const std::string_view in = pending();
            if (in.size() < 4 || in.substr(0, 4) != std::string_view("\0\0\0\0", 4))
                return;
            consume(4);
        }
    }
    Step step(std::string_view in, char* into, size_t length) override {
        m_stream.next_in = reinterpret_cast<const uint8_t*>(in.data());
        m_stream.avail_in = in.size();
        m_stream.next_out = reinterpret_cast<uint8_t*>(into);
        m_stream.avail_out = length;
        const lzma_ret result = lzma_code(&m_stream, LZMA_RUN);
        Step done;
        done.used = in.size() - m_stream.avail_in;
        done.made = length - m_stream.avail_out;
        if (result == LZMA_STREAM_END) {
            done.ended = true;
        } else if (result != LZMA_OK) {
            done.fault = message(result);
            done.refused = result == LZMA_MEMLIMIT_ERROR;
        }
        return done;
    }

    static std::string message(lzma_ret result) {
        switch (result) {
            case LZMA_BUF_ERROR:
                return kUnexpectedEnd;
            case LZMA_DATA_ERROR:
                return "compressed data is corrupt";
            case LZMA_FORMAT_ERROR:
                return "file format not recognized";
            case LZMA_OPTIONS_ERROR:
                return "unsupported options";
            case LZMA_MEMLIMIT_ERROR:
                return "it needs more memory to decompress than is allowed (128 MiB)";
            case LZMA_MEM_ERROR:
                return "cannot allocate memory";
            default:
                return "internal error (" + std::to_string(static_cast<int>(result)) + ")";
        }
    }

    lzma_stream m_stream = LZMA_STREAM_INIT;
};

// bzip2: every stream in turn.
class Bzip2Reader final : public MemberReader {
public:
    Bzip2Reader(Input input, qint64 size) : MemberReader(std::move(input), size, kBzip2Magic) {}
    ~Bzip2Reader() override { endMember(); }

private:
    void beginMember() override {
        if (BZ2_bzDecompressInit(&m_stream, 0, 0) != BZ_OK)
            throw std::bad_alloc();
        m_inStream = true;
    }
    Step step(std::string_view in, char* into, size_t length) override {
        m_stream.next_in = const_cast<char*>(in.data());
        m_stream.avail_in = static_cast<unsigned>(std::min<size_t>(in.size(), UINT32_MAX));
        m_stream.next_out = into;
        m_stream.avail_out = static_cast<unsigned>(length);
        const unsigned inSize = m_stream.avail_in;
        const int result = BZ2_bzDecompress(&m_stream);
        Step done;
        done.used = inSize - m_stream.avail_in;
        done.made = length - m_stream.avail_out;
        if (result == BZ_STREAM_END)
            done.ended = true;
        else if (result != BZ_OK)
            done.fault = message(result);
        return done;
    }
    void endMember() override {
        if (m_inStream)
            BZ2_bzDecompressEnd(&m_stream);
        m_inStream = false;
    }

    static std::string message(int result) {
        switch (result) {
            case BZ_DATA_ERROR:
                return "data integrity error in the compressed data";
            case BZ_DATA_ERROR_MAGIC:
                return "bad magic number in the compressed data";
            case BZ_MEM_ERROR:
                return "cannot allocate memory";
            default:
                return "internal error (" + std::to_string(result) + ")";
        }
    }

    bz_stream m_stream{};
    bool m_inStream = false;
};

// lz4: every frame in turn with the library's streaming decompression (which
// also skips skippable frames); legacy frames, which it does not read, block
// by block with the block decompression.
class Lz4Reader final : public DecompressingReader {
public:
    Lz4Reader(Input input, qint64 size) : DecompressingReader(std::move(input), size) {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&m_frame, LZ4F_VERSION)))
            throw std::bad_alloc();
    }
    ~Lz4Reader() override { LZ4F_freeDecompressionContext(m_frame); }

private:
    enum class Stage { BetweenFrames, InFrame, InLegacyFrame };

    size_t decompress(char* into, size_t length) override {
        for (;;) {
            if (m_textFrom < m_textTo) {
                const size_t count = std::min(length, m_textTo - m_textFrom);
                std::memcpy(into, m_text.get() + m_textFrom, count);
                m_textFrom += count;
                return count;
            }
            switch (m_stage) {
                case Stage::BetweenFrames:
                    if (!beginFrame())
                        return 0;
                    break;
                case Stage::InFrame:
                    if (const size_t made = frameText(into, length); made > 0)
                        return made;
                    break;
                case Stage::InLegacyFrame:
                    legacyBlock();
                    break;
            }
        }
    }

    // Looks at the magic of the next frame; false at the end of the text.
    bool beginFrame() {
        while (pending().size() < 4 && refill()) {
        }
        if (pending().empty())
            return false;
        const uint32_t magic = pending().size() >= 4 ? le32At(pending(), 0) : 0;
        if (magic == kLz4LegacyMagic) {
            consume(4);
            m_stage = Stage::InLegacyFrame;
            return true;
        }
        if (magic == kLz4FrameMagic || isSkippableMagic(magic)) {
            m_stage = Stage::InFrame;
            m_hint = LZ4F_HEADER_SIZE_MAX + 4;  // the header first
            return true;
        }
        if (onlyZerosLeft())
            return false;
        trailing(kTrailingData);
    }

    size_t frameText(char* into, size_t length) {
        if (pending().empty() && !refill())
            damaged(kUnexpectedEnd);
        const std::string_view in = pending();
        // No more than the rest of the block begun, as the library's hint
        // tells (less the next block's header it counts in): a block is given
        // by one call, before a failure in the next one.
        size_t used = in.size();
        if (m_hint > 4)
            used = std::min(used, m_hint - 4);
        size_t made = length;
        const size_t result = LZ4F_decompress(m_frame, into, &made, in.data(), &used, nullptr);
        if (LZ4F_isError(result)) {
            // Text the call decoded before it found the damage is given first.
            consume(used);
            return damagedAfter(made <= length ? made : 0, message(result));
        }
        consume(used);
        m_hint = result;
        if (result == 0)
            m_stage = Stage::BetweenFrames;
        else if (made == 0 && used == 0 && !refill())
            damaged(kUnexpectedEnd);
        return made;
    }

    void legacyBlock() {
        while (pending().size() < 4 && refill()) {
        }
        if (pending().empty()) {
            m_stage = Stage::BetweenFrames;
            return;
        }
        if (pending().size() < 4) {
            if (onlyZerosLeft())
                m_stage = Stage::BetweenFrames;
            else
                damaged(kUnexpectedEnd);
            return;
        }
        const uint32_t length = le32At(pending(), 0);
        if (length == kLz4FrameMagic || length == kLz4LegacyMagic || isSkippableMagic(length)) {
            m_stage = Stage::BetweenFrames;
            return;
        }
        if (length == 0 || length > kLz4LegacyMostCompressed) {
            if (onlyZerosLeft()) {
                m_stage = Stage::BetweenFrames;
                return;
            }
            if (length == 0)
                damaged(kCorruptBlock);
            trailing(kTrailingData);
        }
        consume(4);
        if (m_text == nullptr)
            m_text.reset(new char[kLz4LegacyBlock]);
        // The block where it lies when the input holds all of it, else
        // gathered.
        const char* block = pending().data();
        if (pending().size() < length) {
            m_block.resize(length);
            for (size_t filled = 0; filled < length;) {
                if (pending().empty() && !refill())
                    damaged(kUnexpectedEnd);
                const size_t count = std::min<size_t>(length - filled, pending().size());
                std::memcpy(m_block.data() + filled, pending().data(), count);
                consume(count);
                filled += count;
            }
            block = m_block.data();
        } else {
            consume(length);
        }
        const int made = LZ4_decompress_safe(block, m_text.get(), static_cast<int>(length),
                                             static_cast<int>(kLz4LegacyBlock));
        if (made < 0)
            damaged(kCorruptBlock);
        m_textFrom = 0;
        m_textTo = static_cast<size_t>(made);
    }

    static std::string message(size_t result) {
        switch (LZ4F_getErrorCode(result)) {
            case LZ4F_ERROR_decompressionFailed:
                return kCorruptBlock;
            case LZ4F_ERROR_blockChecksum_invalid:
            case LZ4F_ERROR_contentChecksum_invalid:
                return "the check sum of the data does not match";
            case LZ4F_ERROR_headerChecksum_invalid:
                return "the check sum of the frame header does not match";
            case LZ4F_ERROR_frameSize_wrong:
                return "the text is not as long as the frame header says";
            case LZ4F_ERROR_maxBlockSize_invalid:
            case LZ4F_ERROR_blockMode_invalid:
            case LZ4F_ERROR_headerVersion_wrong:
            case LZ4F_ERROR_reservedFlag_set:
            case LZ4F_ERROR_frameType_unknown:
                return "invalid frame header";
            case LZ4F_ERROR_allocation_failed:
                return "cannot allocate memory";
            default:
                return LZ4F_getErrorName(result);
        }
    }

    LZ4F_dctx* m_frame = nullptr;
    Stage m_stage = Stage::BetweenFrames;
    size_t m_hint = 0;  // the compressed bytes the library expects next
    // A legacy block's text, and the part of it not given yet.
    std::unique_ptr<char[]> m_text;
    size_t m_textFrom = 0;
    size_t m_textTo = 0;
    std::vector<char> m_block;  // a legacy block gathered from the input
};

}  // namespace

Compression compressionOf(std::string_view firstBytes) {
    if (isGzip(firstBytes))
        return Compression::Gzip;
    if (isZstd(firstBytes)) {
        // After a skippable frame, the frame that follows tells, where the
        // bytes hold it.
        if (isSkippableMagic(le32At(firstBytes, 0))) {
            const uint64_t next = 8 + uint64_t{le32At(firstBytes, 4)};
            if (next < firstBytes.size() &&
                compressionOf(firstBytes.substr(next)) == Compression::Lz4)
                return Compression::Lz4;
        }
        return Compression::Zstd;
    }
    if (isXz(firstBytes))
        return Compression::Xz;
    if (isBzip2(firstBytes))
        return Compression::Bzip2;
    if (isLz4Frame(firstBytes) || isLz4Legacy(firstBytes))
        return Compression::Lz4;
    return Compression::None;
}

Compression compressionOf(const std::function<size_t(char*, size_t, qint64)>& read) {
    // Skippable frames are hopped over, a few of them, to the frame after
    // them.
    constexpr int kMostSkippable = 64;
    char first[kCompressionProbeBytes];
    qint64 at = 0;
    for (int hop = 0;; ++hop) {
        const std::string_view bytes(first, read(first, sizeof first, at));
        const Compression format = compressionOf(bytes);
        if (hop == 0 && format != Compression::Zstd)
            return format;
        if (hop > 0 && format != Compression::Zstd)
            return format == Compression::Lz4 ? format : Compression::Zstd;
        if (bytes.size() < 8 || !isSkippableMagic(le32At(bytes, 0)) || hop == kMostSkippable)
            return Compression::Zstd;
        at += 8 + static_cast<qint64>(le32At(bytes, 4));
    }
}

std::unique_ptr<DecompressingReader> DecompressingReader::open(Compression format, Input input,
                                                               qint64 size) {
    switch (format) {
        case Compression::Gzip:
            return std::make_unique<GzipReader>(std::move(input), size);
        case Compression::Zstd:
            return std::make_unique<ZstdReader>(std::move(input), size);
        case Compression::Xz:
            return std::make_unique<XzReader>(std::move(input), size);
        case Compression::Bzip2:
            return std::make_unique<Bzip2Reader>(std::move(input), size);
        case Compression::Lz4:
            return std::make_unique<Lz4Reader>(std::move(input), size);
        case Compression::None:
            break;
    }
    throw std::invalid_argument("not a compressed format");
}

std::unique_ptr<DecompressingReader> DecompressingReader::resume(Compression format, Input input,
                                                                 qint64 size,
                                                                 const RestartPoint& point) {
    std::unique_ptr<DecompressingReader> reader = open(format, std::move(input), size);
    reader->m_made = point.text;
    reader->m_lastPoint = point.text;
    reader->m_inputBase = point.compressed;
    if (auto* members = dynamic_cast<MemberReader*>(reader.get()))
        members->resume(point.state);
    else if (!point.state.empty())
        damaged("the restart point does not fit the compressed data");
    return reader;
}

std::vector<qint64> zstdFrameRuns(const std::function<size_t(char*, size_t, qint64)>& input,
                                  qint64 size, qint64 textPerRun, const std::atomic<bool>* stop,
                                  std::string_view whole) {
    // The compressed bytes are read a piece at a time; a frame longer than a
    // piece grows it, up to kMostScannedFrame.
    constexpr size_t kPiece = size_t{4} << 20;
    std::vector<qint64> cuts;
    std::vector<char> held;
    // The bytes from offset `heldAt`: all of them when the file is mapped,
    // otherwise those read into `held`.
    const bool mapped = static_cast<qint64>(whole.size()) == size;
    std::string_view view = mapped ? whole : std::string_view();
    qint64 heldAt = 0;
    size_t from = 0;  // of the next frame in `view`
    qint64 runText = 0;
    while (heldAt + static_cast<qint64>(from) < size) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            break;
        const char* frame = view.data() + from;
        const size_t have = view.size() - from;
        const size_t length = ZSTD_findFrameCompressedSize(frame, have);
        if (ZSTD_isError(length)) {
            const qint64 heldEnd = heldAt + static_cast<qint64>(view.size());
            if (ZSTD_getErrorCode(length) != ZSTD_error_srcSize_wrong || heldEnd >= size)
                break;  // damage, or a frame cut short: reading reports it
            // Keep the frame's bytes and read more behind them.
            held.erase(held.begin(), held.begin() + static_cast<ptrdiff_t>(from));
            heldAt += static_cast<qint64>(from);
            from = 0;
            const size_t wanted = static_cast<size_t>(std::min<qint64>(
                static_cast<qint64>(std::max(kPiece, held.size())), size - heldEnd));
            if (held.size() + wanted > kMostScannedFrame + kPiece)
                break;
            const size_t filled = held.size();
            held.resize(filled + wanted);
            const size_t got = input(held.data() + filled, wanted, heldEnd);
            held.resize(filled + got);
            view = std::string_view(held.data(), held.size());
            if (got == 0)
                break;
            continue;
        }
        const unsigned long long content = ZSTD_getFrameContentSize(frame, have);
        const qint64 text = content >= ZSTD_CONTENTSIZE_ERROR
                                ? 4 * static_cast<qint64>(length)
                                : static_cast<qint64>(std::min<unsigned long long>(
                                      content, static_cast<unsigned long long>(textPerRun)));
        const qint64 at = heldAt + static_cast<qint64>(from);
        if (runText >= textPerRun && at > 0) {
            cuts.push_back(at);
            runText = 0;
            if (cuts.size() + 1 >= kMostFrameRuns)
                break;
        }
        runText += text;
        from += length;
    }
    return cuts;
}

DecompressingReader::DecompressingReader(Input input, qint64 size)
    : m_input(std::move(input)), m_size(size), m_in(new char[kInputBlock]) {}

DecompressingReader::~DecompressingReader() = default;

size_t DecompressingReader::read(char* into, size_t length) {
    rethrowDamage();
    size_t done = 0;
    while (done < length && !damageKept()) {
        size_t made = 0;
        try {
            made = decompress(into + done, length - done);
        } catch (const DamagedData&) {
            // The text decoded before the damage is given first.
            if (done == 0)
                throw;
            keepDamage(std::current_exception());
            break;
        }
        if (made == 0)
            break;
        done += made;
        m_made += static_cast<qint64>(made);
    }
    return done;
}

size_t DecompressingReader::more(size_t) {
    throw std::logic_error("this reader is not read in place");
}

std::string_view DecompressingReader::held() const {
    return {};
}

void DecompressingReader::release(size_t) {}

void DecompressingReader::hold(std::string_view) {
    throw std::logic_error("this reader is not read in place");
}

bool DecompressingReader::refill() {
    giveUpWhenStopped();
    if (m_offset >= m_size)
        return false;
    if (m_inFrom > 0) {
        std::memmove(m_in.get(), m_in.get() + m_inFrom, m_inTo - m_inFrom);
        m_inTo -= m_inFrom;
        m_inFrom = 0;
    }
    const size_t room = kInputBlock - m_inTo;
    if (room == 0)
        return false;
    const auto wanted =
        static_cast<size_t>(std::min<qint64>(static_cast<qint64>(room), m_size - m_offset));
    const size_t got = m_input(m_in.get() + m_inTo, wanted, m_offset);
    if (got == 0) {
        m_size = m_offset;
        return false;
    }
    m_inTo += got;
    m_offset += static_cast<qint64>(got);
    return true;
}

bool DecompressingReader::onlyZerosLeft() {
    for (;;) {
        const std::string_view rest = pending();
        if (std::any_of(rest.begin(), rest.end(), [](char c) { return c != 0; }))
            return false;
        consume(rest.size());
        if (!refill())
            return true;
    }
}

}  // namespace strandel
