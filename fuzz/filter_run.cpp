// A filter run gives exactly the rows of testing each line of the file on its
// own with the plain reference test, whatever the block and part sizes, the
// rule and the number of threads.
//
// Input: byte 0 holds the flags (bit 0: match case; bit 1: the "not
// containing" rule; bit 2: the content is read from a file in memory through
// the system, mapped like any file, instead of from a stand-in that answers
// reads; bit 3: the text is decoded as lines are, invalid UTF-8 bytes standing
// for Windows-1252 characters, instead of strict UTF-8; bits 4-5: worker
// threads less one; bit 6: a file in memory is read into the buffer, as small
// files are, rather than mapped), byte 1 the block size less one, byte 2 the
// part size less one, byte 3 the text's length in bytes, then the text, then
// the file.
// Properties:
//  - the run delivers one result, for the file;
//  - a file read through the system whose first bytes are a compressed
//    format's header is read as that format's text, which the
//    decompressing_reader target checks;
//  - for every other file the result has no failure, and its rows are, in
//    order, the non-empty lines of the file (split at LF, a CR right before
//    it belonging to the line end), each with its line number, for which
//    referenceContains(line, text, matchCase) holds under "containing" and
//    does not hold under "not containing".

#include "filter/filter_run.h"
#include "filter/decompressing_reader.h"
#include "filter/source_file.h"
#include "fuzz/property.h"
#include "reference/contains.h"
#include "reference/line_reader.h"
#include "reference/run_filter.h"
#include "text/matcher.h"
#include "text/text_decoding.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

using namespace strandel::fuzz;
using strandel::FileFilterResult;
using strandel::FilterRule;
using strandel::FilterRunOptions;
using strandel::SourceFile;

namespace {

// A file in memory that the system reads and maps like any file.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view content) {
        m_handle = ::memfd_create("filter_run", MFD_CLOEXEC);
        if (m_handle < 0)
            return;
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t wrote = ::write(m_handle, content.data() + done, content.size() - done);
            if (wrote <= 0) {
                ::close(m_handle);
                m_handle = -1;
                return;
            }
            done += static_cast<size_t>(wrote);
        }
    }
    ~MemoryFile() {
        if (m_handle >= 0)
            ::close(m_handle);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool isOpen() const { return m_handle >= 0; }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_handle); }

private:
    int m_handle = -1;
};

QString describe(const FilterRule& rule, const FilterRunOptions& options, bool throughSystem) {
    const bool mapped = throughSystem && options.mapFrom == 0;
    return QStringLiteral("%1 %2, match case %3, %4 threads, blocks of %5, parts of %6, %7")
        .arg(rule.kind == FilterRule::Kind::Containing ? QStringLiteral("containing")
                                                       : QStringLiteral("not containing"),
             quoted(rule.text), rule.matchCase ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(options.threads)
        .arg(options.blockSize)
        .arg(options.partSize)
        .arg(mapped          ? QStringLiteral("mapped")
             : throughSystem ? QStringLiteral("read through the system")
                             : QStringLiteral("read from memory"));
}

}  // namespace

STRANDEL_FUZZ_TARGET(filter_run) {
    if (input.size() < 4)
        return;
    const std::uint8_t flags = input[0];
    const bool throughSystem = (flags & 4) != 0;
    const size_t needleSize = std::min<size_t>(input[3], input.size() - 4);
    const std::string_view needleBytes = asBytes(input.subspan(4, needleSize));
    const std::string_view content = asBytes(input.subspan(4 + needleSize));

    FilterRule rule;
    rule.matchCase = (flags & 1) != 0;
    rule.kind = (flags & 2) != 0 ? FilterRule::Kind::NotContaining : FilterRule::Kind::Containing;
    rule.text = (flags & 8) != 0 ? strandel::decodeLine(needleBytes)
                                 : QString::fromUtf8(needleBytes.data(),
                                                     static_cast<qsizetype>(needleBytes.size()));
    FilterRunOptions options;
    options.threads = 1 + ((flags >> 4) & 3);
    options.blockSize = size_t{1} + input[1];
    options.partSize = qint64{1} + input[2];
    if ((flags & 64) == 0)
        options.mapFrom = 0;

    std::unique_ptr<MemoryFile> file;
    QString path = QStringLiteral("content.txt");
    if (throughSystem) {
        file = std::make_unique<MemoryFile>(content);
        if (!file->isOpen())
            return;  // no file in memory here
        path = file->path();
    } else {
        const std::string held(content);
        options.open = [held](const QString& name) {
            return std::make_shared<SourceFile>(
                name, static_cast<qint64>(held.size()),
                [held](char* into, size_t length, qint64 offset) {
                    const size_t from = std::min(held.size(), static_cast<size_t>(offset));
                    const size_t count = std::min(length, held.size() - from);
                    std::memcpy(into, held.data() + from, count);
                    return count;
                });
        };
    }

    std::vector<std::string_view> expected;
    std::vector<quint32> expectedLines;  // each row's line number, from 1
    quint32 lineNumber = 0;
    strandel::forEachLine(content, [&](std::string_view line) {
        ++lineNumber;
        if (line.empty())
            return;
        const bool found = strandel::referenceContains(line, rule.text, rule.matchCase);
        if (found == (rule.kind == FilterRule::Kind::Containing)) {
            expected.push_back(line);
            expectedLines.push_back(lineNumber);
        }
    });

    const bool compressed =
        throughSystem && strandel::compressionOf(content.substr(
                             0, std::min(content.size(), strandel::kCompressionProbeBytes))) !=
                             strandel::Compression::None;

    const QString what = describe(rule, options, throughSystem);
    int results = 0;
    strandel::runFilter(
        rule, {path},
        [&](FileFilterResult&& result) {
            ++results;
            if (compressed)
                return;
            STRANDEL_EXPECT(!result.failed, what + QStringLiteral(": failed: ") + result.failure);
            const auto count = static_cast<size_t>(result.rows.count());
            for (size_t i = 0; i < std::min(count, expected.size()); ++i) {
                const strandel::ResultRows::Row pinned = result.rows.row(static_cast<qsizetype>(i));
                const std::string_view row = pinned.text;
                STRANDEL_EXPECT(row == expected[i],
                                what + QStringLiteral(": row %1 is %2, the "
                                                      "reference gives %3")
                                           .arg(i + 1)
                                           .arg(quoted(row), quoted(expected[i])));
                const quint32 line = result.rows.origin(static_cast<qsizetype>(i)).line;
                STRANDEL_EXPECT(line == expectedLines[i],
                                what + QStringLiteral(": row %1 is of line %2, the reference "
                                                      "gives %3")
                                           .arg(i + 1)
                                           .arg(line)
                                           .arg(expectedLines[i]));
            }
            STRANDEL_EXPECT(count == expected.size(),
                            what + QStringLiteral(": %1 rows, the reference gives %2")
                                       .arg(count)
                                       .arg(expected.size()));
        },
        options);
    STRANDEL_EXPECT(results == 1, what + QStringLiteral(": %1 results for one file").arg(results));
}
