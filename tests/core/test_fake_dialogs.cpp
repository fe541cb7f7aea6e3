// The dialog fake's own contract: an expectation left unused is reported to
// the caller, which checks it with QVERIFY at its own line and so stops there.

#include "fakes/fake_platform.h"

#include <QTest>

using namespace strandel;
using namespace strandel::testing;

class TestFakeDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyExpectationUsed() {
        FakeDialogs dialogs;
        QVERIFY(dialogs.verifyAllUsed());
        dialogs.expectMessage(QStringLiteral("Done."));
        QCOMPARE(dialogs.message(QStringLiteral("Done."), QStringLiteral("Strandel"),
                                 MessageButtons::Ok, MessageIcon::None),
                 MessageAnswer::Ok);
        QVERIFY(dialogs.verifyAllUsed());
    }

    // Unused expectations give false, are named in a warning, and are
    // forgotten, so the next check starts afresh.
    void unusedExpectationsAreReportedOnce() {
        FakeDialogs dialogs;
        dialogs.expectMessage(QStringLiteral("Done."));
        dialogs.expectReport(QStringLiteral("Form1.Form_Load"), 170);
        QTest::ignoreMessage(QtWarningMsg,
                             "expected dialogs were never shown: message \"Done.\", error report "
                             "\"\\r\\nin Pomewick2021/08/31.Form1.Form_Load at line 170\\r\\r\"");
        QVERIFY(!dialogs.verifyAllUsed());
        QVERIFY(dialogs.allUsed());
        QVERIFY(dialogs.verifyAllUsed());
        QVERIFY(dialogs.messages().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFakeDialogs)
#include "test_fake_dialogs.moc"
