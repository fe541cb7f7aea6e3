// The Qt message boxes and the open dialog's glue: line breaks written as CR
// show as line breaks, dialog filters become Qt's syntax, and the chosen files
// come back as the folder followed by NUL-separated names.

#include "app/error_report.h"
#include "platform/qt_platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace strandel;

namespace {

// What a message box showed at the moment it was answered.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next message box as soon as it is shown, recording what it showed.
void answerNextBox(SeenBox& seen, QMessageBox::StandardButton answer) {
    // A zero timer runs the check once the modal box has started its own event loop, which
    // message() blocks in.
    QTimer::singleShot(0, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // The box is not up yet: the check posts itself again and tries on a later turn of the
            // loop.
            answerNextBox(seen, answer);
            return;
        }
        // Recorded before the click, since the click closes the box.
        seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons()};
        // The answer must be one of the buttons the box shows.
        box->button(answer)->click();
    });
}

}  // namespace

class TestQtDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsLineBreaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no line break") << QStringLiteral("Done.") << QStringLiteral("Done.");
        // A lone CR and a CR LF each become one LF, and an LF stays as it is, so two CRs in a row
        // give an empty line.
        QTest::newRow("two CRs give an empty line")
            << QStringLiteral("a\r\rb") << QStringLiteral("a\n\nb");
        QTest::newRow("CR LF is one line break")
            << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
        QTest::newRow("LF stays") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
        // The error report's text passes through the same conversion: its line breaks come out as
        // LFs, with an empty line before the closing request.
        QTest::newRow("error report has three lines and an empty one")
            << errorReportText(QStringLiteral("Gone"), QStringLiteral("P.F"), 100)
            << QStringLiteral(
                   "Gone\nin P.F at line 100\n\nPlease email screenshot of this "
                   "message to support@quorvane.example");
    }
    void showsLineBreaks() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(toDisplayLineBreaks(text), shown);
    }

    void convertsDialogFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qtFilter");
        // Each description and pattern pair becomes one Qt filter, and the filters are joined by
        // ";;"; the patterns, with *.* turned into * and ";" into a space, go in brackets after
        // the description, replacing a bracket it already has.
        QTest::newRow("all files")
            << QStringLiteral("All Files (*.*)|*.*|") << QStringLiteral("All Files (*)");
        QTest::newRow("two entries")
            << QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|")
            << QStringLiteral("Text Files (*.txt);;All Files (*)");
        QTest::newRow("several patterns without a bracket in the description")
            << QStringLiteral("Logs|*.log;*.txt|") << QStringLiteral("Logs (*.log *.txt)");
        // An empty filter gives an empty Qt filter.
        QTest::newRow("empty filter") << QString() << QString();
    }
    void convertsDialogFilters() {
        QFETCH(QString, filter);
        QFETCH(QString, qtFilter);
        QCOMPARE(toQtNameFilters(filter), qtFilter);
    }

    void joinsChosenFiles_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("result");
        // The names are separated by NUL characters, so the expected strings are built by
        // concatenation.
        const QChar nul(0);
        QTest::newRow("nothing chosen") << QStringList() << QString();
        // One chosen file comes back as its full path alone, with no separator.
        QTest::newRow("one file is its full path")
            << QStringList{QStringLiteral("/data/a.txt")} << QStringLiteral("/data/a.txt");
        QTest::newRow("several files in one folder")
            << QStringList{QStringLiteral("/data/a.txt"), QStringLiteral("/data/b.txt")}
            << (QStringLiteral("/data") + nul + QStringLiteral("a.txt") + nul +
                QStringLiteral("b.txt"));
        // In the root folder the folder part is "/" itself, not an empty string.
        QTest::newRow("several files in the root folder")
            << QStringList{QStringLiteral("/a.txt"), QStringLiteral("/b.txt")}
            << (QStringLiteral("/") + nul + QStringLiteral("a.txt") + nul +
                QStringLiteral("b.txt"));
        // The folder is the part common to all paths, cut at a path separator; each name keeps
        // whatever folders lie below it.
        QTest::newRow("files in different folders keep their folder part")
            << QStringList{QStringLiteral("/data/a.txt"), QStringLiteral("/data/sub/b.txt"),
                           QStringLiteral("/data2/c.txt")}
            << (QStringLiteral("/") + nul + QStringLiteral("data/a.txt") + nul +
                QStringLiteral("data/sub/b.txt") + nul + QStringLiteral("data2/c.txt"));
        // "/home/a" is a text prefix of "/home/ab/y.txt" but not a folder of it, so the common
        // folder is "/home".
        QTest::newRow("similar folder names are not nested")
            << QStringList{QStringLiteral("/home/a/x.txt"), QStringLiteral("/home/ab/y.txt")}
            << (QStringLiteral("/home") + nul + QStringLiteral("a/x.txt") + nul +
                QStringLiteral("ab/y.txt"));
    }
    void joinsChosenFiles() {
        QFETCH(QStringList, paths);
        QFETCH(QString, result);
        QCOMPARE(joinOpenDialogResult(paths), result);
    }

    // The input box takes an answer of any length: a pruning text cut short
    // would remove rows it does not occur in.
    void inputBoxKeepsLongAnswersWhole() {
        QtDialogs dialogs;
        // 40000 characters is past a line edit's default maximum length of 32767, so a box that
        // kept that limit would hand back a cut answer.
        const QString pasted = QString(40000, QLatin1Char('x')) + QStringLiteral("end");
        QString preset;
        // Runs once the input box is modal: records the preset text, replaces it with the long
        // text and accepts.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            auto* edit = box->findChild<QLineEdit*>();
            QVERIFY(edit != nullptr);
            preset = edit->text();
            // Selecting all first makes insert replace the preset instead of adding to it.
            edit->selectAll();
            edit->insert(pasted);
            box->accept();
        });
        QCOMPARE(dialogs.inputBox(QStringLiteral("Remove results containing this text: "),
                                  QStringLiteral("Strandel"), QStringLiteral("txt")),
                 pasted);
        // The third argument of inputBox is the text the box starts with.
        QCOMPARE(preset, QStringLiteral("txt"));
    }

    void messageBoxShowsTextCaptionButtonsAndIcon_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("click");
        QTest::addColumn<int>("answer");
        // Each row gives the buttons and icon asked for, the Qt button to click, and the answer
        // message() must turn that click into.
        QTest::newRow("plain message") << int(MessageButtons::Ok) << int(MessageIcon::None)
                                       << int(QMessageBox::Ok) << int(MessageAnswer::Ok);
        QTest::newRow("question answered yes")
            << int(MessageButtons::YesNo) << int(MessageIcon::None) << int(QMessageBox::Yes)
            << int(MessageAnswer::Yes);
        QTest::newRow("question answered no")
            << int(MessageButtons::YesNo) << int(MessageIcon::None) << int(QMessageBox::No)
            << int(MessageAnswer::No);
        QTest::newRow("error report with the warning icon")
            << int(MessageButtons::Ok) << int(MessageIcon::Warning) << int(QMessageBox::Ok)
            << int(MessageAnswer::Ok);
    }
    void messageBoxShowsTextCaptionButtonsAndIcon() {
        QFETCH(int, buttons);
        QFETCH(int, icon);
        QFETCH(int, click);
        QFETCH(int, answer);
        QtDialogs dialogs;
        SeenBox seen;
        // Armed before message(), since message() does not return until the box is answered.
        answerNextBox(seen, static_cast<QMessageBox::StandardButton>(click));
        const MessageAnswer given = dialogs.message(
            QStringLiteral("<b>a.txt</b>\r\rwas not added."), QStringLiteral("Strandel"),
            static_cast<MessageButtons>(buttons), static_cast<MessageIcon>(icon));
        QCOMPARE(int(given), answer);
        // Shown as plain text: the tags stay visible, CR CR is an empty line.
        QCOMPARE(seen.text, QStringLiteral("<b>a.txt</b>\n\nwas not added."));
        QCOMPARE(seen.title, QStringLiteral("Strandel"));
        // Warning maps to Qt's warning icon and None to no icon; YesNo shows Yes and No, Ok shows
        // Ok alone.
        QCOMPARE(seen.icon,
                 icon == int(MessageIcon::Warning) ? QMessageBox::Warning : QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, buttons == int(MessageButtons::YesNo)
                                   ? (QMessageBox::Yes | QMessageBox::No)
                                   : QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

QTEST_MAIN(TestQtDialogs)
#include "test_qt_dialogs.moc"
