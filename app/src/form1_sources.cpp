// The commands and gestures that fill and empty the source file list.

#include "app/main_window.h"
#include "app/scaled_cursor.h"
#include "app/stoppable_work.h"
#include "app_core/statement_lines.h"

#include "common/settings_keys.h"
#include "platform/off_thread_file_system.h"
#include "platform/qt_file_system.h"
#include "sources/folder_walk.h"
#include "sources/path_rules.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

namespace strandel {

namespace {
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");

// The folder scan's statements, in both commands that run it.
constexpr ScanLines kScanLines{scan_lines::kStartFolderList, scan_lines::kWalk,
                               scan_lines::kListFiles, scan_lines::kAddFile};

// The path of a dropped address as its bytes are.
QByteArray rawPathOf(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
}

// False when the dropped address holds bytes that are not UTF-8: its path
// would come out with U+FFFD in their place and name another file or none.
bool namesAFileItself(const QUrl& url) {
    const QByteArray raw = rawPathOf(url);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// The message for a file that is not added because of its name.
QString badNameMessage(const QString& path) {
    return path +
           QStringLiteral("\r\rwas not added because it has bad characters in the filename.");
}

// Files are only read from the drop, so it is taken as a copy whenever the
// source offers one: a source never deletes its files because of a drop here.
void acceptAsCopy(QDropEvent* event) {
    if (event->possibleActions().testFlag(Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}
}  // namespace

void Form1::PushButton1_Click() {
    GuardedProcedure add = guard(QStringLiteral("Form1.PushButton1_Click"));
    FileDialogRequest request;
    add.step(add_lines::kRequest, [&] {
        request.fileName = QString();
        request.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
        request.filter = QStringLiteral("All Files (*.*)|*.*|");
    });
    OpenFilesAnswer chosen;
    add.step(add_lines::kOpenDialog, [&] { chosen = m_platform.dialogs.openFiles(request); });
    if (chosen.tooMany) {
        add.step(add_lines::kTooMany, [&] {
            say(QStringLiteral(
                "You've selected too many files to add.\r\rPlease try adding via the "
                "\"Add All\" button."));
        });
        return;
    }
    if (chosen.paths.isEmpty())
        return;
    if (chosen.paths.size() == 1) {
        add.step(add_lines::kAddOne, [&] { m_sourceList.Add(chosen.paths.first()); });
        return;
    }
    // Each name is looked at off the window's thread: a file on a mount that
    // stopped answering keeps neither the window nor Escape waiting.
    StoppableWork stoppable(this, m_platform.eventLoop, m_sourceList);
    OffThreadFileSystem fs(m_platform.fileSystem, stoppable);
    const StatementRunner step = stoppable.runnerOf(add);
    for (const QString& chosenPath : std::as_const(chosen.paths)) {
        const bool went = step(add_lines::kAddEach, [&] {
            const QString path = CleanPath(chosenPath);
            if (HasBadChars(fs, path)) {
                say(badNameMessage(path));
                return;
            }
            m_sourceList.Add(path);
        });
        if (!went && stoppable.stopped())
            break;
    }
}

void Form1::PushButton3_Click() {
    GuardedProcedure scan = guard(QStringLiteral("Form1.PushButton3_Click"));
    QString extension;
    scan.step(scan_command_lines::kReadExtension, [&] {
        extension = m_settings.get(settings::kExtension, settings::kExtensionDefault);
    });
    QString answer;
    scan.step(scan_command_lines::kAskExtension, [&] {
        answer = m_platform.dialogs.inputBox(kExtensionPrompt, m_applicationTitle, extension);
    });
    if (!answer.isEmpty())
        scan.step(scan_command_lines::kSaveExtension,
                  [&] { m_settings.save(settings::kExtension, answer); });
    if (answer.isEmpty())
        return;
    QString lastFolder;
    scan.step(scan_command_lines::kReadLastFolder,
              [&] { lastFolder = m_settings.get(settings::kLastFolder, QString()); });
    QString folder;
    scan.step(scan_command_lines::kBrowse, [&] {
        folder = BrowseForFolder(m_platform.dialogs, QStringLiteral("Please select folder:"),
                                 lastFolder);
    });
    if (folder.isEmpty())
        return;
    scan.step(scan_command_lines::kSaveLastFolder, [&] {
        lastFolder = folder;
        m_settings.save(settings::kLastFolder, folder);
    });
    scan.step(scan_command_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
    {
        StoppableWork stoppable(this, m_platform.eventLoop, m_sourceList);
        // The walk's queries wait for the file system off the window's thread,
        // so that Escape stops a scan stuck on a folder that does not answer.
        OffThreadFileSystem fs(m_platform.fileSystem, stoppable);
        GuardedProcedure walkReport(m_platform.dialogs, locationId(kWalkProject, kWalkShortName));
        FolderWalk walk{fs, stoppable, stoppable.runnerOf(walkReport),
                        [this](const QString& path) { reportBadName(path); }};
        // Statements 170 to 200 are the scan's own (scan_lines).
        AddFolderFiles(walk, stoppable.runnerOf(scan), kScanLines, folder, answer, m_sourceList);
    }
    scan.step(scan_command_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
}

void Form1::PushButton6_Click() {
    if (m_mousePointer == MousePointer::Hourglass)
        return;
    GuardedProcedure clear = guard(QStringLiteral("Form1.PushButton6_Click"));
    clear.step(clear_lines::kClear, [&] { m_sourceList.Clear(); });
}

bool Form1::listView1Event(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            ListView1_KeyDown(static_cast<QKeyEvent*>(event)->key());
            return false;
        case QEvent::MouseButtonPress:
            ListView1_MouseDown();
            return false;
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            ListView1_MouseMove(
                m_listView1->viewport()->mapFromGlobal(mouse->globalPosition()).toPoint());
            // While a button is held the gesture owns the pointer: the view's
            // own drag selection and auto-scroll stay out of it.
            return mouse->buttons() != Qt::NoButton;
        }
        case QEvent::MouseButtonRelease:
            ListView1_MouseUp();
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (ListView1_OLEDragOver(drag->mimeData()))
                acceptAsCopy(drag);
            else
                drag->ignore();
            return true;
        }
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!ListView1_OLEDragOver(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            acceptAsCopy(drop);
            // The files are added once the drop has been answered, so the
            // program the files came from is not kept waiting by a long walk.
            auto dropped = std::make_shared<QMimeData>();
            dropped->setUrls(drop->mimeData()->urls());
            queueCommand([this, dropped] { ListView1_OLEDragDrop(dropped.get()); });
            return true;
        }
        default:
            return false;
    }
}

bool Form1::ListView1_OLEDragOver(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(),
                       [](const QUrl& url) { return url.isLocalFile(); });
}

void Form1::ListView1_OLEDragDrop(const QMimeData* data) {
    if (!ListView1_OLEDragOver(data))
        return;
    QStringList paths;
    QStringList unusable;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        if (namesAFileItself(url))
            paths.append(QDir::toNativeSeparators(url.toLocalFile()));
        else
            unusable.append(QDir::toNativeSeparators(escapedName(rawPathOf(url))));
    }
    addPaths(paths, unusable);
}

void Form1::reportBadName(const QString& path) {
    say(badNameMessage(path));
}

void Form1::addPaths(const QStringList& paths, const QStringList& unusable) {
    GuardedProcedure drop = guard(QStringLiteral("Form1.ListView1_OLEDragDrop"));
    // A path that no path of the program can hold names another file or
    // none: it is said so, once, before the others are added.
    QStringList reported;
    for (const QString& path : unusable) {
        if (reported.contains(path))
            continue;
        reported.append(path);
        drop.step(drop_lines::kBadName, [&] { reportBadName(path); });
    }
    GuardedProcedure walkReport(m_platform.dialogs, locationId(kWalkProject, kWalkShortName));
    // Every query, the first look at each path included, waits for the file
    // system off the window's thread, so a path on a mount that stopped
    // answering neither freezes the window nor keeps Escape or a close from
    // ending the drop.
    StoppableWork stoppable(this, m_platform.eventLoop, m_sourceList);
    OffThreadFileSystem fs(m_platform.fileSystem, stoppable);
    const StatementRunner step = stoppable.runnerOf(drop);
    std::optional<FolderWalk> walk;
    // Consecutive dropped files are appended as one batch, ahead of the
    // next folder's rows.
    QStringList files;
    const auto addFiles = [&] {
        if (!files.isEmpty())
            drop.step(drop_lines::kAddFiles, [&] { m_sourceList.AddBatch(files); });
        files.clear();
    };
    for (const QString& path : paths) {
        bool folder = false;
        bool file = false;
        // Anything that exists and is not a folder is added as it is, also a
        // pipe, a device or a file this user cannot read: the filter run
        // reports what it cannot read. A path that vanished, or a link that
        // leads nowhere, is skipped.
        step(drop_lines::kLookAtPath, [&] {
            folder = IsFolder(fs, path);
            file = !folder && FileExists(fs, path);
        });
        if (stoppable.stopped())
            break;  // the rest of the drop is left alone
        if (file) {
            drop.step(drop_lines::kTakeFile, [&] { files.append(path); });
        } else if (folder) {
            addFiles();
            // A dropped folder is scanned like a chosen one, and Escape stops it.
            if (!walk)
                walk.emplace(FolderWalk{fs, stoppable, stoppable.runnerOf(walkReport),
                                        [this](const QString& found) { reportBadName(found); }});
            // Statements 170 to 200 are the scan's own (scan_lines).
            AddFolderFiles(*walk, step, kScanLines, path, QStringLiteral("*"), m_sourceList);
            if (stoppable.stopped())
                break;  // the rest of the drop is left alone
        }
    }
    addFiles();
}

void Form1::ListView1_DblClick() {
    if (m_mousePointer == MousePointer::Hourglass)
        return;
    const ListPosition current = Current();
    if (!current.isNone())
        m_sourceList.Remove(current);
}

void Form1::ListView1_KeyDown(int key) {
    if (key == Qt::Key_Delete)
        ListView1_DblClick();
}

void Form1::ListView1_ItemClick(ListPosition position) {
    // The drag cursor, from the picture beside the program; without it the
    // list keeps its pointer and the gesture works all the same.
    const QPixmap picture(
        joinPath(m_platform.environment.programFolder(), QStringLiteral("drag.ico")));
    if (!picture.isNull())
        m_listView1->setCursor(
            scaledCursor(picture.toImage(), QPoint(0, 0), m_listView1->devicePixelRatioF()));
    m_listView1->setDragEnabled(false);
    m_dragItem = QPersistentModelIndex(m_sourceList.indexOf(position));
}

void Form1::ListView1_MouseDown() {
    m_dragActive = true;
}

void Form1::ListView1_MouseMove(const QPoint& position) {
    if (m_mousePointer != MousePointer::Hourglass)
        setMousePointer(MousePointer::Default);
    if (!m_dragActive)
        return;
    const ListPosition hover = RowAt(position);
    if (hover.isNone() || !m_dragItem.isValid())
        return;
    const ListPosition dragged = ListPosition::fromRow(m_dragItem.row());
    const QString draggedText = m_sourceList.Text(dragged);
    const QString hoverText = m_sourceList.Text(hover);
    if (draggedText == hoverText)
        return;
    // The dragged path moves one row at a time up to the row under the
    // pointer: each row passed moves one place back, so the other rows keep
    // their order even when the pointer (or a scroll step) skips rows.
    const int step = hover > dragged ? 1 : -1;
    for (ListPosition row = dragged; row != hover; row = row + step)
        m_sourceList.SetText(row, m_sourceList.Text(row + step));
    m_sourceList.SetText(hover, draggedText);
    Select(hover);
    m_dragItem = QPersistentModelIndex(m_sourceList.indexOf(hover));
    // Near the top or bottom edge (within one row) the list scrolls on, so
    // the path can be carried past the rows in view.
    const int rowHeight = m_listView1->visualRect(m_dragItem).height();
    const int height = m_listView1->viewport()->height();
    if (position.y() < rowHeight) {
        if (hover > ListPosition(1))
            EnsureVisible(hover - 1);
    } else if (position.y() >= height - rowHeight) {
        if (hover < ListPosition(m_sourceList.Count().rows()))
            EnsureVisible(hover + 1);
    }
}

void Form1::ListView1_MouseUp() {
    m_dragActive = false;
    m_listView1->unsetCursor();
}

}  // namespace strandel
