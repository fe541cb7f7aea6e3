// The filter run and the commands that clear and prune the results list.

#include "app/main_window.h"
#include "app/statement_lines.h"

#include "filter/filter_run.h"
#include "filter/raw_buffer.h"
#include "filter/result_pruning.h"
#include "platform/failure.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLocale>

#include <chrono>
#include <optional>

namespace strandel {

namespace {

// While the filter works in the background the window keeps repainting, but
// takes no input: no command can start and the rule cannot change until the
// run has ended. Escape alone is taken: it asks the run to stop. Dialogs the
// run shows (error reports) are windows of their own and still take input;
// closing the window still ends the program.
class WindowInputBlocker final : public QObject {
public:
    WindowInputBlocker(QWidget* window, bool& stopRequested)
        : m_window(window), m_stopRequested(stopRequested) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~WindowInputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
    WindowInputBlocker(const WindowInputBlocker&) = delete;
    WindowInputBlocker& operator=(const WindowInputBlocker&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::InputMethod:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
                break;
            default:
                return false;
        }
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // isAncestorOf() stops at windows, so dialogs owned by the window pass.
        const bool inWindow =
            widget != nullptr && (widget == m_window || m_window->isAncestorOf(widget));
        if (inWindow && event->type() == QEvent::KeyPress &&
            static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape)
            m_stopRequested = true;
        return inWindow;
    }

private:
    QWidget* m_window;
    bool& m_stopRequested;
};

// How often the caption shows progress.
constexpr qint64 kProgressEveryMs = 100;

// How long to gather rows before the list takes them: each addition costs
// the list next to nothing, so the rows show up four times a second.
constexpr qint64 kAppendEveryMs = 250;
constexpr std::chrono::milliseconds kWaitSlice{15};
// Memory given back to the system between two yields.
constexpr size_t kReleaseStep = size_t{64} << 20;

}  // namespace

void Form1::PushButton2_Click() {
    if (m_busy)
        return;
    m_busy = true;
    GuardedProcedure run = guard(QStringLiteral("Form1.PushButton2_Click"));
    bool noFiles = false;
    run.step(filter_lines::kNoFiles, [&] {
        if (m_sourceList.Count() == 0) {
            noFiles = true;
            say(QStringLiteral("No files added."));
        }
    });
    if (!noFiles) {
        run.step(filter_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
        FilterRule rule;
        run.step(filter_lines::kRule, [&] { rule = currentRule(); });
        run.step(filter_lines::kClearResults, [&] {
            // The pages of the rows cleared here go to this run's rows, up to
            // as many as the last run held, instead of fresh memory.
            raw_memory::keepReleasedMemory(m_results.snapshot()->memoryBytes());
            m_results.clear();
        });
        const bool finished = filterSources(run, rule);
        // What this run did not take of the last run's pages goes back, a
        // piece at a time so that the window does not freeze meanwhile.
        while (raw_memory::releaseKeptMemory(kReleaseStep))
            m_platform.eventLoop.yieldIfDue();
        run.step(filter_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
        // A run stopped by the user, or for want of room for its rows, is not done.
        if (finished)
            run.step(filter_lines::kDone, [&] { say(QStringLiteral("Done.")); });
    }
    m_busy = false;
}

bool Form1::filterSources(GuardedProcedure& run, const FilterRule& rule) {
    QStringList paths;
    const int count = m_sourceList.Count();
    for (int i = 1; i <= count; ++i)
        paths.append(m_sourceList.Text(i));
    // The files are read and tested on worker threads; this thread takes their
    // rows in list order, reports each file that cannot be read, and lets the
    // window repaint meanwhile.
    std::optional<FilterRun> filter;
    if (!run.step(140, [&] { filter.emplace(rule, paths); }))
        return true;
    bool stopRequested = false;
    const WindowInputBlocker blocker(this, stopRequested);
    const QString caption = windowTitle();
    // A failure to find room for rows (the disk holding the rows past the
    // memory budget is full) stops the run; the rows found so far stay.
    const quint64 storageFailures = raw_memory::storageFailures();
    QString storageFull;
    ResultRows found;
    QElapsedTimer sinceAppend;
    sinceAppend.start();
    QElapsedTimer sinceProgress;
    const auto appendFound = [&] {
        if (!found.isEmpty()) {
            run.step(150, [&] {
                try {
                    m_results.append(std::move(found));
                } catch (const raw_memory::RowStorageFull& full) {
                    storageFull = full.description();
                }
            });
        }
        found.clear();
        sinceAppend.restart();
    };
    while (!filter->atEnd() && !stopRequested && storageFull.isEmpty()) {
        if (std::optional<FileFilterResult> result = filter->next(kWaitSlice)) {
            if (result->failed && raw_memory::storageFailures() != storageFailures) {
                storageFull = result->failure;
                break;
            }
            if (result->failed) {
                // Rows of the files before it come first, then the report.
                appendFound();
                run.step(140, [&] { throw Failure(result->failure); });
            } else {
                try {
                    found.append(std::move(result->rows));
                } catch (const raw_memory::RowStorageFull& full) {
                    storageFull = full.description();
                }
            }
        }
        if (sinceAppend.elapsed() >= kAppendEveryMs)
            appendFound();
        if (!sinceProgress.isValid() || sinceProgress.elapsed() >= kProgressEveryMs) {
            setWindowTitle(QStringLiteral("%1 - Filtering: %2 of %3 files, %4 rows (Esc to stop)")
                               .arg(caption)
                               .arg(filter->filesDelivered())
                               .arg(filter->fileCount())
                               .arg(QLocale().toString(filter->rowsFound())));
            sinceProgress.restart();
        }
        m_platform.eventLoop.yieldIfDue();
    }
    const bool finished = filter->atEnd() && storageFull.isEmpty();
    // A stopped run does not wait for its workers, even one stuck in a read.
    filter.reset();
    appendFound();
    if (!storageFull.isEmpty()) {
        run.step(140, [&] {
            throw Failure(storageFull +
                          QStringLiteral("\r\rFiltering stopped; the rows found so far are kept."));
        });
    }
    m_results.shrinkToFit();
    setWindowTitle(caption);
    return finished;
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
    prune.step(prune_lines::kAskText,
               [&] { text = m_platform.dialogs.inputBox(prompt, m_applicationTitle, {}); });
    if (text.isEmpty())
        return;
    prune.step(prune_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
    bool noResults = false;
    prune.step(120, [&] {
        if (m_results.count() == 0) {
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
