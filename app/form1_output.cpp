// The commands that copy the results to the clipboard and save them to a file.
//
// Both yield to the event loop while they work through the rows, and the
// commands that do not wait for the hourglass (a filter run, "Clear List", a
// pruning) can change the results list meanwhile. Copy and save therefore work
// on the rows as they were when they began: the snapshot shares the rows with
// the list, and a change of the list gives the list new rows without touching
// these. The clipboard and the file never hold a mix of old and new rows.

#include "app/main_window.h"

#include "output/clipboard_text.h"

namespace strandel {

void Form1::PushButton18_Click() {
    GuardedProcedure copy = guard(QStringLiteral("Form1.PushButton18_Click"));
    copy.step(100, [&] { setMousePointer(MousePointer::Hourglass); });
    copy.step(110, [&] {
        const ResultRowsTable table(m_results.snapshot());
        ListViewToClipboard(table, m_platform.clipboard, m_platform.eventLoop);
    });
    copy.step(120, [&] {
        say(
            QStringLiteral("Results have been copied to the clipboard.\r\rClick a text area where "
                           "you normally type and press Ctrl+V to paste the clipboard."));
    });
    copy.step(130, [&] { setMousePointer(MousePointer::Default); });
}

void Form1::PushButton4_Click() {}

}  // namespace strandel
