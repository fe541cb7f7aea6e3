// Closing the window ends the program at once: nothing is asked, a command
// that is yielding goes no further (no completion message, no file written,
// nothing put on the clipboard), and what it held is released on the way out,
// so the program can leave through its normal shutdown.

#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"

#include <QDir>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

void fill(Form1& window, int count) {
    ResultRows batch;
    for (int i = 0; i < count; ++i) {
        const std::string row = "row " + std::to_string(i);
        batch.append(std::string_view(row));
    }
    window.results().AddBatch(batch);
}

const QString kExtensionPrompt =
    u"Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    u"files, etc.)"_s;

}  // namespace

class TestProgramEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closingWhileIdleEndsTheProgram() {
        WindowFixture f;
        f.window->show();
        QVERIFY(f.window->close());
        QCOMPARE(f.fakes.environment.endCalls, 1);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    // The window closes during the command's first yield.
    void aYieldingCommandGoesNoFurther_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("copy") << u"PushButton18"_s;
        QTest::newRow("save") << u"PushButton4"_s;
        QTest::newRow("pruning") << u"PushButton19"_s;
        QTest::newRow("folder scan") << u"PushButton3"_s;
        QTest::newRow("filter run") << u"PushButton2"_s;
        QTest::newRow("copy started during a folder scan") << u"nested"_s;
    }
    void aYieldingCommandGoesNoFurther() {
        QFETCH(QString, command);
        WindowFixture f;
        FolderTree tree;
        tree.file(u"a.txt"_s, "row 1\n");
        tree.file(u"sub/b.txt"_s, "row 2\n");
        fill(*f.window, 50);
        f.window->sourceList().Add(tree.path(u"a.txt"_s));
        const QString target = f.files.filePath(u"saved.txt"_s);
        if (command == u"PushButton4"_s)
            f.fakes.dialogs.expectSaveFile(target);
        if (command == u"PushButton19"_s)
            f.fakes.dialogs.expectInput(u"Remove results containing this text: "_s, u"row"_s);
        if (command == u"PushButton3"_s || command == u"nested"_s) {
            f.fakes.dialogs.expectInput(kExtensionPrompt, u"txt"_s);
            f.fakes.dialogs.expectBrowse(tree.root());
        }
        int yields = 0;
        bool nestedStarted = false;
        f.fakes.eventLoop.onYield = [&] {
            ++yields;
            if (command == u"nested"_s && !nestedStarted) {
                nestedStarted = true;
                f.click("PushButton18");  // its first yield closes the window
                return;
            }
            if (f.window->isVisible())
                f.window->close();
        };
        f.window->show();
        const QStringList sourcesBefore = f.window->sourceList().rows();
        f.click(command == u"nested"_s ? "PushButton3" : command.toLatin1().constData());

        QCOMPARE(f.fakes.environment.endCalls, 1);
        QVERIFY(!f.window->isVisible());
        // No completion message, no report.
        QCOMPARE(f.fakes.dialogs.messages().size(), 0);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // The close came in the first yield of each command, and none yielded again.
        QCOMPARE(yields, command == u"nested"_s ? 2 : 1);
        // Nothing reached the clipboard, no file was written, no row added or removed.
        QVERIFY(!f.fakes.clipboard.hasText);
        QCOMPARE(QDir(f.files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{});
        QCOMPARE(f.window->sourceList().rows(), sourcesBefore);
        if (command != u"PushButton2"_s)
            QCOMPARE(f.window->results().Count(), ListCount(50));
    }
};

QTEST_MAIN(TestProgramEnd)
#include "test_program_end.moc"
