#include "compressed_text.h"

#include "common/failure.h"
#include "filter/decompressing_reader.h"
#include "filter/source_file.h"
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

class CompressedTextReader {
public:
    CompressedTextReader(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
                         ReadBuffer& buffer, ResultRows& out)
        : m_filter(filter),
          m_file(file),
          m_begin(begin),
          m_end(end >= file.size() ? -1 : end),
          m_sizeUnknown(file.size() == 0),
          m_buffer(buffer),
          m_bytes(buffer.bytes),
          m_block(std::max<size_t>(buffer.blockSize, 1)),
          m_longLine(4 * m_block),
          m_out(out) {}
    CompressedTextReader(const CompressedTextReader&) = delete;
    CompressedTextReader& operator=(const CompressedTextReader&) = delete;

    void run();

private:
    // Bytes of a long line read into its row at a time.
    static constexpr size_t kCopyBlock = size_t{1} << 20;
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

    std::unique_ptr<DecompressingReader> openBytes(qint64 from, qint64 to);
    Text openText() { return {openBytes(m_begin, m_end)}; }
    // Counts the part's own bytes up to `reached` (a file offset) as read,
    // those not counted yet (ReadBuffer::bytesRead).
    void countBytesRead(qint64 reached);
    // The bytes held: from the part's text offset m_base on.
    std::string_view data() const {
        if (m_inPlace)
            return m_text.reader->held();
        return {m_bytes.data(), m_bytes.size()};
    }
    // Up to `length` bytes of text from `text`; fewer only at the end of the
    // file's text, or, when `stopAtOwnEnd`, at the end of the part's own.
    size_t readText(Text& text, char* into, size_t length, bool stopAtOwnEnd = false);
    // Skips the first `count` bytes of a text just opened.
    void skipText(Text& text, qint64 count);
    // Reads a block of text behind the bytes held.
    void readMore();
    void readMoreInPlace(size_t wanted);
    // Drops the text up to and with the first LF (a line that an earlier part
    // reads); false when there is none.
    bool skipFirstLine();
    void dropFront(size_t count);
    void giveUpWhenStopped() const {
        if (m_buffer.stop != nullptr && m_buffer.stop->load(std::memory_order_relaxed))
            throw ReadStopped{};
    }
    void countRows();
    // Filters the line at the front of the bytes held, known to be long,
    // without holding all of it.
    void streamLongLine();
    // Reads the `length` bytes of the line at `lineOffset` into a row.
    void copyLine(qint64 lineOffset, qint64 length);
    // Reads the line at `lineOffset` into a row, to its end, and goes on
    // reading the text from there.
    void copyLineAndGoOn(qint64 lineOffset);
    [[noreturn]] void throwDamaged(const DamagedData& damage) const;
    void throwWhenGrown() const;

    const LineFilter& m_filter;
    const SourceFile& m_file;
    const qint64 m_begin;
    const qint64 m_end;  // < 0: to the end of the file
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
    qint64 m_base = 0;     // offset in the part's text of data()[0]
    bool m_atEnd = false;  // at the end of the file's text
    // The length of the part's own text, once read to its end; -1 before,
    // and for the last part.
    qint64 m_ownLength = -1;
};

void CompressedTextReader::countBytesRead(qint64 reached) {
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

std::unique_ptr<DecompressingReader> CompressedTextReader::openBytes(qint64 from, qint64 to) {
    const SourceFile& file = m_file;
    const bool sizeUnknown = m_sizeUnknown;
    std::unique_ptr<DecompressingReader> reader = DecompressingReader::open(
        file.compression(),
        [this, &file, from, sizeUnknown](char* into, size_t length, qint64 offset) {
            // The file is shorter than it was when it was opened.
            const size_t got = file.read(into, length, from + offset);
            if (got < length && !sizeUnknown)
                file.throwChanged();
            // A compressed file is one part however long: the run's progress
            // counts its bytes as they are consumed.
            countBytesRead(from + offset + static_cast<qint64>(got));
            return got;
        },
        sizeUnknown ? std::numeric_limits<qint64>::max() : (to < 0 ? file.size() : to) - from);
    // A stopped run lets go of the file at once, also where its bytes give no
    // text for a long while (empty members or frames, many of them).
    reader->setStopCheck([this] { giveUpWhenStopped(); });
    // Held at most: a line not yet known to be long, or the end of a long
    // one kept for matches that go on past it, and a block read behind it.
    const size_t overlap = 4 * static_cast<size_t>(m_filter.matcher().needle().size()) + 16;
    reader->setMostHeld(std::max(m_longLine, overlap) + 2 * m_block);
    return reader;
}

void CompressedTextReader::throwDamaged(const DamagedData& damage) const {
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

size_t CompressedTextReader::readText(Text& text, char* into, size_t length, bool stopAtOwnEnd) {
    size_t done = 0;
    for (;;) {
        size_t got = 0;
        try {
            got = text.reader->read(into + done, length - done);
        } catch (const DamagedData& damage) {
            throwDamaged(damage);
        }
        done += got;
        text.position += static_cast<qint64>(got);
        if (done == length || !text.own || m_end < 0)
            return done;
        // The part's own text has ended: its last line goes on in the next.
        text.own = false;
        m_ownLength = text.position;
        text.reader = openBytes(m_end, -1);
        if (stopAtOwnEnd)
            return done;
    }
}

void CompressedTextReader::skipText(Text& text, qint64 count) {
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

void CompressedTextReader::readMore() {
    giveUpWhenStopped();
    if (m_atEnd)
        return;
    // Past the part's own text only the end of its last line is looked for:
    // the text after it is read in small blocks, from a block of its own.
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
}

void CompressedTextReader::readMoreInPlace(size_t wanted) {
    size_t got = 0;
    try {
        got = m_text.reader->more(wanted);
    } catch (const DamagedData& damage) {
        throwDamaged(damage);
    }
    m_text.position += static_cast<qint64>(got);
    if (got >= wanted || !m_text.own || m_end < 0) {
        m_atEnd = got < wanted;
        return;
    }
    // The part's own text has ended: its last line goes on in the next, which
    // takes over what is held.
    m_ownLength = m_text.position;
    std::unique_ptr<DecompressingReader> next = openBytes(m_end, -1);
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

bool CompressedTextReader::skipFirstLine() {
    for (;;) {
        readMore();
        const std::string_view bytes = data();
        const size_t lineEnd = findByte(bytes, 0, '\n');
        if (lineEnd != std::string_view::npos) {
            dropFront(lineEnd + 1);
            return true;
        }
        if (m_atEnd)
            return false;
        dropFront(bytes.size());
    }
}

void CompressedTextReader::dropFront(size_t count) {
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

void CompressedTextReader::countRows() {
    if (m_buffer.linesFiltered)
        m_buffer.linesFiltered(m_out);
}

void CompressedTextReader::streamLongLine() {
    const LineMatcher& matcher = m_filter.matcher();
    const bool containing = m_filter.kind() == FilterRule::Kind::Containing;
    // A match spans at most four bytes a character of the text: pieces of the
    // line that overlap by that much find every match.
    const size_t overlap = 4 * static_cast<size_t>(matcher.needle().size()) + 4;
    const qint64 lineOffset = m_base;
    bool found = false;
    for (;;) {
        const std::string_view bytes = data();
        const size_t lineEnd = findByte(bytes, 0, '\n');
        const bool complete = lineEnd != std::string_view::npos || m_atEnd;
        size_t stop = lineEnd;  // end of the line's text in the bytes held
        if (lineEnd == std::string_view::npos)
            stop = bytes.size();
        else if (lineEnd > 0 && bytes[lineEnd - 1] == '\r')
            --stop;
        // Test what is certain to be whole characters of the line: all of it
        // once it is complete, otherwise all but its last three bytes.
        size_t tested = stop;
        if (!complete)
            tested = stop < 3 ? 0 : sequenceStart(bytes, stop - 3);
        if (!found && tested > 0)
            found = matcher.contains(bytes.substr(0, tested));
        if (found && containing) {
            copyLineAndGoOn(lineOffset);
            return;
        }
        if (complete) {
            const qint64 length = m_base + static_cast<qint64>(stop) - lineOffset;
            if (found == containing && length > 0)
                copyLine(lineOffset, length);
            dropFront(lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1);
            return;
        }
        // Keep the last piece, for matches that go on into the next block.
        const size_t keep = std::min(tested, bytes.size());
        dropFront(sequenceStart(bytes, keep > overlap ? keep - overlap : 0));
        readMore();
    }
}

void CompressedTextReader::copyLine(qint64 lineOffset, qint64 length) {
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
    m_out.append(std::move(row));
}

void CompressedTextReader::copyLineAndGoOn(qint64 lineOffset) {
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
    m_atEnd = atEnd;
    row.resize(stop);
    row.shrinkToFit();
    if (!row.empty())
        m_out.append(std::move(row));
}

void CompressedTextReader::run() {
    m_text = openText();
    m_inPlace = m_text.reader->readsInPlace();
    m_bytes.clear();
    // A later part's first line is read by the part before it.
    if (m_begin > 0 && !skipFirstLine()) {
        m_text = {};
        m_inPlace = false;
        return;
    }
    size_t scanned = 0;  // no LF in [0, scanned): the bytes held start with a line
    for (;;) {
        readMore();
        const std::string_view bytes = data();
        if (m_ownLength >= 0) {
            // The part's last line is the one that holds the first byte
            // after its own text: the next part leaves it to this one.
            if (m_base > m_ownLength)
                break;
            const auto last = static_cast<size_t>(m_ownLength - m_base);
            if (last < bytes.size()) {
                const size_t lineEnd = findByte(bytes, std::max(scanned, last), '\n');
                if (lineEnd != std::string_view::npos) {
                    m_filter.filterLines(bytes.substr(0, lineEnd + 1), m_out);
                    countRows();
                    break;
                }
            }
        }
        const size_t lastLineEnd = findLastByte(bytes.substr(scanned), '\n');
        size_t lineStart = 0;
        if (lastLineEnd != std::string_view::npos) {
            lineStart = scanned + lastLineEnd + 1;
            m_filter.filterLines(bytes.substr(0, lineStart), m_out);
        }
        countRows();
        if (m_atEnd) {
            // A last line without a line end is a line too.
            const std::string_view lastLine = bytes.substr(lineStart);
            if (m_filter.passes(lastLine))
                m_out.append(lastLine);
            break;
        }
        // Keep the unfinished line at the front and read on after it.
        dropFront(lineStart);
        scanned = data().size();
        if (scanned >= m_longLine) {
            streamLongLine();
            scanned = 0;
        }
    }
    m_text = {};
    m_inPlace = false;
    // A file that has grown since it was opened was being written.
    throwWhenGrown();
}

void CompressedTextReader::throwWhenGrown() const {
    char beyond = 0;
    if (!m_sizeUnknown && m_file.read(&beyond, 1, m_file.size()) > 0)
        m_file.throwChanged();
}

}  // namespace

bool readCompressedText(const LineFilter& filter, const SourceFile& file, qint64 begin, qint64 end,
                        ReadBuffer& buffer, ResultRows& out) {
    try {
        CompressedTextReader(filter, file, begin, end, buffer, out).run();
    } catch (const NotCompressed&) {
        return false;
    }
    return true;
}

}  // namespace strandel
