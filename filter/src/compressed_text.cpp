#include "compressed_text.h"

#include "common/failure.h"
#include "filter/decompressing_reader.h"
#include "filter/source_file.h"
#include "text/byte_search.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace strandel {

namespace {

class CompressedTextReader {
public:
    CompressedTextReader(const LineFilter& filter, const SourceFile& file, ReadBuffer& buffer,
                         ResultRows& out)
        : m_filter(filter),
          m_file(file),
          m_buffer(buffer),
          m_bytes(buffer.bytes),
          m_block(std::max<size_t>(buffer.blockSize, 1)),
          m_longLine(4 * m_block),
          m_out(out),
          m_countedFrom(out.count()) {}
    ~CompressedTextReader() {
        // The run counts the part's rows itself once it is done.
        if (m_buffer.rowsFound != nullptr)
            m_buffer.rowsFound->fetch_sub(m_counted);
    }
    CompressedTextReader(const CompressedTextReader&) = delete;
    CompressedTextReader& operator=(const CompressedTextReader&) = delete;

    void run();

private:
    // Bytes of a long line read into its row at a time.
    static constexpr size_t kCopyBlock = size_t{1} << 20;

    std::unique_ptr<DecompressingReader> openText() const;
    // Up to `length` bytes of text from `text`; fewer only at its end.
    size_t readText(DecompressingReader& text, char* into, size_t length) const;
    // Skips the first `count` bytes of a text just opened.
    void skipText(DecompressingReader& text, qint64 count) const;
    // Reads a block of text behind the bytes held.
    void readMore();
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

    const LineFilter& m_filter;
    const SourceFile& m_file;
    ReadBuffer& m_buffer;
    RawBuffer<char>& m_bytes;
    const size_t m_block;
    // A line longer than this is not held whole while it is read.
    const size_t m_longLine;
    ResultRows& m_out;
    const qsizetype m_countedFrom;
    qsizetype m_counted = 0;  // rows added to the run's count so far

    std::unique_ptr<DecompressingReader> m_text;
    qint64 m_base = 0;  // offset in the text of m_bytes[0]
    bool m_atEnd = false;
};

std::unique_ptr<DecompressingReader> CompressedTextReader::openText() const {
    const SourceFile& file = m_file;
    return DecompressingReader::open(
        file.compression(),
        [&file](char* into, size_t length, qint64 offset) {
            // The file is shorter than it was when it was opened.
            const size_t got = file.read(into, length, offset);
            if (got < length)
                file.throwChanged();
            return got;
        },
        file.size());
}

void CompressedTextReader::throwDamaged(const DamagedData& damage) const {
    // Compressed data that stops short or goes wrong where the file has grown
    // since it was opened is a file being written, not a damaged one.
    char beyond = 0;
    if (m_file.read(&beyond, 1, m_file.size()) > 0)
        m_file.throwChanged();
    throw Failure(QStringLiteral("Cannot read \"%1\": it is damaged: %2")
                      .arg(m_file.path(), QString::fromUtf8(damage.what())));
}

size_t CompressedTextReader::readText(DecompressingReader& text, char* into, size_t length) const {
    try {
        return text.read(into, length);
    } catch (const DamagedData& damage) {
        throwDamaged(damage);
    }
}

void CompressedTextReader::skipText(DecompressingReader& text, qint64 count) const {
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
    const size_t filled = m_bytes.size();
    char* into = m_bytes.extend(m_block);
    const size_t got = readText(*m_text, into, m_block);
    m_bytes.resize(filled + got);
    m_atEnd = got < m_block;
}

void CompressedTextReader::dropFront(size_t count) {
    const size_t rest = m_bytes.size() - count;
    std::memmove(m_bytes.data(), m_bytes.data() + count, rest);
    m_bytes.resize(rest);
    m_base += static_cast<qint64>(count);
}

void CompressedTextReader::countRows() {
    // A compressed file is one part however long its text: its rows count
    // towards the run's progress as they come.
    if (m_buffer.rowsFound == nullptr)
        return;
    const qsizetype rows = m_out.count() - m_countedFrom;
    m_buffer.rowsFound->fetch_add(rows - m_counted);
    m_counted = rows;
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
        const std::string_view bytes(m_bytes.data(), m_bytes.size());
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
    const std::unique_ptr<DecompressingReader> text = openText();
    skipText(*text, lineOffset);
    RawBuffer<char> row;
    row.reserve(static_cast<size_t>(length));
    for (qint64 left = length; left > 0;) {
        giveUpWhenStopped();
        const auto wanted = static_cast<size_t>(std::min<qint64>(left, kCopyBlock));
        if (readText(*text, row.extend(wanted), wanted) != wanted)
            m_file.throwChanged();
        left -= static_cast<qint64>(wanted);
    }
    m_out.append(std::move(row));
}

void CompressedTextReader::copyLineAndGoOn(qint64 lineOffset) {
    std::unique_ptr<DecompressingReader> text = openText();
    skipText(*text, lineOffset);
    RawBuffer<char> row;
    size_t lineEnd = std::string_view::npos;
    bool atEnd = false;
    while (lineEnd == std::string_view::npos && !atEnd) {
        giveUpWhenStopped();
        const size_t filled = row.size();
        const size_t got = readText(*text, row.extend(kCopyBlock), kCopyBlock);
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
    m_atEnd = atEnd;
    row.resize(stop);
    row.shrinkToFit();
    if (!row.empty())
        m_out.append(std::move(row));
}

void CompressedTextReader::run() {
    m_text = openText();
    m_bytes.clear();
    size_t scanned = 0;  // no LF in [0, scanned): the bytes held start with a line
    for (;;) {
        readMore();
        const std::string_view bytes(m_bytes.data(), m_bytes.size());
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
        scanned = m_bytes.size();
        if (scanned >= m_longLine) {
            streamLongLine();
            scanned = 0;
        }
    }
    m_text.reset();
    // A file that has grown since it was opened was being written.
    char beyond = 0;
    if (m_file.read(&beyond, 1, m_file.size()) > 0)
        m_file.throwChanged();
}

}  // namespace

void readCompressedText(const LineFilter& filter, const SourceFile& file, ReadBuffer& buffer,
                        ResultRows& out) {
    CompressedTextReader(filter, file, buffer, out).run();
}

}  // namespace strandel
