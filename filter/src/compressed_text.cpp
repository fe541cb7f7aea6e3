#include "compressed_text.h"

#include "common/failure.h"
#include "filter/decompressing_reader.h"
#include "filter/restart_points.h"
#include "filter/source_file.h"
#include "line_loop.h"
#include "read_ahead.h"
#include "text/byte_search.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace strandel {

namespace {

// Thrown when the file breaks its format before any of its text is decoded.
struct NotCompressed {};

class DecompressedText final : public TextSource {
public:
    DecompressedText(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
                     ReadBuffer& buffer, ResultRows& out, const PartPoints& points)
        : m_filter(filter),
          m_file(file),
          m_begin(begin),
          m_end(end >= file.size() ? -1 : end),
          m_from(points.from),
          m_to(m_end < 0 || points.to.empty() ? nullptr : &points.to.front()),
          m_ends(m_to != nullptr && m_to->text < 0 ? points.to : std::span<const RestartPoint>()),
          m_ownCap(m_to != nullptr && m_to->text >= 0
                       ? m_to->text - (m_from != nullptr ? m_from->text : 0)
                       : -1),
          m_sizeUnknown(file.size() == 0),
          m_buffer(buffer),
          m_bytes(buffer.bytes),
          m_block(std::max<size_t>(buffer.blockSize, 1)),
          m_longLine(4 * m_block),
          m_out(out) {}
    DecompressedText(const DecompressedText&) = delete;
    DecompressedText& operator=(const DecompressedText&) = delete;

    // Filters the part's lines; returns how many started in it.
    quint64 run();

    void lineStartsAt(qint64 offset, quint64 line) override {
        if (m_pending.empty() || m_pending.front().text > offset)
            return;
        // The line nearest after the latest point that it follows.
        while (m_pending.size() > 1 && m_pending[1].text <= offset)
            m_pending.erase(m_pending.begin());
        if (offset - m_pending.front().text <= kFarthestLineStart)
            m_points.push_back({std::move(m_pending.front()), offset, line});
        m_pending.erase(m_pending.begin());
    }

    std::string_view data() const override {
        if (m_inPlace)
            return m_text.reader->held();
        return {m_bytes.data(), m_bytes.size()};
    }
    // Reads a block of text behind the bytes held.
    void readMore() override;
    void dropFront(size_t count) override;
    // The part's last line is the one that holds the first byte after its
    // own text: the next part leaves it to this one.
    qint64 lastLineAt() const override { return m_ownLength; }
    bool keepsLongLines() const override { return true; }
    // Decompress the part's text again, from its start.
    void copyLine(qint64 lineOffset, qint64 length, std::uint32_t line, ResultRows& out) override;
    void copyLineAndGoOn(qint64 lineOffset, std::uint32_t line, ResultRows& out) override;

private:
    // Bytes of a long line read into its row at a time.
    static constexpr size_t kCopyBlock = size_t{1} << 20;
    // A restart point is kept only with a line start this near after it: a
    // window opened on that line decompresses the text between them.
    static constexpr qint64 kFarthestLineStart = qint64{4} << 20;
    // Bytes read at a time from the text after the part's own, where only the
    // end of its last line is looked for.
    static constexpr size_t kTailBlock = size_t{16} << 10;

    // The text of the part: that of its own members or frames, then that of
    // those after them.
    struct Text {
        std::unique_ptr<DecompressingReader> reader;
        bool own = true;  // the reader reads the part's own bytes
        qint64 position = 0;
    };

    // A reader of the bytes [from, to) (to < 0: to the end of the file),
    // resumed from `point` when given (at `from`).
    std::unique_ptr<DecompressingReader> openBytes(qint64 from, qint64 to,
                                                   const RestartPoint* point = nullptr);
    // The part's own text is read on into the bytes after the part where it
    // ends at a known length or at a point rather than with its bytes.
    Text openText() {
        Text text{openBytes(m_begin, m_ownCap >= 0 || !m_ends.empty() ? -1 : m_end, m_from)};
        if (!m_ends.empty())
            text.reader->endAtFirstOf(std::vector<RestartPoint>(m_ends.begin(), m_ends.end()));
        return text;
    }
    // Counts the part's own bytes up to `reached` (a file offset) as read,
    // those not counted yet (ReadBuffer::bytesRead).
    void countBytesRead(qint64 reached);
    // Up to `length` bytes of text from `text`; fewer only at the end of the
    // file's text, or, when `stopAtOwnEnd`, at the end of the part's own.
    size_t readText(Text& text, char* into, size_t length, bool stopAtOwnEnd = false);
    // Skips the first `count` bytes of a text just opened.
    void skipText(Text& text, qint64 count);
    void readMoreInPlace(size_t wanted);
    void giveUpWhenStopped() const {
        if (m_buffer.stop != nullptr && m_buffer.stop->load(std::memory_order_relaxed))
            throw ReadStopped{};
    }
    [[noreturn]] void throwDamaged(const DamagedData& damage) const;
    QString damageOf(const DamagedData& damage) const;
    // Damage ends the text where it is met: the whole lines before it give
    // their rows, and the damage is reported after them. Bytes that are no
    // compressed data after a whole member or frame end the text at its end,
    // so that its last line is whole too.
    void noteDamage(const DamagedData& damage);
    // The description of that damage, once met.
    QString m_damage;
    // The last line read on into the text of the parts after this one holds
    // no line end in the `made` bytes just read of that text, nor before:
    // the parts whose compressed bytes those were hold no line of their own,
    // and are told so (SourceFile::noteNoLineEnd(), in compressed offsets).
    void noteTailWithoutLineEnd(size_t made);
    bool m_tailHasLineEnd = false;
    void throwWhenGrown() const;

    const LineFilter& m_filter;
    const SourceFile& m_file;
    const qint64 m_begin;
    const qint64 m_end;  // < 0: to the end of the file
    // The restart points the part is entered and left at (PartPoints), and
    // the length of its own text when the points tell it (-1: its bytes end
    // it).
    const RestartPoint* const m_from;
    const RestartPoint* const m_to;
    // The points the part's own text may end at, when their text offsets are
    // not known, and how many of them its text passed (ReadBuffer::partReadsOn).
    const std::span<const RestartPoint> m_ends;
    int m_readsOn = 0;
    const qint64 m_ownCap;
    // A compressed file that reports no bytes is one the system makes up as
    // it is read (/proc/config.gz): it is read to its end, whatever its size.
    const bool m_sizeUnknown;
    ReadBuffer& m_buffer;
    RawBuffer<char>& m_bytes;
    const size_t m_block;
    // A line longer than this is not held whole while it is read.
    const size_t m_longLine;
    ResultRows& m_out;

    Text m_text;
    // The bytes held are those m_text's reader holds, where it decompressed
    // them, rather than a copy in m_bytes.
    bool m_inPlace = false;
    // The length of the part's own text, once read to its end; -1 before,
    // and for the last part.
    qint64 m_ownLength = -1;

    // A file read whole keeps restart points (ReadBuffer::restartPoints):
    // those its reader kept whose line start is not known yet, and those
    // whose line start is.
    void takeRestartPoints() {
        for (RestartPoint& point : m_text.reader->takeRestartPoints())
            m_pending.push_back(std::move(point));
    }
    bool m_keepPoints = false;
    std::vector<RestartPoint> m_pending;
    std::vector<LineRestart> m_points;

    // A file read whole beside other work may be decompressed on a thread of
    // its own while this one filters the text made (ReadBuffer::readAhead):
    // that thread alone reads m_text then, block by block. Blocks made at a
    // time, and how many are made ahead at most.
    static constexpr size_t kAheadBlocks = 4;
    static constexpr int kMostAhead = 8;
    void startReadingAhead();
    // The text was made ahead from a reader read in place (zstd's), and is
    // read on so: copied out of where it is decompressed, `length` bytes at
    // most, fewer only at the end of the text or where it breaks off.
    bool m_makesInPlace = false;
    size_t copyInPlace(char* into, size_t length);
    // Lets the thread that decompresses ahead end: the blocks it made are
    // read first, then m_text from where they end.
    void stopReadingAhead() {
        if (m_ahead != nullptr)
            m_ahead->stopMaking();
    }
    // Last, so that its thread ends before the members it reads go.
    std::unique_ptr<ReadAhead> m_ahead;
};

void DecompressedText::countBytesRead(qint64 reached) {
    if (m_buffer.bytesRead == nullptr)
        return;
    // The part's text is read again from its start for a long line that
    // passes, and on past its end for its last line: neither counts twice.
    const qint64 ownEnd = m_end < 0 ? m_file.size() : m_end;
    const qint64 counted = std::min(reached, ownEnd) - m_begin;
    if (counted <= m_buffer.bytesCounted)
        return;
    m_buffer.bytesRead->fetch_add(counted - m_buffer.bytesCounted);
    m_buffer.bytesCounted = counted;
}

std::unique_ptr<DecompressingReader> DecompressedText::openBytes(qint64 from, qint64 to,
                                                                 const RestartPoint* point) {
    const SourceFile& file = m_file;
    const bool sizeUnknown = m_sizeUnknown;
    DecompressingReader::Input input = [this, &file, from, sizeUnknown](char* into, size_t length,
                                                                        qint64 offset) {
        // The file is shorter than it was when it was opened.
        const size_t got = file.read(into, length, from + offset);
        if (got < length && !sizeUnknown)
            file.throwChanged();
        // A compressed file is one part however long: the run's progress
        // counts its bytes as they are consumed.
        countBytesRead(from + offset + static_cast<qint64>(got));
        return got;
    };
    const qint64 size =
        sizeUnknown ? std::numeric_limits<qint64>::max() : (to < 0 ? file.size() : to) - from;
    std::unique_ptr<DecompressingReader> reader;
    try {
        if (point == nullptr) {
            reader = DecompressingReader::open(file.compression(), std::move(input), size);
        } else if (point->text < 0) {
            // The text of a point found by a scan is counted from the point.
            RestartPoint counted = *point;
            counted.text = 0;
            reader =
                DecompressingReader::resume(file.compression(), std::move(input), size, counted);
        } else {
            reader =
                DecompressingReader::resume(file.compression(), std::move(input), size, *point);
        }
    } catch (const DamagedData&) {
        // A point that does not fit the file: it changed since the point was
        // kept.
        m_file.throwChanged();
    }
    // A stopped run lets go of the file at once, also where its bytes give no
    // text for a long while (empty members or frames, many of them).
    reader->setStopCheck([this] { giveUpWhenStopped(); });
    // Held at most: a line not yet known to be long, or the end of a long
    // one kept for matches that go on past it, and a block read behind it.
    const size_t overlap = 4 * static_cast<size_t>(m_filter.matcher().needle().size()) + 16;
    reader->setMostHeld(std::max(m_longLine, overlap) + 2 * m_block);
    return reader;
}

void DecompressedText::noteDamage(const DamagedData& damage) {
    // A file read whole that gave no text at all is no compressed file; one
    // that has grown was being written.
    if (m_text.own && m_text.position == 0 && m_text.reader->made() == 0)
        throwDamaged(damage);
    throwWhenGrown();
    m_damage = damageOf(damage);
    m_brokeOff = dynamic_cast<const TrailingData*>(&damage) == nullptr;
}

QString DecompressedText::damageOf(const DamagedData& damage) const {
    return QStringLiteral("Cannot read \"%1\": it is damaged: %2")
        .arg(m_file.path(), QString::fromUtf8(damage.what()));
}

void DecompressedText::throwDamaged(const DamagedData& damage) const {
    // Compressed data that stops short or goes wrong where the file has grown
    // since it was opened is a file being written, not a damaged one.
    throwWhenGrown();
    // A file read whole that gave no text at all only began like a
    // compressed one: it is text. (A file too large to decompress is not.)
    const bool refused = dynamic_cast<const RefusedData*>(&damage) != nullptr;
    if (m_begin == 0 && m_end < 0 && !refused && m_text.own && m_text.position == 0 &&
        m_text.reader != nullptr && m_text.reader->made() == 0)
        throw NotCompressed{};
    throw DamagedText(QStringLiteral("Cannot read \"%1\": it is damaged: %2")
                          .arg(m_file.path(), QString::fromUtf8(damage.what())));
}

size_t DecompressedText::readText(Text& text, char* into, size_t length, bool stopAtOwnEnd) {
    size_t done = 0;
    for (;;) {
        size_t got = 0;
        if (&text == &m_text && !m_damage.isEmpty())
            return done;  // the text ended in damage
        // A part whose points tell the length of its text reads no further.
        const bool capped = text.own && m_ownCap >= 0;
        const size_t wanted =
            capped ? static_cast<size_t>(std::min<qint64>(static_cast<qint64>(length - done),
                                                          m_ownCap - text.position))
                   : length - done;
        try {
            got = wanted == 0 ? 0 : text.reader->read(into + done, wanted);
            // Fewer bytes than asked for: the end of the text, or damage.
            if (got < wanted)
                text.reader->rethrowDamage();
        } catch (const DamagedData& damage) {
            noteDamage(damage);
            done += got;
            text.position += static_cast<qint64>(got);
            return done;
        }
        done += got;
        text.position += static_cast<qint64>(got);
        if (done == length || !text.own || m_end < 0)
            return done;
        // The text ends before the point after the part, whose place its
        // index or a run before told: it is cut short.
        if (capped && text.position < m_ownCap) {
            noteDamage(DamagedData("unexpected end of data"));
            return done;
        }
        const RestartPoint* next = m_to;
        if (!m_ends.empty()) {
            const int at = text.reader->endedAt();
            if (at < 0) {
                // No later point is a block's start: the rest of the file's
                // text is the part's own.
                m_readsOn = static_cast<int>(m_ends.size());
                return done;
            }
            m_readsOn = at;
            next = &m_ends[static_cast<size_t>(at)];
        }
        // The part's own text has ended: its last line goes on in the next.
        text.own = false;
        m_ownLength = text.position;
        text.reader = openBytes(next->compressed, -1, next);
        if (stopAtOwnEnd)
            return done;
    }
}

void DecompressedText::skipText(Text& text, qint64 count) {
    const std::unique_ptr<char[]> scratch(new char[m_block]);
    while (count > 0) {
        giveUpWhenStopped();
        const auto wanted =
            static_cast<size_t>(std::min<qint64>(count, static_cast<qint64>(m_block)));
        if (readText(text, scratch.get(), wanted) != wanted)
            m_file.throwChanged();
        count -= static_cast<qint64>(wanted);
    }
}

void DecompressedText::readMore() {
    giveUpWhenStopped();
    if (m_atEnd)
        return;
    // Past the part's own text only the end of its last line is looked for:
    // the text after it is read in small blocks, from a block of its own.
    if (m_ahead != nullptr) {
        const size_t filled = m_bytes.size();
        char* into = m_bytes.extend(m_ahead->blockSize());
        bool drained = false;
        size_t got = 0;
        try {
            got = m_ahead->take(into, m_pending, drained);
        } catch (...) {
            m_bytes.resize(filled);
            throw;
        }
        m_bytes.resize(filled + got);
        if (!drained) {
            m_atEnd = got < m_ahead->blockSize();
            return;
        }
        // Every block made is taken: the text goes on from here.
        m_ahead.reset();
    }
    if (m_makesInPlace) {
        const size_t filled = m_bytes.size();
        char* into = m_bytes.extend(m_block);
        const size_t got = copyInPlace(into, m_block);
        m_bytes.resize(filled + got);
        m_atEnd = got < m_block;
        return;
    }
    const bool own = m_text.own;
    const size_t wanted = own ? m_block : std::min(m_block, kTailBlock);
    if (m_inPlace) {
        readMoreInPlace(wanted);
        return;
    }
    const size_t filled = m_bytes.size();
    char* into = m_bytes.extend(wanted);
    const size_t got = readText(m_text, into, wanted, true);
    m_bytes.resize(filled + got);
    m_atEnd = got < wanted && own == m_text.own;
    if (m_keepPoints)
        takeRestartPoints();
}

void DecompressedText::noteTailWithoutLineEnd(size_t made) {
    if (m_tailHasLineEnd || made == 0)
        return;
    const std::string_view held = m_text.reader->held();
    if (findByte(held.substr(held.size() - std::min(made, held.size())), 0, '\n') !=
        std::string_view::npos) {
        m_tailHasLineEnd = true;
        return;
    }
    m_file.noteNoLineEnd(m_end, m_end + m_text.reader->consumed());
}

void DecompressedText::readMoreInPlace(size_t wanted) {
    size_t got = 0;
    if (!m_damage.isEmpty()) {
        m_atEnd = true;
        return;
    }
    try {
        got = m_text.reader->more(wanted);
        // Fewer bytes than asked for: the end of the text, or damage.
        if (got < wanted)
            m_text.reader->rethrowDamage();
    } catch (const DamagedData& damage) {
        noteDamage(damage);
        m_text.position += static_cast<qint64>(got);
        m_atEnd = true;
        return;
    }
    m_text.position += static_cast<qint64>(got);
    if (!m_text.own)
        noteTailWithoutLineEnd(got);
    if (got >= wanted || !m_text.own || m_end < 0) {
        m_atEnd = got < wanted;
        return;
    }
    // The part's own text has ended: its last line goes on in the next, which
    // takes over what is held.
    m_ownLength = m_text.position;
    std::unique_ptr<DecompressingReader> next = openBytes(m_end, -1, m_to);
    const std::string_view held = m_text.reader->held();
    if (next->readsInPlace()) {
        next->hold(held);
    } else {
        m_bytes.clear();
        m_bytes.append(held.data(), held.size());
        m_inPlace = false;
    }
    m_text.reader = std::move(next);
    m_text.own = false;
}

void DecompressedText::dropFront(size_t count) {
    if (m_inPlace) {
        m_text.reader->release(count);
        m_base += static_cast<qint64>(count);
        return;
    }
    const size_t rest = m_bytes.size() - count;
    std::memmove(m_bytes.data(), m_bytes.data() + count, rest);
    m_bytes.resize(rest);
    m_base += static_cast<qint64>(count);
}

void DecompressedText::copyLine(qint64 lineOffset, qint64 length, std::uint32_t line,
                                ResultRows& out) {
    // The part's bytes are read here too, and counted as read.
    stopReadingAhead();
    Text text = openText();
    skipText(text, lineOffset);
    RawBuffer<char> row;
    row.reserve(static_cast<size_t>(length));
    for (qint64 left = length; left > 0;) {
        giveUpWhenStopped();
        const auto wanted = static_cast<size_t>(std::min<qint64>(left, kCopyBlock));
        if (readText(text, row.extend(wanted), wanted) != wanted)
            m_file.throwChanged();
        left -= static_cast<qint64>(wanted);
    }
    out.append(std::move(row), line);
}

void DecompressedText::copyLineAndGoOn(qint64 lineOffset, std::uint32_t line, ResultRows& out) {
    // What follows the line is read on by the reader that reads it again.
    m_ahead.reset();
    Text text = openText();
    skipText(text, lineOffset);
    RawBuffer<char> row;
    size_t lineEnd = std::string_view::npos;
    bool atEnd = false;
    while (lineEnd == std::string_view::npos && !atEnd) {
        giveUpWhenStopped();
        const size_t filled = row.size();
        const size_t got = readText(text, row.extend(kCopyBlock), kCopyBlock);
        row.resize(filled + got);
        atEnd = got < kCopyBlock;
        const void* hit = std::memchr(row.data() + filled, '\n', got);
        if (hit != nullptr)
            lineEnd = static_cast<size_t>(static_cast<const char*>(hit) - row.data());
    }
    // What follows the line is read on from here, by this reader.
    m_bytes.clear();
    size_t stop = row.size();
    if (lineEnd != std::string_view::npos) {
        m_bytes.append(row.data() + lineEnd + 1, row.size() - lineEnd - 1);
        stop = lineEnd > 0 && row[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
    }
    m_base = lineOffset + static_cast<qint64>(row.size()) - static_cast<qint64>(m_bytes.size());
    m_text = std::move(text);
    m_inPlace = false;
    m_makesInPlace = false;
    m_atEnd = atEnd;
    if (lineEnd == std::string_view::npos && m_brokeOff)
        return;  // the text broke off inside the line: it is not whole
    row.resize(stop);
    row.shrinkToFit();
    if (!row.empty())
        out.append(std::move(row), line);
}

quint64 DecompressedText::run() {
    // A part whose text lies inside a long line that a part before reads on
    // into it holds no line of its own: it need not decompress its text to
    // find that out.
    if (m_begin > 0 && m_file.skipNoLineEnd(m_begin) >= (m_end < 0 ? m_file.size() : m_end))
        return 0;
    m_text = openText();
    m_inPlace = m_text.reader->readsInPlace() && m_ownCap < 0;
    // Decompressed ahead: the formats slower to decompress than lines are
    // filtered (lz4 makes its text faster).
    const bool ahead = m_buffer.readAhead && m_begin == 0 && m_end < 0 && m_ownCap < 0 &&
                       m_file.compression() != Compression::Lz4;
    m_bytes.clear();
    // Restart points are kept for a file read whole, whose text the run
    // reads from its start to its end.
    m_keepPoints =
        m_buffer.keepRestarts && m_begin == 0 && m_end < 0 && !m_sizeUnknown && !m_inPlace;
    if (m_keepPoints)
        m_text.reader->keepRestartPoints(m_buffer.restartEvery);
    if (ahead) {
        // A reader read in place is read so on the thread that makes the
        // text, which copies it into the blocks it hands over.
        m_makesInPlace = m_inPlace;
        m_inPlace = false;
        startReadingAhead();
    }
    LineLoop lines(m_filter, *this, m_longLine, m_buffer.linesFiltered, m_out);
    if (m_begin == 0) {
        readMore();
        lines.filterLines();
    } else if (lines.skipFirstLine()) {
        // A later part's first line is read by the part before it. Its own
        // first line is a place to read the file's text from again: the
        // part's members or frames decompress on their own.
        if (m_buffer.keepRestarts) {
            RestartPoint start{0, m_begin, {}};
            if (m_from != nullptr)
                start.state = m_from->state;
            m_buffer.partRestarts.push_back({std::move(start), m_base, 1});
        }
        lines.filterLines();
    }
    m_ahead.reset();
    m_text = {};
    m_inPlace = false;
    m_makesInPlace = false;
    // A file that has grown since it was opened was being written.
    throwWhenGrown();
    if (m_keepPoints)
        m_buffer.partRestarts = std::move(m_points);
    m_buffer.partTextLength = m_ownLength;
    m_buffer.partReadsOn = m_readsOn;
    // Damage met past the part's last line, in the text of the parts after
    // it, is theirs to report.
    if (!m_damage.isEmpty() && lines.reachedEnd())
        throw DamagedText(m_damage);
    return lines.linesFiltered();
}

size_t DecompressedText::copyInPlace(char* into, size_t length) {
    std::string_view held = m_text.reader->held();
    if (held.size() < length && m_damage.isEmpty()) {
        try {
            const size_t wanted = length - held.size();
            // Fewer bytes than asked for: the end of the text, or damage.
            if (m_text.reader->more(wanted) < wanted)
                m_text.reader->rethrowDamage();
        } catch (const DamagedData& damage) {
            noteDamage(damage);
        }
        held = m_text.reader->held();
    }
    // The text decoded before damage is given first.
    const size_t copied = std::min(held.size(), length);
    std::memcpy(into, held.data(), copied);
    m_text.reader->release(copied);
    m_text.position += static_cast<qint64>(copied);
    return copied;
}

void DecompressedText::startReadingAhead() {
    // A restart point is paired with the first line start after the block
    // that holds it: blocks no larger than a quarter of the text between
    // points keep about as many as blocks read here would.
    const size_t block = std::clamp<size_t>(static_cast<size_t>(m_buffer.restartEvery / 4), m_block,
                                            kAheadBlocks * m_block);
    m_ahead = std::make_unique<ReadAhead>(
        [this](char* into, size_t length, std::vector<RestartPoint>& points) {
            const size_t made =
                m_makesInPlace ? copyInPlace(into, length) : readText(m_text, into, length, true);
            if (m_keepPoints) {
                for (RestartPoint& point : m_text.reader->takeRestartPoints())
                    points.push_back(std::move(point));
            }
            return made;
        },
        block, kMostAhead);
}

void DecompressedText::throwWhenGrown() const {
    char beyond = 0;
    if (!m_sizeUnknown && m_file.read(&beyond, 1, m_file.size()) > 0)
        m_file.throwChanged();
}

}  // namespace

std::optional<quint64> readCompressedText(const LineFilter& filter, const SourceFile& file,
                                          qint64 begin, qint64 end, ReadBuffer& buffer,
                                          ResultRows& out, const PartPoints& points) {
    try {
        return DecompressedText(filter, file, begin, end, buffer, out, points).run();
    } catch (const NotCompressed&) {
        return std::nullopt;
    }
}

}  // namespace strandel
