// "Start Filtering" works on background threads while the window repaints:
// the window takes no input until the run has ended, shows its progress in
// the caption, and the rows and reports still come in source order.

#include "app_core/statement_lines.h"
#include "fakes/window_fixture.h"
#include "reference/row_access.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

using namespace strandel;
using namespace strandel::testing;

namespace {

// Tests that send real mouse or key input, or close the window, call this first so the events
// reach a window that is already on screen.
void showWindow(WindowFixture& f) {
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
}

}  // namespace

// Each slot builds its own fixture and reaches into the run through fakes.eventLoop.onYield, a
// callback the fake event loop calls at its yields. Slots reset it to nullptr right after the run
// so later yields never call a lambda holding references to locals.
class TestFilterInBackground : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowTakesNoInputDuringTheRun() {
        WindowFixture f;
        showWindow(f);
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "apple\npear\n"));
        auto* text1 = f.control<QLineEdit>("Text1");
        auto* check6 = f.control<QCheckBox>("Check6");
        text1->setText(QStringLiteral("apple"));
        // Outside a run the same input does act.
        QTest::mouseClick(check6, Qt::LeftButton);
        QVERIFY(check6->isChecked());
        QTest::mouseClick(check6, Qt::LeftButton);
        QVERIFY(!check6->isChecked());

        // A row put in before the run must not outlast it: the check afterwards expects only
        // "apple", so the run replaces what the results held.
        f.window->results().AddBatch([] {
            ResultRows earlier;
            earlier.append("earlier row");
            return earlier;
        }());
        int yieldsDuringRun = 0;
        // The input is sent once, on the first yield while busy: that call sees 0, fails the "> 0"
        // test and sends. Later calls see 1 or more and return. Idle yields short-circuit before
        // the counter grows.
        f.fakes.eventLoop.onYield = [&] {
            if (!f.window->isBusy() || yieldsDuringRun++ > 0)
                return;
            QTest::mouseClick(check6, Qt::LeftButton);
            QTest::keyClicks(text1, QStringLiteral("zz"));
            QTest::mouseClick(f.control<QRadioButton>("Option2"), Qt::LeftButton);
            // A second PushButton2 click would start a run inside this one; it must be ignored
            // like the rest.
            QTest::mouseClick(f.control<QPushButton>("PushButton6"), Qt::LeftButton);
            QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);
        };
        // Only one "Done." is expected, so a nested run that got through would show a message
        // nobody expects.
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        f.fakes.eventLoop.onYield = nullptr;

        // Without at least one busy yield the checks below would pass even if input were never
        // blocked.
        QVERIFY(yieldsDuringRun > 0);
        QVERIFY(!check6->isChecked());
        // "applezz" here would mean the typed keys reached the field.
        QCOMPARE(text1->text(), QStringLiteral("apple"));
        // Option1 still checked shows the click on Option2 was dropped.
        QVERIFY(f.control<QRadioButton>("Option1")->isChecked());
        QCOMPARE(f.window->sourceList().Count(), ListCount(1));
        QCOMPARE(resultRows(f.window->results()), QStringList{QStringLiteral("apple")});
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());

        // After the run the window takes input again.
        QTest::mouseClick(check6, Qt::LeftButton);
        QVERIFY(check6->isChecked());
    }

    void secondRunInsideTheFirstDoesNothing() {
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "x\n"));
        int nested = 0;
        // The nested click comes on the first yield whether or not the run is busy yet; the
        // counter only proves a yield happened.
        f.fakes.eventLoop.onYield = [&] {
            if (nested++ == 0)
                clickButton(*f.window, "PushButton2");
        };
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(nested > 0);
        // One "x" means the inner click added no rows and ran no second pass.
        QCOMPARE(resultRows(f.window->results()), QStringList{QStringLiteral("x")});
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void captionShowsProgressAndComesBack() {
        WindowFixture f;
        for (int i = 0; i < 3; ++i)
            f.window->sourceList().Add(f.writeFile(QStringLiteral("f%1.txt").arg(i), "one\ntwo\n"));
        QStringList captions;
        // Every yield records the caption, so the list shows what the user would have seen
        // mid-run.
        f.fakes.eventLoop.onYield = [&] { captions.append(f.window->windowTitle()); };
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(!captions.isEmpty());
        // The caption holds a prefix, a file count "of 3 files" and a row count ending in the Esc
        // hint; only the first sample is checked, as later ones change with progress.
        QVERIFY2(captions.first().startsWith(QStringLiteral("Strandel Software - Filtering: ")),
                 qPrintable(captions.first()));
        QVERIFY2(captions.first().contains(QStringLiteral(" of 3 files")),
                 qPrintable(captions.first()));
        QVERIFY2(captions.first().endsWith(QStringLiteral(" rows (Esc to stop)")),
                 qPrintable(captions.first()));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        // Three files of two lines each give 6 rows.
        QCOMPARE(f.window->results().Count(), ListCount(6));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Escape stops the run: the rows found so far stay, in order, "Done." is
    // not shown and the window is as after any run.
    void escapeStopsTheRunAndKeepsTheRowsFound() {
        WindowFixture f;
        showWindow(f);
        QList<QStringList> perFile;
        // Sixty files of two distinct lines give 120 rows for a full run, so a stopped run can be
        // told apart from a finished one.
        for (int i = 0; i < 60; ++i) {
            const QString a = QStringLiteral("file %1 first").arg(i);
            const QString b = QStringLiteral("file %1 second").arg(i);
            f.window->sourceList().Add(f.writeFile(QStringLiteral("f%1.txt").arg(i),
                                                   (a + QLatin1Char('\n') + b).toUtf8()));
            perFile.append({a, b});
        }
        int yields = 0;
        f.fakes.eventLoop.onYield = [&] {
            // Escape goes on the second yield, once the run has begun.
            if (++yields == 2)
                QTest::keyClick(f.window.get(), Qt::Key_Escape);
        };
        clickButton(*f.window, "PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(f.fakes.dialogs.verifyAllUsed());  // no "Done."

        // Every row found before the stop stays (all of them, when the
        // workers had read every file by then), whole files only.
        const QStringList rows = resultRows(f.window->results());
        QVERIFY2(rows.size() <= 120, qPrintable(QString::number(rows.size())));
        // An odd count would mean half a file was kept.
        QCOMPARE(rows.size() % 2, 0);
        QStringList expected;
        // The rows must be a prefix of the files in source order: 6 rows, for example, must be
        // exactly files 0, 1 and 2.
        for (qsizetype file = 0; file < rows.size() / 2; ++file)
            expected += perFile.at(file);
        QCOMPARE(rows, expected);
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());

        // Escape outside a run stops nothing; the next run is done as usual.
        QTest::keyClick(f.window.get(), Qt::Key_Escape);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        // All 120 rows show the earlier Escape left no stop pending for this run.
        QCOMPARE(f.window->results().Count(), ListCount(120));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void reportsComeInSourceOrderBetweenTheRows() {
        WindowFixture f;
        // folder.txt is a directory with a file's name, so reading it fails differently from
        // missing.txt, which is never written.
        QVERIFY(QDir(f.files.path()).mkdir(QStringLiteral("folder.txt")));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "a1\n\na2\n"));
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("missing.txt")));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("c.txt"), "c1"));
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("folder.txt")));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("e.txt"), "e1\r\n"));
        // Two read reports are expected from the click handler, one for each unreadable source.
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        const QList<ShownMessage>& shown = f.fakes.dialogs.messages();
        // Two reports plus "Done." make three, and their order follows the source list.
        QCOMPARE(shown.size(), 3);
        QVERIFY(shown.at(0).text.contains(QStringLiteral("missing.txt")));
        QVERIFY(shown.at(1).text.contains(QStringLiteral("folder.txt")));
        // The run drops the blank line in a.txt, keeps c1 without a trailing newline and strips
        // the CRLF from e1.
        QCOMPARE(resultRows(f.window->results()),
                 (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("c1"),
                              QStringLiteral("e1")}));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void closingTheWindowDuringTheRunEndsTheProgram() {
        WindowFixture f;
        showWindow(f);
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "x\n"));
        f.fakes.eventLoop.onYield = [&] {
            // The endCalls test closes the window only until the program end has been asked for,
            // so the close is not repeated on later yields.
            if (f.fakes.environment.endCalls == 0)
                f.window->close();
        };
        // The run goes no further: no "Done." after the close.
        f.click("PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        // Exactly one end call and no messages mean the run stopped at the close.
        QCOMPARE(f.fakes.environment.endCalls, 1);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the generated moc file is included below.
QTEST_MAIN(TestFilterInBackground)
#include "test_filter_in_background.moc"
