#include "app_core/row_context.h"

#include "common/failure.h"
#include "filter/decompressing_reader.h"
#include "filter/restart_points.h"
#include "platform/read_only_file.h"
#include "text/byte_search.h"
#include "text/text_decoding.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace strandel {

namespace {

// Text is searched in reads of this size.
constexpr size_t kBlock = size_t{1} << 20;
// Checkpoints are noted about this far apart at first; a file that would
// need more than kMostCheckpoints of them gets them further apart.
constexpr qint64 kCheckpointSpacing = qint64{1} << 20;
constexpr size_t kMostCheckpoints = 4096;
// The files whose checkpoints are kept, the last used first.
constexpr size_t kMostIndexedFiles = 16;
// The decompressed text kept behind the reader's place, at least (up to twice
// as much between two trims).
constexpr size_t kKeptText = size_t{4} << 20;
// The text decompressed at a time.
constexpr size_t kDecompressedChunk = size_t{256} << 10;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::atomic<int> g_runningJobs{0};

// Why a job ended without lines.
struct Cancelled {};
struct FileGone {};
struct FileUnreadable {
    QString cause;
};
struct FileChangedSinceRun {};

// What identifies a file's version for its checkpoints.
struct FileStamp {
    qint64 size = -1;
    qint64 modified = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

}  // namespace

// A line's number and where it starts in the text.
struct LinePlace {
    quint64 line = 1;
    qint64 offset = 0;
};

class LineIndex {
public:
    // The checkpoint nearest before `line` (or at it) in the file at `path`
    // as `stamp` says it is: the file's start when none is known.
    LinePlace nearest(const QString& path, const FileStamp& stamp, quint64 line) {
        const std::lock_guard lock(m_lock);
        const File& file = fileFor(path, stamp);
        auto after = file.points.upper_bound(line);
        if (after == file.points.begin())
            return {};
        --after;
        return {after->first, after->second};
    }

    // Notes a checkpoint, unless one is near it already; `always`: also
    // then (the lines a run kept restart points with, where the text is
    // entered).
    void note(const QString& path, const FileStamp& stamp, LinePlace place, bool always = false) {
        const std::lock_guard lock(m_lock);
        File& file = fileFor(path, stamp);
        auto next = file.points.lower_bound(place.line);
        if (next != file.points.end() && next->first == place.line)
            return;
        if (!always && next != file.points.begin() &&
            place.offset - std::prev(next)->second < file.spacing)
            return;
        if (!always && next != file.points.end() && next->second - place.offset < file.spacing)
            return;
        file.points.emplace(place.line, place.offset);
        if (file.points.size() <= kMostCheckpoints)
            return;
        // Twice as far apart: every other one goes.
        file.spacing *= 2;
        qint64 last = -file.spacing;
        for (auto it = file.points.begin(); it != file.points.end();) {
            if (it->second - last < file.spacing) {
                it = file.points.erase(it);
            } else {
                last = it->second;
                ++it;
            }
        }
    }

    size_t checkpoints(const QString& path) {
        const std::lock_guard lock(m_lock);
        for (const File& file : m_files) {
            if (file.path == path)
                return file.points.size();
        }
        return 0;
    }

private:
    struct File {
        QString path;
        FileStamp stamp;
        std::map<quint64, qint64> points;  // line -> where it starts
        qint64 spacing = kCheckpointSpacing;
    };

    // The file's entry, made the most recently used; a file whose stamp
    // changed starts over.
    File& fileFor(const QString& path, const FileStamp& stamp) {
        for (auto it = m_files.begin(); it != m_files.end(); ++it) {
            if (it->path != path)
                continue;
            m_files.splice(m_files.begin(), m_files, it);
            File& file = m_files.front();
            if (!(file.stamp == stamp)) {
                file.stamp = stamp;
                file.points.clear();
                file.spacing = kCheckpointSpacing;
            }
            return file;
        }
        m_files.push_front(File{path, stamp, {}, kCheckpointSpacing});
        if (m_files.size() > kMostIndexedFiles)
            m_files.pop_back();
        return m_files.front();
    }

    std::mutex m_lock;
    std::list<File> m_files;
};

// A file opened for its text: its bytes, or the text its compressed bytes
// hold, read at text offsets. Used by one thread at a time.
class ContextSource {
public:
    static std::shared_ptr<ContextSource> open(const QString& path,
                                               const RestartPointStore* store) {
        auto source = std::make_shared<ContextSource>();
        source->m_path = path;
        if (path.isEmpty())
            throw FileGone{};
        QString cause;
        switch (source->m_file.open(path, cause)) {
            case ReadOnlyFile::Refusal::None:
                break;
            case ReadOnlyFile::Refusal::Folder:
                throw FileUnreadable{QStringLiteral("it is a folder, not a file")};
            case ReadOnlyFile::Refusal::NotRegularFile:
                throw FileUnreadable{QStringLiteral("it is not a regular file")};
            case ReadOnlyFile::Refusal::Replaced:
                throw FileChangedSinceRun{};
            case ReadOnlyFile::Refusal::Failed:
                if (!QFileInfo::exists(path))
                    throw FileGone{};
                throw FileUnreadable{cause};
        }
        source->m_stamp = stampOf(path);
        source->m_compression = compressionOf([&](char* into, size_t length, qint64 offset) {
            return source->readFile(into, length, offset);
        });
        if (store != nullptr)
            source->m_restarts = store->find(path, source->m_stamp.size, source->m_stamp.modified);
        return source;
    }

    // The restart points a run kept for the compressed file as it is now;
    // null when there are none.
    const std::shared_ptr<const FileRestarts>& restarts() const { return m_restarts; }

    const QString& path() const { return m_path; }
    const FileStamp& stamp() const { return m_stamp; }
    qint64 fileSize() const { return m_file.size(); }
    bool isCompressed() const { return m_compression != Compression::None; }
    // True while the file is as it was when opened.
    bool isUnchanged() const { return stampOf(m_path) == m_stamp; }

    // The job reading now: its stop flag and what it is told of the progress.
    void setJob(const std::atomic<bool>* cancelled, std::function<void(qint64 done)> progress) {
        m_cancelled = cancelled;
        m_progress = std::move(progress);
        if (m_reader)
            m_reader->setStopCheck([this] { stopWhenCancelled(); });
    }

    // Reads up to `length` bytes of the text from `offset` into `into`; fewer
    // only at the end of the text.
    size_t read(char* into, size_t length, qint64 offset) {
        stopWhenCancelled();
        if (!isCompressed()) {
            const size_t got = readFile(into, length, offset);
            if (m_progress)
                m_progress(offset + static_cast<qint64>(got));
            return got;
        }
        return readText(into, length, offset);
    }

private:
    void stopWhenCancelled() const {
        if (m_cancelled != nullptr && m_cancelled->load(std::memory_order_relaxed))
            throw Cancelled{};
    }

    size_t readFile(char* into, size_t length, qint64 offset) {
        QString cause;
        const std::optional<size_t> got = m_file.read(into, length, offset, cause);
        if (!got)
            throw FileUnreadable{cause};
        return *got;
    }

    // The compressed file's text, decompressed from its start up to where it
    // is asked for; what lies up to kKeptText behind the reader's place is
    // answered from the text kept.
    size_t readText(char* into, size_t length, qint64 offset) {
        const qint64 keptFrom = m_textAt - static_cast<qint64>(m_kept.size());
        if (!m_reader || offset < keptFrom || farBehind(offset))
            restart(offset);
        const qint64 want = offset + static_cast<qint64>(length);
        while (m_textAt < want && !m_textEnded) {
            const size_t before = m_kept.size();
            m_kept.resize(before + kDecompressedChunk);
            const size_t got = m_reader->read(m_kept.data() + before, kDecompressedChunk);
            m_kept.resize(before + got);
            m_textAt += static_cast<qint64>(got);
            if (got < kDecompressedChunk) {
                // The end of the text, or damage: the run's rows are those of
                // the whole lines before it, and so are the lines shown.
                m_textEnded = true;
            }
            if (m_kept.size() > 2 * kKeptText)
                m_kept.erase(0, m_kept.size() - kKeptText);
            if (m_progress)
                m_progress(m_compressedAt);
        }
        const qint64 from = offset - (m_textAt - static_cast<qint64>(m_kept.size()));
        if (offset >= m_textAt || from < 0)
            return 0;
        const size_t count = std::min(length, static_cast<size_t>(m_textAt - offset));
        std::copy_n(m_kept.data() + from, count, into);
        return count;
    }

    // The restart point nearest before `offset` of the text, if any.
    const RestartPoint* restartBefore(qint64 offset) const {
        if (m_restarts == nullptr)
            return nullptr;
        const std::vector<LineRestart>& points = m_restarts->points;
        const auto after = std::upper_bound(
            points.begin(), points.end(), offset,
            [](qint64 wanted, const LineRestart& p) { return wanted < p.point.text; });
        return after == points.begin() ? nullptr : &(after - 1)->point;
    }
    // True when the text at `offset` is reached sooner from a restart point
    // than by decompressing on from the reader's place.
    bool farBehind(qint64 offset) const {
        const RestartPoint* point = restartBefore(offset);
        return point != nullptr && point->text > m_textAt;
    }

    // Decompresses from the restart point nearest before `offset`, or from
    // the start of the text.
    void restart(qint64 offset) {
        m_reader.reset();
        m_kept.clear();
        m_textEnded = false;
        const RestartPoint* point = restartBefore(offset);
        const qint64 base = point != nullptr ? point->compressed : 0;
        m_textAt = point != nullptr ? point->text : 0;
        m_compressedAt = base;
        DecompressingReader::Input input = [this, base](char* into, size_t length, qint64 offset) {
            const size_t got = readFile(into, length, base + offset);
            m_compressedAt = base + offset + static_cast<qint64>(got);
            return got;
        };
        if (point != nullptr) {
            m_reader = DecompressingReader::resume(m_compression, std::move(input),
                                                   m_file.size() - base, *point);
        } else {
            m_reader = DecompressingReader::open(m_compression, std::move(input), m_file.size());
        }
        m_reader->setStopCheck([this] { stopWhenCancelled(); });
    }

    QString m_path;
    ReadOnlyFile m_file;
    FileStamp m_stamp;
    Compression m_compression = Compression::None;
    std::shared_ptr<const FileRestarts> m_restarts;
    std::unique_ptr<DecompressingReader> m_reader;
    std::string m_kept;  // the text just before m_textAt
    qint64 m_textAt = 0;
    bool m_textEnded = false;
    qint64 m_compressedAt = 0;
    const std::atomic<bool>* m_cancelled = nullptr;
    std::function<void(qint64)> m_progress;
};

namespace {

// The text of a source read forward from an offset, a block at a time.
class ForwardText {
public:
    ForwardText(ContextSource& source, qint64 offset) : m_source(source), m_at(offset) {
        m_buffer.resize(kBlock);
    }

    // The bytes from the current place on that are read already; empty at
    // the end of the text.
    std::string_view available() {
        if (m_from == m_to && !m_ended) {
            m_from = 0;
            m_to = m_source.read(m_buffer.data(), m_buffer.size(), m_at);
            m_ended = m_to == 0;
        }
        return {m_buffer.data() + m_from, m_to - m_from};
    }
    void advance(size_t count) {
        m_from += count;
        m_at += static_cast<qint64>(count);
    }
    qint64 offset() const { return m_at; }

private:
    ContextSource& m_source;
    std::string m_buffer;
    qint64 m_at = 0;
    size_t m_from = 0;
    size_t m_to = 0;
    bool m_ended = false;
};

// The lines read from a place on.
struct ReadLines {
    QList<ContextLine> lines;
    qint64 end = 0;  // where the line after the last read starts
    bool reachedEnd = false;
    bool rowMatched = false;
};

QList<TextSpan> marksIn(const QString& text, qsizetype shown, const FilterRule& rule) {
    QList<TextSpan> marks;
    if (rule.kind != FilterRule::Kind::Containing || rule.text.isEmpty())
        return marks;
    const Qt::CaseSensitivity sensitivity =
        rule.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(rule.text, from, sensitivity);
        if (at < 0 || at >= shown)
            break;
        marks.append({at, std::min(rule.text.size(), shown - at)});
        from = at + rule.text.size();
    }
    return marks;
}

// A shown line from its bytes; a cut line's bytes hold one byte more than
// are shown, which tells where a character starts.
ContextLine makeLine(quint64 number, qint64 offset, std::string bytes, bool cut,
                     const FilterRule& rule) {
    ContextLine line;
    line.number = number;
    line.offset = offset;
    if (cut) {
        // Cut before the character the first byte left out belongs to, so
        // that no broken sequence shows.
        const size_t most = static_cast<size_t>(RowContext::kMostShownBytes);
        size_t end = most;
        while (end > most - 3 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
        bytes.resize(end);
    }
    line.text = decodeLine(bytes);
    const qsizetype shown = line.text.size();
    if (cut)
        line.text.append(QChar(0x2026));
    line.marks = marksIn(line.text, shown, rule);
    return line;
}

}  // namespace

struct RowContext::Outcome {
    QString failure;
    ReadLines read;
    std::shared_ptr<ContextSource> source;
};

struct RowContext::Mailbox {
    std::mutex lock;
    RowContext* owner = nullptr;
    // What the jobs have told and the window's thread has not read yet, in
    // order: handed over under the lock, which makes the hand-over of what
    // they carry plain to see (readMail()).
    std::vector<std::function<void(RowContext&)>> letters;

    void post(quint64 ticket, std::shared_ptr<Outcome> outcome) {
        send([ticket, outcome = std::move(outcome)](RowContext& context) {
            context.finished(ticket, outcome);
        });
    }
    void progress(quint64 ticket, qint64 done, qint64 total) {
        send([ticket, done, total](RowContext& context) {
            context.progressed(ticket, done, total);
        });
    }

private:
    void send(std::function<void(RowContext&)> letter) {
        const std::lock_guard hold(lock);
        if (owner == nullptr)
            return;
        letters.push_back(std::move(letter));
        // One call waits for all the letters there are when it comes.
        if (letters.size() == 1)
            QMetaObject::invokeMethod(owner, "readMail", Qt::QueuedConnection);
    }
};

struct ContextJob {
    enum class Kind { Open, Before, After };

    Kind kind = Kind::Open;
    ContextRequest request;
    quint64 ticket = 0;
    // For the loads: the lines shown now.
    quint64 firstLine = 0;
    qint64 firstOffset = 0;
    quint64 lastLine = 0;
    qint64 endOffset = 0;
    std::shared_ptr<ContextSource> source;
    std::shared_ptr<LineIndex> index;
    std::shared_ptr<const RestartPointStore> restartPoints;
    std::shared_ptr<RowContext::Mailbox> mailbox;
    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point lastProgress{};

    static void run(const std::shared_ptr<ContextJob>& job) {
        auto outcome = std::make_shared<RowContext::Outcome>();
        bool cancelled = false;
        try {
            job->work(*outcome);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const FileGone&) {
            outcome->failure = QStringLiteral("The file is gone: %1").arg(job->request.path);
        } catch (const FileUnreadable& unreadable) {
            outcome->failure = QStringLiteral("The file cannot be read: %1").arg(unreadable.cause);
        } catch (const FileChangedSinceRun&) {
            outcome->failure = QStringLiteral(
                                   "The file has changed since the filter ran: line %1 no longer "
                                   "holds this row.")
                                   .arg(job->request.line);
        } catch (const DamagedData& damage) {
            outcome->failure =
                QStringLiteral("The file cannot be read: %1").arg(QString::fromUtf8(damage.what()));
        } catch (const Failure& failure) {
            outcome->failure =
                QStringLiteral("The file cannot be read: %1").arg(failure.description());
        } catch (const std::bad_alloc&) {
            outcome->failure =
                QStringLiteral("The file cannot be read: there is not enough memory");
        } catch (const std::exception& other) {
            outcome->failure =
                QStringLiteral("The file cannot be read: %1").arg(QString::fromUtf8(other.what()));
        }
        if (job->source)
            job->source->setJob(nullptr, {});
        if (!cancelled) {
            outcome->source = std::move(job->source);
            job->mailbox->post(job->ticket, std::move(outcome));
        }
        job->source.reset();
        g_runningJobs.fetch_sub(1);
    }

private:
    void work(RowContext::Outcome& outcome) {
        if (!source) {
            source = ContextSource::open(request.path, restartPoints.get());
            // The lines the run met right after its restart points are
            // checkpoints too: a line is searched for from the nearest.
            if (source->restarts() != nullptr) {
                for (const LineRestart& restart : source->restarts()->points)
                    index->note(source->path(), source->stamp(), {restart.line, restart.lineOffset},
                                true);
            }
        } else if (!source->isUnchanged()) {
            throw FileChangedSinceRun{};
        }
        source->setJob(&cancelled, [this](qint64 done) { tellProgress(done); });
        switch (kind) {
            case Kind::Open: {
                const quint64 row = request.line;
                if (row == 0)
                    throw FileChangedSinceRun{};
                const quint64 around = RowContext::kLinesAround;
                const quint64 first = row > around ? row - around : 1;
                const LinePlace start = locate(first);
                outcome.read = readLines(start, row - first + 1 + around, row);
                if (!outcome.read.rowMatched)
                    throw FileChangedSinceRun{};
                break;
            }
            case Kind::Before: {
                const quint64 perLoad = RowContext::kLinesPerLoad;
                const quint64 first = firstLine > perLoad ? firstLine - perLoad : 1;
                const LinePlace start = locate(first);
                outcome.read = readLines(start, firstLine - first, 0);
                // The lines read must end where the first shown begins.
                if (outcome.read.end != firstOffset)
                    throw FileChangedSinceRun{};
                break;
            }
            case Kind::After:
                outcome.read = readLines({lastLine + 1, endOffset}, RowContext::kLinesPerLoad, 0);
                break;
        }
    }

    void tellProgress(qint64 done) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress < kProgressInterval)
            return;
        lastProgress = now;
        mailbox->progress(ticket, done, source->fileSize());
    }

    // Where line `line` starts, searched from the checkpoint nearest before
    // it; the checkpoints passed are noted. The text must reach the line.
    LinePlace locate(quint64 line) {
        LinePlace place = index->nearest(source->path(), source->stamp(), line);
        if (place.line == line)
            return place;
        std::string buffer(kBlock, '\0');
        qint64 at = place.offset;
        qint64 noted = place.offset;
        for (;;) {
            const size_t got = source->read(buffer.data(), buffer.size(), at);
            if (got == 0)
                throw FileChangedSinceRun{};
            const std::string_view block(buffer.data(), got);
            const size_t ends = countByte(block, '\n');
            if (place.line + ends >= line) {
                size_t from = 0;
                for (;;) {
                    const size_t end = findByte(block, from, '\n');
                    ++place.line;
                    from = end + 1;
                    if (place.line == line)
                        return {line, at + static_cast<qint64>(from)};
                }
            }
            if (ends > 0) {
                place.line += ends;
                place.offset = at + static_cast<qint64>(findLastByte(block, '\n')) + 1;
                if (place.offset - noted >= kCheckpointSpacing) {
                    index->note(source->path(), source->stamp(), place);
                    noted = place.offset;
                }
            }
            at += static_cast<qint64>(got);
        }
    }

    // Reads up to `count` lines from `start` on; the line numbered
    // `checkedLine` (0: none) is compared with the row's bytes.
    ReadLines readLines(LinePlace start, quint64 count, quint64 checkedLine) {
        ReadLines read;
        ForwardText text(*source, start.offset);
        const std::string_view expected(request.rowText.constData(),
                                        static_cast<size_t>(request.rowText.size()));
        const size_t mostKept = static_cast<size_t>(RowContext::kMostShownBytes);
        quint64 number = start.line;
        for (quint64 done = 0; done < count; ++done, ++number) {
            if (text.available().empty()) {
                read.reachedEnd = true;
                break;
            }
            const qint64 lineStart = text.offset();
            const bool checked = number == checkedLine;
            std::string kept;
            size_t length = 0;
            bool same = true;
            bool lineEnd = false;
            for (;;) {
                const std::string_view bytes = text.available();
                if (bytes.empty())
                    break;
                const size_t end = findByte(bytes, 0, '\n');
                const std::string_view piece = bytes.substr(0, end);
                if (kept.size() <= mostKept)
                    kept.append(piece.substr(0, mostKept + 1 - kept.size()));
                if (checked && same) {
                    const size_t overlap = length < expected.size()
                                               ? std::min(piece.size(), expected.size() - length)
                                               : 0;
                    if (piece.substr(0, overlap) != expected.substr(length, overlap))
                        same = false;
                    // Beyond the row's bytes only the CR before the LF may follow.
                    const std::string_view beyond = piece.substr(overlap);
                    if (!beyond.empty() && (length + overlap > expected.size() ||
                                            beyond.size() > 1 || beyond.front() != '\r'))
                        same = false;
                }
                length += piece.size();
                text.advance(piece.size());
                if (end != std::string_view::npos) {
                    text.advance(1);
                    lineEnd = true;
                    break;
                }
            }
            // A CR before the LF ends the line with it. A line longer than
            // kept is cut whatever its last byte.
            size_t shownLength = length;
            if (lineEnd && length > 0 && length == kept.size() && kept.back() == '\r') {
                kept.pop_back();
                --shownLength;
            }
            if (checked) {
                const bool endsInCr = lineEnd && length == expected.size() + 1;
                read.rowMatched = same && (length == expected.size() || endsInCr);
            }
            const bool cut = shownLength > mostKept;
            read.lines.append(makeLine(number, lineStart, std::move(kept), cut, request.rule));
        }
        read.end = text.offset();
        if (!read.reachedEnd && text.available().empty())
            read.reachedEnd = true;
        return read;
    }
};

RowContext::RowContext(QObject* parent)
    : QObject(parent),
      m_mailbox(std::make_shared<Mailbox>()),
      m_index(std::make_shared<LineIndex>()) {
    m_mailbox->owner = this;
}

RowContext::~RowContext() {
    {
        const std::lock_guard hold(m_mailbox->lock);
        m_mailbox->owner = nullptr;
    }
    letGo();
}

int RowContext::runningJobs() {
    return g_runningJobs.load();
}

qsizetype RowContext::rowIndex() const {
    if (m_state != State::Shown)
        return -1;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (m_lines.at(i).number == m_request.line)
            return i;
    }
    return -1;
}

void RowContext::letGo() {
    if (m_running) {
        m_running->cancelled.store(true, std::memory_order_relaxed);
        m_running.reset();
    }
    m_source.reset();
    m_wantBefore = false;
    m_wantAfter = false;
}

void RowContext::open(ContextRequest request) {
    letGo();
    m_request = std::move(request);
    m_lines.clear();
    m_failure.clear();
    m_firstOffset = -1;
    m_endOffset = -1;
    m_reachedEnd = false;
    m_state = State::Loading;
    auto job = std::make_shared<ContextJob>();
    job->kind = ContextJob::Kind::Open;
    start(std::move(job));
}

void RowContext::cancel() {
    letGo();
    if (m_state == State::Loading)
        m_state = State::Empty;
}

bool RowContext::loadBefore() {
    if (m_state != State::Shown || m_lines.isEmpty() || reachesStart())
        return false;
    if (m_running) {
        m_wantBefore = true;
        return true;
    }
    auto job = std::make_shared<ContextJob>();
    job->kind = ContextJob::Kind::Before;
    job->firstLine = m_lines.first().number;
    job->firstOffset = m_firstOffset;
    start(std::move(job));
    return true;
}

bool RowContext::loadAfter() {
    if (m_state != State::Shown || m_lines.isEmpty() || reachesEnd())
        return false;
    if (m_running) {
        m_wantAfter = true;
        return true;
    }
    auto job = std::make_shared<ContextJob>();
    job->kind = ContextJob::Kind::After;
    job->lastLine = m_lines.last().number;
    job->endOffset = m_endOffset;
    start(std::move(job));
    return true;
}

void RowContext::start(std::shared_ptr<ContextJob> job) {
    job->request = m_request;
    job->ticket = ++m_ticket;
    job->index = m_index;
    job->restartPoints = m_restartPoints;
    job->mailbox = m_mailbox;
    job->source = std::move(m_source);
    m_running = job;
    g_runningJobs.fetch_add(1);
    try {
        std::thread([job = std::move(job)] { ContextJob::run(job); }).detach();
    } catch (const std::system_error&) {
        g_runningJobs.fetch_sub(1);
        m_running.reset();
        m_state = State::Failed;
        m_lines.clear();
        m_failure =
            QStringLiteral("The file cannot be read: no thread could be started to read it");
        Q_EMIT failed(m_failure);
    }
}

void RowContext::progressed(quint64 ticket, qint64 done, qint64 total) {
    if (ticket == m_ticket && m_running)
        Q_EMIT progress(done, total);
}

void RowContext::readMail() {
    std::vector<std::function<void(RowContext&)>> letters;
    {
        const std::lock_guard hold(m_mailbox->lock);
        letters.swap(m_mailbox->letters);
    }
    for (const std::function<void(RowContext&)>& letter : letters)
        letter(*this);
}

void RowContext::finished(quint64 ticket, const std::shared_ptr<Outcome>& outcome) {
    if (ticket != m_ticket || !m_running)
        return;
    const ContextJob::Kind kind = m_running->kind;
    m_running.reset();
    m_source = outcome->source;
    if (!outcome->failure.isEmpty()) {
        m_wantBefore = false;
        m_wantAfter = false;
        m_source.reset();
        m_state = State::Failed;
        m_failure = outcome->failure;
        m_lines.clear();
        Q_EMIT failed(m_failure);
        return;
    }
    ReadLines& read = outcome->read;
    switch (kind) {
        case ContextJob::Kind::Open:
            m_lines = std::move(read.lines);
            m_firstOffset = m_lines.isEmpty() ? 0 : m_lines.first().offset;
            m_endOffset = read.end;
            m_reachedEnd = read.reachedEnd;
            m_state = State::Shown;
            break;
        case ContextJob::Kind::Before: {
            if (!read.lines.isEmpty())
                m_firstOffset = read.lines.first().offset;
            read.lines.append(std::move(m_lines));
            m_lines = std::move(read.lines);
            const qsizetype over = m_lines.size() - kMostHeldLines;
            if (over > 0) {
                m_endOffset = m_lines.at(kMostHeldLines).offset;
                m_lines.resize(kMostHeldLines);
                m_reachedEnd = false;
            }
            break;
        }
        case ContextJob::Kind::After: {
            m_lines.append(std::move(read.lines));
            m_endOffset = read.end;
            m_reachedEnd = read.reachedEnd;
            const qsizetype over = m_lines.size() - kMostHeldLines;
            if (over > 0) {
                m_lines.remove(0, over);
                m_firstOffset = m_lines.first().offset;
            }
            break;
        }
    }
    startPendingLoad();
    Q_EMIT linesChanged();
}

void RowContext::startPendingLoad() {
    const bool before = std::exchange(m_wantBefore, false);
    const bool after = std::exchange(m_wantAfter, false);
    if (before)
        loadBefore();
    if (after)
        loadAfter();
}

}  // namespace strandel
