// The filter run and the commands that clear and prune the results list.

#include "app/main_window.h"

#include "filter/filter_run.h"
#include "filter/result_pruning.h"

#include <optional>

namespace strandel {

void Form1::PushButton2_Click() {
    if (m_busy)
        return;
    m_busy = true;
    GuardedProcedure run = guard(QStringLiteral("Form1.PushButton2_Click"));
    bool noFiles = false;
    run.step(100, [&] {
        if (m_sourceList.Count() == 0) {
            noFiles = true;
            say(QStringLiteral("No files added."));
        }
    });
    if (!noFiles) {
        run.step(110, [&] { setMousePointer(MousePointer::Hourglass); });
        std::optional<LineFilter> filter;
        run.step(120, [&] { filter.emplace(currentRule()); });
        run.step(130, [&] { m_results.clear(); });
        const int count = m_sourceList.Count();
        for (int i = 1; i <= count; ++i) {
            ResultRows rows;
            // A file that cannot be read is reported once, with this step's
            // number; it adds no rows and the run goes on with the next file.
            if (run.step(140, [&] { filter.value().filterFile(m_sourceList.Text(i), rows); }))
                run.step(150, [&] { m_results.append(rows); });
        }
        run.step(160, [&] { setMousePointer(MousePointer::Default); });
        run.step(170, [&] { say(QStringLiteral("Done.")); });
    }
    m_busy = false;
}

void Form1::PushButton5_Click() {
    GuardedProcedure clear = guard(QStringLiteral("Form1.PushButton5_Click"));
    clear.step(100, [&] { m_results.clear(); });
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
    prune.step(100, [&] { text = m_platform.dialogs.inputBox(prompt, m_applicationTitle, {}); });
    if (text.isEmpty())
        return;
    prune.step(110, [&] { setMousePointer(MousePointer::Hourglass); });
    bool noResults = false;
    prune.step(120, [&] {
        if (m_results.count() == 0) {
            noResults = true;
            say(QStringLiteral("There are no results to remove."));
        }
    });
    if (!noResults) {
        prune.step(130, [&] {
            if (removeContaining)
                RemoveResultsContaining(m_results, text, m_platform.eventLoop);
            else
                RemoveResultsNotContaining(m_results, text, m_platform.eventLoop);
        });
    }
    prune.step(140, [&] { setMousePointer(MousePointer::Default); });
}

}  // namespace strandel
