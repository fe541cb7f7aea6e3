// "Start Filtering" through the main window, on files made by the test.

#include "app_core/statement_lines.h"
#include "fakes/window_fixture.h"
#include "reference/row_access.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

using namespace strandel;
using namespace strandel::testing;

namespace {

using Files = QList<QByteArray>;
using Rows = QList<QByteArray>;

// Puts one file per content into the source list, in order.
void addFiles(WindowFixture& f, const Files& contents) {
    // Each content is written to its own file, named file0.txt, file1.txt and so on by its index,
    // and added in the order of `contents`; the rows of a run follow this order, file by file.
    for (qsizetype i = 0; i < contents.size(); ++i)
        f.window->sourceList().Add(
            f.writeFile(QStringLiteral("file%1.txt").arg(i), contents.at(i)));
}

// Option1 selects the containing rule, read from Text1, and Option2 the not-containing rule, read
// from Text2; Check6 turns match case on or off.
void setRule(WindowFixture& f, bool containing, const QString& text, bool matchCase) {
    f.control<QRadioButton>(containing ? "Option1" : "Option2")->setChecked(true);
    // The box of the other rule holds a text that must be ignored.
    f.control<QLineEdit>(containing ? "Text1" : "Text2")->setText(text);
    // Filling the unused box with a non-empty text makes a run that read the wrong box give rows
    // other than the ones a case expects.
    f.control<QLineEdit>(containing ? "Text2" : "Text1")->setText(QStringLiteral("line"));
    f.control<QCheckBox>("Check6")->setChecked(matchCase);
}

}  // namespace

// Each slot builds its own WindowFixture, so no results, source rows or queued dialogs carry over
// from one case to the next.
class TestFilterRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With only Text1 filled, the window's starting state filters for lines containing the text
    // and ignores case: "Apple" and "APPLE pie" pass, while "banana" and the empty line do not.
    // The CR of the CRLF ending is not kept, and b.txt, which has no final newline, still gives
    // its one line.
    void containingRuleKeepsSourceAndLineOrder() {
        WindowFixture f;
        f.window->sourceList().Add(
            f.writeFile(QStringLiteral("a.txt"), "Apple\nbanana\n\nAPPLE pie\r\n"));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("b.txt"), "pineapple"));
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("apple"));
        // The completion message is queued before the click because the run shows it while the
        // click is being handled; verifyAllUsed then confirms that every queued dialog was shown.
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(resultRows(f.window->results()),
                 (QStringList{QStringLiteral("Apple"), QStringLiteral("APPLE pie"),
                              QStringLiteral("pineapple")}));
        // A finished run puts the pointer back to the default and clears the busy flag.
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A rule text pasted into its box is kept whole, however long: cut at
    // the box's old limit of 32,767 characters it would match a line that
    // holds only its beginning.
    void longRuleTextsAreKeptWhole_data() {
        // Each row runs the same long text once under each rule.
        QTest::addColumn<bool>("containing");
        QTest::newRow("containing") << true;
        QTest::newRow("not containing") << false;
    }
    void longRuleTextsAreKeptWhole() {
        QFETCH(bool, containing);
        WindowFixture f;
        // The line is 32,767 'a's, and the rule text is the same run of 'a's plus "b", which makes
        // 32,768 characters. The line therefore does not hold the text: containing gives 0 rows
        // and not containing gives 1. A text cut to 32,767 characters would turn both results
        // around.
        const QByteArray start(32767, 'a');
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), start + "\n"));
        const QString text = QString::fromLatin1(start) + QStringLiteral("b");
        // setRule is given an empty text so that the box starts empty before the paste-like
        // insert.
        setRule(f, containing, QString(), false);
        auto* box = f.control<QLineEdit>(containing ? "Text1" : "Text2");
        box->insert(text);  // as a paste does
        // QLineEdit's default maxLength of 32,767 would have cut the inserted text, so this check
        // shows that the box has no such limit.
        QCOMPARE(box->text(), text);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(f.window->results().Count(), ListCount(containing ? 0 : 1));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void unreadableFileIsReportedOnceAndTheRunGoesOn() {
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "x1\n"));
        // This entry names a path in the fixture's folder where no file was ever written.
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("missing.txt")));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("c.txt"), "x2\n"));
        // The report names the handler and the reading step, and it is queued ahead of "Done."
        // because the failed file is reported during the run, before the run ends.
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        QCOMPARE(resultRows(f.window->results()),
                 (QStringList{QStringLiteral("x1"), QStringLiteral("x2")}));
        // The report was the first dialog shown, so it is message 0, and it must name the missing
        // file.
        QVERIFY(f.fakes.dialogs.messages().at(0).text.contains(QStringLiteral("missing.txt")));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Each row gives the file contents, the rule (true means containing), the rule text, the
    // match-case flag and the expected rows as raw bytes.
    void ruleTable_data() {
        QTest::addColumn<Files>("files");
        QTest::addColumn<bool>("containing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<Rows>("rows");
        // Rule texts are UTF-8 literals turned into QString, so the non-ASCII rows below compare
        // as letters, not bytes.
        const auto u = [](const char* utf8) { return QString::fromUtf8(utf8); };
        // Traced for "apple" with case ignored: apple, Apple pie, APPLE, pineapple and APPle pass,
        // while banana and the empty line of the second file do not.
        const Files mixed{"apple\nApple pie\nAPPLE\nbanana\n", "pineapple\n\nAPPle\n"};
        QTest::newRow("containing, case ignored")
            << mixed << true << u("apple") << false
            << Rows{"apple", "Apple pie", "APPLE", "pineapple", "APPle"};
        QTest::newRow("containing, match case")
            << mixed << true << u("apple") << true << Rows{"apple", "pineapple"};
        QTest::newRow("containing upper-case text, case ignored")
            << mixed << true << u("APPLE") << false
            << Rows{"apple", "Apple pie", "APPLE", "pineapple", "APPle"};
        QTest::newRow("not containing, case ignored")
            << mixed << false << u("apple") << false << Rows{"banana"};
        // With match case on, only "apple" and "pineapple" hold the exact lower-case text, so the
        // other four non-empty lines pass the not-containing rule.
        QTest::newRow("not containing, match case")
            << mixed << false << u("apple") << true
            << Rows{"Apple pie", "APPLE", "banana", "APPle"};
        // Every line contains the empty text, but empty lines are dropped: "\r\n" counts as an
        // empty line, the file "\n" gives nothing, and "c" passes without a final newline.
        QTest::newRow("containing an empty text passes every non-empty line")
            << Files{"a\n\nb\r\n\r\n", "\n", "c"} << true << QString() << false
            << Rows{"a", "b", "c"};
        // Every line contains the empty text, so no line passes "not containing" it.
        QTest::newRow("not containing an empty text passes nothing")
            << Files{"a\nb\n"} << false << QString() << false << Rows{};
        // Empty lines are dropped before the rule applies, even though they do not contain "zzz".
        QTest::newRow("empty lines never pass the not-containing rule")
            << Files{"\n\r\n\na\n\n"} << false << u("zzz") << false << Rows{"a"};
        QTest::newRow("a line of blanks passes not containing a letter")
            << Files{"   \nx\n\t\n"} << false << u("x") << false << Rows{"   ", "\t"};
        QTest::newRow("a line of blanks holds a blank")
            << Files{"   \nx\n"} << true << u(" ") << false << Rows{"   "};
        QTest::newRow("leading blank of the text is matched")
            << Files{"b first\na b\n"} << true << u(" b") << false << Rows{"a b"};
        QTest::newRow("trailing blank of the text is matched")
            << Files{"end a\na b\n"} << true << u("a ") << false << Rows{"a b"};
        QTest::newRow("blanks at the ends of a line are kept")
            << Files{"  key = 1  \n"} << true << u("key") << false << Rows{"  key = 1  "};
        QTest::newRow("a line twice in one file gives two rows")
            << Files{"dup\nother\ndup\n"} << true << u("dup") << false << Rows{"dup", "dup"};
        QTest::newRow("a line in two files gives two rows")
            << Files{"dup\n", "dup\n"} << true << u("dup") << false << Rows{"dup", "dup"};
        QTest::newRow("text longer than every line")
            << Files{"ab\nabc\n"} << true << u("abcd") << false << Rows{};
        // A CR alone does not end a line; only the CR just before an LF is dropped, so "a\rb" is
        // one row.
        QTest::newRow("a lone CR stays in the row")
            << Files{"a\rb\r\nc\n"} << true << u("b") << false << Rows{"a\rb"};
        // The explicit length of 6 keeps the NUL byte in the array, because a plain literal would
        // stop at it.
        QTest::newRow("NUL bytes stay in the row")
            << Files{QByteArray("a\0b\nc\n", 6)} << true << u("b") << false
            << Rows{QByteArray("a\0b", 3)};
        // The file's upper-case letter, written in UTF-8, matches the lower-case form in the rule
        // when case is ignored. "zurich", which lacks that letter, does not pass.
        QTest::newRow("UTF-8 letters differing in case")
            << Files{"Z\xC3\x9CRICH\nzurich\n"} << true << u("z\xC3\xBCrich") << false
            << Rows{"Z\xC3\x9CRICH"};
        // The file byte 0xC9 is not valid UTF-8, yet the line matches the rule's UTF-8 text. The
        // row keeps the single original byte and is not converted.
        QTest::newRow("Windows-1252 bytes match and stay as read")
            << Files{"CAF\xC9\ncafe\n"} << true << u("caf\xC3\xA9") << false << Rows{"CAF\xC9"};
        // Invalid byte sequences do not stop "ok" from matching "OK" with case ignored, and the
        // row comes back unchanged.
        QTest::newRow("invalid UTF-8 stays byte for byte")
            << Files{"\xFF\xFEok\xC0\x80\n"} << true << u("OK") << false
            << Rows{"\xFF\xFEok\xC0\x80"};
        // Match case is on and the mark is not stripped, so the first row starts with the mark's
        // bytes and still contains "head".
        QTest::newRow("byte-order mark belongs to the first line")
            << Files{"\xEF\xBB\xBFhead\nbody\n"} << true << u("head") << true
            << Rows{"\xEF\xBB\xBFhead"};
        QTest::newRow("files where nothing passes")
            << Files{"a\n", "b\n"} << true << u("z") << false << Rows{};
        // An empty file and a file holding only an empty line give no rows, even under the rule
        // that passes every non-empty line.
        QTest::newRow("empty files") << Files{"", "\n"} << true << QString() << false << Rows{};
    }
    // The results are compared as raw bytes through resultBytes, so CRs, NULs and non-UTF-8 bytes
    // in the rows are checked exactly.
    void ruleTable() {
        QFETCH(Files, files);
        QFETCH(bool, containing);
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        QFETCH(Rows, rows);
        WindowFixture f;
        addFiles(f, files);
        setRule(f, containing, text, matchCase);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(resultBytes(f.window->results()), rows);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void sameFileListedTwiceGivesItsRowsTwice() {
        WindowFixture f;
        const QString path = f.writeFile(QStringLiteral("a.txt"), "one\ntwo\n");
        // The batch holds the same path twice, and no duplicate is removed, so the file is read
        // twice in list order.
        f.window->sourceList().AddBatch({path, path});
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(resultBytes(f.window->results()), (Rows{"one", "two", "one", "two"}));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // One "Done." is queued for each of the three runs. "a" matches all three lines, "mm" matches
    // only gamma, and "zz" matches none.
    void secondRunReplacesTheFirst() {
        WindowFixture f;
        addFiles(f, {"alpha\nbeta\ngamma\n"});
        setRule(f, true, QStringLiteral("a"), false);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(resultBytes(f.window->results()), (Rows{"alpha", "beta", "gamma"}));
        setRule(f, true, QStringLiteral("mm"), false);
        f.click("PushButton2");
        QCOMPARE(resultBytes(f.window->results()), (Rows{"gamma"}));
        setRule(f, true, QStringLiteral("zz"), false);
        f.click("PushButton2");  // nothing passes: earlier results are gone
        QCOMPARE(resultBytes(f.window->results()), Rows{});
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void noFilesLeavesResultsAndPointerAlone() {
        WindowFixture f;
        // The first run fills the results with "kept"; PushButton6 then empties the source list,
        // as windowIsBusyWhileTheScanWorks also shows.
        addFiles(f, {"kept\n"});
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        f.click("PushButton6");
        f.window->PushButton_MouseMove();  // the hand over a button
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Custom);
        // A run with an empty source list shows only this message: it neither clears the results
        // nor resets the custom pointer.
        f.fakes.dialogs.expectMessage(QStringLiteral("No files added."));
        f.click("PushButton2");
        QCOMPARE(resultBytes(f.window->results()), Rows{"kept"});
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Custom);
        QVERIFY(!f.window->isBusy());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A source row that cannot be read as a file is reported once, with the
    // reading step's number and the path, and the run goes on.
    void unreadableSourcesAreReported_data() {
        // Each kind names a source row that exists in the list but cannot be opened as a file. For
        // "empty", `bad` stays an empty string.
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("a path through a file") << QStringLiteral("through-file");
        QTest::newRow("a name too long for the file system") << QStringLiteral("too-long");
        QTest::newRow("an empty path") << QStringLiteral("empty");
    }
    void unreadableSourcesAreReported() {
        QFETCH(QString, kind);
        WindowFixture f;
        QString bad;
        if (kind == QLatin1String("folder")) {
            // This is a folder whose name looks like a text file's.
            bad = f.files.filePath(QStringLiteral("folder.txt"));
            QVERIFY(QDir().mkpath(bad));
        } else if (kind == QLatin1String("through-file")) {
            // This path continues below a regular file, so nothing can exist at it.
            bad = f.writeFile(QStringLiteral("plain.txt"), "x\n") + QStringLiteral("/inner.txt");
        } else if (kind == QLatin1String("too-long")) {
            // A 300-character name is longer than the usual 255-byte limit for one name.
            bad = f.files.filePath(QString(300, QLatin1Char('n')));
        }
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "row a\n"));
        f.window->sourceList().Add(bad);
        f.window->sourceList().Add(f.writeFile(QStringLiteral("b.txt"), "row b\n"));
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(resultBytes(f.window->results()), (Rows{"row a", "row b"}));
        // The report is the first dialog shown, ahead of "Done.".
        const QString report = f.fakes.dialogs.messages().first().text;
        // An empty path cannot be looked for inside the report text, so only the other kinds check
        // that the path is named.
        if (!bad.isEmpty())
            QVERIFY2(report.contains(bad), qPrintable(report));
        QVERIFY(!f.window->isBusy());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    void everySourceUnreadableStillEndsWithDone() {
        WindowFixture f;
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("gone1.txt")));
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("gone2.txt")));
        // One report is queued for each unreadable source, in list order, and then the single
        // completion message.
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QVERIFY(!f.window->isBusy());
        // Not stuck: the next run works.
        f.window->sourceList().Clear();
        addFiles(f, {"fine\n"});
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(resultBytes(f.window->results()), Rows{"fine"});
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void fileDeletedAfterAddingIsReported() {
        WindowFixture f;
        const QString path = f.writeFile(QStringLiteral("soon-gone.txt"), "x\n");
        f.window->sourceList().Add(path);
        // The path existed when it was added, and it is deleted before the run, so files are
        // opened only when the run reads them.
        QVERIFY(QFile::remove(path));
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void hugeLineIsOneRow() {
        WindowFixture f;
        // A 6 MiB line has "needle" written over its middle, and "before" and "after" do not
        // contain it. "NEEDLE" with case ignored matches only the huge line, which ends in CRLF.
        QByteArray huge(6 * 1024 * 1024, 'x');
        huge.replace(3 * 1024 * 1024, 6, "needle");
        addFiles(f, {"before\n" + huge + "\r\nafter\n"});
        setRule(f, true, QStringLiteral("NEEDLE"), false);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(f.window->results().Count(), ListCount(1));
        // ListPosition(1) is the first result row. The whole 6 MiB line must come back as one row
        // without its CR.
        QVERIFY(rowBytes(f.window->results(), ListPosition(1)) ==
                std::string_view(huge.constData(), huge.size()));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The busy flag is cleared on every way through a run, so the next click
    // runs again.
    void busyFlagIsClearedOnEveryPath_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("no files") << QStringLiteral("none");
        QTest::newRow("normal run") << QStringLiteral("ok");
        QTest::newRow("run with a reported failure") << QStringLiteral("failure");
    }
    void busyFlagIsClearedOnEveryPath() {
        QFETCH(QString, path);
        WindowFixture f;
        // prepare queues the dialogs of one run. It is called before each run because a run uses
        // up what was queued.
        const auto prepare = [&] {
            if (path == QLatin1String("none"))
                f.fakes.dialogs.expectMessage(QStringLiteral("No files added."));
            else if (path == QLatin1String("ok"))
                f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
            else {
                f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                             filter_lines::kRead);
                f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
            }
        };
        // For "none" the source list stays empty; "failure" adds one path that was never written.
        if (path == QLatin1String("ok"))
            addFiles(f, {"a\n"});
        else if (path == QLatin1String("failure"))
            f.window->sourceList().Add(f.files.filePath(QStringLiteral("gone.txt")));
        // The second run only works if the first cleared the busy flag, and allUsed shows after
        // each run that its queued dialogs were all shown.
        for (int run = 0; run < 2; ++run) {
            prepare();
            f.click("PushButton2");
            QVERIFY(!f.window->isBusy());
            QVERIFY(f.fakes.dialogs.allUsed());
        }
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A click on "Start Filtering" that arrives while a run is open (here:
    // while its completion message is open) does nothing.
    void secondStartWhileBusyDoesNothing() {
        WindowFixture f;
        addFiles(f, {"a\n"});
        // `nested` counts how many messages the fake shows during the run.
        int nested = 0;
        // When the first run's "Done." is shown, the run is still open, so this second click
        // arrives while busy. If that click started a run, it would show a second message.
        f.fakes.dialogs.onMessage = [&](const QString&) {
            if (nested++ == 0)
                f.click("PushButton2");
        };
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(nested, 1);  // only the first run's message was shown
        QCOMPARE(resultBytes(f.window->results()), Rows{"a"});
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }
};

// QTEST_MAIN supplies main, which runs every private slot. The .moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestFilterRun)
#include "test_filter_run.moc"
