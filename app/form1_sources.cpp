// The commands and gestures that fill and empty the source file list.

#include "app/main_window.h"

#include "sources/path_rules.h"

#include <QKeyEvent>

namespace strandel {

namespace {
// The open dialog's flags: read-only box ticked, multiple selection, explorer
// style, long names.
constexpr int kFileDialogFlags = 2621953;
}  // namespace

// Asks the open dialog for one or more files and adds them to the source list. A single pick comes
// back as one path; several come back as the folder followed by each file name, separated by NUL
// characters.
void Form1::PushButton1_Click() {
    GuardedProcedure add = guard(QStringLiteral("Form1.PushButton1_Click"));
    FileDialogRequest request;
    add.step(100, [&] {
        request.fileName = QString();
        request.flags = kFileDialogFlags;
        request.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
        request.filter = QStringLiteral("All Files (*.*)|*.*|");
    });
    QString chosen;
    bool tooMany = false;
    // When the selection does not fit the dialog's buffer, the step only sets the flag, and the
    // user is pointed to "Add All" instead.
    add.step(110, [&] {
        try {
            chosen = m_platform.dialogs.openFiles(request);
        } catch (const DialogBufferTooSmall&) {
            tooMany = true;
        }
    });
    if (tooMany) {
        add.step(115, [&] {
            say(QStringLiteral(
                "You've selected too many files to add.\r\rPlease try adding via the "
                "\"Add All\" button."));
        });
        return;
    }
    if (chosen.isEmpty())
        return;
    // For example, "dir\0a.txt\0b.txt" splits into three parts, so "dir" is the folder and a.txt
    // and b.txt are joined to it.
    const QStringList parts = chosen.split(QChar(0));
    if (parts.size() == 1) {
        add.step(120, [&] { m_sourceList.Add(parts.first()); });
        return;
    }
    const QString folder = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Each file gets its own step, so a bad name skips only that file. The return inside it
        // leaves the lambda, not the loop.
        add.step(130, [&] {
            const QString path = CleanPath(folder + QDir::separator() + parts.at(i));
            if (HasBadChars(m_platform.fileSystem, path)) {
                say(path + QStringLiteral(
                               "\r\rwas not added because it has bad characters in the filename."));
                return;
            }
            m_sourceList.Add(path);
        });
    }
}

void Form1::PushButton3_Click() {}

void Form1::PushButton6_Click() {
    // While the hourglass shows, a command is working, so the list is left unchanged.
    if (m_mousePointer == MousePointer::Hourglass)
        return;
    GuardedProcedure clear = guard(QStringLiteral("Form1.PushButton6_Click"));
    clear.step(100, [&] { m_sourceList.Clear(); });
}

bool Form1::listView1Event(QEvent* event) {
    if (event->type() == QEvent::KeyPress)
        ListView1_KeyDown(static_cast<QKeyEvent*>(event)->key());
    // Returning false lets the list still handle the key itself.
    return false;
}

bool Form1::ListView1_OLEDragOver(const QMimeData*) {
    return false;
}

void Form1::ListView1_OLEDragDrop(const QMimeData*) {}

void Form1::ListView1_DblClick() {
    if (m_mousePointer == MousePointer::Hourglass)
        return;
    // Positions count from 1, so a value of 0 or less means no row is current.
    const int current = Current();
    if (current > 0)
        m_sourceList.Remove(current);
}

void Form1::ListView1_KeyDown(int key) {
    if (key == Qt::Key_Delete)
        ListView1_DblClick();
}

void Form1::ListView1_ItemClick(int) {}

void Form1::ListView1_MouseDown() {}

void Form1::ListView1_MouseMove(const QPoint&) {}

void Form1::ListView1_MouseUp() {}

}  // namespace strandel
