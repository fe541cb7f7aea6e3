#pragma once

// Work of the window that Escape stops: adding files (a folder scan, a drop,
// the paths of the command line, the open dialog's choice) and the save's
// file-system work.

#include "common/failure.h"
#include "platform/platform.h"
#include "sources/source_file_list.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace strandel {

// Thrown out of a yield of a folder scan that the user stopped; it ends the
// statement it interrupts without a report.
struct ScanStopped {};

// Work that Escape stops. While it runs, the caption says what it does and
// how to stop it (for a scan: how many files it added); Escape pressed in the
// window (not in a dialog) stops it at its next yield, and every statement
// after that is skipped, so the rows added so far stay and nothing more is
// read.
class StoppableScan final : public QObject, public EventLoop {
public:
    // Adding files to `list`.
    StoppableScan(QWidget* window, EventLoop& eventLoop, const SourceFileList& list)
        : StoppableScan(window, eventLoop, [&list, before = list.Count()](const QString& caption) {
              return QStringLiteral("%1 - Adding files: %2 added (Esc to stop)")
                  .arg(caption)
                  .arg(QLocale().toString(std::max(0, list.Count() - before)));
          }) {}
    // Other work: `progress` makes the caption shown from the window's own.
    StoppableScan(QWidget* window, EventLoop& eventLoop,
                  std::function<QString(const QString& caption)> progress)
        : m_window(window),
          m_eventLoop(eventLoop),
          m_progress(std::move(progress)),
          m_caption(window->windowTitle()) {
        QCoreApplication::instance()->installEventFilter(this);
        showProgress();
    }
    ~StoppableScan() override {
        QCoreApplication::instance()->removeEventFilter(this);
        m_window->setWindowTitle(m_caption);
    }
    StoppableScan(const StoppableScan&) = delete;
    StoppableScan& operator=(const StoppableScan&) = delete;

    void yieldIfDue() override {
        if (m_stopped)
            throw ScanStopped();
        if (!m_eventLoop.isYieldDue())
            return;
        showProgress();
        m_eventLoop.yieldIfDue();
        if (m_stopped)
            throw ScanStopped();
    }
    bool isYieldDue() override { return m_stopped || m_eventLoop.isYieldDue(); }
    bool stopped() const { return m_stopped; }

    // The statements of a core routine, run under a guarded procedure's report.
    StatementRunner runnerOf(GuardedProcedure& procedure) {
        return [this, &procedure](int line, const std::function<void()>& statement) {
            if (m_stopped)
                return false;
            const bool ran = procedure.step(line, [&] {
                try {
                    statement();
                } catch (const ScanStopped&) {
                }
            });
            return ran && !m_stopped;
        };
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress ||
            static_cast<const QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // isAncestorOf() stops at windows: Escape in a dialog stays the dialog's.
        if (widget == nullptr || (widget != m_window && !m_window->isAncestorOf(widget)))
            return false;
        m_stopped = true;
        return true;
    }

private:
    void showProgress() { m_window->setWindowTitle(m_progress(m_caption)); }

    QWidget* m_window;
    EventLoop& m_eventLoop;
    const std::function<QString(const QString&)> m_progress;
    const QString m_caption;
    bool m_stopped = false;
};

}  // namespace strandel
