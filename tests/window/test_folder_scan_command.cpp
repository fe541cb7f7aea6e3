// "Add All Text File(s) In Folder" through the main window: the extension
// prompt, the folder browser, the two remembered settings, the busy state
// during the scan and the error reports of the command and of the walk.

#include "app_core/statement_lines.h"
#include "fakes/another_user.h"
#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"
#include "sources/folder_walk.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTreeView>

#include <algorithm>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

// The fakes compare this prompt text with the one the window shows, so it must match character for
// character, including the two CRs.
const QString kPrompt =
    u"Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    u"files, etc.)"_s;

// The rows a scan of `root` gives when nothing in it is skipped: every file
// matching the pattern, folder by folder in walk order.
QStringList expectedRows(const QString& root, const QString& pattern) {
    // The expected rows are built outside the window with QtFileSystem and breadthFirstFolders.
    // Each folder path is joined to a file name with no separator added, so the folders come with
    // their trailing separator.
    QtFileSystem fs;
    QStringList rows;
    for (const QString& folder : breadthFirstFolders(root)) {
        for (const QString& name : fs.listFileNames(folder, pattern).names)
            rows.append(folder + name);
    }
    return rows;
}

// Five files match "*.txt": one.txt, two.TXT, a/three.txt, a/deep/four.txt and b/five.txt. The
// count of 5 checked in the first test shows that the upper-case extension matches too. Two files
// end in .log.
void makeTree(const FolderTree& tree) {
    tree.file(u"one.txt"_s);
    tree.file(u"two.TXT"_s);
    tree.file(u"notes.log"_s);
    tree.file(u"a/three.txt"_s);
    tree.file(u"a/deep/four.txt"_s);
    tree.file(u"b/five.txt"_s);
    tree.file(u"b/six.log"_s);
}

}  // namespace

class TestFolderScanCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstScanOffersTxtAndRemembersBothAnswers() {
        WindowFixture f;
        FolderTree tree;
        makeTree(tree);
        // On the first scan, with nothing stored, the prompt offers "txt" and the answer is "txt".
        // The browser opens with no preset folder and returns the tree's root.
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s, u"txt"_s);
        f.fakes.dialogs.expectBrowse(tree.root(), QString());
        f.click("PushButton3");
        // The answer "txt" becomes the pattern "*.txt".
        const QStringList rows = expectedRows(tree.root(), u"*.txt"_s);
        QCOMPARE(rows.size(), 5);
        QCOMPARE(f.window->sourceList().rows(), rows);
        QCOMPARE(f.fakes.settings.values.value(u"Extension"_s), u"txt"_s);
        QCOMPARE(f.fakes.settings.values.value(u"LastFolder"_s), tree.root());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        // A scan that succeeds shows no message at all.
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void rememberedAnswersArePresetNextTime() {
        WindowFixture f;
        FolderTree tree;
        makeTree(tree);
        // Both stored answers are checked as the presets: "log" in the prompt and "/some/where" in
        // the browser. Scanning for "log" yields notes.log and b/six.log.
        f.fakes.settings.values.insert(u"Extension"_s, u"log"_s);
        f.fakes.settings.values.insert(u"LastFolder"_s, u"/some/where"_s);
        f.fakes.dialogs.expectInput(kPrompt, u"log"_s, u"log"_s);
        f.fakes.dialogs.expectBrowse(tree.root(), u"/some/where"_s);
        f.click("PushButton3");
        QCOMPARE(f.window->sourceList().rows(), expectedRows(tree.root(), u"*.log"_s));
        QCOMPARE(f.window->sourceList().Count(), ListCount(2));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void scanningTwiceAddsEveryFileTwice() {
        WindowFixture f;
        FolderTree tree;
        tree.file(u"only.txt"_s);
        for (int run = 0; run < 2; ++run) {
            f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
            f.fakes.dialogs.expectBrowse(tree.root());
            f.click("PushButton3");
        }
        // The second scan adds the same path again, because rows already in the list are not
        // skipped.
        QCOMPARE(f.window->sourceList().rows(), QStringList(2, tree.path(u"only.txt"_s)));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Escape in the window stops the scan at its next yield: the rows added so
    // far stay, in walk order, nothing more is added or reported, and the
    // caption, which said how to stop, comes back.
    void escapeStopsTheScanAndKeepsTheRowsAdded() {
        WindowFixture f;
        // The window is shown and exposed so that the Escape key click reaches it.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        FolderTree tree;
        // Six folders of eight files give the 48 expected rows.
        for (int folder = 0; folder < 6; ++folder) {
            for (int file = 0; file < 8; ++file)
                tree.file(u"f%1/n%2.txt"_s.arg(folder).arg(file));
        }
        QStringList captions;
        int yields = 0;
        qsizetype rowsAtEscape = -1;
        // Every yield of the scan records the caption. At the 20th yield the hook notes how many
        // rows exist and presses Escape.
        f.fakes.eventLoop.onYield = [&] {
            captions.append(f.window->windowTitle());
            if (++yields == 20) {
                rowsAtEscape = f.window->sourceList().Count().rows();
                QTest::keyClick(f.window.get(), Qt::Key_Escape);
            }
        };
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        f.fakes.dialogs.expectBrowse(tree.root());
        f.click("PushButton3");
        f.fakes.eventLoop.onYield = nullptr;

        const QStringList all = expectedRows(tree.root(), u"*.txt"_s);
        QCOMPARE(all.size(), 48);
        const QStringList rows = f.window->sourceList().rows();
        // Fewer than 48 rows means the scan stopped, and no fewer than at Escape means no row was
        // taken away. The rows are also the start of the walk order.
        QVERIFY2(rowsAtEscape >= 0 && rows.size() < all.size(),
                 qPrintable(u"%1 rows"_s.arg(rows.size())));
        QVERIFY(rows.size() >= rowsAtEscape);
        QCOMPARE(rows, all.mid(0, rows.size()));
        QVERIFY2(captions.first().startsWith(u"Strandel Software - Adding files: "_s) &&
                     captions.first().endsWith(u" (Esc to stop)"_s),
                 qPrintable(captions.first()));
        QCOMPARE(f.window->windowTitle(), u"Strandel Software"_s);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());

        // The next scan runs to its end again.
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        f.fakes.dialogs.expectBrowse(tree.root());
        f.click("PushButton3");
        QCOMPARE(f.window->sourceList().rows(), rows + all);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Files added while a scan adds files (paths dropped or opened during one
    // of its yields) say so once in the caption, not once for each: the
    // nested work shows its progress after the window's own caption, and the
    // scan's progress comes back when it ends.
    void addingFilesDuringAScanSaysSoOnce() {
        WindowFixture f;
        FolderTree tree;
        // Only the "scan" folder is browsed, so dropped/d.txt can enter the list only through
        // openPaths.
        for (int file = 0; file < 40; ++file)
            tree.file(u"scan/n%1.txt"_s.arg(file));
        tree.file(u"dropped/d.txt"_s);
        QStringList captions;
        bool dropped = false;
        f.fakes.eventLoop.onYield = [&] {
            captions.append(f.window->windowTitle());
            // The drop happens once, at the first yield where at least 10 rows exist.
            if (!dropped && f.window->sourceList().Count().rows() >= 10) {
                dropped = true;
                // As a yield of the real event loop would run it.
                f.window->openPaths({tree.path(u"dropped"_s)});
                QCoreApplication::processEvents();
            }
        };
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        f.fakes.dialogs.expectBrowse(tree.path(u"scan"_s));
        f.click("PushButton3");
        f.fakes.eventLoop.onYield = nullptr;

        QVERIFY(dropped);
        QVERIFY(f.window->sourceList().rows().contains(tree.path(u"dropped/d.txt"_s)));
        // The total is the 40 scanned files plus the one dropped file.
        QCOMPARE(f.window->sourceList().Count().rows(), 41);
        QVERIFY(!captions.isEmpty());
        // No caption, nested or not, may repeat the "Adding files" part.
        for (const QString& caption : std::as_const(captions)) {
            QVERIFY2(caption.count(u"Adding files"_s) == 1 &&
                         caption.startsWith(u"Strandel Software - Adding files: "_s),
                     qPrintable(caption));
        }
        QCOMPARE(f.window->windowTitle(), u"Strandel Software"_s);
    }

    // Escape stops a scan whose file-system query hangs while the query still
    // hangs: the window does not wait for it, the rows added before stay, the
    // caption comes back, nothing is reported, and the next scan works. The
    // query's late answer, when it comes, is dropped without harm.
    void escapeStopsAScanStuckInAQuery_data() {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("Add All Text File(s) In Folder") << false;
        QTest::newRow("a dropped folder") << true;
    }
    // The window is built by hand instead of through WindowFixture so that a HangingFileSystem can
    // be passed in. That file system hangs on queries about the f3 folder, while the other
    // services come from FakePlatform.
    void escapeStopsAScanStuckInAQuery() {
        QFETCH(bool, dropped);
        FolderTree tree;
        for (int folder = 0; folder < 6; ++folder) {
            for (int file = 0; file < 4; ++file)
                tree.file(u"f%1/n%2.txt"_s.arg(folder).arg(file));
        }
        HangingFileSystem fileSystem(tree.path(u"f3"_s));
        FakePlatform fakes;
        Platform platform{fakes.dialogs,   fakes.clipboard, fileSystem,       fakes.shell,
                          fakes.eventLoop, fakes.random,    fakes.environment};
        QTemporaryDir programFolder;
        // The window gets its own temporary program folder.
        fakes.environment.folder = programFolder.path();
        auto window = std::make_unique<Form1>(platform, fakes.settings);
        // Form_Load prepares the window before it is shown, as the fixture's window is prepared.
        window->Form_Load();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // Escape is pressed at the first yield seen while the f3 query hangs.
        bool hangingAtEscape = false;
        QStringList captions;
        fakes.eventLoop.onYield = [&] {
            captions.append(window->windowTitle());
            if (fileSystem.hanging() && !hangingAtEscape) {
                hangingAtEscape = true;
                QTest::keyClick(window.get(), Qt::Key_Escape);
            }
        };
        if (dropped) {
            dropOnSourceList(*window, droppedFiles({tree.root()}).get());
        } else {
            fakes.dialogs.expectInput(kPrompt, u"txt"_s);
            fakes.dialogs.expectBrowse(tree.root());
            window->findChild<QPushButton*>(u"PushButton3"_s)->click();
        }
        fakes.eventLoop.onYield = nullptr;
        // A yield while the query hangs shows that the scan kept the event loop turning instead of
        // blocking.
        QVERIFY2(hangingAtEscape, "the window waited for the query");
        QVERIFY(fileSystem.hanging());

        // The folders listed before the query on f3 hung keep their rows.
        const QStringList all = expectedRows(tree.root(), u"*.txt"_s);
        QCOMPARE(all.size(), 24);
        // `hung` is the index of the first expected row under f3, so `before` holds the rows of
        // the folders walked before f3. Each folder has 4 files, so the count is a multiple of 4.
        const qsizetype hung =
            std::find_if(all.cbegin(), all.cend(),
                         [&](const QString& row) { return row.startsWith(tree.path(u"f3/"_s)); }) -
            all.cbegin();
        const QStringList before = all.mid(0, hung);
        QCOMPARE(before.size() % 4, 0);
        QCOMPARE(window->sourceList().rows(), before);
        // The last caption recorded during the scan still shows its progress and the Escape hint.
        QVERIFY(captions.last().endsWith(u" (Esc to stop)"_s));
        QCOMPARE(window->windowTitle(), u"Strandel Software"_s);
        QCOMPARE(window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(fakes.dialogs.messages().isEmpty());
        QVERIFY(fakes.dialogs.verifyAllUsed());

        // The window is usable while the query still hangs.
        FolderTree other;
        other.file(u"x/one.txt"_s);
        fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        fakes.dialogs.expectBrowse(other.root());
        window->findChild<QPushButton*>(u"PushButton3"_s)->click();
        QCOMPARE(window->sourceList().rows(), before + QStringList{other.path(u"x/one.txt"_s)});
        QVERIFY(fileSystem.hanging());

        // Its answer comes after the scan has gone and changes nothing.
        QVERIFY(fileSystem.release());
        QCoreApplication::processEvents();
        QCOMPARE(window->sourceList().Count(), ListCount(before.size() + 1));
        QVERIFY(fakes.dialogs.messages().isEmpty());
    }

    void cancelEndsTheCommand_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("browses");
        QTest::addColumn<QString>("storedExtension");
        QTest::newRow("cancel or empty answer keeps the old extension")
            << QString() << false << u"log"_s;
        // "doc" is stored as soon as it is answered, even though the browser is then cancelled.
        QTest::newRow("cancel in the folder browser keeps the new extension")
            << u"doc"_s << true << u"doc"_s;
    }
    void cancelEndsTheCommand() {
        QFETCH(QString, extension);
        QFETCH(bool, browses);
        QFETCH(QString, storedExtension);
        WindowFixture f;
        f.window->sourceList().Add(u"/kept/row.txt"_s);
        f.fakes.settings.values.insert(u"Extension"_s, u"log"_s);
        f.fakes.settings.values.insert(u"LastFolder"_s, u"/old/folder"_s);
        f.fakes.dialogs.expectInput(kPrompt, extension, u"log"_s);
        if (browses)
            f.fakes.dialogs.expectBrowse(QString(), u"/old/folder"_s);
        // The yield count is unchanged afterwards, which shows that no scan started.
        const int yieldsBefore = f.fakes.eventLoop.yields;
        f.click("PushButton3");
        QCOMPARE(f.fakes.settings.values.value(u"Extension"_s), storedExtension);
        QCOMPARE(f.fakes.settings.values.value(u"LastFolder"_s), u"/old/folder"_s);
        QCOMPARE(f.window->sourceList().rows(), QStringList{u"/kept/row.txt"_s});
        QCOMPARE(f.fakes.eventLoop.yields, yieldsBefore);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void settingsThatCannotBeWrittenAreReportedAndTheScanGoesOn() {
        WindowFixture f;
        FolderTree tree;
        makeTree(tree);
        // With every settings write failing, the two save steps are each reported where they
        // happen, one after the prompt and one after the browser, and the scan still runs.
        f.fakes.settings.failWrites = true;
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        f.fakes.dialogs.expectReport(u"Form1.PushButton3_Click"_s,
                                     scan_command_lines::kSaveExtension);
        f.fakes.dialogs.expectBrowse(tree.root());
        f.fakes.dialogs.expectReport(u"Form1.PushButton3_Click"_s,
                                     scan_command_lines::kSaveLastFolder);
        f.click("PushButton3");
        QCOMPARE(f.window->sourceList().rows(), expectedRows(tree.root(), u"*.txt"_s));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void windowIsBusyWhileTheScanWorks() {
        WindowFixture f;
        FolderTree tree;
        makeTree(tree);
        f.window->sourceList().Add(u"/kept/row.txt"_s);
        // Selecting the kept row gives Delete and the double click something to act on.
        f.window->Select(ListPosition(1));
        int busyYields = 0;
        // At every yield the hook counts an hourglass pointer and then tries to clear, delete and
        // remove rows. The final rows show that all these attempts were ignored.
        f.fakes.eventLoop.onYield = [&] {
            if (f.window->mousePointer() == Form1::MousePointer::Hourglass)
                ++busyYields;
            // The user tries to empty or shorten the list meanwhile.
            f.click("PushButton6");
            f.window->ListView1_KeyDown(Qt::Key_Delete);
            f.window->ListView1_DblClick();
        };
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        f.fakes.dialogs.expectBrowse(tree.root());
        const int yieldsBefore = f.fakes.eventLoop.yields;
        f.click("PushButton3");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(busyYields > 0);
        // The hourglass was shown at every yield of the scan, not just at some.
        QCOMPARE(busyYields, f.fakes.eventLoop.yields - yieldsBefore);
        QCOMPARE(f.window->sourceList().rows(),
                 QStringList{u"/kept/row.txt"_s} + expectedRows(tree.root(), u"*.txt"_s));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        // Once the scan has ended, PushButton6 empties the list again.
        f.click("PushButton6");
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void failureInTheWalkIsReportedUnderTheWalk() {
        ScriptedWindow w;
        FolderTree tree;
        makeTree(tree);
        // The scripted file system fails the identity query for folder "a". This is reported under
        // the walk's procedure and step.
        w.fileSystem.failingIdentity.insert(tree.path(u"a"_s));
        w.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        w.fakes.dialogs.expectBrowse(tree.root());
        w.fakes.dialogs.expectReport(u"AddFolder.GetSubDirectories2016"_s, walk_lines::kEnterOnce,
                                     u"Tindlecot"_s);
        clickButton(*w.window, "PushButton3");
        // The rows are still those of the whole tree, so folder "a" and its subfolder are still
        // walked after the report.
        QCOMPARE(w.window->sourceList().rows(), expectedRows(tree.root(), u"*.txt"_s));
        QVERIFY(w.fakes.dialogs.messages().first().text.contains(tree.path(u"a"_s)));
        QCOMPARE(w.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(w.fakes.dialogs.verifyAllUsed());
    }

    void failureInTheFileLoopIsReportedUnderTheCommand() {
        ScriptedWindow w;
        FolderTree tree;
        makeTree(tree);
        // Reading the attributes of a/three.txt fails. It is reported under the command's add-file
        // step, and only that file is left out.
        w.fileSystem.failingAttributes.insert(tree.path(u"a/three.txt"_s));
        w.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        w.fakes.dialogs.expectBrowse(tree.root());
        w.fakes.dialogs.expectReport(u"Form1.PushButton3_Click"_s, scan_lines::kAddFile);
        clickButton(*w.window, "PushButton3");
        QStringList rows = expectedRows(tree.root(), u"*.txt"_s);
        rows.removeOne(tree.path(u"a/three.txt"_s));
        QCOMPARE(w.window->sourceList().rows(), rows);
        QCOMPARE(w.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(w.fakes.dialogs.verifyAllUsed());
    }

    // A file the user may not read is listed by the scan like any other; the
    // filter run then reports it with the system's cause, filters the rest
    // and ends with "Done.". Run as "nobody" when the administrator runs the
    // tests, whom permissions do not stop.
    void unreadableFileIsListedAndTheRunReportsIt() {
        // When run as root, the case is run again as "nobody" in a child process, and the child's
        // result decides this run. The case is skipped when the child cannot be started.
        if (::geteuid() == 0) {
            const OtherUserRun child = runAsNobody("unreadableFileIsListedAndTheRunReportsIt");
            if (child.cannotRun)
                QSKIP("running a case as another user needs runuser");
            QVERIFY2(child.passed, child.output.constData());
            return;
        }
        WindowFixture f;
        FolderTree tree;
        const QString open = tree.file(u"open.txt"_s, "alpha\n");
        const QString locked = tree.file(u"locked.txt"_s, "beta\n");
        // Mode 0 removes every permission from locked.txt, but the scan still lists it.
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        f.fakes.dialogs.expectInput(kPrompt, u"txt"_s);
        f.fakes.dialogs.expectBrowse(tree.root());
        f.click("PushButton3");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QStringList rows = f.window->sourceList().rows();
        // The two rows are sorted because this case does not check their walk order.
        rows.sort();
        QCOMPARE(rows, (QStringList{locked, open}));

        // Containing an empty text passes every non-empty line, so "alpha" alone shows that the
        // locked file gave no rows.
        f.control<QRadioButton>("Option1")->setChecked(true);
        f.control<QLineEdit>("Text1")->clear();
        f.fakes.dialogs.expectReport(u"Form1.PushButton2_Click"_s, filter_lines::kRead);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QString report = f.fakes.dialogs.messages().first().text;
        // The report gives the path and the system's cause of the failure.
        QVERIFY2(report.contains(u"Cannot open \""_s + locked + u"\": Permission denied"_s),
                 qPrintable(report));
        QCOMPARE(resultBytes(f.window->results()), QList<QByteArray>{"alpha"});
    }
};

// QTEST_MAIN supplies main, and the .moc include serves the Q_OBJECT class defined in this file.
QTEST_MAIN(TestFolderScanCommand)
#include "test_folder_scan_command.moc"
