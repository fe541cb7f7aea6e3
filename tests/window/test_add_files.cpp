// "Add Text File(s)": the open dialog's settings and every way its answer
// reaches the source list.

#include "app_core/statement_lines.h"
#include "fakes/window_fixture.h"

#include <QDir>

using namespace strandel;
using namespace strandel::testing;

namespace {

// The paths the dialog gives for names chosen in `folder`.
QStringList joined(const QString& folder, const QStringList& names) {
    // Joins with a plain '/' even when the folder already ends in one, so joined("/", {"etc"})
    // gives "//etc"; the tests that expect a cleaned path rely on this doubled separator reaching
    // the window.
    QStringList paths;
    for (const QString& name : names)
        paths.append(folder + QLatin1Char('/') + name);
    return paths;
}

// Builds the text a rejected name is expected to produce: the full path, two carriage returns,
// then the sentence. Any change to the window's wording has to be made here as well.
QString notAdded(const QString& path) {
    return path +
           QStringLiteral("\r\rwas not added because it has bad characters in the filename.");
}

}  // namespace

// Each slot builds its own WindowFixture and queues the dialog answers and messages it expects, in
// the order they will come. It then clicks PushButton1 and ends with verifyAllUsed, so an answer
// left unasked counts as a failure.
class TestAddFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two answers are queued and the button is clicked twice. Every recorded request must carry
    // the empty file name, the title and the filter, so the settings are made for each showing and
    // not only the first.
    void dialogIsSetUpBeforeEveryShowing() {
        WindowFixture f;
        // An empty list of paths is the dialog's cancelled answer.
        f.fakes.dialogs.expectOpenFiles({});
        f.fakes.dialogs.expectOpenFiles({});
        f.click("PushButton1");
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.fakes.dialogs.fileRequests().size(), 2);
        for (const FileDialogRequest& request : f.fakes.dialogs.fileRequests()) {
            QCOMPARE(request.fileName, QString());
            QCOMPARE(request.title,
                     QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
            QCOMPARE(request.filter, QStringLiteral("All Files (*.*)|*.*|"));
        }
    }

    void cancelAddsNothingAndShowsNothing() {
        WindowFixture f;
        f.fakes.dialogs.expectOpenFiles({});
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // A cancel leaves the list at zero rows and raises no message at all, not even an empty
        // one.
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    // One chosen file is added exactly as the dialog returned it: not cleaned
    // and not tested, even when it does not exist.
    void oneFileIsAddedUnchanged_data() {
        QTest::addColumn<QString>("answer");
        // "EXISTING" is a marker row: the fixture's folder is not known while the data rows are
        // built, so the test body swaps in a real file it writes.
        QTest::newRow("existing file") << QStringLiteral("EXISTING");
        QTest::newRow("typed name of a missing file") << QStringLiteral("/no/such/folder/x.txt");
        QTest::newRow("doubled separators stay") << QStringLiteral("//data//x.txt");
        QTest::newRow("blanks stay") << QStringLiteral(" /data/x.txt ");
    }
    // A single chosen path takes no join, so the answer must come back verbatim. Blanks, doubled
    // slashes and a missing folder all survive.
    void oneFileIsAddedUnchanged() {
        QFETCH(QString, answer);
        WindowFixture f;
        if (answer == QLatin1String("EXISTING"))
            answer = f.writeFile(QStringLiteral("a.txt"), "a\n");
        f.fakes.dialogs.expectOpenFiles({answer});
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(), QStringList{answer});
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    // The files are written and chosen in the order b, a, "c d". The list must keep the dialog's
    // order rather than sort it, and the blank inside "c d.txt" must stay.
    void severalFilesAreJoinedToTheirFolderInOrder() {
        WindowFixture f;
        f.writeFile(QStringLiteral("b.txt"), "b\n");
        f.writeFile(QStringLiteral("a.txt"), "a\n");
        f.writeFile(QStringLiteral("c d.txt"), "c\n");
        const QString folder = f.files.path();
        f.fakes.dialogs.expectOpenFiles(joined(
            folder, {QStringLiteral("b.txt"), QStringLiteral("a.txt"), QStringLiteral("c d.txt")}));
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(),
                 (QStringList{folder + QStringLiteral("/b.txt"), folder + QStringLiteral("/a.txt"),
                              folder + QStringLiteral("/c d.txt")}));
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    // Among several names, one that the file system cannot report on gets a
    // message naming it and is not added; the others are added in order.
    void badNameAmongSeveralIsReportedAndSkipped_data() {
        // These are three ways a joined name fails when the file system is asked about it: the
        // file is absent, the name cannot be encoded, or 300 characters is longer than common file
        // systems allow for one name.
        QTest::addColumn<QString>("badName");
        QTest::newRow("typed name of a missing file") << QStringLiteral("missing.txt");
        QTest::newRow("name the file system cannot encode")
            << (QStringLiteral("bad") + QChar(0xD800) + QStringLiteral(".txt"));
        QTest::newRow("name too long") << QString(300, QLatin1Char('n'));
    }
    // The bad name sits between two good ones. The test sees both that it is skipped and that
    // b.txt after it is still added once the message is shown.
    void badNameAmongSeveralIsReportedAndSkipped() {
        QFETCH(QString, badName);
        WindowFixture f;
        f.writeFile(QStringLiteral("a.txt"), "a\n");
        f.writeFile(QStringLiteral("b.txt"), "b\n");
        const QString folder = f.files.path();
        f.fakes.dialogs.expectOpenFiles(
            joined(folder, {QStringLiteral("a.txt"), badName, QStringLiteral("b.txt")}));
        f.fakes.dialogs.expectMessage(notAdded(folder + QLatin1Char('/') + badName));
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(), (QStringList{folder + QStringLiteral("/a.txt"),
                                                             folder + QStringLiteral("/b.txt")}));
    }

    // Neither x.txt nor y.txt is written, so both are missing. Two separate messages are expected,
    // in order, and no summary, and the list stays empty.
    void severalBadNamesGetOneMessageEach() {
        WindowFixture f;
        const QString folder = f.files.path();
        f.fakes.dialogs.expectOpenFiles(
            joined(folder, {QStringLiteral("x.txt"), QStringLiteral("y.txt")}));
        f.fakes.dialogs.expectMessage(notAdded(folder + QStringLiteral("/x.txt")));
        f.fakes.dialogs.expectMessage(notAdded(folder + QStringLiteral("/y.txt")));
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
    }

    // The doubled separator of a folder that already ends in one (the root
    // folder) is cleaned away.
    void joinWithTheRootFolderIsCleaned() {
        // QDir::rootPath ends in a separator, so joined yields root + "/" + name. Two names are
        // needed, because a single answer is added unchanged and would never reach the cleaning.
        WindowFixture f;
        const QString root = QDir::rootPath();
        const QStringList names = QDir::root().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(names.size() >= 2);
        f.fakes.dialogs.expectOpenFiles(joined(root, {names.at(0), names.at(1)}));
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(),
                 (QStringList{root + names.at(0), root + names.at(1)}));
    }

    // A trailing '/' on the folder gives "folder//a.txt" from joined. The list must hold the
    // single-slash form.
    void joinWithAFolderEndingInASeparatorIsCleaned() {
        WindowFixture f;
        f.writeFile(QStringLiteral("a.txt"), "a\n");
        f.writeFile(QStringLiteral("b.txt"), "b\n");
        const QString folder = f.files.path();
        f.fakes.dialogs.expectOpenFiles(
            joined(folder + QLatin1Char('/'), {QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(), (QStringList{folder + QStringLiteral("/a.txt"),
                                                             folder + QStringLiteral("/b.txt")}));
    }

    // The same path is added twice with no check for duplicates.
    void choosingTheSameFilesTwiceAddsThemTwice() {
        WindowFixture f;
        const QString path = f.writeFile(QStringLiteral("a.txt"), "a\n");
        f.fakes.dialogs.expectOpenFiles({path});
        f.fakes.dialogs.expectOpenFiles({path});
        f.click("PushButton1");
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(), (QStringList{path, path}));
    }

    // The earlier entry shows that the too-many answer neither clears the list nor adds to it;
    // only the message with the "Add All" hint appears.
    void tooManyFilesShowsTheMessageAndAddsNothing() {
        WindowFixture f;
        f.window->sourceList().Add(QStringLiteral("/earlier.txt"));
        f.fakes.dialogs.expectOpenFilesTooMany();
        f.fakes.dialogs.expectMessage(
            QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the "
                           "\"Add All\" button."));
        f.click("PushButton1");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->sourceList().rows(), QStringList{QStringLiteral("/earlier.txt")});
    }

    // The command has no busy test of its own: it works while a run shows the
    // hourglass.
    void addsFilesEvenWhileAnotherCommandWorks() {
        // gone.txt is never written, so the run started by PushButton2 reports a read failure
        // while the hourglass shows. The queue order is report, open-files answer, "Done.",
        // because the open-files answer is used inside the report's handling.
        WindowFixture f;
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("gone.txt")));
        const QString added = f.writeFile(QStringLiteral("new.txt"), "n\n");
        bool clicked = false;
        // The hook fires on the first message, which is the report. It checks the hourglass and
        // clicks PushButton1 from inside the run. The flag keeps the later "Done." message from
        // clicking again.
        f.fakes.dialogs.onMessage = [&](const QString&) {
            if (clicked)
                return;
            clicked = true;
            QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Hourglass);
            f.click("PushButton1");
        };
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectOpenFiles({added});
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // new.txt ends up after gone.txt, so the nested add does not disturb the list the run was
        // reading.
        QCOMPARE(f.window->sourceList().rows(),
                 (QStringList{f.files.filePath(QStringLiteral("gone.txt")), added}));
    }
};

QTEST_MAIN(TestAddFiles)
#include "test_add_files.moc"
