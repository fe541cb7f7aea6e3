#include "filter/run_delivery.h"

#include "results/raw_buffer.h"

#include <QLocale>

#include <algorithm>
#include <new>

namespace strandel {

namespace {

// Kept pages given back in one piece by releaseUnusedPages().
constexpr size_t kReleaseStep = size_t{64} << 20;

}  // namespace

void RunDelivery::clearForRun(ResultsModel& results) {
    raw_memory::keepReleasedMemory(results.snapshot()->memoryBytes());
    results.Clear();
}

RunDelivery::RunDelivery(const FilterRule& rule, const QStringList& paths, ResultsModel& results,
                         StatementRunner report, DeliveryLines lines, Clock clock,
                         FilterRunOptions options)
    : m_results(results), m_report(std::move(report)), m_lines(lines), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    try {
        m_run.emplace(rule, paths, std::move(options));
    } catch (...) {
        raw_memory::releaseKeptMemory();
        throw;
    }
    // The rows' origins name the paths as the list held them now.
    m_results.setOrigins(paths);
    m_lastAppend = now();
}

RunDelivery::~RunDelivery() {
    raw_memory::releaseKeptMemory();
}

qint64 RunDelivery::now() const {
    return m_clock();
}

bool RunDelivery::running() const {
    return m_run && !m_run->atEnd() && m_noRoom.isEmpty();
}

void RunDelivery::stopForWantOfRoom(const QString& cause) {
    if (m_noRoom.isEmpty())
        m_noRoom = cause;
}

bool RunDelivery::turn(std::chrono::milliseconds wait) {
    std::optional<FileFilterResult> result;
    try {
        result = m_run->next(wait);
    } catch (const std::bad_alloc&) {
        // No memory to take the files' results: the run stops as when their
        // rows find no room, with the rows delivered so far.
        stopForWantOfRoom(QStringLiteral("Not enough memory to keep more rows"));
        return false;
    }
    if (result)
        take(std::move(*result));
    if (!m_noRoom.isEmpty())
        return false;
    if (now() - m_lastAppend >= kAppendEveryMs)
        appendGathered();
    return m_noRoom.isEmpty();
}

void RunDelivery::take(FileFilterResult&& result) {
    if (result.index != m_partialFile) {
        m_partialFile = result.index;
        m_fileRows = 0;
    }
    if (result.kind == FileFailure::NoRoom) {
        // Reported by finish(), after the rows of the files before it.
        stopForWantOfRoom(result.failure);
        return;
    }
    if (result.failed && result.kind != FileFailure::Damaged)
        withdrawFileRows();
    // Joining a file's rows needs no room for rows; only the list of their
    // chunks may find no memory.
    try {
        const qsizetype rows = result.rows.count();
        m_gathered.append(std::move(result.rows));
        m_fileRows += rows;
    } catch (const std::bad_alloc&) {
        stopForWantOfRoom(QStringLiteral("Not enough memory to keep more rows"));
        return;
    }
    if (result.failed) {
        // Rows of the files before it, and its own before its damage, come
        // first, then the report.
        appendGathered();
        runStatement(m_report, m_lines.read, [&] { throw Failure(result.failure); });
    }
    if (!result.partial) {
        m_partialFile = -1;
        m_fileRows = 0;
    }
}

void RunDelivery::withdrawFileRows() {
    const qsizetype gathered = std::min(m_fileRows, m_gathered.count());
    m_gathered.truncate(m_gathered.count() - gathered);
    const qsizetype listed = m_fileRows - gathered;
    m_fileRows = 0;
    if (listed > 0)
        runStatement(m_report, m_lines.appendRows, [&] { m_results.removeLast(listed); });
}

std::optional<QString> RunDelivery::progressDue(const QString& caption) {
    const qint64 time = now();
    if (m_lastProgress && time - *m_lastProgress < kProgressEveryMs)
        return std::nullopt;
    m_lastProgress = time;
    const QLocale locale;
    const int delivered = m_run->filesDelivered();
    QString files = QStringLiteral("%1 of %2 files").arg(delivered).arg(m_run->fileCount());
    if (delivered < m_run->fileCount()) {
        // A share that never goes back, although a large file opened late
        // makes the run's bytes more than they were thought to be.
        const int percent = static_cast<int>(m_run->shareRead() * 100);
        m_lastPercent = std::max(m_lastPercent, percent);
        files += QStringLiteral(" (%1 %)").arg(locale.toString(m_lastPercent));
    }
    return QStringLiteral("%1 - Filtering: %2, %3 rows (Esc to stop)")
        .arg(caption, files, locale.toString(m_run->rowsFound()));
}

bool RunDelivery::finish() {
    const bool finished = m_run->atEnd() && m_noRoom.isEmpty();
    if (!m_run->atEnd() && m_noRoom.isEmpty()) {
        // What the workers handed over before the stop stays, in order.
        for (FileFilterResult& result : m_run->stopAndTakeFound()) {
            take(std::move(result));
            if (!m_noRoom.isEmpty())
                break;
        }
    }
    m_run.reset();
    // The workers have stopped (or are left to end on their own and drop
    // what they hold): rows given back from now on are not kept.
    raw_memory::releaseKeptMemory(0);
    if (!m_noRoom.isEmpty())
        withdrawFileRows();  // only whole files stay
    appendGathered();
    if (!m_noRoom.isEmpty()) {
        // The rows of the file that found no room go with it: what the list
        // holds now is what was found before.
        const QString kept = m_results.Count().rows() > 0
                                 ? QStringLiteral("the rows found before it are kept.")
                                 : QStringLiteral("no rows could be kept.");
        runStatement(m_report, m_lines.read, [&] {
            throw Failure(m_noRoom + QStringLiteral("\r\rFiltering stopped; ") + kept);
        });
    }
    m_results.shrinkToFit();
    return finished;
}

bool RunDelivery::releaseUnusedPages() {
    return raw_memory::releaseKeptMemory(kReleaseStep);
}

void RunDelivery::appendGathered() {
    if (!m_gathered.isEmpty()) {
        runStatement(m_report, m_lines.appendRows, [&] {
            // The list takes the gathered rows as they are: that needs no
            // room for rows, only places in the list of their chunks. Rows it
            // could not take stay gathered (AddBatch leaves them whole) for
            // finish(), after the run's own memory has gone.
            try {
                m_results.AddBatch(std::move(m_gathered));
                m_gathered.clear();
            } catch (const raw_memory::RowStorageFull& full) {
                stopForWantOfRoom(full.description());
            } catch (const std::bad_alloc&) {
                stopForWantOfRoom(QStringLiteral("Not enough memory to keep more rows"));
            }
        });
    }
    m_lastAppend = now();
}

}  // namespace strandel
