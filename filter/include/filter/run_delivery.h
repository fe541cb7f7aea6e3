#pragma once

// The delivery of a filter run's results to the results list.

#include "common/failure.h"
#include "filter/filter_run.h"
#include "results/results_model.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace strandel {

// Statement numbers of the delivery inside the command that runs it; the
// command numbers its own statements around them.
namespace delivery_lines {
// Starting the run, a file that cannot be read, no room left for rows.
inline constexpr int kRead = 140;
// Rows joining the results list.
inline constexpr int kAppendRows = 150;
}  // namespace delivery_lines

// Runs a filter over the source files and hands its results to the results
// list, in list order: the rows of each file after those of the files before
// it, a file that cannot be read reported (under delivery_lines::kRead) after
// the rows of the files before it. Rows are gathered and join the list every
// kAppendEvery; the caption's progress text is due every kProgressEvery. A
// lack of room for rows (the disk that holds the rows past the memory budget
// is full) ends the delivery; the rows found so far stay.
//
// Owned by the filter command for one run and driven by it on the window
// thread: turn() while running(), with the window's events in between, then
// finish(). Time comes from the injected clock.
class RunDelivery {
public:
    // Milliseconds from any fixed start.
    using Clock = std::function<qint64()>;

    // Each addition costs the list next to nothing, so rows show up four
    // times a second.
    static constexpr qint64 kAppendEveryMs = 250;
    static constexpr qint64 kProgressEveryMs = 100;

    // Starts the run; throws Failure when it cannot start. `report` runs the
    // delivery's statements under the command's error report; an empty clock
    // is the steady clock.
    RunDelivery(const FilterRule& rule, const QStringList& paths, ResultsModel& results,
                StatementRunner report, Clock clock = {}, FilterRunOptions options = {});
    RunDelivery(const RunDelivery&) = delete;
    RunDelivery& operator=(const RunDelivery&) = delete;

    // True while the run has files to deliver and room for their rows.
    bool running() const;
    // Waits at most `wait` for the next file's result and takes it; adds the
    // rows gathered when they are due. False when the run has just run out
    // of room for rows.
    bool turn(std::chrono::milliseconds wait);
    // The caption's progress text, when it is due (at the first call, then
    // every kProgressEveryMs): "<caption> - Filtering: 2 of 5 files, 1,234
    // rows (Esc to stop)".
    std::optional<QString> progressDue(const QString& caption);
    // Stops the run without waiting for its workers (even one stuck in a
    // read), adds the rows gathered, reports a lack of room and gives back
    // the list's spare memory. True when every file was delivered.
    bool finish();

private:
    void appendGathered();
    qint64 now() const;

    std::optional<FilterRun> m_run;
    ResultsModel& m_results;
    StatementRunner m_report;
    Clock m_clock;
    quint64 m_storageFailures = 0;
    QString m_storageFull;
    ResultRows m_gathered;
    qint64 m_lastAppend = 0;
    std::optional<qint64> m_lastProgress;
};

}  // namespace strandel
