// The uniform error report: its exact text, and guarded procedures that report
// a failing statement and go on with the next one. Also the application title
// made from the display name.

#include "app_core/app_title.h"
#include "app_core/error_report.h"
#include "common/failure.h"
#include "fakes/fake_platform.h"

#include <QTest>

#include <stdexcept>

using namespace strandel;
using namespace strandel::testing;

namespace {

// The project identifier, a dot, the form and the handler name. It is given to GuardedProcedure as
// its location and is also the location expected in its reports.
const QString kLocation = QStringLiteral("Pomewick2021/08/31.Form1.PushButton2_Click");

// A routine two calls deep that fails, as a core routine called by a
// statement would.
void innerRoutine() {
    throw Failure(QStringLiteral("Cannot open \"/data/a.txt\": No such file or directory"));
}
// Counts each line reached. After the throw two frames down it stays at 1, so a test can tell that
// the rest of the routine was abandoned.
void outerRoutine(int& reached) {
    ++reached;
    innerRoutine();
    ++reached;
}

// Dialogs whose message box itself fails.
class BrokenDialogs final : public Dialogs {
public:
    // Each attempt to show a message is counted and then throws, standing in for a display that is
    // gone. The other dialogs return empty answers.
    MessageAnswer message(const QString&, const QString&, MessageButtons, MessageIcon) override {
        ++attempts;
        throw std::runtime_error("no display");
    }
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    OpenFilesAnswer openFiles(const FileDialogRequest&) override { return {}; }
    QString saveFile(const FileDialogRequest&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }
    int attempts = 0;
};

}  // namespace

class TestErrorReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportTextIsExact_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("text");
        // The report is the description, a CR LF, "in" with the location and the line number, two
        // bare CRs, then the request for a screenshot. The line number is plain decimal, so 1000
        // appears with no separator.
        QTest::newRow("missing file in the filter run")
            << QStringLiteral("Cannot open \"/d/a.txt\": No such file or directory") << kLocation
            << 140
            << QStringLiteral(
                   "Cannot open \"/d/a.txt\": No such file or directory\r\n"
                   "in Pomewick2021/08/31.Form1.PushButton2_Click at line 140\r\r"
                   "Please email screenshot of this message to "
                   "support@quorvane.example");
        QTest::newRow("folder walk location, four-digit line")
            << QStringLiteral("Permission denied")
            << QStringLiteral("Tindlecot2021/08/31.AddFolder.GetSubDirectories2016") << 1000
            << QStringLiteral(
                   "Permission denied\r\n"
                   "in Tindlecot2021/08/31.AddFolder.GetSubDirectories2016 at line "
                   "1000\r\r"
                   "Please email screenshot of this message to "
                   "support@quorvane.example");
        // An empty description still leaves the CR LF, so the report starts with an empty line.
        QTest::newRow("empty description")
            << QString() << QStringLiteral("Pomewick2021/08/31.Form1.Form_Load") << 100
            << QStringLiteral(
                   "\r\nin Pomewick2021/08/31.Form1.Form_Load at line 100\r\r"
                   "Please email screenshot of this message to "
                   "support@quorvane.example");
    }
    void reportTextIsExact() {
        QFETCH(QString, description);
        QFETCH(QString, location);
        QFETCH(int, line);
        QFETCH(QString, text);
        QCOMPARE(errorReportText(description, location, line), text);
    }

    void locationIdentifiers_data() {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("shortName");
        QTest::addColumn<QString>("location");
        // The location is the project identifier, a dot and the short name, which is itself the
        // form or module followed by the procedure.
        QTest::newRow("window command")
            << kWindowProject << QStringLiteral("Form1.PushButton2_Click") << kLocation;
        QTest::newRow("start-up") << kWindowProject << QStringLiteral("Form1.Form_Load")
                                  << QStringLiteral("Pomewick2021/08/31.Form1.Form_Load");
        QTest::newRow("folder walk")
            << kWalkProject << QStringLiteral("AddFolder.GetSubDirectories2016")
            << QStringLiteral("Tindlecot2021/08/31.AddFolder.GetSubDirectories2016");
    }
    void locationIdentifiers() {
        QFETCH(QString, project);
        QFETCH(QString, shortName);
        QFETCH(QString, location);
        QCOMPARE(locationId(project, shortName), location);
    }

    void describesEveryKindOfFailure_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("core failure") << 0 << QStringLiteral("Cannot open \"x\": gone");
        QTest::newRow("standard exception") << 1 << QStringLiteral("vector::at out of range");
        // std::bad_alloc gets a fixed text rather than its what(). A thrown int, which no
        // exception class describes, gets a generic text.
        QTest::newRow("out of memory") << 2 << QStringLiteral("Out of memory");
        QTest::newRow("anything else") << 3 << QStringLiteral("Unknown failure");
    }
    void describesEveryKindOfFailure() {
        QFETCH(int, kind);
        QFETCH(QString, description);
        // The exception is thrown and caught here so that describeFailure receives it as an
        // exception_ptr taken by current_exception, as a catch-all handler would pass it on.
        std::exception_ptr failure;
        try {
            switch (kind) {
                case 0:
                    throw Failure(QStringLiteral("Cannot open \"x\": gone"));
                case 1:
                    throw std::out_of_range("vector::at out of range");
                case 2:
                    throw std::bad_alloc();
                default:
                    throw 42;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        QCOMPARE(describeFailure(failure), description);
    }

    void failingStepIsReportedAndTheProcedureGoesOn() {
        FakeDialogs dialogs;
        GuardedProcedure procedure(dialogs, kLocation);
        QStringList ran;
        // The fake is given the short name and the step number of the one report expected. The
        // project prefix is not part of the expectation.
        dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"), 110);
        QVERIFY(procedure.step(100, [&] { ran.append(QStringLiteral("100")); }));
        // step returns false when its statement threw and true otherwise. The failure is reported
        // and not rethrown, so the test goes on to step 120.
        QVERIFY(!procedure.step(110, [&] {
            ran.append(QStringLiteral("110"));
            throw Failure(QStringLiteral("Broken step"));
            ran.append(QStringLiteral("110 after the failure"));
        }));
        QVERIFY(procedure.step(120, [&] { ran.append(QStringLiteral("120")); }));
        // "110 after the failure" is absent and "110" appears once, so the statement stopped at
        // the throw and was not run again.
        QCOMPARE(ran, (QStringList{QStringLiteral("100"), QStringLiteral("110"),
                                   QStringLiteral("120")}));
        QCOMPARE(dialogs.messages().size(), 1);
        const ShownMessage& report = dialogs.messages().first();
        // The report uses the full location and the failing step's number, shown with the caption,
        // button and icon checked below.
        QCOMPARE(report.text, errorReportText(QStringLiteral("Broken step"), kLocation, 110));
        QCOMPARE(report.caption, QStringLiteral("Application Error"));
        QCOMPARE(report.buttons, MessageButtons::Ok);
        QCOMPARE(report.icon, MessageIcon::Warning);
        QVERIFY(dialogs.verifyAllUsed());
    }

    void failureInsideALoopGoesOnWithTheNextIteration() {
        FakeDialogs dialogs;
        GuardedProcedure procedure(dialogs, kLocation);
        QList<int> done;
        dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"), 200);
        dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"), 200);
        for (int i = 1; i <= 5; ++i) {
            procedure.step(200, [&] {
                if (i == 2 || i == 4)
                    throw Failure(QStringLiteral("Row %1 failed").arg(i));
            });
            // Step 210 runs on every pass, including the two whose step 200 failed, so done holds
            // all five values.
            procedure.step(210, [&] { done.append(i); });
        }
        QCOMPARE(done, (QList<int>{1, 2, 3, 4, 5}));
        QCOMPARE(dialogs.messages().size(), 2);
        // Each report begins with its own description followed by CR LF, which shows that the
        // messages came in the order of the failures.
        QVERIFY(dialogs.messages().at(0).text.startsWith(QStringLiteral("Row 2 failed\r\n")));
        QVERIFY(dialogs.messages().at(1).text.startsWith(QStringLiteral("Row 4 failed\r\n")));
        QVERIFY(dialogs.verifyAllUsed());
    }

    void failureInACalledRoutineCarriesTheCallingStepsNumber() {
        FakeDialogs dialogs;
        GuardedProcedure procedure(dialogs, kLocation);
        int reached = 0;
        bool nextRan = false;
        dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"), 300);
        // The failure comes from innerRoutine, two calls below the statement, yet the report
        // carries 300, the number of the step that was running.
        procedure.step(300, [&] { outerRoutine(reached); });
        procedure.step(310, [&] { nextRan = true; });
        QCOMPARE(reached, 1);  // the rest of the routine was abandoned
        QVERIFY(nextRan);
        QCOMPARE(dialogs.messages().first().text,
                 errorReportText(
                     QStringLiteral("Cannot open \"/data/a.txt\": No such file or directory"),
                     kLocation, 300));
        QVERIFY(dialogs.verifyAllUsed());
    }

    void aReportThatCannotBeShownStillLetsTheProcedureGoOn() {
        BrokenDialogs dialogs;
        GuardedProcedure procedure(dialogs, kLocation);
        bool nextRan = false;
        // The message box throws while reporting. step still returns false instead of letting that
        // exception escape, which would end this test slot.
        QVERIFY(!procedure.step(100, [] { throw Failure(QStringLiteral("x")); }));
        QVERIFY(procedure.step(110, [&] { nextRan = true; }));
        // A count of one shows that a report which cannot be shown is tried once and not again.
        QCOMPARE(dialogs.attempts, 1);
        QVERIFY(nextRan);
    }

    void shortensTheDisplayName_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("title");
        // The last blank and what follows it are removed once. Removal then repeats while the
        // result is longer than 40 characters and a blank remains. A name with no blank stays
        // whole.
        QTest::newRow("the program's display name")
            << QStringLiteral("Strandel Software") << QStringLiteral("Strandel");
        QTest::newRow("short names still lose their last word")
            << QStringLiteral("A B C") << QStringLiteral("A B");
        QTest::newRow("one word has nothing to remove")
            << QStringLiteral("Strandel") << QStringLiteral("Strandel");
        // The word after the trailing blank is empty, so only the blank goes.
        QTest::newRow("trailing blank removes only the blank")
            << QStringLiteral("Strandel ") << QStringLiteral("Strandel");
        // Trace: the full name is 56 characters. Dropping Kappa leaves 50 and dropping Iota leaves
        // 45, both over 40. Dropping Theta leaves 39, so removal stops.
        QTest::newRow("long name loses words until 40 or fewer characters")
            << QStringLiteral("Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa")
            << QStringLiteral("Alpha Beta Gamma Delta Epsilon Zeta Eta");
        QTest::newRow("exactly 40 characters after one removal")
            << (QString(40, QLatin1Char('x')) + QStringLiteral(" tail"))
            << QString(40, QLatin1Char('x'));
        // Once "tail" goes, 20 x, a blank and 20 y make 41 characters, one over the limit, so the
        // y word goes too.
        QTest::newRow("41 characters after one removal loses another word")
            << (QString(20, QLatin1Char('x')) + QLatin1Char(' ') + QString(20, QLatin1Char('y')) +
                QStringLiteral(" tail"))
            << QString(20, QLatin1Char('x'));
        // With no blank left, removal stops even though 45 characters exceed the limit.
        QTest::newRow("long first word stays once no blank is left")
            << (QString(45, QLatin1Char('w')) + QStringLiteral(" tail"))
            << QString(45, QLatin1Char('w'));
        QTest::newRow("long single word stays whole")
            << QString(50, QLatin1Char('w')) << QString(50, QLatin1Char('w'));
    }
    void shortensTheDisplayName() {
        QFETCH(QString, displayName);
        QFETCH(QString, title);
        QCOMPARE(ShortenTitle(displayName), title);
    }
};

// Builds only a core application object, since the dialogs in these tests are fakes and no window
// is shown.
QTEST_GUILESS_MAIN(TestErrorReport)
#include "test_error_report.moc"
