// "Start Filtering" through the main window, on files made by the test.

#include "tests/fakes/window_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

using namespace strandel;
using namespace strandel::testing;

namespace {

// Reads each row's bytes through the model and decodes them as UTF-8, in list order.
QStringList resultRows(ResultsModel& results) {
    QStringList rows;
    for (qsizetype i = 0; i < results.count(); ++i)
        rows.append(QString::fromUtf8(results.rowBytes(i).data(),
                                      static_cast<qsizetype>(results.rowBytes(i).size())));
    return rows;
}

}  // namespace

class TestFilterRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void containingRuleKeepsSourceAndLineOrder() {
        WindowFixture f;
        f.window->sourceList().Add(
            f.writeFile(QStringLiteral("a.txt"), "Apple\nbanana\n\nAPPLE pie\r\n"));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("b.txt"), "pineapple"));
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("apple"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        // Expected: the matching lines of a.txt in line order, the CR of the CR LF dropped, then
        // b.txt's only line, which has no line end.
        QCOMPARE(resultRows(f.window->results()),
                 (QStringList{QStringLiteral("Apple"), QStringLiteral("APPLE pie"),
                              QStringLiteral("pineapple")}));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());
        f.fakes.dialogs.verifyAllUsed();
    }

    void unreadableFileIsReportedOnceAndTheRunGoesOn() {
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "x1\n"));
        // The path is added but no file is ever written there, so reading it fails during the run.
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("missing.txt")));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("c.txt"), "x2\n"));
        // The one report for the missing file comes before the closing "Done.", and the rows of
        // the files on either side of it still arrive.
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"), 140);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        // The handler is called directly instead of through a button click.
        f.window->PushButton2_Click();
        QCOMPARE(resultRows(f.window->results()),
                 (QStringList{QStringLiteral("x1"), QStringLiteral("x2")}));
        // The first message shown is the report, and it names the missing file.
        QVERIFY(f.fakes.dialogs.messages().at(0).text.contains(QStringLiteral("missing.txt")));
        f.fakes.dialogs.verifyAllUsed();
    }
};

QTEST_MAIN(TestFilterRun)
#include "test_filter_run.moc"
