// The commands that copy the results to the clipboard and save them to a file.
//
// Both yield to the event loop while they work through the rows, and the
// commands that do not wait for the hourglass (a filter run, "Clear List", a
// pruning) can change the results list meanwhile. Copy and save therefore work
// on the rows as they were when they began: the snapshot shares the rows with
// the list, and a change of the list gives the list new rows without touching
// these. The clipboard and the file never hold a mix of old and new rows.

#include "app/main_window.h"
#include "app/stoppable_work.h"
#include "app_core/statement_lines.h"

#include "output/clipboard_text.h"
#include "output/results_file.h"
#include "platform/off_thread_file_system.h"
#include "sources/path_rules.h"

namespace strandel {

void Form1::PushButton18_Click() {
    GuardedProcedure copy = guard(QStringLiteral("Form1.PushButton18_Click"));
    copy.step(copy_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
    copy.step(copy_lines::kCopy, [&] {
        const ResultRowsTable table(m_results.snapshot());
        ListViewToClipboard(table, m_platform.clipboard, m_platform.eventLoop);
    });
    copy.step(copy_lines::kCopied, [&] {
        say(
            QStringLiteral("Results have been copied to the clipboard.\r\rClick a text area where "
                           "you normally type and press Ctrl+V to paste the clipboard."));
    });
    copy.step(copy_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
}

namespace {

// The caption while the save waits on the file system.
QString savingCaption(const QString& caption) {
    return caption + QStringLiteral(" - Saving (Esc to stop)");
}

}  // namespace

// The rows go to a temporary file that replaces the target only when all of
// them were written (or, for a file with several names or in a folder the user
// cannot write, over the target with its old content kept aside), so a failure
// (no such folder, a full disk, a folder that vanished) is reported once and
// leaves the old file as it was.
void Form1::PushButton4_Click() {
    GuardedProcedure save = guard(QStringLiteral("Form1.PushButton4_Click"));
    QString path;
    save.step(save_lines::kSaveDialog, [&] {
        FileDialogRequest request;
        request.fileName = QString();
        request.title = QStringLiteral("Save");
        request.filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
        path = m_platform.dialogs.saveFile(request);
    });
    if (path.isEmpty())
        return;
    // Nothing is written unless the question was asked and answered Yes, or
    // there is no file to lose.
    bool exists = false;
    {
        // The look at the target waits off the window's thread, so a target
        // on a mount that stopped answering keeps neither the window nor
        // Escape nor a close waiting; Escape ends the command, nothing written.
        StoppableWork stoppable(this, m_platform.eventLoop, savingCaption);
        OffThreadFileSystem fs(m_platform.fileSystem, stoppable);
        stoppable.runnerOf(save)(save_lines::kLookAtTarget, [&] { exists = FileExists(fs, path); });
        if (stoppable.stopped())
            return;
    }
    bool confirmed = false;
    save.step(save_lines::kConfirm, [&] {
        if (!exists)
            confirmed = true;
        else
            confirmed = say(QStringLiteral("Are you sure you wish to overwrite ") + path +
                                QStringLiteral(" ?"),
                            MessageButtons::YesNo) == MessageAnswer::Yes;
    });
    if (!confirmed)
        return;
    save.step(save_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
    bool superseded = false;
    bool stopped = false;
    {
        // The file calls wait off the window's thread as the look did: Escape
        // gives the save up, and the old file stays as it was (or no new one
        // remains).
        StoppableWork stoppable(this, m_platform.eventLoop, savingCaption);
        const StatementRunner step = stoppable.runnerOf(save);
        const std::shared_ptr<const ResultRows> rows = m_results.snapshot();
        ResultsFileWriter writer(path, stoppable);
        // After a failed step the later ones are skipped: one report per save.
        if (step(save_lines::kOpen, [&] { writer.open(); }) &&
            step(save_lines::kWrite, [&] { writer.write(*rows); }))
            step(save_lines::kCommit, [&] { writer.commit(); });
        superseded = writer.superseded();
        stopped = stoppable.stopped();
    }
    // A save to the same file that began while this one yielded took its
    // place: that save's "Done." alone speaks for the file. A save given up
    // with Escape claims nothing.
    if (!superseded && !stopped)
        save.step(save_lines::kDone, [&] { say(QStringLiteral("Done.")); });
    save.step(save_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
}

}  // namespace strandel
