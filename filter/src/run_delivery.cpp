#include "filter/run_delivery.h"

#include "results/raw_buffer.h"

#include <QLocale>

namespace strandel {

RunDelivery::RunDelivery(const FilterRule& rule, const QStringList& paths, ResultsModel& results,
                         StatementRunner report, Clock clock, FilterRunOptions options)
    : m_results(results), m_report(std::move(report)), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    m_run.emplace(rule, paths, std::move(options));
    m_storageFailures = raw_memory::storageFailures();
    m_lastAppend = now();
}

qint64 RunDelivery::now() const {
    return m_clock();
}

bool RunDelivery::running() const {
    return m_run && !m_run->atEnd() && m_storageFull.isEmpty();
}

bool RunDelivery::turn(std::chrono::milliseconds wait) {
    if (std::optional<FileFilterResult> result = m_run->next(wait)) {
        if (result->failed && raw_memory::storageFailures() != m_storageFailures) {
            m_storageFull = result->failure;
            return false;
        }
        if (result->failed) {
            // Rows of the files before it come first, then the report.
            appendGathered();
            runStatement(m_report, delivery_lines::kRead, [&] { throw Failure(result->failure); });
        } else {
            try {
                m_gathered.append(std::move(result->rows));
            } catch (const raw_memory::RowStorageFull& full) {
                m_storageFull = full.description();
            }
        }
    }
    if (now() - m_lastAppend >= kAppendEveryMs)
        appendGathered();
    return true;
}

std::optional<QString> RunDelivery::progressDue(const QString& caption) {
    const qint64 time = now();
    if (m_lastProgress && time - *m_lastProgress < kProgressEveryMs)
        return std::nullopt;
    m_lastProgress = time;
    return QStringLiteral("%1 - Filtering: %2 of %3 files, %4 rows (Esc to stop)")
        .arg(caption)
        .arg(m_run->filesDelivered())
        .arg(m_run->fileCount())
        .arg(QLocale().toString(m_run->rowsFound()));
}

bool RunDelivery::finish() {
    const bool finished = m_run->atEnd() && m_storageFull.isEmpty();
    m_run.reset();
    appendGathered();
    if (!m_storageFull.isEmpty()) {
        runStatement(m_report, delivery_lines::kRead, [&] {
            throw Failure(m_storageFull +
                          QStringLiteral("\r\rFiltering stopped; the rows found so far are kept."));
        });
    }
    m_results.shrinkToFit();
    return finished;
}

void RunDelivery::appendGathered() {
    if (!m_gathered.isEmpty()) {
        runStatement(m_report, delivery_lines::kAppendRows, [&] {
            try {
                m_results.AddBatch(std::move(m_gathered));
            } catch (const raw_memory::RowStorageFull& full) {
                m_storageFull = full.description();
            }
        });
    }
    m_gathered.clear();
    m_lastAppend = now();
}

}  // namespace strandel
