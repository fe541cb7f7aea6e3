// The main window: its controls and layout, the start-up sequence, the end of
// the program, and the pointer and busy conventions of the list commands.

#include "app/window_placement.h"
#include "app_core/statement_lines.h"
#include "fakes/window_fixture.h"
#include "platform/qt_platform.h"
#include "reference/row_access.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>

using namespace strandel;
using namespace strandel::testing;

namespace {

// The window is laid out in twips, at 15 twips to the pixel.
QRect fromTwips(int left, int top, int width, int height) {
    // Uses integer division, but every value in the table below is a multiple of 15, so nothing is
    // lost. For example, 7800 twips gives 520 pixels, the list width the resize test also expects.
    return {left / 15, top / 15, width / 15, height / 15};
}

// Returns the source list's rows as paths, the form the clearing tests compare against.
QStringList sourceRows(Form1& window) {
    return window.sourceList().rows();
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a control's object name, the object name of its parent widget, its geometry
    // in pixels and its caption. Controls inside Frame1 have coordinates relative to the frame,
    // not to the window.
    void controlsStandWhereDesigned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // Adds one data row named after the control.
        const auto row = [](const char* name, const char* parent, QRect geometry,
                            const char* caption) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent)
                                << geometry << QString::fromLatin1(caption);
        };
        // For example, ListView1 at (120, 120, 7800, 1815) twips becomes (8, 8, 520, 121) pixels.
        row("ListView1", "Form1", fromTwips(120, 120, 7800, 1815), "");
        row("PushButton1", "Form1", fromTwips(120, 2010, 3840, 405), "Add Text File(s)");
        row("PushButton3", "Form1", fromTwips(4080, 2010, 3840, 405),
            "Add All Text File(s) In Folder");
        row("PushButton2", "Form1", fromTwips(120, 5370, 7800, 405), "Start Filtering");
        row("Frame1", "Form1", fromTwips(120, 3000, 7800, 2250), "Filter Options");
        // Option1's 240 twips put it 16 pixels inside the frame's left edge, not 16 pixels from
        // the window's edge.
        row("Option1", "Frame1", fromTwips(240, 300, 5535, 255),
            "Put lines containing this character or characters in results:");
        row("Text1", "Frame1", fromTwips(480, 600, 6690, 375), "");
        row("Option2", "Frame1", fromTwips(240, 1080, 6030, 255),
            "Put lines not containing this character or characters in results:");
        row("Text2", "Frame1", fromTwips(480, 1380, 6690, 375), "");
        row("ListView2", "Form1", fromTwips(120, 5895, 7800, 1815), "");
        row("PushButton4", "Form1", fromTwips(120, 7800, 3840, 405),
            "Save Results As New Text File");
        row("PushButton5", "Form1", fromTwips(4080, 7800, 3840, 405), "Clear List");
        row("Check6", "Frame1", fromTwips(240, 1860, 1455, 255), "Match case");
        row("PushButton6", "Form1", fromTwips(120, 2520, 3840, 405), "Clear List");
        row("PushButton8", "Form1", fromTwips(4080, 2520, 3840, 405), "Load Sample/Example Files");
        row("PushButton19", "Form1", fromTwips(120, 8310, 3840, 405),
            "Remove Results Containing X");
        row("PushButton20", "Form1", fromTwips(4080, 8310, 3840, 405),
            "Remove Results Not Containing X");
        row("PushButton18", "Form1", fromTwips(120, 8820, 3840, 405), "Copy Results To Clipboard");
        row("PushButton22", "Form1", fromTwips(4080, 8820, 3840, 405), "Help");
    }
    void controlsStandWhereDesigned() {
        QFETCH(QString, name);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        WindowFixture f;
        // findChild searches all descendants, so the controls placed in Frame1 are found as well
        // as the window's direct children.
        auto* widget = f.window->findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
        QCOMPARE(widget->geometry(), geometry);
        // The caption is read through the accessor that fits the widget's type: text for buttons
        // (radio and check buttons included), title for the frame, text for the line edits. The
        // tree views match none of these, so their empty caption is never compared.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), caption);
        else if (auto* frame = qobject_cast<QGroupBox*>(widget))
            QCOMPARE(frame->title(), caption);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            QCOMPARE(edit->text(), caption);
    }

    // The frame's title sits in its top border line, and the option button
    // placed near the frame's top stands inside the border, clear of the title.
    void frameTitleSitsInTheBorderLine() {
        WindowFixture f;
        auto* frame = f.control<QGroupBox>("Frame1");
        // Builds the style option the way a group box paints itself, so subControlRect reports
        // where the current style puts the frame line and the label.
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect border = frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                            QStyle::SC_GroupBoxFrame, frame);
        const QRect title = frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, frame);
        // The title's box must span the frame's top border line, that is, it has to start at or
        // above the line and end at or below it.
        QVERIFY(title.top() <= border.top() && title.bottom() >= border.top());
        // The label has to be at least as wide as the title text, so the title is never cut off.
        QVERIFY(title.width() >= frame->fontMetrics().horizontalAdvance(frame->title()));
        const QRect option1 = f.control<QWidget>("Option1")->geometry();
        // Option1 must sit below the border line and must not overlap the title's box.
        QVERIFY(option1.top() > border.top());
        QVERIFY(!option1.intersects(title));
    }

    // The window opens at its designed size and can be resized; it keeps the
    // title-bar boxes of its design.
    void windowOpensAtItsDesignedSizeAndResizes() {
        WindowFixture f;
        // 536 pixels is the 520-pixel lists plus 8 pixels of margin on each side.
        QCOMPARE(f.window->size(), QSize(536, 622));
        // The minimum width equals the designed width, so the window can never get narrower than
        // its design, though it can get shorter.
        QCOMPARE(f.window->minimumWidth(), 536);
        QVERIFY(f.window->minimumHeight() < 622);
        QVERIFY(f.window->maximumWidth() > 536 && f.window->maximumHeight() > 622);
        const Qt::WindowFlags flags = f.window->windowFlags();
        QVERIFY(flags.testFlag(Qt::Window));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        // Per the design, the title bar has minimize and close boxes but no maximize box.
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    }

    // Resizing gives the lists the room, the results list the most; every
    // other control keeps its designed size and the controls their order.
    void resizingGrowsTheLists_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("taller and wider") << QSize(900, 1000);
        QTest::newRow("a little taller") << QSize(536, 625);
        QTest::newRow("only wider") << QSize(700, 622);
        // A size of 0 x 0 is clamped to the window's minimum size, so this row checks the layout
        // at its smallest.
        QTest::newRow("smallest") << QSize(0, 0);
    }
    void resizingGrowsTheLists() {
        QFETCH(QSize, size);
        WindowFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QMap<QString, QRect> designed;
        const QList<QWidget*> controls = f.window->findChildren<QWidget*>(
            QRegularExpression(QStringLiteral("^(ListView|PushButton|Frame)")),
            Qt::FindDirectChildrenOnly);
        // The 14 direct children are the two lists, the 11 buttons and Frame1. The option buttons,
        // text boxes and check box belong to the frame, so FindDirectChildrenOnly leaves them out.
        QCOMPARE(controls.size(), 14);
        for (QWidget* control : controls)
            designed.insert(control->objectName(), control->geometry());
        // The column width at the designed size, used as the baseline for the column checks below.
        const int columns = f.control<QTreeView>("ListView1")->columnWidth(0);

        f.window->resize(size);
        const QSize actual = f.window->size();
        // resize clamps to the minimum size, so for the 0 x 0 row the window's actual size becomes
        // its minimum.
        QCOMPARE(actual, size.expandedTo(f.window->minimumSize()));
        // Growth is measured from the designed size. Height growth is negative when the window
        // ends up shorter than designed, as in the smallest row.
        const int wider = actual.width() - 536;
        const int taller = actual.height() - 622;
        const QRect list1 = f.control<QWidget>("ListView1")->geometry();
        const QRect list2 = f.control<QWidget>("ListView2")->geometry();
        const int grown1 = list1.height() - designed.value(QStringLiteral("ListView1")).height();
        const int grown2 = list2.height() - designed.value(QStringLiteral("ListView2")).height();
        // All the vertical growth or shrinkage goes to the two lists; every other control keeps
        // its height.
        QCOMPARE(grown1 + grown2, taller);
        QCOMPARE(list1.width(), 520 + wider);
        QCOMPARE(list2.width(), 520 + wider);
        // When the window is taller than designed, the results list gets more of the extra height
        // than the source list, and the source list never shrinks.
        if (taller > 0)
            QVERIFY(grown2 > grown1 && grown1 >= 0);
        for (auto* list : f.window->findChildren<QTreeView*>()) {
            // Each list's column widens by exactly the horizontal growth, and narrows no further
            // than its baseline.
            QCOMPARE(list->columnWidth(0), columns + std::max(0, wider));
            // Header and two rows stay in view.
            QVERIFY2(list->viewport()->height() >= 2 * list->fontMetrics().height(),
                     qPrintable(list->objectName()));
        }
        // Sizes kept, horizontal places kept, order from top to bottom kept, no
        // overlaps, all inside the window.
        QList<QWidget*> byDesign = controls;
        // Orders rectangles by their top edge first and, for equal tops, by their left edge.
        const auto topThenLeft = [](QRect a, QRect b) {
            return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
        };
        std::sort(byDesign.begin(), byDesign.end(), [&](QWidget* a, QWidget* b) {
            return topThenLeft(designed.value(a->objectName()), designed.value(b->objectName()));
        });
        QList<QWidget*> byPlace = controls;
        std::sort(byPlace.begin(), byPlace.end(), [&](QWidget* a, QWidget* b) {
            return topThenLeft(a->geometry(), b->geometry());
        });
        // Sorting once by designed place and once by current place gives the same list only if no
        // control has moved past another.
        QCOMPARE(byPlace, byDesign);
        for (QWidget* control : controls) {
            const QRect was = designed.value(control->objectName());
            const QRect now = control->geometry();
            QCOMPARE(now.left(), was.left());
            if (!control->objectName().startsWith(QLatin1String("ListView")))
                QCOMPARE(now.size(), was.size());
            QVERIFY2(f.window->rect().contains(now), qPrintable(control->objectName()));
            for (QWidget* other : controls)
                QVERIFY(other == control || !other->geometry().intersects(now));
        }
        // Back at the designed size every control stands where it was designed.
        f.window->resize(536, 622);
        // Returning to the designed size must restore every control's geometry exactly, so
        // resizing leaves nothing behind.
        for (QWidget* control : controls)
            QCOMPARE(control->geometry(), designed.value(control->objectName()));
        QCOMPARE(f.control<QTreeView>("ListView2")->columnWidth(0), columns);
    }

    // Each row gives a screen in device pixels, a panel taken off the screen's bottom, the scale,
    // and the expected client size.
    void placementFitsTheScreen_data() {
        QTest::addColumn<QRect>("screen");  // in device pixels
        QTest::addColumn<int>("panel");     // height of a desktop panel, device pixels
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QSize>("expected");
        // Worked case for 1366 x 768 at 125 %: the available area is qRound(1366 / 1.25) = 1093 by
        // qRound(728 / 1.25) = 582. Taking off the 36 pixels of top and bottom frame leaves a
        // height of 546.
        QTest::newRow("1920x1080 at 100 %")
            << QRect(0, 0, 1920, 1080) << 40 << 1.0 << QSize(536, 622);
        QTest::newRow("1366x768 at 100 %")
            << QRect(0, 0, 1366, 768) << 40 << 1.0 << QSize(536, 622);
        QTest::newRow("1366x768 at 125 %")
            << QRect(0, 0, 1366, 768) << 40 << 1.25 << QSize(536, 546);
        QTest::newRow("1280x800 at 150 %")
            << QRect(0, 0, 1280, 800) << 36 << 1.5 << QSize(536, 473);
        QTest::newRow("800x600 at 100 %") << QRect(0, 0, 800, 600) << 0 << 1.0 << QSize(536, 564);
        QTest::newRow("1024x600 with a panel")
            << QRect(0, 0, 1024, 600) << 48 << 1.0 << QSize(536, 516);
        QTest::newRow("3840x2160 at 200 %")
            << QRect(0, 0, 3840, 2160) << 80 << 2.0 << QSize(536, 622);
        QTest::newRow("second screen right of the first")
            << QRect(1920, 0, 1280, 1024) << 0 << 1.0 << QSize(536, 622);
        QTest::newRow("second screen above, 125 %")
            << QRect(0, -900, 1440, 900) << 30 << 1.25 << QSize(536, 622);
        // 640 x 480 at 125 % is 512 x 384 once scaled, and minus the frame this leaves 504 x 348.
        // The placement shrinks the window below the 536-pixel minimum width here, so the window
        // fits the screen.
        QTest::newRow("640x480 at 125 %") << QRect(0, 0, 640, 480) << 0 << 1.25 << QSize(504, 348);
    }
    void placementFitsTheScreen() {
        QFETCH(QRect, screen);
        QFETCH(int, panel);
        QFETCH(qreal, scale);
        QFETCH(QSize, expected);
        // Qt works in device-independent pixels: the screen divided by the scale.
        const QRect available(qRound(screen.left() / scale), qRound(screen.top() / scale),
                              qRound(screen.width() / scale),
                              qRound((screen.height() - panel) / scale));
        // Adds 4 pixels at the sides and bottom and 32 pixels at the top around the client rect to
        // get the outer frame that must fit.
        const QMargins frame(4, 32, 4, 4);
        const QRect place = placeWindow(Form1::kDesignedSize, frame, available);
        // The placement never makes the window larger than its designed size, even on a large
        // screen.
        QCOMPARE(place.size(), expected.boundedTo(Form1::kDesignedSize));
        const QRect outer = place.marginsAdded(frame);
        QVERIFY2(available.contains(outer), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                           .arg(outer.left())
                                                           .arg(outer.top())
                                                           .arg(outer.width())
                                                           .arg(outer.height())));
        // Centred: equal room left and right, above and below (to a pixel).
        QVERIFY(std::abs((outer.left() - available.left()) - (available.right() - outer.right())) <=
                1);
        // Centring allows one pixel of difference, because an odd leftover cannot be split evenly.
        QVERIFY(std::abs((outer.top() - available.top()) - (available.bottom() - outer.bottom())) <=
                1);
    }

    // The offscreen screen (800 x 800) has room for the designed size with a
    // title bar: the window opens at that size, centred.
    void shownWindowOpensAtTheDesignedSize() {
        WindowFixture f;
        f.window->showPlaced();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        const QRect available = f.window->screen()->availableGeometry();
        QVERIFY(available.contains(f.window->frameGeometry()));
        QCOMPARE(f.window->size(), QSize(536, 622));
        QVERIFY(f.window->geometry().top() >= available.top() + 20);  // room for a title bar
        // The window is centred horizontally on the available area to within a pixel.
        QVERIFY(std::abs(f.window->geometry().center().x() - available.center().x()) <= 1);
    }

    // Return or Enter in a rule's text box runs that rule, whichever rule was
    // selected: the box's rule becomes the selected one, then the filter runs
    // as the button runs it.
    void returnInARuleBoxRunsThatRule_data() {
        // Each row gives the box that gets the key, the key, whether Option1 was selected
        // beforehand, and the result rows expected.
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("containingBefore");
        QTest::addColumn<QList<QByteArray>>("rows");
        const QList<QByteArray> with{QByteArrayLiteral("a ERROR"), QByteArrayLiteral("c ERROR")};
        const QList<QByteArray> without{QByteArrayLiteral("b fine")};
        QTest::newRow("Return in Text1") << "Text1" << int(Qt::Key_Return) << true << with;
        QTest::newRow("Enter in Text1") << "Text1" << int(Qt::Key_Enter) << true << with;
        QTest::newRow("Return in Text2") << "Text2" << int(Qt::Key_Return) << false << without;
        QTest::newRow("Enter in Text2") << "Text2" << int(Qt::Key_Enter) << false << without;
        QTest::newRow("Return in Text2, containing selected")
            << "Text2" << int(Qt::Key_Return) << true << without;
        QTest::newRow("Enter in Text2, containing selected")
            << "Text2" << int(Qt::Key_Enter) << true << without;
        QTest::newRow("Return in Text1, not containing selected")
            << "Text1" << int(Qt::Key_Return) << false << with;
    }
    void returnInARuleBoxRunsThatRule() {
        QFETCH(QString, box);
        QFETCH(int, key);
        QFETCH(bool, containingBefore);
        QFETCH(QList<QByteArray>, rows);
        WindowFixture f;
        f.window->sourceList().Add(
            f.writeFile(QStringLiteral("a.log"), "a ERROR\nb fine\nc ERROR\n"));
        // Both boxes hold the same text, so only the rule that runs decides which lines end up in
        // the results.
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("ERROR"));
        f.control<QLineEdit>("Text2")->setText(QStringLiteral("ERROR"));
        f.control<QRadioButton>(containingBefore ? "Option1" : "Option2")->setChecked(true);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        QTest::keyClick(f.window->findChild<QLineEdit*>(box), Qt::Key(key));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // "ERROR" in Text1 keeps the two lines that contain it; in Text2 it keeps only "b fine".
        QCOMPARE(resultBytes(f.window->results()), rows);
        const bool containingBox = box == QLatin1String("Text1");
        // Pressing the key switches the selection to the box's own option, whichever option was
        // selected before.
        QCOMPARE(f.control<QRadioButton>("Option1")->isChecked(), containingBox);
        QCOMPARE(f.control<QRadioButton>("Option2")->isChecked(), !containingBox);
        QVERIFY(!f.window->isBusy());
    }

    void returnWithNoFilesSaysSo() {
        WindowFixture f;
        // With no source files, Return runs the filter's empty case, which shows "No files added."
        // instead of "Done.".
        f.fakes.dialogs.expectMessage(QStringLiteral("No files added."));
        QTest::keyClick(f.control<QLineEdit>("Text2"), Qt::Key_Return);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Return and Enter press the command button that has the focus, as Space
    // does; with Ctrl or Alt they are not a press.
    void returnPressesTheFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("pressed");
        QTest::newRow("Space (as before)")
            << "PushButton5" << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
        QTest::newRow("Return on the results' Clear List")
            << "PushButton5" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        // Enter on the keypad arrives with KeypadModifier, and this still counts as a press.
        QTest::newRow("Enter on the results' Clear List")
            << "PushButton5" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Return on the source list's Clear List")
            << "PushButton6" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("Ctrl+Return")
            << "PushButton5" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
        QTest::newRow("Alt+Return")
            << "PushButton5" << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
    }
    void returnPressesTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, pressed);
        WindowFixture f;
        auto* control = f.window->findChild<QPushButton*>(button);
        // Counts the button's clicked signals, so a press is seen regardless of what the button
        // does when clicked.
        QSignalSpy clicks(control, &QPushButton::clicked);
        QTest::keyClick(control, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicks.size(), pressed ? 1 : 0);

        // A held key presses the button once, as Space does.
        if (key != Qt::Key_Space && pressed) {
            // The final true marks the event as an autorepeat. Arriving after a full press and
            // release, it must not click the button a second time.
            QKeyEvent repeat(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(),
                             true);
            QApplication::sendEvent(control, &repeat);
            QCOMPARE(clicks.size(), 1);
        }
    }

    // Return on "Clear List" under the results empties them, as a click does.
    void returnOnClearListEmptiesTheResults() {
        WindowFixture f;
        ResultRows rows;
        rows.append(std::string_view("one"));
        f.window->results().AddBatch(rows);
        // Return on the focused "Clear List" empties the one row just added, as a click would.
        QTest::keyClick(f.control<QPushButton>("PushButton5"), Qt::Key_Return);
        QCOMPARE(f.window->results().Count(), ListCount(0));
    }

    void listsAndTextBoxesHaveAccessibleNames() {
        WindowFixture f;
        // The lists carry their header text as accessible names, and each text box carries the
        // caption of the option above it.
        const QList<QPair<const char*, QString>> names{
            {"ListView1", QStringLiteral("Text File(s)")},
            {"ListView2", QStringLiteral("Result(s)")},
            {"Text1",
             QStringLiteral("Put lines containing this character or characters in results:")},
            {"Text2",
             QStringLiteral("Put lines not containing this character or characters in results:")}};
        for (const auto& [name, expected] : names) {
            QWidget* control = f.control<QWidget>(name);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(accessible != nullptr, name);
            QCOMPARE(accessible->text(QAccessible::Name), expected);
        }
    }

    void fontsAreArialBold() {
        WindowFixture f;
        const auto check = [](QWidget* widget, qreal points) {
            QVERIFY2(widget != nullptr, "control missing");
            QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
            QVERIFY(widget->font().bold());
            QCOMPARE(widget->font().pointSizeF(), points);
        };
        check(f.window.get(), 9);
        for (const char* name :
             {"ListView1", "ListView2", "Frame1", "Option1", "Option2", "Text1", "Text2", "Check6"})
            check(f.control<QWidget>(name), 9);
        // Buttons use 11.25 points, while the window and every other control use 9 points.
        for (QPushButton* button : f.window->findChildren<QPushButton*>())
            check(button, 11.25);
        // Exactly 11 buttons exist, so the loop above has checked a full set.
        QCOMPARE(f.window->findChildren<QPushButton*>().size(), 11);
    }

    void tabOrderFollowsTheDesign() {
        WindowFixture f;
        const QStringList expected{QStringLiteral("ListView1"),    QStringLiteral("PushButton1"),
                                   QStringLiteral("PushButton3"),  QStringLiteral("PushButton2"),
                                   QStringLiteral("Option1"),      QStringLiteral("Text1"),
                                   QStringLiteral("Option2"),      QStringLiteral("Text2"),
                                   QStringLiteral("ListView2"),    QStringLiteral("PushButton4"),
                                   QStringLiteral("PushButton5"),  QStringLiteral("Check6"),
                                   QStringLiteral("PushButton6"),  QStringLiteral("PushButton8"),
                                   QStringLiteral("PushButton19"), QStringLiteral("PushButton20"),
                                   QStringLiteral("PushButton18"), QStringLiteral("PushButton22")};
        QStringList chain;
        QWidget* start = f.control<QWidget>("ListView1");
        QWidget* widget = start;
        // Walks the focus chain once all the way round, starting from ListView1. Only the named
        // controls are kept, each on its first visit, so inner widgets such as headers or
        // viewports do not affect the order.
        do {
            if (expected.contains(widget->objectName()) && !chain.contains(widget->objectName()))
                chain.append(widget->objectName());
            widget = widget->nextInFocusChain();
        } while (widget != start);
        QCOMPARE(chain, expected);
        // Each control must also accept Tab focus, or the keyboard would skip it even though it
        // sits in the chain.
        for (const QString& name : expected)
            QVERIFY2(f.window->findChild<QWidget*>(name)->focusPolicy() & Qt::TabFocus,
                     qPrintable(name));
    }

    void onlyTheListsHaveToolTips() {
        WindowFixture f;
        QCOMPARE(f.control<QWidget>("ListView1")->toolTip(),
                 QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | "
                                "line to right and out of window to reveal full names."));
        QCOMPARE(f.control<QWidget>("ListView2")->toolTip(),
                 QStringLiteral("Move | line to right and out of window to reveal full names."));
        QVERIFY(f.window->toolTip().isEmpty());
        // Every descendant widget other than the two lists must have an empty tool tip, labels and
        // internal widgets included.
        for (QWidget* widget : f.window->findChildren<QWidget*>()) {
            if (widget->objectName() != QLatin1String("ListView1") &&
                widget->objectName() != QLatin1String("ListView2"))
                QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
        }
    }

    void plainSurfacesAreWhite() {
        WindowFixture f;
        for (QWidget* widget : {static_cast<QWidget*>(f.window.get()), f.control<QWidget>("Frame1"),
                                f.control<QWidget>("Option1"), f.control<QWidget>("Option2"),
                                f.control<QWidget>("Check6")}) {
            // autoFillBackground has to be on for the white palette colour to be painted at all.
            QVERIFY2(widget->autoFillBackground(), qPrintable(widget->objectName()));
            QCOMPARE(widget->palette().color(widget->backgroundRole()), QColor(Qt::white));
        }
        for (QPushButton* button : f.window->findChildren<QPushButton*>())
            QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::white));
    }

    void startUpShowsTheDesignedState() {
        WindowFixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        QCOMPARE(f.window->applicationTitle(), QStringLiteral("Strandel"));
        QVERIFY(!f.window->windowIcon().availableSizes().isEmpty());
        auto* list1 = f.control<QTreeView>("ListView1");
        auto* list2 = f.control<QTreeView>("ListView2");
        QCOMPARE(list1->model()->columnCount(), 1);
        QCOMPARE(list1->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Text File(s)"));
        QCOMPARE(list2->model()->columnCount(), 1);
        QCOMPARE(list2->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Result(s)"));
        // 7000 twips is 466.67 pixels, which the column rounds to 467, while fromTwips would
        // truncate to 466.
        QCOMPARE(list1->columnWidth(0), 467);  // 7000 twips
        QCOMPARE(list2->columnWidth(0), 467);
        QCOMPARE(list1->model()->rowCount(), 0);
        QCOMPARE(list2->model()->rowCount(), 0);
        QVERIFY(f.control<QRadioButton>("Option1")->isChecked());
        QVERIFY(!f.control<QRadioButton>("Option2")->isChecked());
        QVERIFY(f.control<QLineEdit>("Text1")->text().isEmpty());
        QVERIFY(f.control<QLineEdit>("Text2")->text().isEmpty());
        QVERIFY(!f.control<QCheckBox>("Check6")->isChecked());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        // Start-up has shown no message and opened no URL.
        QVERIFY(f.fakes.shell.openedUrls.isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void optionsExcludeEachOther() {
        WindowFixture f;
        f.control<QRadioButton>("Option2")->click();
        QVERIFY(!f.control<QRadioButton>("Option1")->isChecked());
        QVERIFY(f.control<QRadioButton>("Option2")->isChecked());
        f.control<QRadioButton>("Option1")->click();
        QVERIFY(f.control<QRadioButton>("Option1")->isChecked());
        QVERIFY(!f.control<QRadioButton>("Option2")->isChecked());
    }

    // A failing start-up step is reported under the start-up's location and
    // the remaining steps still run.
    void failingStartUpStepIsReportedAndStartUpGoesOn() {
        // The fakes are set up first, then Form_Load is called by hand so the load sees them.
        WindowFixture f(false);
        f.fakes.random.fraction = 0.065;
        // A failing shell makes the step that opens the maker's page fail, and the report is
        // expected to name Form1.Form_Load together with that step's line.
        f.fakes.shell.succeeds = false;
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.Form_Load"), load_lines::kMakersPage);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(f.fakes.dialogs.messages().first().text.contains(QStringLiteral("quorvane")));
        // The title and the list headers are set even though an earlier step failed, which shows
        // the later steps still ran.
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        QCOMPARE(f.control<QTreeView>("ListView1")->model()->headerData(0, Qt::Horizontal),
                 QVariant(QStringLiteral("Text File(s)")));
        QCOMPARE(f.control<QTreeView>("ListView2")->model()->headerData(0, Qt::Horizontal),
                 QVariant(QStringLiteral("Result(s)")));
    }

    // A report during start-up, before the window is shown, appears where
    // the window will appear (centred on the screen), not at the corner.
    void startUpReportsAppearOverTheWindow() {
        FakePlatform fakes;
        QTemporaryDir programFolder;
        fakes.environment.folder = programFolder.path();
        fakes.random.fraction = 0.065;  // opens the maker's page, which fails
        fakes.shell.succeeds = false;
        // Uses the real QtDialogs instead of the fake, so an actual QMessageBox is shown and its
        // position can be measured.
        QtDialogs dialogs;
        Platform platform{dialogs,         fakes.clipboard, fakes.fileSystem, fakes.shell,
                          fakes.eventLoop, fakes.random,    fakes.environment};
        Form1 window(platform, fakes.settings);
        // Makes the window the owner of the dialogs, so a report is placed relative to the window
        // even before the window is shown.
        dialogs.setOwner(&window);
        QRect report;
        QTimer poll;
        // The report is modal and would block Form_Load. A 5 ms timer, which keeps firing inside
        // the modal loop, records the box's frame and accepts it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                report = box->frameGeometry();
                box->accept();
            }
        });
        poll.start(5);
        window.Form_Load();
        // A valid rectangle proves a report box did appear and was measured.
        QVERIFY(report.isValid());
        const QRect screen = window.screen()->availableGeometry();
        // The report is centred horizontally on the screen to within 2 pixels, not left at a
        // corner.
        QVERIFY2(std::abs(report.center().x() - screen.center().x()) <= 2,
                 qPrintable(QStringLiteral("report centred at x %1, screen at x %2")
                                .arg(report.center().x())
                                .arg(screen.center().x())));
    }

    void laterStartWithSettingsStillOpensNormally() {
        WindowFixture f(false);
        f.fakes.settings.values.insert(QStringLiteral("Snapshot"), QStringLiteral("x"));
        f.window->Form_Load();
        // A value already in the settings is left as it was, and the load still builds the results
        // list's column.
        QCOMPARE(f.fakes.settings.values.value(QStringLiteral("Snapshot")), QStringLiteral("x"));
        QCOMPARE(f.control<QTreeView>("ListView2")->model()->columnCount(), 1);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void closingTheWindowEndsTheProgram() {
        WindowFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.window->close();
        // Closing ends the program exactly once and shows no message first.
        QCOMPARE(f.fakes.environment.endCalls, 1);
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
    }

    void clearListUnderTheSourceListEmptiesOnlyIt() {
        WindowFixture f;
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "line\n"));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("b.txt"), "line\n"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        // Two files with one line each give two result rows, which "Clear List" under the source
        // list must not touch.
        QCOMPARE(f.window->results().Count(), ListCount(2));
        f.click("PushButton6");
        QVERIFY(sourceRows(*f.window).isEmpty());
        QCOMPARE(f.window->results().Count(), ListCount(2));
        f.click("PushButton6");  // an empty list stays empty, silently
        QVERIFY(sourceRows(*f.window).isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void clearListUnderTheResultsEmptiesOnlyThem() {
        WindowFixture f;
        // On an empty results list "Clear List" shows nothing; the dialog fake has no message
        // expected for it.
        f.click("PushButton5");  // empty list: nothing visible happens
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), "one\ntwo\n"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QCOMPARE(f.window->results().Count(), ListCount(2));
        f.click("PushButton5");
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QCOMPARE(sourceRows(*f.window).size(), 1);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // While a run shows the hourglass (here: while its error report about an
    // unreadable file is open), "Clear List" under the source list and the
    // pointer handlers do nothing, "Clear List" under the results still empties
    // them, and a second "Start Filtering" is a no-op.
    void hourglassAndBusyRulesDuringARun() {
        WindowFixture f;
        const QString first = f.writeFile(QStringLiteral("a.txt"), "x1\n");
        const QString missing = f.files.filePath(QStringLiteral("missing.txt"));
        const QString last = f.writeFile(QStringLiteral("c.txt"), "x2\n");
        // The missing middle file makes the run report a read error while it is still busy,
        // between the first and the last file.
        f.window->sourceList().AddBatch({first, missing, last});
        // The checks run once, at the first message about missing.txt; "Done." and any other
        // message are passed over.
        bool checked = false;
        f.fakes.dialogs.onMessage = [&](const QString& text) {
            if (checked || !text.contains(QStringLiteral("missing.txt")))
                return;
            checked = true;
            QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Hourglass);
            QVERIFY(f.window->isBusy());
            // Only the first file's row "x1" is in the results when the report appears.
            QCOMPARE(f.window->results().Count(), ListCount(1));

            // While busy, "Clear List" under the source list is ignored, so all three paths stay.
            f.click("PushButton6");
            QCOMPARE(sourceRows(*f.window), (QStringList{first, missing, last}));
            f.window->PushButton_MouseMove();
            f.window->Form_MouseMove();
            f.window->Frame1_MouseMove();
            f.window->ListView2_MouseMove();
            QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Hourglass);

            // A second "Start Filtering" during a run neither starts a run nor shows a message.
            f.click("PushButton2");  // shows nothing, changes nothing
            QCOMPARE(f.window->results().Count(), ListCount(1));
            QVERIFY(f.window->isBusy());

            // "Clear List" under the results still works while busy, and empties the row already
            // found.
            f.click("PushButton5");
            QCOMPARE(f.window->results().Count(), ListCount(0));
        };
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QVERIFY(checked);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // Exactly two messages were shown: the read report and the final "Done.".
        QCOMPARE(f.fakes.dialogs.messages().size(), 2);
        // The rows of the file after the failure came in after the clearing.
        QCOMPARE(f.window->results().Count(), ListCount(1));
        // After the report, the run went on to the last file, whose row "x2" arrived after the
        // clearing and is the only row left.
        QCOMPARE(rowBytes(f.window->results(), ListPosition(1)), std::string_view("x2"));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());
        // Idle again: the source list can be cleared now.
        f.click("PushButton6");
        QVERIFY(sourceRows(*f.window).isEmpty());
    }

    void pointerHandlersSwitchBetweenHandAndArrowWhenIdle() {
        WindowFixture f;
        // When idle, moving over a button shows the custom hand pointer, and moving over the
        // results list goes back to the default arrow.
        f.window->PushButton_MouseMove();
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Custom);
        f.window->ListView2_MouseMove();
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
