// The Qt message boxes and the open dialog's glue: line breaks written as CR
// show as line breaks, dialog filters become Qt's syntax, and the chosen files
// come back as the folder followed by NUL-separated names.

#include "app_core/error_report.h"
#include "platform/qt_platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace strandel;
using namespace Qt::StringLiterals;

namespace {

// Holds what a message box showed, filled in by answerNextBox just before it clicks. The icon
// starts as NoIcon and the buttons start empty, so a box that was never answered leaves defaults
// that the later comparisons reject.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next message box as soon as it is shown, recording what it showed.
void answerNextBox(SeenBox& seen, QMessageBox::StandardButton answer) {
    // A zero-delay timer fires once control reaches an event loop, which is the modal loop of the
    // box being shown. The lambda holds `seen` by reference, so `seen` must outlive that box.
    QTimer::singleShot(0, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // If no message box is modal yet when the timer fires, the function re-arms itself for the
        // next pass of the event loop and keeps retrying until one is active.
        if (box == nullptr) {
            answerNextBox(seen, answer);
            return;
        }
        // Recorded before the click, because the click closes the box and returns control to the
        // caller of message().
        seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons()};
        box->button(answer)->click();
    });
}

}  // namespace

// Each slot drives a real Qt dialog, and the timers answer it from inside the dialog's own modal
// loop, because the call that shows it blocks until the dialog closes.
class TestQtDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a text as the program writes it with what the box should show. A lone CR and
    // a CR LF each become one LF, and an existing LF stays. So "a\r\rb" gives "a\n\nb", because
    // each CR counts separately.
    void showsLineBreaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no line break") << QStringLiteral("Done.") << QStringLiteral("Done.");
        QTest::newRow("two CRs give an empty line")
            << QStringLiteral("a\r\rb") << QStringLiteral("a\n\nb");
        QTest::newRow("CR LF is one line break")
            << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
        QTest::newRow("LF stays") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
        // Ties the layout of errorReportText to the display: its CR breaks become three lines,
        // with an empty line before the last one.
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

    // The pipe form alternates description and pattern and ends with a pipe, while Qt wants
    // "Description (patterns)" entries joined by ";;". "*.*" becomes "*". A description without
    // brackets gets its patterns appended, with the semicolons turned into spaces, so
    // "Logs|*.log;*.txt|" gives "Logs (*.log *.txt)". An empty filter stays empty.
    void convertsDialogFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qtFilter");
        QTest::newRow("all files")
            << QStringLiteral("All Files (*.*)|*.*|") << QStringLiteral("All Files (*)");
        QTest::newRow("two entries")
            << QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|")
            << QStringLiteral("Text Files (*.txt);;All Files (*)");
        QTest::newRow("several patterns without a bracket in the description")
            << QStringLiteral("Logs|*.log;*.txt|") << QStringLiteral("Logs (*.log *.txt)");
        QTest::newRow("empty filter") << QString() << QString();
    }
    void convertsDialogFilters() {
        QFETCH(QString, filter);
        QFETCH(QString, qtFilter);
        QCOMPARE(toQtNameFilters(filter), qtFilter);
    }

    // The input box takes an answer of any length: a pruning text cut short
    // would remove rows it does not occur in.
    void inputBoxKeepsLongAnswersWhole() {
        // The timer below runs inside the input box's modal loop. It reads the preset text,
        // replaces it with the pasted answer and accepts the box.
        QtDialogs dialogs;
        // 40000 'x' characters plus "end" make 40003 characters, past QLineEdit's default maximum
        // length of 32767. The trailing "end" is there so that any cut shows up in the comparison.
        const QString pasted = QString(40000, QLatin1Char('x')) + QStringLiteral("end");
        QString preset;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            auto* edit = box->findChild<QLineEdit*>();
            QVERIFY(edit != nullptr);
            preset = edit->text();
            edit->selectAll();
            edit->insert(pasted);
            box->accept();
        });
        QCOMPARE(dialogs.inputBox(QStringLiteral("Remove results containing this text: "),
                                  QStringLiteral("Strandel"), QStringLiteral("txt")),
                 pasted);
        // Checks that the third argument is the text the box shows when it opens.
        QCOMPARE(preset, QStringLiteral("txt"));
    }

    // The real open dialog: a typed name comes back whether such a file
    // exists or not (no "must exist" check), alone or among several; chosen
    // files and Cancel work as before.
    void openDialogReturnsTypedNames_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("names");  // relative to the folder; empty for Cancel
        QTest::newRow("one existing file") << u"a.txt"_s << QStringList{u"a.txt"_s};
        QTest::newRow("one typed name of a missing file")
            << u"missing.txt"_s << QStringList{u"missing.txt"_s};
        QTest::newRow("several names, one missing")
            << u"\"a.txt\" \"missing.txt\" \"b.txt\""_s
            << QStringList{u"a.txt"_s, u"missing.txt"_s, u"b.txt"_s};
        QTest::newRow("cancel") << QString() << QStringList{};
    }
    void openDialogReturnsTypedNames() {
        QFETCH(QString, typed);
        QFETCH(QStringList, names);
        QTemporaryDir folder;
        for (const char* name : {"a.txt", "b.txt"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Uses the canonical form so the expected paths match what the dialog returns even when
        // the temporary folder is reached through a symbolic link.
        const QString root = QFileInfo(folder.path()).canonicalFilePath();
        QtDialogs dialogs;
        QStringList refusals;
        // Polls every 5 ms for any message box the file dialog raises, such as a refusal of a
        // missing name. It records the box's text and dismisses the box, so the test cannot hang,
        // and the empty refusals list checked afterwards shows that no box appeared.
        QTimer refusalWatch;
        QObject::connect(&refusalWatch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                refusals.append(box->text());
                box->reject();
            }
        });
        refusalWatch.start(5);
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            const auto typeNames = [&] {
                // An empty `typed` is the Cancel row: nothing is typed, and the dialog is rejected
                // below.
                if (typed.isEmpty())
                    return;
                dialog->setDirectory(root);
                auto* edit = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
                QVERIFY(edit != nullptr);
                // Typed as the user types, into the focused name box.
                dialog->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(dialog));
                edit->setFocus();
                QTRY_VERIFY(edit->hasFocus());
                QTest::keyClicks(edit, typed);
                QTest::keyClick(edit, Qt::Key_Return);
            };
            typeNames();
            // Cancel, or a dialog that refused the names and is still open.
            if (dialog->isVisible())
                dialog->reject();
        });
        // This title and the "All Files (*.*)|*.*|" filter form the request used here; only the
        // returned paths and tooMany are checked.
        FileDialogRequest request;
        request.title = u"Add File(s) - Hold Ctrl to select multiple files"_s;
        request.filter = u"All Files (*.*)|*.*|"_s;
        const OpenFilesAnswer answer = dialogs.openFiles(request);
        QCOMPARE(refusals, QStringList{});
        QStringList paths;
        // The expected paths are the canonical folder joined with each name, in the order typed.
        // For Cancel, `names` is empty, so the answer must hold no paths.
        for (const QString& name : names)
            paths.append(root + u'/' + name);
        QCOMPARE(answer.paths, paths);
        // tooMany must be false in every row, Cancel included.
        QVERIFY(!answer.tooMany);
    }

    void messageBoxShowsTextCaptionButtonsAndIcon_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("click");
        QTest::addColumn<int>("answer");
        // Each row gives the program's button set and icon, the Qt button to click, and the answer
        // expected back from message().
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
        // Armed before message() is called, because message() blocks in the box's modal loop, and
        // from there only the timer can answer the box.
        answerNextBox(seen, static_cast<QMessageBox::StandardButton>(click));
        const MessageAnswer given = dialogs.message(
            QStringLiteral("<b>a.txt</b>\r\rwas not added."), QStringLiteral("Strandel"),
            static_cast<MessageButtons>(buttons), static_cast<MessageIcon>(icon));
        QCOMPARE(int(given), answer);
        // Shown as plain text: the tags stay visible, CR CR is an empty line.
        QCOMPARE(seen.text, QStringLiteral("<b>a.txt</b>\n\nwas not added."));
        QCOMPARE(seen.title, QStringLiteral("Strandel"));
        // Every row other than the warning one uses MessageIcon::None, so anything but Warning
        // must show no icon.
        QCOMPARE(seen.icon,
                 icon == int(MessageIcon::Warning) ? QMessageBox::Warning : QMessageBox::NoIcon);
        // YesNo must show exactly Yes and No, and Ok exactly Ok, with no other buttons.
        QCOMPARE(seen.buttons, buttons == int(MessageButtons::YesNo)
                                   ? (QMessageBox::Yes | QMessageBox::No)
                                   : QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

// QTEST_MAIN builds a QApplication, which the modal dialogs and QApplication::activeModalWidget
// need.
QTEST_MAIN(TestQtDialogs)
#include "test_qt_dialogs.moc"
