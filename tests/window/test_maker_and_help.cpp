// The maker's page that start-up opens on a draw of 7, and "Help".

#include "app_core/statement_lines.h"
#include "common/settings_keys.h"
#include "fakes/window_fixture.h"

#include <QLineEdit>

using namespace strandel;
using namespace strandel::testing;

// Checks that start-up opens the maker's web page only when the seeded random fraction falls in
// the seventh hundredth, and that a browser that fails to start is reported without stopping
// start-up. It also checks that the help button shows a contact message and changes nothing else.
// Each test builds a WindowFixture and sets state on its fake random source, shell and dialogs. It
// then drives the window and inspects those fakes, and every dialog queued with expect must be
// used.
class TestMakerAndHelp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows bracket the interval from 0.06 up to 0.07 on both sides: 0.0599 is named draw 6 and
    // 0.06 draw 7, while 0.0699 is still draw 7 and 0.07 is draw 8.
    void makersPageOpensOnADrawOfSevenOnly_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("opens");
        QTest::newRow("draw 1") << 0.0 << false;
        QTest::newRow("draw 6") << 0.0599 << false;
        QTest::newRow("draw 7, lowest fraction") << 0.06 << true;
        QTest::newRow("draw 7, highest fraction") << 0.0699 << true;
        QTest::newRow("draw 8") << 0.07 << false;
        QTest::newRow("draw 51") << 0.5 << false;
        QTest::newRow("draw 100") << 0.9999 << false;
    }
    void makersPageOpensOnADrawOfSevenOnly() {
        QFETCH(double, fraction);
        QFETCH(bool, opens);
        WindowFixture f(false);
        f.fakes.random.fraction = fraction;
        f.window->Form_Load();
        // The fake must report being seeded, so start-up has to seed the generator as well as draw
        // from it.
        QVERIFY(f.fakes.random.seeded);
        QCOMPARE(
            f.fakes.shell.openedUrls,
            opens ? QStringList{QStringLiteral("https://www.quorvane.example/")} : QStringList{});
        QVERIFY(f.fakes.shell.openedFolders.isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void browserThatCannotStartIsReported() {
        WindowFixture f(false);
        f.fakes.random.fraction = 0.06;
        f.fakes.shell.succeeds = false;
        // The expected report names the method and the load_lines::kMakersPage statement line,
        // which ties the failure to the maker's-page step.
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.Form_Load"), load_lines::kMakersPage);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(f.fakes.dialogs.messages().at(0).text.startsWith(QStringLiteral(
            "The web browser could not be started for https://www.quorvane.example/")));
        // Start-up goes on with the sample record and the columns.
        QVERIFY(f.fakes.settings.contains(settings::kSnapshot));
        // A set column header shows that the columns were still built after the failed launch.
        QCOMPARE(f.window->results().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Result(s)"));
    }

    void helpShowsTheContactPageAndChangesNothing() {
        WindowFixture f;
        const QString source = f.writeFile(QStringLiteral("a.txt"), "alpha\nbeta\n");
        f.window->sourceList().Add(source);
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("a"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        // Both "alpha" and "beta" contain "a", so the search finds 2 results. The count is kept so
        // it can be compared after help runs.
        const ListCount results = f.window->results().Count();
        QCOMPARE(results, ListCount(2));

        f.fakes.dialogs.expectMessage(QStringLiteral(
            "Questions? Please contact Team Quorvane at https://www.quorvane.example/contact/"));
        f.click("PushButton22");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const ShownMessage& help = f.fakes.dialogs.messages().last();
        QCOMPARE(help.caption, QStringLiteral("Strandel"));
        QCOMPARE(help.buttons, MessageButtons::Ok);
        QCOMPARE(help.icon, MessageIcon::None);
        // Help must not touch the source list, the result count, the pointer or the shell.
        QCOMPARE(f.window->sourceList().rows(), QStringList{source});
        QCOMPARE(f.window->results().Count(), results);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.shell.openedUrls.isEmpty());
        QVERIFY(f.fakes.shell.openedFolders.isEmpty());
    }

    void helpWorksOnAnEmptyWindowToo() {
        WindowFixture f;
        f.fakes.dialogs.expectMessage(QStringLiteral(
            "Questions? Please contact Team Quorvane at https://www.quorvane.example/contact/"));
        f.click("PushButton22");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // With no file added, the source list stays empty, so help needs no prior state.
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
    }
};

QTEST_MAIN(TestMakerAndHelp)
#include "test_maker_and_help.moc"
