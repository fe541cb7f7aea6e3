// The filter run and the commands that clear and prune the results list.

#include "app/main_window.h"
#include "app/stoppable_work.h"
#include "app_core/statement_lines.h"

#include "filter/run_delivery.h"
#include "results/raw_buffer.h"
#include "results/result_pruning.h"

#include <chrono>
#include <optional>

namespace strandel {

namespace {

// How long one turn of the delivery waits for a file's result.
constexpr std::chrono::milliseconds kWaitSlice{15};

}  // namespace

void Form1::PushButton2_Click() {
    if (m_busy)
        return;
    m_busy = true;
    GuardedProcedure run = guard(QStringLiteral("Form1.PushButton2_Click"));
    bool noFiles = false;
    run.step(filter_lines::kNoFiles, [&] {
        if (m_sourceList.Count().isEmpty()) {
            noFiles = true;
            say(QStringLiteral("No files added."));
        }
    });
    if (!noFiles) {
        run.step(filter_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
        FilterRule rule;
        run.step(filter_lines::kRule, [&] { rule = currentRule(); });
        run.step(filter_lines::kClearResults, [&] { RunDelivery::clearForRun(m_results); });
        // The rule the rows passed, for marking it in their context.
        m_rowsRule = rule;
        const bool finished = filterSources(run, rule);
        run.step(filter_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
        // A run stopped by the user, or for want of room for its rows, is not done.
        if (finished)
            run.step(filter_lines::kDone, [&] { say(QStringLiteral("Done.")); });
    }
    m_busy = false;
}

bool Form1::filterSources(GuardedProcedure& run, const FilterRule& rule) {
    // The files are read and tested on worker threads; this thread hands their
    // rows to the list in list order, reports each file that cannot be read,
    // and lets the window repaint meanwhile.
    // While the run works the window keeps repainting but takes no input
    // other than Escape, which stops the run.
    StoppableWork work(this, m_platform.eventLoop, nullptr, StoppableWork::OtherInput::Blocked);
    bool finished = true;
    std::optional<RunDelivery> delivery;
    if (run.step(filter_lines::kRead, [&] {
            FilterRunOptions options;
            options.restartPoints = m_restartPoints;
            delivery.emplace(rule, m_sourceList.rows(), m_results, run.runner(),
                             DeliveryLines{filter_lines::kRead, filter_lines::kAppendRows},
                             RunDelivery::Clock{}, std::move(options));
        })) {
        // Each turn is a statement of the run: one that fails (no memory to
        // take the results in, say) is reported and ends the run, which then
        // stops as a stopped run does.
        bool brokenOff = false;
        while (delivery->running() && !work.stopped()) {
            bool goOn = false;
            brokenOff = !run.step(filter_lines::kRead, [&] {
                goOn = delivery->turn(kWaitSlice);
                if (!goOn)
                    return;
                if (const std::optional<QString> progress = delivery->progressDue(work.caption()))
                    work.showCaption(*progress);
                m_platform.eventLoop.yieldIfDue();
            });
            if (!goOn || brokenOff)
                break;
        }
        // A stopped run does not wait for its workers, even one stuck in a read.
        finished = false;
        run.step(filter_lines::kRead, [&] { finished = delivery->finish() && !brokenOff; });
    }
    // What this run did not take of the last run's pages goes back, a piece
    // at a time so that the window does not freeze meanwhile, and before the
    // input block ends: no other command can come between the run's last rows
    // and its "Done.".
    run.step(filter_lines::kRead, [&] {
        while (RunDelivery::releaseUnusedPages())
            m_platform.eventLoop.yieldIfDue();
    });
    return finished;
}

void Form1::PushButton5_Click() {
    GuardedProcedure clear = guard(QStringLiteral("Form1.PushButton5_Click"));
    clear.step(clear_lines::kClear, [&] { m_results.Clear(); });
}

void Form1::PushButton19_Click() {
    pruneResults(QStringLiteral("Form1.PushButton19_Click"),
                 QStringLiteral("Remove results containing this text: "), true);
}

void Form1::PushButton20_Click() {
    pruneResults(QStringLiteral("Form1.PushButton20_Click"),
                 QStringLiteral("Remove results not containing this text: "), false);
}

// Asks for the pruning text and removes the matching rows. The scan yields, so
// other commands can change the results list meanwhile; the pruning then
// leaves the changed list alone (see RemoveResultsContaining).
void Form1::pruneResults(const QString& shortName, const QString& prompt, bool removeContaining) {
    GuardedProcedure prune = guard(shortName);
    QString text;
    prune.step(prune_lines::kAskText,
               [&] { text = m_platform.dialogs.inputBox(prompt, m_applicationTitle, {}); });
    if (text.isEmpty())
        return;
    prune.step(prune_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
    bool noResults = false;
    prune.step(prune_lines::kNoResults, [&] {
        if (m_results.Count().isEmpty()) {
            noResults = true;
            say(QStringLiteral("There are no results to remove."));
        }
    });
    if (!noResults) {
        prune.step(prune_lines::kRemove, [&] {
            if (removeContaining)
                RemoveResultsContaining(m_results, text, m_platform.eventLoop);
            else
                RemoveResultsNotContaining(m_results, text, m_platform.eventLoop);
        });
    }
    prune.step(prune_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
}

}  // namespace strandel
