#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strandel {

// The compressed formats whose text is read in place of their bytes.
enum class Compression { None, Gzip, Zstd, Xz, Bzip2, Lz4 };

// Bytes from the start of a file that compressionOf() looks at.
inline constexpr size_t kCompressionProbeBytes = 16;

// The format that a file starting with `firstBytes` (its first
// kCompressionProbeBytes bytes, or all of a shorter file) is compressed in,
// recognised by its header alone, never by the file's name; None for text, and
// for bytes that only begin like a header but break its rules. Skippable
// frames, which zstd and lz4 share, are zstd unless an lz4 frame follows them
// within `firstBytes`.
Compression compressionOf(std::string_view firstBytes);

// The format of the file whose bytes `read` answers (up to `length` bytes from
// `offset` into `into`; fewer at the end), by its first bytes as
// compressionOf() tells, read whatever size the file reports (files of the
// system report 0). A file that begins with skippable frames is in the format
// of the first frame after them: zstd where none follows.
Compression compressionOf(
    const std::function<size_t(char* into, size_t length, qint64 offset)>& read);

// Thrown by DecompressingReader::read() when the compressed bytes are damaged
// or cut short; what() names the cause ("unexpected end of data", or the
// library's own message).
class DamagedData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown in place of DamagedData when bytes that are no compressed data follow
// a whole member, frame or stream: the text before them is whole.
class TrailingData : public DamagedData {
public:
    using DamagedData::DamagedData;
};

// Thrown in place of DamagedData when the compressed bytes ask for more memory
// to decompress than is allowed: they are a compressed file all the same.
class RefusedData : public DamagedData {
public:
    using DamagedData::DamagedData;
};

// A place in a compressed file from which its text can be decompressed again
// without starting over: the text from offset `text` on is that of the
// compressed bytes from offset `compressed` on, read from the decoder's state
// there (`state`, the format's own; empty at the start of a member, frame or
// stream).
struct RestartPoint {
    qint64 text = 0;
    qint64 compressed = 0;
    std::string state;
};

// The most bytes a restart point's state takes, in any format.
size_t mostRestartStateBytes();
// What the states of restart points are made of in this program: kept
// states are read again only by a program of the same layout.
quint64 restartStateLayout();

// Gives the text of a compressed file block by block, as one stream: all the
// members of a gzip file (as `cat a.gz b.gz` makes), all the frames of a zstd
// or an lz4 file (skippable frames give nothing; lz4's legacy frames too), all
// the streams of an xz or a bzip2 file, in order. Memory is bounded by the format's window,
// whatever the text holds.
class DecompressingReader {
public:
    // Reads up to `length` compressed bytes from `offset` into `into`; fewer
    // only at the end.
    using Input = std::function<size_t(char* into, size_t length, qint64 offset)>;

    // A reader of the `size` compressed bytes that `input` answers, starting at
    // the first. `format` must not be None.
    static std::unique_ptr<DecompressingReader> open(Compression format, Input input, qint64 size);

    // A reader of the text from `point` on (one that a reader of the same
    // file kept): `input` answers the file's bytes from point.compressed on,
    // `size` of them. made() counts from point.text. Throws DamagedData when
    // the point's state is not one the format's reader keeps.
    static std::unique_ptr<DecompressingReader> resume(Compression format, Input input, qint64 size,
                                                       const RestartPoint& point);

    virtual ~DecompressingReader();
    DecompressingReader(const DecompressingReader&) = delete;
    DecompressingReader& operator=(const DecompressingReader&) = delete;

    // Called before each read of compressed bytes and each call into the
    // library, however little text they give: it throws to give up reading
    // (the run stopped), which then leaves the reader.
    void setStopCheck(std::function<void()> check) { m_stopCheck = std::move(check); }

    // Writes up to `length` bytes of the text into `into`: as many as there
    // are, fewer only at the end of the text; 0 once it is all read. Throws
    // DamagedData.
    size_t read(char* into, size_t length);

    // Reading the text where it is decompressed, without a copy out: readers
    // that keep their text in a buffer of their own, which read() has not been
    // used on, offer it (readsInPlace()). The caller holds the end of the text
    // read so far, held(), and asks for more behind it with more(); release()
    // lets go of the front of what is held. A reader read in place is never
    // read with read().
    virtual bool readsInPlace() const { return false; }
    // The most bytes held at once, with those more() is asked for: what the
    // reader's buffer keeps room for. Set before reading in place.
    void setMostHeld(size_t bytes) { m_mostHeld = bytes; }
    // Decompresses at least `length` more bytes of the text behind those held
    // (fewer only at the end of the text, 0 there) and holds them too; returns
    // how many. The held bytes may move: views of them end here. Throws
    // DamagedData.
    virtual size_t more(size_t length);
    virtual std::string_view held() const;
    // Drops the first `count` bytes held.
    virtual void release(size_t count);
    // Holds `bytes` in front of the text to come; nothing may be held, and
    // none of the text read yet.
    virtual void hold(std::string_view bytes);

    // Throws the damage met after the text given, which the next read would
    // throw: a reader gives the text decoded before damage first, and may
    // then give fewer bytes than asked for.
    void rethrowDamage() const {
        if (m_damage)
            std::rethrow_exception(m_damage);
    }

    // Keeps restart points while reading, each at least `every` bytes of text
    // after the one before, where the format allows one: at the start of a
    // gzip member, bzip2 or xz stream; anywhere inside a gzip member (its
    // decoder's state and window, about 54 KiB); at the start of a bzip2 or
    // an xz block (a few bytes of state). 0, the default: none. Called before
    // the first read: bzip2 and xz streams are then read block by block
    // (bzip2's a little slower than with none).
    void keepRestartPoints(qint64 every) { m_pointEvery = every; }
    // The points kept since the last call, in the order of the text.
    std::vector<RestartPoint> takeRestartPoints() { return std::exchange(m_points, {}); }

    // Ends the text at the first of `points` (places after the reader's
    // start where a bzip2 block or stream may begin, in order) at which a
    // block or a stream does begin: read() gives nothing after it. A point
    // the reader passes inside a block (a look-alike of a block's start) is
    // no end: the text goes on to the next. Called before the first read;
    // bzip2 streams are then read block by block. Other formats take no
    // points.
    void endAtFirstOf(std::vector<RestartPoint> points) { m_ends = std::move(points); }
    // The index in those points of the one the text ended at; -1 while it
    // has not ended at one (also at the end of the file's text).
    int endedAt() const { return m_endedAt; }

    // The bytes of text decompressed so far, given or held: 0 while the
    // compressed bytes have given no text yet.
    qint64 made() const { return m_made; }
    // The compressed bytes taken in by the library so far, from the first.
    // Read in place, the text of all of them has been made.
    qint64 consumed() const { return m_offset - static_cast<qint64>(m_inTo - m_inFrom); }

protected:
    DecompressingReader(Input input, qint64 size);

    // Writes some text into [into, into + length) and returns how much; 0 only
    // at the end of the text. Takes its input from pending() and consumes it
    // with consume(); asks for more with refill().
    virtual size_t decompress(char* into, size_t length) = 0;

    std::string_view pending() const { return {m_in.get() + m_inFrom, m_inTo - m_inFrom}; }
    void consume(size_t count) { m_inFrom += count; }
    // Reads more compressed bytes behind those pending; false at the end of
    // the input.
    bool refill();
    // Reads the input again from `offset` bytes after its first, one read
    // already: the pending bytes are dropped, and refill() reads from there.
    void rereadFrom(qint64 offset) {
        m_offset = offset;
        m_inFrom = 0;
        m_inTo = 0;
    }
    bool atInputEnd() const { return m_offset >= m_size && m_inFrom == m_inTo; }
    // True when no compressed bytes are left to read behind those pending.
    bool allInputRead() const { return m_offset >= m_size; }
    // True when every byte from here to the end of the input is zero (padding
    // some writers leave after the last member).
    bool onlyZerosLeft();
    [[noreturn]] static void damaged(const std::string& cause) { throw DamagedData(cause); }
    [[noreturn]] static void refused(const std::string& cause) { throw RefusedData(cause); }
    // Bytes that are no compressed data after a whole member or frame.
    [[noreturn]] static void trailing(const std::string& cause) { throw TrailingData(cause); }
    // Damage met by a call that decompressed `made` bytes of text first:
    // those are given, and the damage is thrown at the next call.
    size_t damagedAfter(size_t made, const std::string& cause, bool refusal = false) {
        if (made == 0) {
            if (refusal)
                refused(cause);
            damaged(cause);
        }
        m_damage = refusal ? std::make_exception_ptr(RefusedData(cause))
                           : std::make_exception_ptr(DamagedData(cause));
        return made;
    }
    // True when a restart point is wanted at the text made so far.
    bool restartPointDue() const {
        return m_pointEvery > 0 && m_made - m_lastPoint >= m_pointEvery;
    }
    // True when restart points are asked for (keepRestartPoints()).
    bool keepsRestartPoints() const { return m_pointEvery > 0; }
    // True when the text may end at a point (endAtFirstOf()).
    bool endsAtPoints() const { return !m_ends.empty(); }
    // True, once, when a block or member that begins at the first pending
    // byte's bit `bit` begins at the first point left of endAtFirstOf()'s:
    // the text ends there. `bitOf` tells the bit a point begins at.
    template <typename BitOf>
    bool endsHere(unsigned bit, BitOf bitOf) {
        const qint64 here = (m_inputBase + consumed()) * 8 + bit;
        while (m_nextEnd < m_ends.size()) {
            const RestartPoint& point = m_ends[m_nextEnd];
            const qint64 at = point.compressed * 8 + bitOf(point);
            if (at > here)
                return false;
            if (at == here) {
                m_endedAt = static_cast<int>(m_nextEnd);
                m_ends.clear();
                return true;
            }
            ++m_nextEnd;  // passed inside a block
        }
        return false;
    }
    // Keeps a restart point at the text made so far, whose compressed bytes
    // start at the first pending one, with the format's `state` there.
    void keepRestartPoint(std::string state) { keepRestartPointAt(consumed(), std::move(state)); }
    // The same, with compressed bytes that start at `compressed` bytes from
    // the input's first.
    void keepRestartPointAt(qint64 compressed, std::string state) {
        m_lastPoint = m_made;
        m_points.push_back({m_made, m_inputBase + compressed, std::move(state)});
    }
    // Counts text decompressed by more().
    void madeInPlace(size_t count) { m_made += static_cast<qint64>(count); }
    // Damage met after text not given yet: thrown at the next read.
    void keepDamage(std::exception_ptr damage) { m_damage = std::move(damage); }
    bool damageKept() const { return m_damage != nullptr; }
    size_t mostHeld() const { return m_mostHeld; }
    // Gives up reading when the stop check says so (setStopCheck()).
    void giveUpWhenStopped() const {
        if (m_stopCheck)
            m_stopCheck();
    }

private:
    static constexpr size_t kInputBlock = size_t{128} << 10;

    Input m_input;
    qint64 m_size;
    qint64 m_offset = 0;  // of the next compressed byte to read
    std::unique_ptr<char[]> m_in;
    size_t m_inFrom = 0;
    size_t m_inTo = 0;
    size_t m_mostHeld = size_t{1} << 20;
    qint64 m_made = 0;
    std::function<void()> m_stopCheck;
    std::exception_ptr m_damage;
    qint64 m_pointEvery = 0;
    qint64 m_lastPoint = 0;
    // The file offset of the input's first byte: that of the restart point
    // read from.
    qint64 m_inputBase = 0;
    std::vector<RestartPoint> m_points;
    // The points the text may end at (endAtFirstOf()), the next one not yet
    // passed, and the one it ended at.
    std::vector<RestartPoint> m_ends;
    size_t m_nextEnd = 0;
    int m_endedAt = -1;
};

// Where an xz file of `size` bytes, whose bytes `input` answers, may be cut
// at block starts into parts of about `textPerPart` bytes of text each: the
// index at the end of each stream gives every block's compressed offset and
// text size. The restart points of the parts after the first, in order, each
// at the start of a block (its text offset in the file, its compressed
// offset, the stream's check as the state). Empty for a file of one block, or
// of blocks fewer than two parts' worth, and where the indexes cannot be read
// (damage, which reading then meets), or when `stop` is set. Throws what
// `input` throws.
std::vector<RestartPoint> xzBlockCuts(const std::function<size_t(char*, size_t, qint64)>& input,
                                      qint64 size, qint64 textPerPart,
                                      const std::atomic<bool>* stop = nullptr);

// Where a bzip2 file of `size` bytes, whose bytes `input` answers, may be cut
// into parts of about `textPerPart` bytes of text each: at the places where a
// scan of its bits finds a block's magic, each block taken to hold as much
// text as its stream's level allows (bzip2 tells no sizes). The points of the
// parts after the first, in order: at the start of a stream (its "BZh" header)
// where the block is a stream's first, otherwise at the block's magic, whose
// state holds the stream's level and the bit the block begins at but not the
// CRC of the blocks before. Their text offsets are not known (-1). A look-alike
// of the magic inside a block's data is found too: a part entered there does
// not decode, and the part before reads on through it (endAtFirstOf()). Empty
// for a file of fewer than two parts' blocks, and when `stop` is set. `whole`,
// when it holds all `size` bytes (a mapping of the file), is scanned in place
// of reading. Throws what `input` throws.
std::vector<RestartPoint> bzip2BlockCuts(const std::function<size_t(char*, size_t, qint64)>& input,
                                         qint64 size, qint64 textPerPart,
                                         const std::atomic<bool>* stop = nullptr,
                                         std::string_view whole = {});

// Where a zstd file of `size` bytes, whose bytes `input` answers (as
// DecompressingReader::Input), may be cut into runs of whole frames (skippable
// frames count as frames) that are decompressed on their own, each run holding
// about `textPerRun` bytes of text (the frames' content sizes tell, or four
// times their compressed bytes where they do not): the offsets of the runs
// after the first, in order, each inside (0, size). Empty for a file of one
// frame or one run. Frames are found from their headers and their blocks'
// headers; the search ends without a cut at damage, at a frame longer than
// kMostScannedFrame, at the kMostFrameRuns-th run (so that a huge file is not
// searched to its end before it is read), or when `stop` is set, and what
// follows is one run, in which reading finds the damage itself. `whole`, when it holds all `size`
// bytes (a mapping of the file), is searched in place of reading, which then
// touches only the pages of the headers. Throws what `input` throws.
std::vector<qint64> zstdFrameRuns(const std::function<size_t(char*, size_t, qint64)>& input,
                                  qint64 size, qint64 textPerRun,
                                  const std::atomic<bool>* stop = nullptr,
                                  std::string_view whole = {});
inline constexpr size_t kMostScannedFrame = size_t{16} << 20;
inline constexpr size_t kMostFrameRuns = 1024;

}  // namespace strandel
