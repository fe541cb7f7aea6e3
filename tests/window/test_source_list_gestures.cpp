// What the user does directly on the source list: dropping files and folders,
// removing a row by double-click or the Delete key, and carrying a row to a
// new place by dragging it.

#include "app_core/statement_lines.h"
#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTreeView>
#include <QUrl>

#include <sys/stat.h>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

// The rows relative to the tree, in list order.
QStringList relative(const FolderTree& tree, const QStringList& rows) {
    QStringList result;
    for (const QString& row : rows)
        result.append(row.startsWith(tree.root()) ? row.mid(tree.root().size() + 1) : row);
    return result;
}

// A shown window with the given source rows, for gestures that need the
// list's geometry.
struct ShownList {
    // Declared before view so that it is built first; members are initialized in declaration
    // order, and view's initializer already reads the fixture's window.
    WindowFixture f;
    QTreeView* view = f.control<QTreeView>("ListView1");

    // Rows are added before the window is shown, so the first layout already holds them. A window
    // that never becomes exposed aborts the whole run with qFatal rather than failing one test,
    // because every later geometry reading would be meaningless.
    explicit ShownList(const QStringList& rows) {
        for (const QString& row : rows)
            f.window->sourceList().Add(row);
        f.window->show();
        if (!QTest::qWaitForWindowExposed(f.window.get()))
            qFatal("the window was not shown");
    }
    // The middle of a row in the list's coordinates, scrolled into view first.
    QPoint rowCentre(int position) {
        // visualRect of a row scrolled out of sight lies outside the viewport, so the row is
        // brought into view first. Positions count from 1 as the tests use them: with rows a, b,
        // c, position 2 is b.
        f.window->EnsureVisible(ListPosition(position));
        return view->visualRect(f.window->sourceList().indexOf(ListPosition(position))).center();
    }
};

}  // namespace

// Each private slot is one test; a slot ending in _data supplies the table of rows that QFETCH
// reads in the slot of the same name without that suffix.
class TestSourceListGestures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only a URL list naming at least one local file is taken: bare text that looks like a path is
    // refused, and a single local file among web addresses is enough.
    void dragOverTakesOnlyLocalFiles_data() {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain text") << QStringList{} << u"/tmp/a.txt"_s << false;
        QTest::newRow("web address") << L({"https://example.com/a.txt"}) << QString() << false;
        QTest::newRow("local file") << L({"file:///tmp/a.txt"}) << QString() << true;
        QTest::newRow("local file among web addresses")
            << L({"https://example.com/", "file:///tmp/a.txt"}) << QString() << true;
        QTest::newRow("nothing at all") << QStringList{} << QString() << false;
    }
    // Neither setter is called for an empty column, so the "nothing at all" row offers an entirely
    // empty QMimeData.
    void dragOverTakesOnlyLocalFiles() {
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        WindowFixture f;
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(QUrl::fromStringList(urls));
        if (!text.isEmpty())
            data.setText(text);
        QCOMPARE(f.window->ListView1_OLEDragOver(&data), accepted);
        // A refused offer is also dropped anyway, to show that the drop itself adds nothing when
        // the drag-over test would have said no.
        if (!accepted) {
            dropOnSourceList(*f.window, &data);
            QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        }
    }

    // The names start with a tilde or a dot, or have an odd extension, and are given out of
    // alphabetical order; the rows must match the dropped paths exactly and in drop order, with no
    // dialog shown.
    void droppedFilesAreAddedUnchangedInDropOrder() {
        WindowFixture f;
        const QStringList paths{f.writeFile(u"c.txt"_s, "c"), f.writeFile(u"~lock.txt"_s, "l"),
                                f.writeFile(u".hidden"_s, "h"), f.writeFile(u"a.log"_s, "a")};
        dropOnSourceList(*f.window, droppedFiles(paths).get());
        QCOMPARE(f.window->sourceList().rows(), paths);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    // A pipe, a device or a file the user cannot read is added as it is; the
    // filter run then reports what it cannot read.
    void droppedSpecialFilesAreAddedAsTheyAre() {
        WindowFixture f;
        const QString pipe = f.files.filePath(u"pipe"_s);
        // mkfifo returns 0 on success; mode 0600 leaves the pipe readable and writable by its
        // owner only.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString locked = f.writeFile(u"locked.txt"_s, "x\n");
        // An empty permission set removes every read, write and execute bit from the file.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        const QStringList paths{pipe, u"/dev/null"_s, locked};
        dropOnSourceList(*f.window, droppedFiles(paths).get());
        QCOMPARE(f.window->sourceList().rows(), paths);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        // The run refuses the pipe and the device with a report each,
        // without waiting on the pipe.
        f.fakes.dialogs.expectReport(u"Form1.PushButton2_Click"_s, filter_lines::kRead);
        // Two identical expectations, one per refused row; the checks on messages 0 and 1 below
        // tie them to the pipe and the device in row order.
        f.fakes.dialogs.expectReport(u"Form1.PushButton2_Click"_s, filter_lines::kRead);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        // PushButton2 starts the filter run whose reports are expected above.
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(f.fakes.dialogs.messages().at(0).text.contains(pipe));
        QVERIFY(f.fakes.dialogs.messages().at(1).text.contains(u"/dev/null"_s));
    }

    // Names are relative to the tree that plantDropTree builds. A folder is walked into its
    // subfolders and takes files without an extension. A missing file, a path through a file
    // (f1.txt/inside) and a missing folder are skipped without stopping the rest.
    void drops_data() {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("one folder, walked with every file")
            << L({"A"}) << L({"A/a1.txt", "A/noext", "A/sub/a2.log"});
        QTest::newRow("two folders, each once in drop order")
            << L({"B", "A"}) << L({"B/b1.txt", "A/a1.txt", "A/noext", "A/sub/a2.log"});
        QTest::newRow("files and folders mixed in drop order")
            << L({"f2.txt", "A", "f1.txt", "B"})
            << L({"f2.txt", "A/a1.txt", "A/noext", "A/sub/a2.log", "f1.txt", "B/b1.txt"});
        QTest::newRow("vanished and unreadable paths are skipped")
            << L({"missing.txt", "f1.txt/inside", "gone/", "f1.txt", "B"})
            << L({"f1.txt", "B/b1.txt"});
    }
    void drops() {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, rows);
        WindowFixture f;
        FolderTree tree;
        plantDropTree(tree);
        QStringList paths;
        // The table holds relative names; the drop needs absolute paths in the temporary tree.
        for (const QString& name : dropped)
            paths.append(tree.path(name));
        const auto data = droppedFiles(paths);
        // The drag-over must accept the same data before it is dropped, as a real drag would offer
        // it.
        QVERIFY(f.window->ListView1_OLEDragOver(data.get()));
        dropOnSourceList(*f.window, data.get());
        QStringList added = relative(tree, f.window->sourceList().rows());
        // Within one folder the file system's listing order decides.
        const auto sortWithin = [](QStringList& list, const QString& folder) {
            QStringList inFolder;
            qsizetype first = -1;
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list.at(i).startsWith(folder) && list.at(i).count(u'/') == 1) {
                    first = first < 0 ? i : first;
                    inFolder.append(list.at(i));
                }
            }
            inFolder.sort();
            for (qsizetype i = 0; i < inFolder.size(); ++i)
                list[first + i] = inFolder.at(i);
        };
        sortWithin(added, u"A/"_s);
        QCOMPARE(added, rows);
        // After the walk the pointer must be back to the default shape.
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    void droppedFolderDoesNotMakeTheWindowBusy() {
        WindowFixture f;
        FolderTree tree;
        tree.file(u"A/a.txt"_s);
        tree.file(u"A/sub/b.txt"_s);
        f.window->sourceList().Add(u"/earlier.txt"_s);
        bool everBusy = false;
        bool cleared = false;
        // onYield runs each time the window hands control to the event loop during the walk; it
        // samples the pointer shape and, on the first yield only, clicks Clear List.
        f.fakes.eventLoop.onYield = [&] {
            everBusy = everBusy || f.window->mousePointer() == Form1::MousePointer::Hourglass;
            // "Clear List" stays live during a drop.
            if (!cleared) {
                cleared = true;
                f.click("PushButton6");
            }
        };
        // "/earlier.txt" is removed by the clear during the drop, so the final rows holding only
        // the folder's two files show that the clear ran and the walk carried on afterwards.
        dropOnSourceList(*f.window, droppedFiles({tree.path(u"A"_s)}).get());
        // The hook ran at least once, so the walk did yield to the event loop.
        QVERIFY(cleared);
        QVERIFY(!everBusy);
        QCOMPARE(relative(tree, f.window->sourceList().rows()), L({"A/a.txt", "A/sub/b.txt"}));
    }

    // The events are sent straight to the viewport, which is where a QTreeView receives drag and
    // drop, in the order a real drag delivers them.
    void dropsArriveThroughTheListsEvents() {
        ShownList s({});
        FolderTree tree;
        const QString file = tree.file(u"f.txt"_s);
        QWidget* viewport = s.view->viewport();
        const QPoint middle = viewport->rect().center();

        QMimeData text;
        text.setText(u"just words"_s);
        QDragEnterEvent refused(middle, Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton,
                                Qt::NoModifier);
        // Text alone must be refused on entry.
        QCoreApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());

        const auto files = droppedFiles({file});
        QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction, files.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        // Taken as a copy: the program the files come from must not delete them.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);

        QDropEvent drop(middle, Qt::CopyAction | Qt::MoveAction, files.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        // QTRY_COMPARE keeps processing events until the rows match or it times out, so the rows
        // may be added after the drop handler returns.
        QTRY_COMPARE(s.f.window->sourceList().rows(), QStringList{file});

        QDropEvent textDrop(middle, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &textDrop);
        QVERIFY(!textDrop.isAccepted());
        // Gives any work queued by the refused drop a chance to run before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(s.f.window->sourceList().Count(), ListCount(1));
    }

    // current 0 stands for no current row; busy means the gesture arrives during a folder load.
    void removeTheCurrentRow_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("Delete removes the current row")
            << u"delete"_s << false << 2 << L({"a", "c"});
        QTest::newRow("double-click removes the current row")
            << u"double-click"_s << false << 2 << L({"a", "c"});
        QTest::newRow("another key does nothing")
            << u"insert"_s << false << 2 << L({"a", "b", "c"});
        QTest::newRow("Delete without a current row does nothing")
            << u"delete"_s << false << 0 << L({"a", "b", "c"});
        QTest::newRow("Delete while busy does nothing")
            << u"delete"_s << true << 2 << L({"a", "b", "c"});
        QTest::newRow("double-click while busy does nothing")
            << u"double-click"_s << true << 2 << L({"a", "b", "c"});
    }
    void removeTheCurrentRow() {
        QFETCH(QString, gesture);
        QFETCH(bool, busy);
        QFETCH(int, current);
        QFETCH(QStringList, rows);
        WindowFixture f;
        for (const char* row : {"a", "b", "c"})
            f.window->sourceList().Add(QString::fromUtf8(row));
        f.window->Select(ListPosition(current));
        QCOMPARE(f.window->Current(), ListPosition(current));
        // Delete and double-click both remove the current row; Insert stands for any other key.
        const auto act = [&] {
            if (gesture == u"delete"_s)
                f.window->ListView1_KeyDown(Qt::Key_Delete);
            else if (gesture == u"insert"_s)
                f.window->ListView1_KeyDown(Qt::Key_Insert);
            else
                f.window->ListView1_DblClick();
        };
        if (busy) {
            // The gesture arrives while a folder scan works.
            FolderTree tree;
            tree.folder(u"empty"_s);
            int acted = 0;
            // The gesture is fired only at the first yield of the load; acted counts the yields,
            // so later yields leave it alone.
            f.fakes.eventLoop.onYield = [&] {
                if (acted++ == 0)
                    act();
            };
            // PushButton3 starts a folder load that first asks for the extension and then for the
            // folder; both dialogs are answered here, and the empty folder still yields to the
            // event loop.
            f.fakes.dialogs.expectInput(
                u"Enter file extension to load:\r\r(* for all files, txt for all txt files, doc "
                u"for all doc files, etc.)"_s,
                u"txt"_s);
            f.fakes.dialogs.expectBrowse(tree.root());
            f.click("PushButton3");
            QCOMPARE(acted > 0, true);
        } else {
            act();
        }
        QCOMPARE(f.window->sourceList().rows(), rows);
        // In the busy cases this confirms that both the input and the browse dialogs were shown,
        // so the gesture really arrived during the load.
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The highlighted row is always the current row, so Delete removes what
    // the user sees highlighted.
    void theHighlightedRowIsTheCurrentRow() {
        ShownList s(L({"a", "b", "c", "d"}));
        QWidget* viewport = s.view->viewport();
        const auto highlighted = [&] {
            QList<ListPosition> rows;
            for (const QModelIndex& index : s.view->selectionModel()->selectedRows())
                rows.append(ListPosition::fromRow(index.row()));
            return rows;
        };
        // Clicking row 2 (b) makes it highlighted and current, so Delete removes b.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, s.rowCentre(2));
        QTest::keyClick(s.view, Qt::Key_Delete);
        QCOMPARE(s.f.window->sourceList().rows(), L({"a", "c", "d"}));
        // Press below the rows, move up onto the first row, release there.
        const QPoint below(viewport->width() / 2, viewport->height() - 2);
        QCOMPARE(s.f.window->RowAt(below), ListPosition());
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, below);
        // A raw move event whose held buttons include the left one, so the view sees a press-drag
        // from the empty area onto row 1.
        QMouseEvent move(QEvent::MouseMove, s.rowCentre(1), viewport->mapToGlobal(s.rowCentre(1)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, s.rowCentre(1));
        // Whatever the gesture leaves current, the highlight must show that row and nothing else,
        // or nothing at all when no row is current.
        const ListPosition current = s.f.window->Current();
        QCOMPARE(highlighted(),
                 current.isNone() ? QList<ListPosition>{} : QList<ListPosition>{current});
        if (!current.isNone()) {
            const QString shown = s.f.window->sourceList().Text(current);
            QTest::keyClick(s.view, Qt::Key_Delete);
            QVERIFY(!s.f.window->sourceList().rows().contains(shown));
        }
    }

    // A name cannot disguise itself: the list shows each path as an isolated
    // run in which no directional control character reorders the rest, while
    // the row keeps its text unchanged.
    void pathsAreShownInTheirOwnOrder_data() {
        QTest::addColumn<QString>("path");
        // This substring must lay out with strictly increasing x positions, character by
        // character, in the shown text.
        QTest::addColumn<QString>("readsInOrder");  // must appear left to right
        QTest::newRow("plain") << u"/data/report.txt"_s << u"/data/report.txt"_s;
        QTest::newRow("right-to-left override") << u"/data/\u202eRTL.txt"_s << u"RTL.txt"_s;
        QTest::newRow("override in a folder name")
            << u"/da\u202dta\u202e/fdp.exe"_s << u"/fdp.exe"_s;
        QTest::newRow("right-to-left embedding") << u"/x/\u202bab.txt"_s << u"ab.txt"_s;
        // U+2067 opens an isolate that is never closed; U+2069 in the next row closes one that was
        // never opened.
        QTest::newRow("isolate that is never closed") << u"/x/\u2067abc/def.txt"_s << u"/def.txt"_s;
        QTest::newRow("stray pop of an isolate, then an override")
            << u"/x/\u2069\u202egnp.txt"_s << u"gnp.txt"_s;
    }
    void pathsAreShownInTheirOwnOrder() {
        QFETCH(QString, path);
        QFETCH(QString, readsInOrder);
        ShownList s({path});
        const QModelIndex row = s.f.window->sourceList().index(0, 0);
        // The delegate's displayText is the text the view paints, which may differ from the row's
        // stored data.
        auto* delegate = qobject_cast<QStyledItemDelegate*>(s.view->itemDelegateForIndex(row));
        QVERIFY(delegate != nullptr);
        const QString shown = delegate->displayText(row.data(), QLocale());
        // Lay the shown text out as the view does and read the characters'
        // positions from left to right.
        QTextLayout layout(shown, s.view->font());
        // The base direction is forced to left-to-right, and one line of width 100000 keeps the
        // whole path on a single unwrapped line.
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(100000);
        layout.endLayout();
        const qsizetype first = shown.indexOf(readsInOrder);
        QVERIFY(first >= 0);
        qreal previous = -1;
        // cursorToX gives the x position of each character index; a control character that
        // reorders the rest would make some position fall back, failing the strict increase.
        for (qsizetype i = first; i < first + readsInOrder.size(); ++i) {
            const qreal x = line.cursorToX(int(i));
            QVERIFY2(x > previous, qPrintable(u"character %1 is out of order"_s.arg(i - first)));
            previous = x;
        }
        // The row itself, and what is read from it, is the path unchanged.
        QCOMPARE(s.f.window->sourceList().Text(ListPosition(1)), path);
        QCOMPARE(row.data().toString(), path);
    }

    void doubleClickRemovesTheRowClicked() {
        ShownList s(L({"a", "b", "c", "d"}));
        // The current row is set to row 1 so that a removal of the clicked row 3 cannot be
        // confused with removing the current row.
        s.f.window->Select(ListPosition(1));
        // The events of a real double-click: press, release, double-click, release.
        QWidget* viewport = s.view->viewport();
        const QPoint third = s.rowCentre(3);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, third);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, third);
        // The double-click event follows a full press and release, as a real double-click sends
        // them; the rows left show c, the row under the pointer, was removed.
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, third);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, third);
        QCOMPARE(s.f.window->sourceList().rows(), L({"a", "b", "d"}));
    }

    void dragExchangesTexts_data() {
        QTest::addColumn<QStringList>("rows");
        // Positions count from 1; in hovers, 0 means a point below the viewport where no row lies.
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QList<int>>("hovers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("current");
        const QStringList five = L({"a", "b", "c", "d", "e"});
        QTest::newRow("one row down")
            << five << 1 << QList<int>{2} << L({"b", "a", "c", "d", "e"}) << 2;
        QTest::newRow("row by row down")
            << five << 1 << QList<int>{2, 3, 4} << L({"b", "c", "d", "a", "e"}) << 4;
        // Trace: e at 5 over row 4 gives a, b, c, e, d; then over row 3 gives a, b, e, c, d, and
        // row 3 is current.
        QTest::newRow("row by row up")
            << five << 5 << QList<int>{4, 3} << L({"a", "b", "e", "c", "d"}) << 3;
        // The rows passed keep their order: the dragged path moves one place
        // at a time, however far the pointer jumps in one movement.
        QTest::newRow("a jump down carries the row past the rows between")
            << five << 1 << QList<int>{4} << L({"b", "c", "d", "a", "e"}) << 4;
        QTest::newRow("a jump up carries the row past the rows between")
            << five << 5 << QList<int>{2} << L({"a", "e", "b", "c", "d"}) << 2;
        QTest::newRow("back and forth") << five << 2 << QList<int>{3, 2} << five << 2;
        // Both rows read x, so no exchange is made and the current row stays at 2.
        QTest::newRow("equal texts are not exchanged")
            << L({"a", "x", "x", "b"}) << 2 << QList<int>{3} << L({"a", "x", "x", "b"}) << 2;
        QTest::newRow("the dragged row itself changes nothing")
            << five << 2 << QList<int>{2} << five << 2;
        QTest::newRow("no row under the pointer changes nothing")
            << five << 2 << QList<int>{0} << five << 2;
    }
    void dragExchangesTexts() {
        QFETCH(QStringList, rows);
        QFETCH(int, clicked);
        QFETCH(QList<int>, hovers);
        QFETCH(QStringList, expected);
        QFETCH(int, current);
        ShownList s(rows);
        Form1& w = *s.f.window;
        // The handlers are called directly: a press, selecting and clicking a row starts the drag,
        // each move carries it, and the release ends it.
        w.ListView1_MouseDown();
        w.Select(ListPosition(clicked));
        w.ListView1_ItemClick(ListPosition(clicked));
        for (int hover : hovers) {
            const QPoint at =
                hover > 0 ? s.rowCentre(hover) : QPoint(5, s.view->viewport()->height() + 5);
            w.ListView1_MouseMove(at);
        }
        w.ListView1_MouseUp();
        QCOMPARE(w.sourceList().rows(), expected);
        QCOMPARE(w.Current(), ListPosition(current));
    }

    void noDragWithoutAPressedButton() {
        ShownList s(L({"a", "b", "c"}));
        Form1& w = *s.f.window;
        // A click and a move without a preceding press carry nothing.
        w.ListView1_ItemClick(ListPosition(1));
        w.ListView1_MouseMove(s.rowCentre(2));
        QCOMPARE(w.sourceList().rows(), L({"a", "b", "c"}));
        w.ListView1_MouseDown();
        w.ListView1_MouseUp();
        // After the release a move carries nothing either.
        w.ListView1_MouseMove(s.rowCentre(3));
        QCOMPARE(w.sourceList().rows(), L({"a", "b", "c"}));
    }

    void theDraggedRowIsKeptAfterTheRelease() {
        ShownList s(L({"a", "b", "c", "d"}));
        Form1& w = *s.f.window;
        w.ListView1_MouseDown();
        // Trace: a is dragged from 1 to 2, giving b, a, c, d; the second press has no item click,
        // yet its move carries a on from 2 to 3, giving b, c, a, d.
        w.ListView1_ItemClick(ListPosition(1));
        w.ListView1_MouseMove(s.rowCentre(2));
        w.ListView1_MouseUp();
        // A press on an empty part of the list, then movement: the same row moves on.
        w.ListView1_MouseDown();
        w.ListView1_MouseMove(s.rowCentre(3));
        w.ListView1_MouseUp();
        QCOMPARE(w.sourceList().rows(), L({"b", "c", "a", "d"}));
    }

    void theDraggedRowIsForgottenWhenItIsRemoved_data() {
        QTest::addColumn<QString>("removal");
        QTest::newRow("Delete key") << u"delete"_s;
        QTest::newRow("double-click") << u"double-click"_s;
        QTest::newRow("Clear List") << u"clear"_s;
    }
    void theDraggedRowIsForgottenWhenItIsRemoved() {
        QFETCH(QString, removal);
        ShownList s(L({"a", "b", "c"}));
        Form1& w = *s.f.window;
        // Row b is made current and clicked, so it becomes the remembered dragged row before it is
        // removed.
        w.Select(ListPosition(2));
        w.ListView1_ItemClick(ListPosition(2));
        if (removal == u"delete"_s) {
            w.ListView1_KeyDown(Qt::Key_Delete);
        } else if (removal == u"double-click"_s) {
            w.ListView1_DblClick();
        } else {
            // After Clear List two rows are added back, so row 1 exists again but is not the
            // remembered row.
            s.f.click("PushButton6");
            w.sourceList().Add(u"x"_s);
            w.sourceList().Add(u"y"_s);
        }
        const QStringList before = w.sourceList().rows();
        // A press and move without a new item click must find no remembered row, so nothing moves.
        w.ListView1_MouseDown();
        w.ListView1_MouseMove(s.rowCentre(1));
        w.ListView1_MouseUp();
        QCOMPARE(w.sourceList().rows(), before);
    }

    void dragCursorWhileTheButtonIsHeld_data() {
        QTest::addColumn<bool>("cursorFile");
        QTest::newRow("drag.ico beside the program") << true;
        QTest::newRow("drag.ico missing") << false;
    }
    void dragCursorWhileTheButtonIsHeld() {
        QFETCH(bool, cursorFile);
        ShownList s(L({"a", "b"}));
        if (cursorFile) {
            // The icon is copied from the source tree, named by the STRANDEL_SOURCE_DIR
            // environment variable, into the fixture's program folder; without that file no cursor
            // is set.
            const QString shipped =
                qEnvironmentVariable("STRANDEL_SOURCE_DIR") + u"/resources/drag.ico"_s;
            QVERIFY(QFile::copy(shipped, s.f.programFolder.filePath(u"drag.ico"_s)));
        }
        Form1& w = *s.f.window;
        w.ListView1_MouseDown();
        w.ListView1_ItemClick(ListPosition(1));
        // WA_SetCursor is true only when a cursor has been set on the view itself.
        QCOMPARE(s.view->testAttribute(Qt::WA_SetCursor), cursorFile);
        if (cursorFile) {
            QCOMPARE(s.view->cursor().shape(), Qt::BitmapCursor);
            QCOMPARE(s.view->cursor().hotSpot(), QPoint(0, 0));
        }
        // The drag works the same with or without the cursor file.
        w.ListView1_MouseMove(s.rowCentre(2));
        QCOMPARE(w.sourceList().rows(), L({"b", "a"}));
        w.ListView1_MouseUp();
        // The release unsets the view's own cursor, so it falls back to the arrow.
        QVERIFY(!s.view->testAttribute(Qt::WA_SetCursor));
        QCOMPARE(s.view->cursor().shape(), Qt::ArrowCursor);
    }

    void mouseGestureCarriesTheRowWithoutTheViewsOwnDrag() {
        ShownList s(L({"a", "b", "c", "d"}));
        QWidget* viewport = s.view->viewport();
        // The view's built-in item drag is off; carrying the row must come from the window's own
        // mouse handling alone.
        QVERIFY(!s.view->dragEnabled());
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, s.rowCentre(1));
        QCOMPARE(s.f.window->Current(), ListPosition(1));
        // Trace: a at 1 over row 2 gives b, a, c, d; over row 3 gives b, c, a, d.
        QTest::mouseMove(viewport, s.rowCentre(2));
        QTest::mouseMove(viewport, s.rowCentre(3));
        QCOMPARE(s.f.window->sourceList().rows(), L({"b", "c", "a", "d"}));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, s.rowCentre(3));
        QCOMPARE(s.f.window->sourceList().rows(), L({"b", "c", "a", "d"}));
        QCOMPARE(s.f.window->Current(), ListPosition(3));
        QVERIFY(!s.view->testAttribute(Qt::WA_SetCursor));
        // Over a row with the same text nothing moves, and the list's own
        // drag selection does not move the current row either.
        s.f.window->sourceList().SetText(ListPosition(4), u"a"_s);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, s.rowCentre(3));
        QTest::mouseMove(viewport, s.rowCentre(4));
        // The view's own press-and-move selection would otherwise make row 4 current.
        QCOMPARE(s.f.window->Current(), ListPosition(3));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, s.rowCentre(4));
        QCOMPARE(s.f.window->sourceList().rows(), L({"b", "c", "a", "a"}));
        // Without a pressed button the pointer moves over the rows freely.
        QTest::mouseMove(viewport, s.rowCentre(1));
        QCOMPARE(s.f.window->sourceList().rows(), L({"b", "c", "a", "a"}));
    }

    // Holding the pointer on the partly visible last row scrolls the list a
    // step with each movement; the dragged path moves on one row at a time
    // and every other row keeps its order.
    void dragWithScrollingKeepsTheOtherRowsInOrder_data() {
        QTest::addColumn<bool>("down");
        QTest::newRow("down") << true;
        QTest::newRow("up") << false;
    }
    void dragWithScrollingKeepsTheOtherRowsInOrder() {
        QFETCH(bool, down);
        QStringList rows;
        for (int i = 1; i <= 40; ++i)
            rows.append(QStringLiteral("row %1").arg(i));
        ShownList s(rows);
        Form1& w = *s.f.window;
        QWidget* viewport = s.view->viewport();
        // The drag starts at the first row for the downward case and at the last for the upward
        // case.
        const ListPosition start(down ? 1 : 40);
        w.EnsureVisible(start);
        w.Select(start);
        w.ListView1_MouseDown();
        w.ListView1_ItemClick(start);
        // The point lies on the partly visible row at the viewport's bottom edge, two pixels up,
        // or at its top edge, one pixel down.
        const QPoint edge(viewport->width() / 2, down ? viewport->height() - 2 : 1);
        for (int held = 0; held < 15; ++held)
            w.ListView1_MouseMove(edge);
        w.ListView1_MouseUp();
        const QString dragged = rows.at(start.row());
        const QStringList after = w.sourceList().rows();
        const ListPosition place = ListPosition::fromRow(after.indexOf(dragged));
        // Each move carries the row at most one place, so after 15 moves place > 15 means row 1
        // reached exactly 16, and place < 26 means row 40 reached exactly 25: every move both
        // scrolled and carried.
        QVERIFY(down ? place > ListPosition(15) : place < ListPosition(26));
        QCOMPARE(w.Current(), place);
        // With the dragged row taken out of both lists, the rest must be the original rows in
        // their original order.
        QStringList others = after;
        others.removeAt(place.row());
        rows.removeAt(start.row());
        QCOMPARE(others, rows);
    }

    void dragScrollsNearTheEdges() {
        QStringList rows;
        for (int i = 1; i <= 40; ++i)
            rows.append(QStringLiteral("row %1").arg(i));
        ShownList s(rows);
        Form1& w = *s.f.window;
        QWidget* viewport = s.view->viewport();
        QScrollBar* bar = s.view->verticalScrollBar();
        // The list starts scrolled fully to the top.
        QCOMPARE(bar->value(), 0);

        // Middle of the list: no scrolling.
        w.ListView1_MouseDown();
        w.Select(ListPosition(1));
        w.ListView1_ItemClick(ListPosition(1));
        // A row well inside the viewport is reached without scrolling.
        w.ListView1_MouseMove(s.rowCentre(2));
        QCOMPARE(bar->value(), 0);

        // Bottom edge: the row below the one under the pointer comes into view.
        const QPoint bottom(viewport->width() / 2, viewport->height() - 2);
        const ListPosition below = w.RowAt(bottom);
        // The row under the bottom edge lies beyond row 2, so reaching it carries row 1 past
        // several rows.
        QVERIFY(below > ListPosition(2));
        w.ListView1_MouseMove(bottom);
        QCOMPARE(w.sourceList().Text(below), u"row 1"_s);
        QVERIFY(bar->value() > 0);
        // The row after the one under the pointer must now lie fully inside the viewport.
        QVERIFY(viewport->rect().contains(s.view->visualRect(w.sourceList().indexOf(below + 1))));

        // Top edge: the row above the one under the pointer comes into view.
        w.ListView1_MouseUp();
        w.EnsureVisible(ListPosition(40));
        // The scroll position with row 40 in view is kept to show that the upward drag scrolls
        // back from it.
        const int lowest = bar->value();
        w.Select(ListPosition(40));
        w.ListView1_MouseDown();
        w.ListView1_ItemClick(ListPosition(40));
        const QPoint top(viewport->width() / 2, 2);
        const ListPosition above = w.RowAt(top);
        // The row under the top edge lies strictly between the first and last rows.
        QVERIFY(above > ListPosition(1) && above < ListPosition(40));
        w.ListView1_MouseMove(top);
        QCOMPARE(w.sourceList().Text(above), u"row 40"_s);
        QVERIFY(bar->value() < lowest);
        // The row before the one under the pointer must now lie fully inside the viewport.
        QVERIFY(viewport->rect().contains(s.view->visualRect(w.sourceList().indexOf(above - 1))));
        w.ListView1_MouseUp();
    }
};

// Builds main: it creates the application object that the widgets need and runs every test slot of
// the class.
QTEST_MAIN(TestSourceListGestures)
#include "test_source_list_gestures.moc"
