#include "filter/decompressing_reader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
// The library's version, where it names it.
#if __has_include(<isa-l.h>)
#include <isa-l.h>
#endif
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
        bool textEnds = false;             // at a point of endAtFirstOf()
    };
    virtual void beginMember() = 0;
    // Passes over the padding the format allows between members.
    virtual void skipPadding() {}
    // Decompresses from `in` into [into, into + length).
    virtual Step step(std::string_view in, char* into, size_t length) = 0;
    virtual void endMember() {}
    // True when the text ends at a member that begins at the first pending
    // byte (endAtFirstOf()).
    virtual bool endsBeforeMember() { return false; }
    // The decoder's state inside a member, from which resumeInside() goes on
    // where it is; none where the format keeps none.
    virtual std::optional<std::string> stateInside() const { return std::nullopt; }
    // Goes on inside a member from `state`; false when the state is not one
    // stateInside() gives.
    virtual bool resumeInside(std::string_view /*state*/) { return false; }
    // Makes `count` bytes pending, or throws that the data end too soon.
    void need(size_t count) {
        while (pending().size() < count) {
            if (!refill())
                damaged(kUnexpectedEnd);
        }
    }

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
            if (m_ended)
                return 0;
            if (!m_inMember) {
                skipPadding();
                while (pending().size() < m_magic.size() && refill()) {
                }
                if (pending().empty())
                    return 0;
                if (endsBeforeMember()) {
                    m_ended = true;
                    return 0;
                }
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
            if (done.textEnds) {
                m_ended = true;
                return done.made;
            }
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
    bool m_ended = false;  // at a point of endAtFirstOf()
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

// xz: every stream in turn, padding between them allowed. Asked to keep
// restart points, it reads a stream block by block, so that each block's
// start is a point (a stream written by a multithreaded encoder has many);
// otherwise with the library's stream decoder.
class XzReader final : public MemberReader {
public:
    // A dictionary larger than the highest preset's (64 MiB) is refused
    // rather than let one file take any amount of memory.
    static constexpr uint64_t kMemoryLimit = uint64_t{128} << 20;

    XzReader(Input input, qint64 size) : MemberReader(std::move(input), size, kXzMagic) {}
    ~XzReader() override {
        lzma_end(&m_stream);
        endBlocks();
    }

private:
    static constexpr std::string_view kXzMagic{
        "\xfd"
        "7zXZ\0",
        6};

    // Where a stream read block by block is.
    enum class Stage { StreamHeader, BlockHeader, Block, Index, Footer };

    void beginMember() override {
        endBlocks();
        m_blockwise = keepsRestartPoints();
        if (m_blockwise) {
            m_stage = Stage::StreamHeader;
            m_records = lzma_index_hash_init(nullptr, nullptr);
            if (m_records == nullptr)
                throw std::bad_alloc();
            return;
        }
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
        if (m_blockwise)
            return blockStep(into, length);
        return code(in, into, length);
    }
    void endMember() override { endBlocks(); }

    // A restart point at a block's start holds the stream's check (its ID,
    // one byte): the block's header and what follows tell the rest.
    bool resumeInside(std::string_view state) override {
        if (state.size() != 1 || static_cast<unsigned char>(state[0]) > LZMA_CHECK_ID_MAX)
            return false;
        endBlocks();
        m_blockwise = true;
        m_resumed = true;
        m_flags = lzma_stream_flags{};
        m_flags.version = 0;
        m_flags.check = static_cast<lzma_check>(state[0]);
        m_flags.backward_size = LZMA_VLI_UNKNOWN;
        m_stage = Stage::BlockHeader;
        return true;
    }

    // One call of the library's decoder begun, the stream's or a block's.
    Step code(std::string_view in, char* into, size_t length) {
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

    static Step fault(lzma_ret result) {
        Step done;
        done.fault = message(result);
        done.refused = result == LZMA_MEMLIMIT_ERROR;
        return done;
    }

    // A stream read block by block, with the library's block decoder; its
    // index is held against the blocks read, as the stream decoder does
    // (only checked for its own soundness after a restart point, whose
    // blocks before are not read).
    Step blockStep(char* into, size_t length) {
        for (;;) {
            giveUpWhenStopped();
            switch (m_stage) {
                case Stage::StreamHeader: {
                    need(LZMA_STREAM_HEADER_SIZE);
                    const lzma_ret result = lzma_stream_header_decode(
                        &m_flags, reinterpret_cast<const uint8_t*>(pending().data()));
                    if (result != LZMA_OK)
                        return fault(result);
                    consume(LZMA_STREAM_HEADER_SIZE);
                    m_stage = Stage::BlockHeader;
                    break;
                }
                case Stage::BlockHeader: {
                    need(1);
                    if (pending()[0] == 0) {
                        if (m_resumed &&
                            lzma_index_decoder(&m_stream, &m_index, kMemoryLimit) != LZMA_OK)
                            throw std::bad_alloc();
                        m_stage = Stage::Index;
                        break;
                    }
                    if (restartPointDue())
                        keepRestartPoint(std::string(1, static_cast<char>(m_flags.check)));
                    if (const std::optional<lzma_ret> failed = beginBlock())
                        return fault(*failed);
                    m_stage = Stage::Block;
                    break;
                }
                case Stage::Block: {
                    if (pending().empty() && !refill())
                        damaged(kUnexpectedEnd);
                    Step done = code(pending(), into, length);
                    consume(done.used);
                    const size_t used = std::exchange(done.used, 0);
                    if (done.fault)
                        return done;
                    if (done.ended) {
                        done.ended = false;
                        m_stage = Stage::BlockHeader;
                        if (!m_resumed &&
                            lzma_index_hash_append(m_records, lzma_block_unpadded_size(&m_block),
                                                   m_block.uncompressed_size) != LZMA_OK) {
                            done.fault = message(LZMA_DATA_ERROR);
                            return done;
                        }
                    }
                    if (done.made > 0)
                        return done;
                    if (used == 0 && m_stage == Stage::Block && !refill())
                        damaged(kUnexpectedEnd);
                    break;
                }
                case Stage::Index: {
                    if (pending().empty() && !refill())
                        damaged(kUnexpectedEnd);
                    const std::string_view in = pending();
                    lzma_ret result;
                    size_t used = 0;
                    if (m_resumed) {
                        m_stream.next_in = reinterpret_cast<const uint8_t*>(in.data());
                        m_stream.avail_in = in.size();
                        m_stream.next_out = nullptr;
                        m_stream.avail_out = 0;
                        result = lzma_code(&m_stream, LZMA_RUN);
                        used = in.size() - m_stream.avail_in;
                    } else {
                        result = lzma_index_hash_decode(m_records,
                                                        reinterpret_cast<const uint8_t*>(in.data()),
                                                        &used, in.size());
                    }
                    consume(used);
                    if (result == LZMA_STREAM_END)
                        m_stage = Stage::Footer;
                    else if (result != LZMA_OK && result != LZMA_BUF_ERROR)
                        return fault(result);
                    break;
                }
                case Stage::Footer: {
                    need(LZMA_STREAM_HEADER_SIZE);
                    lzma_stream_flags footer{};
                    lzma_ret result = lzma_stream_footer_decode(
                        &footer, reinterpret_cast<const uint8_t*>(pending().data()));
                    // A footer without its magic is a damaged stream, not
                    // another format.
                    if (result == LZMA_FORMAT_ERROR)
                        result = LZMA_DATA_ERROR;
                    if (result == LZMA_OK)
                        result = lzma_stream_flags_compare(&m_flags, &footer);
                    const lzma_vli indexSize =
                        m_resumed ? lzma_index_size(m_index) : lzma_index_hash_size(m_records);
                    if (result == LZMA_OK && footer.backward_size != indexSize)
                        result = LZMA_DATA_ERROR;
                    if (result != LZMA_OK)
                        return fault(result);
                    consume(LZMA_STREAM_HEADER_SIZE);
                    endBlocks();
                    Step done;
                    done.ended = true;
                    return done;
                }
            }
        }
    }

    // Reads the header of the block at the first pending byte and begins its
    // decoder; the cause when it cannot be.
    std::optional<lzma_ret> beginBlock() {
        const uint32_t headerSize =
            lzma_block_header_size_decode(static_cast<uint8_t>(pending()[0]));
        need(headerSize);
        m_block = lzma_block{};
        m_block.version = 1;
        m_block.check = m_flags.check;
        m_block.header_size = headerSize;
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        m_block.filters = filters;
        lzma_ret result = lzma_block_header_decode(
            &m_block, nullptr, reinterpret_cast<const uint8_t*>(pending().data()));
        if (result != LZMA_OK)
            return result;
        const uint64_t memory = lzma_raw_decoder_memusage(filters);
        if (memory == UINT64_MAX)
            result = LZMA_OPTIONS_ERROR;
        else if (memory > kMemoryLimit)
            result = LZMA_MEMLIMIT_ERROR;
        else
            result = lzma_block_decoder(&m_stream, &m_block);
        // The decoder keeps nothing of the filters' options.
        for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
            free(filters[i].options);
        m_block.filters = nullptr;
        if (result == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        if (result != LZMA_OK)
            return result;
        consume(headerSize);
        return std::nullopt;
    }

    void endBlocks() {
        if (m_records != nullptr)
            lzma_index_hash_end(m_records, nullptr);
        m_records = nullptr;
        if (m_index != nullptr)
            lzma_index_end(m_index, nullptr);
        m_index = nullptr;
        m_resumed = false;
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
    bool m_blockwise = false;
    // Read from a restart point: the stream's blocks before it are unknown.
    bool m_resumed = false;
    Stage m_stage = Stage::StreamHeader;
    lzma_stream_flags m_flags{};
    lzma_block m_block{};
    // The blocks read, which the index must list.
    lzma_index_hash* m_records = nullptr;
    // The index decoded after a restart point.
    lzma_index* m_index = nullptr;
};

// Bits read most significant first from a run of bytes; bits past its end
// read as zeros (so that reading on is safe; whether they were there is
// checked after).
struct BitSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes
    size_t bit = 0;   // the next bit read

    size_t bits() const { return size * 8; }
    bool overrun() const { return bit > bits(); }
    // The next 32 bits.
    uint32_t peek() const {
        const size_t at = bit >> 3;
        uint64_t word = 0;
        if (at + 8 <= size) {
            std::memcpy(&word, data + at, 8);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
        } else {
            for (size_t i = 0; i < 8; ++i)
                word = word << 8 | (at + i < size ? data[at + i] : 0u);
        }
        return static_cast<uint32_t>((word << (bit & 7)) >> 32);
    }
    // The next `count` bits, 1 to 32.
    uint32_t take(unsigned count) {
        const uint32_t value = peek() >> (32 - count);
        bit += count;
        return value;
    }
};

// Where the next bzip2 block's magic or the end of the stream's magic begins
// in a run of bytes, at any bit: the first bit at or after `from` where the
// 48 bits of one of them lie, all inside `size` bytes; npos where none does.
// Each byte is tried as the second of a magic: a magic beginning at any bit of
// a byte i holds bytes i + 1 and i + 2 whole, so a table of the pairs those
// two may be (16 of the 65536) passes by all but the rare places where a magic
// may begin, which are then tried at each of the byte's 8 bits.
class Bzip2MarkScan {
public:
    static constexpr uint64_t kBlockMagic = 0x314159265359;
    static constexpr uint64_t kEndMagic = 0x177245385090;
    static constexpr size_t npos = static_cast<size_t>(-1);

    constexpr Bzip2MarkScan() {
        for (const uint64_t magic : {kBlockMagic, kEndMagic}) {
            for (unsigned shift = 0; shift < 8; ++shift) {
                const auto pair = static_cast<unsigned>((magic >> (24 + shift)) & 0xffff);
                m_pairs[pair / 64] |= uint64_t{1} << (pair % 64);
            }
        }
    }

    size_t find(const uint8_t* data, size_t size, size_t from) const {
        if (size < 6 || from + 48 > size * 8)
            return npos;
        // A magic beginning in byte i ends in byte i + 6 at the latest (i + 5
        // where it begins on the byte's first bit).
        for (size_t i = from / 8; i + 2 < size && i * 8 + 48 <= size * 8; ++i) {
            const unsigned pair = static_cast<unsigned>(data[i + 1]) << 8 | data[i + 2];
            if ((m_pairs[pair / 64] >> (pair % 64) & 1) == 0)
                continue;
            uint64_t word = 0;
            for (size_t k = 0; k < 8; ++k)
                word = word << 8 | (i + k < size ? data[i + k] : 0u);
            for (unsigned shift = 0; shift < 8; ++shift) {
                const size_t bit = i * 8 + shift;
                if (bit < from || bit + 48 > size * 8)
                    continue;
                const uint64_t bits = (word >> (16 - shift)) & ((uint64_t{1} << 48) - 1);
                if (bits == kBlockMagic || bits == kEndMagic)
                    return bit;
            }
        }
        return npos;
    }

private:
    uint64_t m_pairs[65536 / 64] = {};
};

// Where a bzip2 block ends: its tables are read and its Huffman-coded
// symbols decoded, up to the one that ends the block, as the library's
// decoder reads them (what the symbols stand for is left to it). A block is
// followed by the next block's magic or the stream's end, with no bits
// between, and magic look-alikes inside its data do not fool this.
class Bzip2BlockEnd {
public:
    enum class Found { End, NeedMore, CutShort, Damaged };

    // Reads the tables, which follow the block's magic and CRC, from `in`
    // (on to the first symbol); `atEnd` when the input ends where `in` does.
    // `level` is the stream's, which bounds the block's length.
    Found tables(BitSpan& in, bool atEnd, int level);
    // Decodes symbols from `in` on, up to the block's last (End, the bit
    // after it), or until fewer bits than a symbol may take are left before
    // the end of `in` while more input may come (NeedMore, at the next
    // symbol).
    Found symbols(BitSpan& in, bool atEnd);

private:
    static constexpr int kMostGroups = 6;
    static constexpr int kMostSymbols = 258;
    static constexpr int kMostSelectors = 18002;
    static constexpr unsigned kLongestCode = 20;
    static constexpr unsigned kFastBits = 10;
    static constexpr int kGroupSymbols = 50;

    // A group's code: a table of the codes of up to kFastBits bits (symbol
    // << 5 | length; 0 where the code is longer), and canonical decoding by
    // length for the longer ones.
    struct Code {
        uint16_t fast[1u << kFastBits];
        int64_t limit[kLongestCode + 1];  // the last code of each length
        int64_t index[kLongestCode + 1];  // less the first code: that code's symbol in `sorted`
        uint16_t sorted[kMostSymbols];    // the symbols by code length, then by value
        unsigned shortest;
    };
    void makeCode(Code& code, const uint8_t* lengths);

    Code m_codes[kMostGroups];
    uint8_t m_selectors[kMostSelectors];
    int m_selectorCount = 0;
    int m_symbolCount = 0;  // the alphabet, whose last symbol ends the block
    int m_group = -1;       // the selector in use
    int m_groupLeft = 0;    // symbols left to it
    // The block's length as the symbols tell it so far, and its bounds, which
    // are held against it as the library does (so that damage is found at
    // the same symbol).
    int64_t m_length = 0;
    int64_t m_mostLength = 0;
    int64_t m_origin = 0;  // where the text begins in the sorted block
    // A run of the symbols that stand for repeats: its length and the weight
    // of its next digit.
    int64_t m_run = 0;
    int64_t m_runWeight = 0;
};

void Bzip2BlockEnd::makeCode(Code& code, const uint8_t* lengths) {
    unsigned count[kLongestCode + 2] = {};
    unsigned shortest = kLongestCode;
    for (int i = 0; i < m_symbolCount; ++i) {
        ++count[lengths[i]];
        shortest = std::min<unsigned>(shortest, lengths[i]);
    }
    code.shortest = shortest;
    int64_t first = 0;
    int64_t before = 0;  // symbols of shorter codes
    int64_t firstOf[kLongestCode + 1] = {};
    for (unsigned length = 1; length <= kLongestCode; ++length) {
        firstOf[length] = first;
        code.limit[length] = first + count[length] - 1;
        code.index[length] = before - first;
        before += count[length];
        first = (first + count[length]) << 1;
    }
    int at = 0;
    for (unsigned length = 1; length <= kLongestCode; ++length) {
        for (int symbol = 0; symbol < m_symbolCount; ++symbol) {
            if (lengths[symbol] == length)
                code.sorted[at++] = static_cast<uint16_t>(symbol);
        }
    }
    std::fill(std::begin(code.fast), std::end(code.fast), uint16_t{0});
    for (unsigned length = shortest; length <= kFastBits; ++length) {
        for (int64_t value = firstOf[length];
             value <= code.limit[length] && value < (int64_t{1} << length); ++value) {
            const uint16_t symbol = code.sorted[code.index[length] + value];
            const auto from = static_cast<size_t>(value) << (kFastBits - length);
            const size_t to = static_cast<size_t>(value + 1) << (kFastBits - length);
            for (size_t i = from; i < to; ++i) {
                if (code.fast[i] == 0)
                    code.fast[i] = static_cast<uint16_t>(symbol << 5 | length);
            }
        }
    }
}

Bzip2BlockEnd::Found Bzip2BlockEnd::tables(BitSpan& in, bool atEnd, int level) {
    // Bits that break the format are damage; bits past the end of `in` are
    // not bits of the block yet: the library waits for them.
    const auto fault = [&in, atEnd] {
        if (!in.overrun())
            return Found::Damaged;
        return atEnd ? Found::CutShort : Found::NeedMore;
    };
    in.take(1);  // randomised
    m_mostLength = int64_t{100000} * level;
    m_origin = in.take(24);
    if (in.overrun())
        return atEnd ? Found::CutShort : Found::NeedMore;
    if (m_origin > 10 + m_mostLength)
        return fault();
    const uint32_t used = in.take(16);
    int bytesUsed = 0;
    for (int i = 0; i < 16; ++i) {
        if ((used & (0x8000u >> i)) != 0)
            bytesUsed += std::popcount(in.take(16));
    }
    if (in.overrun())
        return atEnd ? Found::CutShort : Found::NeedMore;
    if (bytesUsed == 0)
        return fault();
    m_symbolCount = bytesUsed + 2;
    const int groups = static_cast<int>(in.take(3));
    if (groups < 2 || groups > kMostGroups)
        return fault();
    const int selectors = static_cast<int>(in.take(15));
    if (selectors < 1)
        return fault();
    // Each selector is a group's place in a move-to-front list, in unary;
    // those past the most a block may use are read and left out.
    uint8_t order[kMostGroups] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < selectors; ++i) {
        int place = 0;
        while (in.take(1) != 0) {
            if (++place >= groups)
                return fault();
            if (in.overrun())
                return atEnd ? Found::CutShort : Found::NeedMore;
        }
        const uint8_t group = order[place];
        std::memmove(order + 1, order, static_cast<size_t>(place));
        order[0] = group;
        if (i < kMostSelectors)
            m_selectors[i] = group;
    }
    m_selectorCount = std::min(selectors, kMostSelectors);
    // Each group's code lengths, each the one before changed step by step.
    uint8_t lengths[kMostSymbols];
    for (int group = 0; group < groups; ++group) {
        int length = static_cast<int>(in.take(5));
        for (int symbol = 0; symbol < m_symbolCount; ++symbol) {
            for (;;) {
                if (length < 1 || length > static_cast<int>(kLongestCode))
                    return fault();
                if (in.overrun())
                    return atEnd ? Found::CutShort : Found::NeedMore;
                if (in.take(1) == 0)
                    break;
                length += in.take(1) == 0 ? 1 : -1;
            }
            lengths[symbol] = static_cast<uint8_t>(length);
        }
        makeCode(m_codes[group], lengths);
    }
    if (in.overrun())
        return atEnd ? Found::CutShort : Found::NeedMore;
    m_group = -1;
    m_groupLeft = 0;
    m_length = 0;
    m_run = 0;
    m_runWeight = 0;
    return Found::End;
}

Bzip2BlockEnd::Found Bzip2BlockEnd::symbols(BitSpan& in, bool atEnd) {
    const int last = m_symbolCount - 1;
    const Code* code = m_group >= 0 ? &m_codes[m_selectors[m_group]] : nullptr;
    for (;;) {
        // The library reads one bit past the longest code before it finds
        // a code too long.
        if (!atEnd && in.bit + kLongestCode + 1 > in.bits())
            return Found::NeedMore;
        if (m_groupLeft == 0) {
            if (++m_group >= m_selectorCount)
                return Found::Damaged;
            m_groupLeft = kGroupSymbols;
            code = &m_codes[m_selectors[m_group]];
        }
        const uint32_t next = in.peek();
        int symbol = 0;
        if (const uint16_t fast = code->fast[next >> (32 - kFastBits)]; fast != 0) {
            symbol = fast >> 5;
            in.bit += fast & 31u;
        } else {
            unsigned length = std::max(kFastBits + 1, code->shortest);
            for (;; ++length) {
                if (in.bit + length > in.bits())
                    return Found::CutShort;
                if (length > kLongestCode)
                    return Found::Damaged;
                const int64_t value = next >> (32 - length);
                if (value <= code->limit[length]) {
                    symbol = code->sorted[code->index[length] + value];
                    break;
                }
            }
            in.bit += length;
        }
        if (in.overrun())
            return Found::CutShort;
        --m_groupLeft;
        if (symbol <= 1) {
            // A digit of a run's length, in bijective base 2.
            if (m_runWeight == 0)
                m_runWeight = 1;
            if (m_runWeight >= 2 * 1024 * 1024)
                return Found::Damaged;
            m_run += (symbol + 1) * m_runWeight;
            m_runWeight *= 2;
            continue;
        }
        if (m_runWeight != 0) {
            if (m_length + m_run > m_mostLength)
                return Found::Damaged;
            m_length += m_run;
            m_run = 0;
            m_runWeight = 0;
        }
        if (symbol == last)
            return m_origin < m_length ? Found::End : Found::Damaged;
        if (m_length >= m_mostLength)
            return Found::Damaged;
        ++m_length;
    }
}

// bzip2: every stream in turn. Asked to keep restart points, it reads a
// stream block by block, so that each block's start is a point, and decodes
// each block as a stream of its own (the stream's header, the block shifted
// to a whole byte, the end of the stream with the block's CRC as the
// stream's). Where a block ends is first taken to be where the next magic
// (a block's or the stream's end's) begins, found by a scan of the bits
// (Bzip2MarkScan): the block up to there is decoded into a buffer, and is the
// block when the library decodes it whole, its CRC right, ending exactly
// there. Where it is not (a look-alike of a magic inside the block's data,
// or damage), the block is read again, its end found by decoding its symbols
// (Bzip2BlockEnd), and its text decoded as it is given, so that look-alikes
// do not fool it and damage is met where the library meets it. Otherwise it
// streams through the library's decoder.
class Bzip2Reader final : public MemberReader {
public:
    Bzip2Reader(Input input, qint64 size) : MemberReader(std::move(input), size, kBzip2Magic) {}
    ~Bzip2Reader() override { endDecoder(); }

private:
    static constexpr uint64_t kBlockMagic = Bzip2MarkScan::kBlockMagic;
    static constexpr uint64_t kEndMagic = Bzip2MarkScan::kEndMagic;
    // A block's magic and CRC, or the end of the stream's magic and the CRC
    // of its blocks.
    static constexpr size_t kMarkBits = 48 + 32;
    // The most bytes a block's tables are read through.
    static constexpr size_t kMostTableBytes = size_t{4} << 20;

    // The most bytes scanned for the end of a block before its symbols are
    // decoded to find it (a block of the format is shorter but where its
    // tables are made unusually long).
    static constexpr size_t kMostScanBytes = size_t{2} << 20;
    // The most text of a block decoded into the buffer before the block is
    // known whole (a block of runs of a byte may hold some 45 MB); a longer
    // one is decoded once its end is found by its symbols.
    static constexpr size_t kMostBlockText = size_t{8} << 20;

    // Where a stream read block by block is: a block's end looked for by a
    // scan (Scan) and its text given from the buffer (Giving), or found by
    // its symbols (Tables, Symbols) and its text decoded as it is given
    // (Decoding).
    enum class Stage { StreamHeader, BlockStart, Scan, Giving, Tables, Symbols, Decoding };

    void beginMember() override {
        m_blockwise = keepsRestartPoints() || endsAtPoints();
        m_combinedKnown = true;
        if (m_blockwise)
            m_stage = Stage::StreamHeader;
        else
            startDecoder();
    }
    bool endsBeforeMember() override { return endsHere(0, bitOf); }
    // The bit of its first byte where a point's block begins.
    static unsigned bitOf(const RestartPoint& point) {
        return point.state.size() >= 2 ? static_cast<unsigned>(point.state[1] - '0') : 0;
    }
    Step step(std::string_view in, char* into, size_t length) override {
        if (m_blockwise)
            return blockStep(into, length);
        return code(in.data(), in.size(), into, length);
    }
    void endMember() override { endDecoder(); }

    // A restart point at a block's start holds the stream's level digit, the
    // bit of the first byte where the block begins ('0' to '7') and the
    // combined CRC of the stream's blocks before it (4 bytes, most
    // significant first), which the CRC at the stream's end is held against.
    // A point found by a scan of the bits, not by reading up to it, holds
    // only the level and the bit: the stream's CRC is then not checked.
    std::string pointState() const {
        std::string state{m_level, static_cast<char>('0' + m_bit)};
        for (int shift = 24; shift >= 0; shift -= 8)
            state += static_cast<char>((m_combined >> shift) & 0xff);
        return state;
    }
    bool resumeInside(std::string_view state) override {
        if ((state.size() != 6 && state.size() != 2) || state[0] < '1' || state[0] > '9' ||
            state[1] < '0' || state[1] > '7')
            return false;
        m_level = state[0];
        m_bit = static_cast<unsigned>(state[1] - '0');
        m_combined = 0;
        m_combinedKnown = state.size() == 6;
        for (size_t i = 2; i < state.size(); ++i)
            m_combined = m_combined << 8 | static_cast<unsigned char>(state[i]);
        m_blockwise = true;
        m_stage = Stage::BlockStart;
        return true;
    }

    void startDecoder() {
        if (BZ2_bzDecompressInit(&m_stream, 0, 0) != BZ_OK)
            throw std::bad_alloc();
        m_inStream = true;
    }
    void endDecoder() {
        if (m_inStream)
            BZ2_bzDecompressEnd(&m_stream);
        m_inStream = false;
    }
    // One call of the library's decoder begun.
    Step code(const char* in, size_t size, char* into, size_t length) {
        m_stream.next_in = const_cast<char*>(in);
        m_stream.avail_in = static_cast<unsigned>(std::min<size_t>(size, UINT32_MAX));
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
    static Step fault(int result) {
        Step done;
        done.fault = message(result);
        return done;
    }
    BitSpan pendingBits(size_t bit) const {
        return {reinterpret_cast<const uint8_t*>(pending().data()), pending().size(), bit};
    }
    // Moves the first `count` pending bytes to the block's gathered bytes.
    void gather(size_t count) {
        const auto* from = reinterpret_cast<const uint8_t*>(pending().data());
        m_gathered.insert(m_gathered.end(), from, from + count);
        consume(count);
    }

    Step blockStep(char* into, size_t length);
    // The block gathered, whose last bit is `endBit` bits into the gathered
    // bytes, as a stream of its own, into m_single.
    void makeSingle(size_t endBit);
    // Decodes m_single into m_text; true when it is a whole block that ends
    // exactly where m_single does.
    bool decodeWhole();
    // Reads the block again from its start, to find its end by its symbols.
    void findEndBySymbols();

    bool m_inStream = false;
    bz_stream m_stream{};
    bool m_blockwise = false;
    Stage m_stage = Stage::StreamHeader;
    char m_level = '9';
    unsigned m_bit = 0;       // of the first pending byte, where the next block begins
    uint32_t m_combined = 0;  // the CRC of the stream's blocks read
    // False where the stream was entered at a point that does not tell the
    // CRC of its blocks before.
    bool m_combinedKnown = true;
    uint32_t m_blockCrc = 0;
    // The block read: the offset of its first byte in the input, and the bit
    // of that byte where it begins.
    qint64 m_blockOffset = 0;
    unsigned m_blockBit = 0;
    size_t m_scanBit = 0;      // the next bit of the pending bytes the scan tries
    std::vector<char> m_text;  // the block's text, decoded whole
    size_t m_textSize = 0;
    size_t m_textGiven = 0;
    Bzip2BlockEnd m_end;
    size_t m_parseBit = 0;  // in the pending bytes
    // The block's bytes moved out of the pending ones, its first bit m_bit
    // into the first.
    std::vector<uint8_t> m_gathered;
    std::vector<char> m_single;  // the block as a stream of its own
    size_t m_singleUsed = 0;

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
};

auto Bzip2Reader::blockStep(char* into, size_t length) -> Step {
    for (;;) {
        giveUpWhenStopped();
        switch (m_stage) {
            case Stage::StreamHeader: {
                need(4);
                const char level = pending()[3];
                if (level < '1' || level > '9')
                    return fault(BZ_DATA_ERROR_MAGIC);
                m_level = level;
                consume(4);
                m_bit = 0;
                m_combined = 0;
                m_stage = Stage::BlockStart;
                break;
            }
            case Stage::BlockStart: {
                if (endsHere(m_bit, bitOf)) {
                    Step done;
                    done.textEnds = true;
                    return done;
                }
                need((m_bit + kMarkBits + 7) / 8);
                BitSpan in = pendingBits(m_bit);
                const uint64_t magic = uint64_t{in.take(24)} << 24 | in.take(24);
                const uint32_t crc = in.take(32);
                if (magic == kEndMagic) {
                    if (m_combinedKnown && crc != m_combined)
                        return fault(BZ_DATA_ERROR);
                    // The rest of the last byte is padding.
                    consume((in.bit + 7) / 8);
                    m_bit = 0;
                    Step done;
                    done.ended = true;
                    return done;
                }
                if (magic != kBlockMagic)
                    return fault(BZ_DATA_ERROR);
                if (restartPointDue())
                    keepRestartPoint(pointState());
                m_blockCrc = crc;
                m_blockOffset = consumed();
                m_blockBit = m_bit;
                m_gathered.clear();
                m_scanBit = m_bit + kMarkBits;
                m_stage = Stage::Scan;
                break;
            }
            case Stage::Scan: {
                static constexpr Bzip2MarkScan kScan;
                const auto* bytes = reinterpret_cast<const uint8_t*>(pending().data());
                const size_t size = pending().size();
                const size_t mark = kScan.find(bytes, size, m_scanBit);
                if (mark == Bzip2MarkScan::npos) {
                    // The bits from which a magic would reach past the
                    // pending bytes are tried once more come.
                    const size_t next = std::max(m_scanBit, size * 8 < 47 ? 0 : size * 8 - 47);
                    gather(next / 8);
                    m_scanBit = next % 8;
                    if (m_gathered.size() > kMostScanBytes || !refill())
                        findEndBySymbols();
                    break;
                }
                const size_t tail = mark % 8 == 0 ? 0 : 1;
                gather(mark / 8);
                if (tail != 0)
                    m_gathered.push_back(static_cast<uint8_t>(pending()[0]));
                makeSingle((m_gathered.size() - tail) * 8 + mark % 8);
                if (!decodeWhole()) {
                    findEndBySymbols();
                    break;
                }
                m_bit = static_cast<unsigned>(mark % 8);
                m_combined = (m_combined << 1 | m_combined >> 31) ^ m_blockCrc;
                m_textGiven = 0;
                m_stage = Stage::Giving;
                break;
            }
            case Stage::Giving: {
                Step done;
                done.made = std::min(length, m_textSize - m_textGiven);
                std::memcpy(into, m_text.data() + m_textGiven, done.made);
                m_textGiven += done.made;
                if (m_textGiven == m_textSize)
                    m_stage = Stage::BlockStart;
                if (done.made > 0)
                    return done;
                break;
            }
            case Stage::Tables: {
                // The tables are read from the block's start each time more
                // input is wanted: they are short, and all pending at once
                // but where a block's are made unusually long (a length may
                // step up and down without end), which are not read past
                // kMostTableBytes.
                while (refill()) {
                }
                if (m_gathered.size() > kMostTableBytes)
                    return fault(BZ_DATA_ERROR);
                std::vector<uint8_t> joined;
                BitSpan in = pendingBits(m_parseBit);
                if (!m_gathered.empty()) {
                    joined = m_gathered;
                    joined.insert(joined.end(), in.data, in.data + in.size);
                    in = {joined.data(), joined.size(), m_bit + kMarkBits};
                }
                const Bzip2BlockEnd::Found found = m_end.tables(in, allInputRead(), m_level - '0');
                if (found == Bzip2BlockEnd::Found::Damaged)
                    return fault(BZ_DATA_ERROR);
                if (found == Bzip2BlockEnd::Found::CutShort)
                    damaged(kUnexpectedEnd);
                if (found == Bzip2BlockEnd::Found::NeedMore) {
                    if (pending().empty())
                        damaged(kUnexpectedEnd);
                    gather(pending().size());
                    break;
                }
                m_parseBit = in.bit - m_gathered.size() * 8;
                m_stage = Stage::Symbols;
                break;
            }
            case Stage::Symbols: {
                BitSpan in = pendingBits(m_parseBit);
                const Bzip2BlockEnd::Found found = m_end.symbols(in, allInputRead());
                if (found == Bzip2BlockEnd::Found::Damaged)
                    return fault(BZ_DATA_ERROR);
                if (found == Bzip2BlockEnd::Found::CutShort)
                    damaged(kUnexpectedEnd);
                if (found == Bzip2BlockEnd::Found::NeedMore) {
                    gather(in.bit / 8);
                    m_parseBit = in.bit % 8;
                    refill();
                    break;
                }
                // The next block begins inside the last byte of this one.
                const size_t end = in.bit;
                const size_t tail = end % 8 == 0 ? 0 : 1;
                gather(end / 8);
                if (tail != 0) {
                    m_gathered.push_back(static_cast<uint8_t>(pending()[0]));
                }
                makeSingle((m_gathered.size() - tail) * 8 + end % 8);
                m_bit = static_cast<unsigned>(end % 8);
                startDecoder();
                m_stage = Stage::Decoding;
                break;
            }
            case Stage::Decoding: {
                Step done = code(m_single.data() + m_singleUsed, m_single.size() - m_singleUsed,
                                 into, length);
                m_singleUsed += done.used;
                const size_t used = done.used;
                done.used = 0;
                if (done.fault)
                    return done;
                if (done.ended) {
                    done.ended = false;
                    endDecoder();
                    m_combined = (m_combined << 1 | m_combined >> 31) ^ m_blockCrc;
                    m_stage = Stage::BlockStart;
                } else if (done.made == 0 && used == 0) {
                    // It wants more than the block holds.
                    return fault(BZ_DATA_ERROR);
                }
                if (done.made > 0)
                    return done;
                break;
            }
        }
    }
}

void Bzip2Reader::findEndBySymbols() {
    rereadFrom(m_blockOffset);
    m_bit = m_blockBit;
    m_gathered.clear();
    m_parseBit = m_bit + kMarkBits;
    m_stage = Stage::Tables;
}

bool Bzip2Reader::decodeWhole() {
    startDecoder();
    m_textSize = 0;
    bool whole = false;
    for (;;) {
        giveUpWhenStopped();
        if (m_textSize == m_text.size()) {
            if (m_text.size() >= kMostBlockText)
                break;
            const size_t least = static_cast<size_t>(m_level - '0') * 100000;
            m_text.resize(std::min(std::max(m_text.size() * 2, least), kMostBlockText));
        }
        const Step done = code(m_single.data() + m_singleUsed, m_single.size() - m_singleUsed,
                               m_text.data() + m_textSize, m_text.size() - m_textSize);
        m_singleUsed += done.used;
        m_textSize += done.made;
        if (done.fault)
            break;
        // The stream's end must be the one put at the mark. The library
        // reads a stream up to the byte of its CRC's last bit, so one that
        // ends before the last byte ended elsewhere: where the block's bits,
        // with those put after them, look like the end's magic.
        if (done.ended) {
            whole = m_singleUsed == m_single.size();
            break;
        }
        // It wants more than the block holds.
        if (done.made == 0 && done.used == 0)
            break;
    }
    endDecoder();
    return whole;
}

void Bzip2Reader::makeSingle(size_t endBit) {
    const unsigned shift = m_bit;
    const size_t bits = endBit - shift;
    m_single.assign(4 + (bits + kMarkBits + 7) / 8, '\0');
    m_singleUsed = 0;
    m_single[0] = 'B';
    m_single[1] = 'Z';
    m_single[2] = 'h';
    m_single[3] = m_level;
    auto* out = reinterpret_cast<uint8_t*>(m_single.data() + 4);
    const uint8_t* in = m_gathered.data();
    const size_t bytes = (bits + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned byte = static_cast<unsigned>(in[i]) << shift;
        if (shift != 0 && i + 1 < m_gathered.size())
            byte |= in[i + 1] >> (8 - shift);
        out[i] = static_cast<uint8_t>(byte);
    }
    if (bits % 8 != 0)
        out[bytes - 1] &= static_cast<uint8_t>(0xff << (8 - bits % 8));
    const auto put = [out](size_t at, uint64_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++at) {
            if (((value >> (count - 1 - i)) & 1) != 0)
                out[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
        }
    };
    put(bits, kEndMagic, 48);
    put(bits + 48, m_blockCrc, 32);
}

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

size_t mostRestartStateBytes() {
    // A gzip decoder's fields and all its buffer holds; bzip2's and xz's
    // states are a few bytes.
    return offsetof(inflate_state, tmp_out_buffer) + sizeof(inflate_state::tmp_out_buffer);
}

quint64 restartStateLayout() {
    // Raised by hand when a format's state changes in this program; the
    // gzip state's layout is the library's own, so its version and sizes
    // count too.
    constexpr quint64 kOwnStates = 1;
#if defined(ISAL_VERSION)
    constexpr quint64 kLibrary = ISAL_VERSION;
#else
    constexpr quint64 kLibrary = 0;
#endif
    return kOwnStates << 56 ^ kLibrary << 32 ^
           quint64 { offsetof(inflate_state, tmp_out_buffer) } << 16 ^ sizeof(inflate_state);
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

std::vector<RestartPoint> xzBlockCuts(const std::function<size_t(char*, size_t, qint64)>& input,
                                      qint64 size, qint64 textPerPart,
                                      const std::atomic<bool>* stop) {
    // The library's file information decoder reads the stream footers and
    // indexes from the end of the file backwards, asking for the offsets it
    // wants (LZMA_SEEK_NEEDED): a few small reads, whatever the file's length.
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    struct Ending {
        lzma_stream& stream;
        lzma_index*& index;
        ~Ending() {
            lzma_end(&stream);
            if (index != nullptr)
                lzma_index_end(index, nullptr);
        }
    } ending{stream, index};
    if (size <= 0 || lzma_file_info_decoder(&stream, &index, XzReader::kMemoryLimit,
                                            static_cast<uint64_t>(size)) != LZMA_OK)
        return {};
    std::vector<char> bytes(size_t{64} << 10);
    qint64 at = 0;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return {};
        if (stream.avail_in == 0) {
            const auto wanted =
                static_cast<size_t>(std::min<qint64>(static_cast<qint64>(bytes.size()), size - at));
            const size_t got = wanted == 0 ? 0 : input(bytes.data(), wanted, at);
            if (got == 0)
                return {};
            at += static_cast<qint64>(got);
            stream.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
            stream.avail_in = got;
        }
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_STREAM_END)
            break;
        if (result == LZMA_SEEK_NEEDED) {
            at = static_cast<qint64>(stream.seek_pos);
            stream.avail_in = 0;
            continue;
        }
        if (result != LZMA_OK)
            return {};
    }
    std::vector<RestartPoint> cuts;
    lzma_index_iter block;
    lzma_index_iter_init(&block, index);
    qint64 partStart = 0;
    while (!lzma_index_iter_next(&block, LZMA_INDEX_ITER_NONEMPTY_BLOCK)) {
        const auto text = static_cast<qint64>(block.block.uncompressed_file_offset);
        if (text - partStart < textPerPart || text == 0)
            continue;
        if (block.stream.flags == nullptr)
            return {};
        cuts.push_back({text, static_cast<qint64>(block.block.compressed_file_offset),
                        std::string(1, static_cast<char>(block.stream.flags->check))});
        partStart = text;
    }
    // A last part much shorter than the others joins the one before.
    const auto total = static_cast<qint64>(lzma_index_uncompressed_size(index));
    if (!cuts.empty() && total - cuts.back().text < textPerPart / 4)
        cuts.pop_back();
    return cuts;
}

std::vector<RestartPoint> bzip2BlockCuts(const std::function<size_t(char*, size_t, qint64)>& input,
                                         qint64 size, qint64 textPerPart,
                                         const std::atomic<bool>* stop, std::string_view whole) {
    // The bytes are scanned a piece at a time, each piece read with the few
    // bytes before it that a magic may begin in.
    constexpr size_t kPiece = size_t{4} << 20;
    constexpr size_t kOverlap = 8;
    static constexpr Bzip2MarkScan kScan;
    const bool mapped = static_cast<qint64>(whole.size()) == size;
    std::vector<char> held;
    std::vector<RestartPoint> cuts;
    char level = 0;         // of the stream the scan is in
    qint64 partText = 0;    // of the blocks since the last cut, as their levels allow
    qint64 scanned = 0;     // the file offset of the view's first byte
    std::string_view view;  // the bytes scanned now
    size_t bit = 0;         // the next bit of the view to try
    while (scanned + static_cast<qint64>(bit / 8) < size) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return {};
        if (mapped) {
            view = whole;
        } else {
            // The bytes from the last whole byte not yet tried on.
            const qint64 from = scanned + static_cast<qint64>(bit / 8);
            const qint64 keep = std::min<qint64>(from, static_cast<qint64>(kOverlap));
            const auto wanted = static_cast<size_t>(
                std::min<qint64>(static_cast<qint64>(kPiece + kOverlap), size - (from - keep)));
            held.resize(wanted);
            const size_t got = input(held.data(), wanted, from - keep);
            if (got == 0)
                break;
            held.resize(got);
            bit = bit % 8 + static_cast<size_t>(keep) * 8;
            scanned = from - keep;
            view = std::string_view(held.data(), held.size());
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(view.data());
        for (;;) {
            const size_t mark = kScan.find(bytes, view.size(), bit);
            if (mark == Bzip2MarkScan::npos)
                break;
            bit = mark + 1;
            BitSpan magic{bytes, view.size(), mark};
            if ((uint64_t{magic.take(24)} << 24 | magic.take(24)) != Bzip2MarkScan::kBlockMagic)
                continue;
            const qint64 at = scanned + static_cast<qint64>(mark / 8);
            // A stream's first block follows its header, "BZh" and the level.
            const bool first = mark % 8 == 0 && mark >= 32 &&
                               view.substr(mark / 8 - 4, 3) == kBzip2Magic &&
                               view[mark / 8 - 1] >= '1' && view[mark / 8 - 1] <= '9';
            if (first)
                level = view[mark / 8 - 1];
            if (level == 0)
                return {};  // no stream header before: not a bzip2 file read from its start
            if (partText >= textPerPart) {
                if (first)
                    cuts.push_back({-1, at - 4, {}});
                else
                    cuts.push_back({-1, at, std::string{level, static_cast<char>('0' + mark % 8)}});
                partText = 0;
                if (cuts.size() + 1 >= kMostFrameRuns)
                    return cuts;
            }
            partText += static_cast<qint64>(level - '0') * 100000;
        }
        if (mapped)
            break;
        // On from the bits a magic that reaches past the piece may begin at.
        const size_t tried = view.size() * 8 < 47 ? 0 : view.size() * 8 - 47;
        bit = std::max(bit, tried);
        if (scanned + static_cast<qint64>(view.size()) >= size)
            break;
        // The next piece starts at the byte of that bit.
        scanned += static_cast<qint64>(bit / 8);
        bit %= 8;
    }
    // A last part much shorter than the others joins the one before.
    if (!cuts.empty() && partText < textPerPart / 4)
        cuts.pop_back();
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
