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

// The numbers of the delivery's statements, given by the command that runs
// it, which numbers its own statements around them.
struct DeliveryLines {
    // Starting the run, a file that cannot be read, no room left for rows.
    int read = 0;
    // Rows joining the results list.
    int appendRows = 0;
};

// Runs a filter over the source files and hands its results to the results
// list, in list order: the rows of each file after those of the files before
// it, a file that cannot be read reported (under DeliveryLines::read) after
// the rows of the files before it. Rows are gathered and join the list every
// kAppendEvery, those of a large file while it is read; a file that then fails
// takes its rows out of the list again, save a damaged compressed file, whose
// rows before the damage stay, its report after them. The caption's progress
// text is due every kProgressEvery. A file whose rows find no room (no memory,
// or the disk that holds the rows past the memory budget is full) ends the
// delivery with one report of that file's cause; the rows of the files before
// it stay, and only those.
//
// The run reuses the pages of the rows it clears: clearForRun() keeps them as
// it empties the list, the run's rows take them, and what the run did not
// take goes back after it, a piece at a time (releaseUnusedPages()) or at
// once when the delivery goes.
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

    // Empties the results list for a run, keeping the pages of its rows for
    // the run's rows (up to as many as the list held), which then cost no
    // fresh memory. The run's delivery comes next and gives back what its
    // rows did not take.
    static void clearForRun(ResultsModel& results);

    // Starts the run; throws Failure when it cannot start. `report` runs the
    // delivery's statements under the command's error report, numbered as
    // `lines` says; an empty clock is the steady clock.
    RunDelivery(const FilterRule& rule, const QStringList& paths, ResultsModel& results,
                StatementRunner report, DeliveryLines lines, Clock clock = {},
                FilterRunOptions options = {});
    // Gives back at once what is left of the pages kept for the run.
    ~RunDelivery();
    RunDelivery(const RunDelivery&) = delete;
    RunDelivery& operator=(const RunDelivery&) = delete;

    // True while the run has files to deliver and room for their rows.
    bool running() const;
    // Waits at most `wait` for the next file's result and takes it; adds the
    // rows gathered when they are due. False when the run has just run out
    // of room for rows, or of memory to take the results in: finish()
    // reports it.
    bool turn(std::chrono::milliseconds wait);
    // The caption's progress text, when it is due (at the first call, then
    // every kProgressEveryMs): "<caption> - Filtering: 2 of 5 files (43 %),
    // 1,234 rows (Esc to stop)", the share of the files' bytes read
    // (FilterRun::shareRead()) shown while a file is left to deliver.
    std::optional<QString> progressDue(const QString& caption);
    // Stops the run without waiting for its workers (even one stuck in a
    // read), adds the rows gathered and those found before the stop, in
    // order up to the first file or part not all found, reports a lack of
    // room and gives back the list's spare memory. True when every file was
    // delivered before.
    bool finish();
    // After finish(): gives back a piece of the pages kept for the run that
    // its rows did not take; true while some are left. Letting go of
    // gigabytes takes the system a while, so the caller lets the window's
    // events in between the pieces.
    static bool releaseUnusedPages();

private:
    // Takes a result of the run: its rows, its report.
    void take(FileFilterResult&& result);
    // Takes the rows of the file being read out of the gathered rows and
    // the list again.
    void withdrawFileRows();
    void appendGathered();
    void stopForWantOfRoom(const QString& cause);
    qint64 now() const;

    std::optional<FilterRun> m_run;
    ResultsModel& m_results;
    StatementRunner m_report;
    DeliveryLines m_lines;
    Clock m_clock;
    QString m_noRoom;  // the cause, once rows found no room
    ResultRows m_gathered;
    // The file whose rows have come in part (partial results), and how many.
    int m_partialFile = -1;
    qsizetype m_fileRows = 0;
    qint64 m_lastAppend = 0;
    std::optional<qint64> m_lastProgress;
    int m_lastPercent = 0;  // the share last shown
};

}  // namespace strandel
