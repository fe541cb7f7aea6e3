#pragma once

// Work of the window that Escape stops: adding files (a folder scan, a drop,
// the paths of the command line, the open dialog's choice), the save's
// file-system work and the filter run.

#include "common/failure.h"
#include "platform/platform.h"
#include "sources/source_file_list.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace strandel {

// Thrown out of a yield of work that the user stopped; it ends the statement
// it interrupts without a report.
struct WorkStopped {};

// Work that Escape stops. While it runs, the caption says what it does and
// how to stop it; Escape pressed in the window (not in a dialog) stops it, and
// the window's caption comes back when it ends. Dialogs the work shows (error
// reports) are windows of their own and still take input; closing the window
// still ends the program.
//
// Work that yields through this object (a scan, a drop, the save's look at
// its target and its file calls) is stopped at its next yield, and every
// statement of its runnerOf() after that is skipped, so the rows added so far
// stay and nothing more is read; the window's other input passes meanwhile.
// The filter run blocks the window's other input, so that no command can
// start and the rule cannot change until the run has ended, and watches
// stopped() itself.
class StoppableWork final : public QObject, public EventLoop {
public:
    // What becomes of the window's input other than Escape while the work runs.
    enum class OtherInput { Passes, Blocked };

    // Adding files to `list`: the caption counts the files added.
    StoppableWork(QWidget* window, EventLoop& eventLoop, const SourceFileList& list)
        : StoppableWork(window, eventLoop, addingFiles(list)) {}
    // Other work: `progress` makes the caption shown at each yield from the
    // window's own; without it, the caller shows its progress through
    // showCaption().
    StoppableWork(QWidget* window, EventLoop& eventLoop,
                  std::function<QString(const QString& caption)> progress,
                  OtherInput otherInput = OtherInput::Passes)
        : m_window(window),
          m_eventLoop(eventLoop),
          m_otherInput(otherInput),
          m_progress(std::move(progress)),
          m_previous(s_innermost),
          m_caption(captionBefore(window)) {
        s_innermost = this;
        QCoreApplication::instance()->installEventFilter(this);
        showProgress();
    }
    ~StoppableWork() override {
        QCoreApplication::instance()->removeEventFilter(this);
        if (s_innermost == this)
            s_innermost = m_previous;
        // Work that this one ran inside of shows its own progress again.
        m_window->setWindowTitle(m_caption);
        if (StoppableWork* outer = innermostOf(m_window))
            outer->showProgress();
    }
    StoppableWork(const StoppableWork&) = delete;
    StoppableWork& operator=(const StoppableWork&) = delete;

    void yieldIfDue() override {
        if (m_stopped)
            throw WorkStopped();
        if (!m_eventLoop.isYieldDue())
            return;
        showProgress();
        m_eventLoop.yieldIfDue();
        if (m_stopped)
            throw WorkStopped();
    }
    bool isYieldDue() override { return m_stopped || m_eventLoop.isYieldDue(); }
    bool stopped() const { return m_stopped; }

    // The window's caption from before the work.
    const QString& caption() const { return m_caption; }
    // Shows `text` as the window's caption until the work ends.
    void showCaption(const QString& text) { m_window->setWindowTitle(text); }

    // The statements of a core routine, run under a guarded procedure's report.
    StatementRunner runnerOf(GuardedProcedure& procedure) {
        return [this, &procedure](int line, const std::function<void()>& statement) {
            if (m_stopped)
                return false;
            const bool ran = procedure.step(line, [&] {
                try {
                    statement();
                } catch (const WorkStopped&) {
                }
            });
            return ran && !m_stopped;
        };
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isInput(event->type()))
            return false;
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // isAncestorOf() stops at windows: input to a dialog stays the dialog's.
        if (widget == nullptr || (widget != m_window && !m_window->isAncestorOf(widget)))
            return false;
        if (event->type() == QEvent::KeyPress &&
            static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            m_stopped = true;
            return true;
        }
        return m_otherInput == OtherInput::Blocked;
    }

private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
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
                return true;
            default:
                return false;
        }
    }

    static std::function<QString(const QString&)> addingFiles(const SourceFileList& list) {
        return [&list, before = list.Count().rows()](const QString& caption) {
            const qsizetype added = std::max<qsizetype>(0, list.Count().rows() - before);
            return QStringLiteral("%1 - Adding files: %2 added (Esc to stop)")
                .arg(caption)
                .arg(QLocale().toString(added));
        };
    }

    // The work running in `window` that began last, if any.
    static StoppableWork* innermostOf(const QWidget* window) {
        StoppableWork* work = s_innermost;
        while (work != nullptr && work->m_window != window)
            work = work->m_previous;
        return work;
    }
    // Work that starts inside other work of the window (a drop while files are
    // added) takes the window's caption from before all of it, not the
    // progress the other work shows.
    static QString captionBefore(const QWidget* window) {
        const StoppableWork* outer = innermostOf(window);
        return outer != nullptr ? outer->m_caption : window->windowTitle();
    }

    void showProgress() {
        if (m_progress)
            showCaption(m_progress(m_caption));
    }

    QWidget* m_window;
    EventLoop& m_eventLoop;
    const OtherInput m_otherInput;
    const std::function<QString(const QString&)> m_progress;
    StoppableWork* const m_previous;
    const QString m_caption;
    // The window thread's work that began last.
    static inline StoppableWork* s_innermost = nullptr;
    bool m_stopped = false;
};

}  // namespace strandel
