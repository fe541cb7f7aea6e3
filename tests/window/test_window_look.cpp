// The window's look on light and dark desktops, with the skin and without it:
// every caption, label, header and list text measured against its background
// on an offscreen render, the indicators and the keyboard focus frame, and the
// fonts that a damaged skin must leave alone.

#include "app/colours.h"
#include "app/focus_frame.h"
#include "app_core/statement_lines.h"
#include "fakes/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTreeView>

using namespace strandel;
using namespace strandel::testing;

namespace {

enum class Desktop { Light, FusionDark, BreezeDark };

// Dark palettes as desktops set them: Fusion with the usual dark colours, and
// a scheme in the manner of KDE's Breeze Dark.
QPalette darkPalette(QColor window, QColor base, QColor text, QColor highlight) {
    QPalette palette;
    // Active and Inactive get the same colours, so the window looks the same whether or not it has
    // focus. Derived shades scale the HSV value: lighter(150) turns Fusion dark's 0x35 grey (value
    // 53) into about 79, and darker(150) turns it into about 35.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window.lighter(115));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Light, window.lighter(150));
        palette.setColor(group, QPalette::Midlight, window.lighter(125));
        palette.setColor(group, QPalette::Mid, window.darker(120));
        palette.setColor(group, QPalette::Dark, window.darker(150));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Only these three Disabled text roles are set; every other Disabled role keeps the colour of
    // a default-constructed QPalette.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return palette;
}

// Light hands back the palette captured at start-up; the two dark desktops are built fresh on each
// call.
QPalette desktopPalette(Desktop desktop, const QPalette& light) {
    switch (desktop) {
        case Desktop::Light:
            return light;
        case Desktop::FusionDark:
            return darkPalette(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a), Qt::white,
                               QColor(0x2a, 0x82, 0xda));
        case Desktop::BreezeDark:
            return darkPalette(QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29),
                               QColor(0xef, 0xf0, 0xf1), QColor(0x3d, 0xae, 0xe9));
    }
    // Reached only for a value outside the three enumerators.
    return light;
}

QByteArray shippedSkin() {
    // The skin is read from the source tree named by STRANDEL_SOURCE_DIR. qFatal stops the whole
    // test run, not just the current test, when the file cannot be opened.
    QFile file(qEnvironmentVariable("STRANDEL_SOURCE_DIR") + QStringLiteral("/resources/x/o.cjs"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the shipped skin is missing: %s", qPrintable(file.fileName()));
    return file.readAll();
}

void writeInto(const QString& path, const QByteArray& content) {
    // Parent folders are created first so the skin can land in a folder the fixture has not made
    // yet. A short write is as fatal as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// One measured place of the render: the background is the colour most of its
// pixels have, the foreground the pixel that stands out from it the most.
struct Measure {
    QString what;
    QRect area;  // in the window's coordinates
    // The lowest contrast ratio this place may show before it counts as unreadable.
    double least;
};

struct Reading {
    // Starts at 1, so a place where no colour beats the background reports 1 and keeps the
    // background as its foreground.
    double ratio = 1;
    QColor background;
    QColor foreground;
};

// Counts each colour in the area, takes the most common as background, then takes as foreground
// the colour that contrastRatio rates highest against it. For 40 pixels (30 white, 8 black, 2
// grey), white is the background and black or grey is the foreground, whichever contrastRatio
// prefers.
Reading measure(const QImage& render, QRect area) {
    // Clipped to the render so a place that runs past the window's edge reads no pixels outside
    // the image.
    area &= render.rect();
    // Alpha is forced opaque before counting, so the same RGB with different alpha counts as one
    // colour.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[render.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Strict comparison: on a tie in count, whichever colour the hash yields first stays
        // background, and hash order is unspecified. An empty area leaves background 0 (opaque
        // black).
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    Reading reading;
    reading.background = QColor::fromRgb(background);
    reading.foreground = reading.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor::fromRgb(it.key()), reading.background);
        if (ratio > reading.ratio) {
            reading.ratio = ratio;
            reading.foreground = QColor::fromRgb(it.key());
        }
    }
    return reading;
}

// Maps a rectangle from the widget's coordinates into the window's by the widget's offset within
// the window.
QRect inWindow(QWidget* window, QWidget* widget, QRect local) {
    return local.translated(widget->mapTo(window, QPoint(0, 0)));
}

// The places of the window that carry text, with the caption's own area. A
// selected row keeps the desktop's (or the skin's) selection colours: it is
// held to the contrast these give, where that is below the usual measure.
QList<Measure> textPlaces(Form1* window, double selectionContrast) {
    // Collected in a fixed order: push buttons, then radio and check buttons, then the frame
    // title, then each tree's header and first rows, then line edits that have text.
    QList<Measure> places;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        QRect text = button->fontMetrics().boundingRect(button->text());
        text.moveCenter(button->rect().center());
        // Grown by a pixel each side, then cut to the button less a 4-pixel border so the button's
        // edge never enters the area. A 14-pixel-high caption in a 24-pixel button grows to 16,
        // exactly the inset's height.
        text = text.adjusted(-1, -1, 1, 1) & button->rect().adjusted(4, 4, -4, -4);
        places.append({button->objectName() + QStringLiteral(" caption"),
                       inWindow(window, button, text), kReadableContrast});
    }
    for (QAbstractButton* option : window->findChildren<QAbstractButton*>()) {
        // Every push button is also a QAbstractButton; only radio and check buttons pass this
        // filter, so captions are not counted twice.
        const bool radio = qobject_cast<QRadioButton*>(option) != nullptr;
        if (!radio && qobject_cast<QCheckBox*>(option) == nullptr)
            continue;
        QStyleOptionButton style;
        style.initFrom(option);
        style.text = option->text();
        // The style's own contents rectangle holds the label text, so the indicator itself is
        // measured too.
        const QRect contents = option->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &style, option);
        places.append({option->objectName() + QStringLiteral(" caption"),
                       inWindow(window, option, contents), kReadableContrast});
    }
    // Dereferenced without a check: the window must have a group box named Frame1.
    auto* frame = window->findChild<QGroupBox*>(QStringLiteral("Frame1"));
    QStyleOptionGroupBox box;
    box.initFrom(frame);
    box.text = frame->title();
    box.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title =
        frame->style()->subControlRect(QStyle::CC_GroupBox, &box, QStyle::SC_GroupBoxLabel, frame);
    places.append({QStringLiteral("Frame1 title"),
                   inWindow(window, frame, title.adjusted(1, 0, -1, 0)), kReadableContrast});
    for (QTreeView* list : window->findChildren<QTreeView*>()) {
        QHeaderView* header = list->header();
        // Column 0's header text width plus 12 pixels, capped at the section's width less 2. The
        // strip starts 1 pixel in and leaves 2 pixels above and below.
        const int textWidth = header->fontMetrics().horizontalAdvance(
                                  list->model()->headerData(0, Qt::Horizontal).toString()) +
                              12;
        places.append({list->objectName() + QStringLiteral(" header"),
                       inWindow(window, header,
                                QRect(1, 2, std::min(textWidth, header->sectionSize(0) - 2),
                                      header->height() - 4)),
                       kReadableContrast});
        // Only the first two rows are measured. Item width is capped at 200 pixels so long rows
        // add no empty background.
        for (int row = 0; row < std::min(2, list->model()->rowCount()); ++row) {
            QRect item = list->visualRect(list->model()->index(row, 0));
            item.setWidth(std::min(item.width(), 200));
            const bool selected = list->selectionModel()->isSelected(list->model()->index(row, 0));
            // A selected row needs only the palette's own selection contrast less 0.05, and never
            // more than kReadableContrast. An unselected row needs kReadableContrast.
            places.append({list->objectName() + QStringLiteral(" row %1").arg(row + 1),
                           inWindow(window, list->viewport(), item.adjusted(0, 1, 0, -1)),
                           selected ? std::min(kReadableContrast, selectionContrast - 0.05)
                                    : kReadableContrast});
        }
    }
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        // An empty line edit carries no text to measure and is left out of the places.
        if (edit->text().isEmpty())
            continue;
        places.append({edit->objectName() + QStringLiteral(" text"),
                       inWindow(window, edit, edit->rect().adjusted(3, 3, -3, -3)),
                       kReadableContrast});
    }
    return places;
}

}  // namespace

// Lets QTest data columns and QFETCH carry Desktop values.
Q_DECLARE_METATYPE(Desktop)

class TestWindowLook : public QObject {
    Q_OBJECT

    QPalette m_light;

    // A loaded window with a source, a filter run's rows (the first selected)
    // and a rule text, shown and rendered.
    QImage renderFilled(WindowFixture& f) {
        // Three log lines, two of them containing ERROR, so the filter below yields two result
        // rows for ListView2.
        const QString log = f.writeFile(QStringLiteral("app.log"),
                                        "07:00 ERROR disk full\n07:01 ERROR retry\n07:02 ok\n");
        f.window->sourceList().Add(log);
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("ERROR"));
        // The dialog fake is told to expect the message before the click that raises it.
        // verifyAllUsed then confirms that it came and that nothing else did.
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        if (!f.fakes.dialogs.verifyAllUsed())
            qFatal("the filter run did not end with its one message");
        auto* results = f.control<QTreeView>("ListView2");
        // Makes the first result the current row, which renders it with the selection colours that
        // textPlaces measures against.
        results->setCurrentIndex(results->model()->index(0, 0));
        f.window->show();
        // grab() is taken only once the window is exposed; a failure here ends the run instead of
        // measuring an unpainted image.
        if (!QTest::qWaitForWindowExposed(f.window.get()))
            qFatal("the window was never shown");
        return f.window->grab().toImage();
    }

private Q_SLOTS:
    // Captured once, before any test changes the application palette.
    void initTestCase() { m_light = QApplication::palette(); }
    // Runs after each test function, so the next fixture starts from the light palette whatever
    // the last test set.
    void cleanup() { QApplication::setPalette(m_light); }

    void everyTextReads_data() {
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<bool>("skinned");
        QTest::newRow("light desktop, plain") << Desktop::Light << false;
        QTest::newRow("light desktop, skin") << Desktop::Light << true;
        QTest::newRow("Fusion dark, plain") << Desktop::FusionDark << false;
        QTest::newRow("Fusion dark, skin") << Desktop::FusionDark << true;
        QTest::newRow("Breeze-like dark, plain") << Desktop::BreezeDark << false;
        QTest::newRow("Breeze-like dark, skin") << Desktop::BreezeDark << true;
    }
    void everyTextReads() {
        QFETCH(Desktop, desktop);
        QFETCH(bool, skinned);
        QApplication::setPalette(desktopPalette(desktop, m_light));
        WindowFixture f(false);
        if (skinned)
            writeInto(f.programFolder.filePath(QStringLiteral("x/o.cjs")), shippedSkin());
        // Form_Load runs after the skin is written, so the load finds it; with skinned false no
        // skin file exists.
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QImage render = renderFilled(f);

        const QPalette& results = f.control<QWidget>("ListView2")->palette();
        // With the skin, selected rows are held to kReadableContrast less 0.05. Without it, they
        // are held to the contrast of the ListView2 palette's own highlight pair.
        const double selection =
            skinned ? kReadableContrast
                    : contrastRatio(results.color(QPalette::Active, QPalette::HighlightedText),
                                    results.color(QPalette::Active, QPalette::Highlight));
        const QList<Measure> places = textPlaces(f.window.get(), selection);
        // Eleven captions, three option captions, the frame title, two headers,
        // a source row, two results rows, the rule text.
        QCOMPARE(places.size(), 11 + 3 + 1 + 2 + 1 + 2 + 1);
        // Every failing place is gathered, so one run reports all unreadable texts at once instead
        // of stopping at the first.
        QStringList unreadable;
        for (const Measure& place : places) {
            const Reading reading = measure(render, place.area);
            if (reading.ratio < place.least)
                unreadable.append(
                    QStringLiteral("%1: %2 on %3 is %4 : 1")
                        .arg(place.what, reading.foreground.name(), reading.background.name())
                        .arg(reading.ratio, 0, 'f', 2));
        }
        // The failure message lists each place with its foreground, background and ratio to two
        // decimals.
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral("; "))));
    }

    // The skin is a look of its own: the skinned window is the same picture on
    // a dark desktop as on a light one.
    void skinLooksTheSameOnEveryDesktop() {
        // Index 0 holds the light-desktop render, index 1 the Breeze-like dark one.
        QImage renders[2];
        for (const Desktop desktop : {Desktop::Light, Desktop::BreezeDark}) {
            QApplication::setPalette(desktopPalette(desktop, m_light));
            WindowFixture f(false);
            writeInto(f.programFolder.filePath(QStringLiteral("x/o.cjs")), shippedSkin());
            f.window->Form_Load();
            f.control<QLineEdit>("Text1")->setText(QStringLiteral("ERROR"));
            f.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
            // No filter run here, only the rule text, so both renders show the same content.
            renders[desktop == Desktop::Light ? 0 : 1] = f.window->grab().toImage();
        }
        // On a mismatch both renders go to the temp folder before the comparison fails, so the
        // difference can be inspected.
        if (renders[1] != renders[0]) {
            renders[0].save(QDir::temp().filePath(QStringLiteral("strandel-skin-light.png")));
            renders[1].save(QDir::temp().filePath(QStringLiteral("strandel-skin-dark.png")));
        }
        QCOMPARE(renders[1], renders[0]);
    }

    // Without the skin, a light desktop shows the designed white surfaces and
    // a dark one its own colours throughout: no white under light text.
    void plainLookTakesTheDesktopColours_data() {
        QTest::addColumn<Desktop>("desktop");
        QTest::newRow("light") << Desktop::Light;
        QTest::newRow("Fusion dark") << Desktop::FusionDark;
    }
    void plainLookTakesTheDesktopColours() {
        QFETCH(Desktop, desktop);
        const QPalette palette = desktopPalette(desktop, m_light);
        QApplication::setPalette(palette);
        WindowFixture f;
        // On the light desktop, white is expected rather than the palette's Window colour. On
        // Fusion dark, the palette's own roles are expected.
        const QColor surface =
            desktop == Desktop::Light ? QColor(Qt::white) : palette.color(QPalette::Window);
        const QColor buttons =
            desktop == Desktop::Light ? QColor(Qt::white) : palette.color(QPalette::Button);
        for (const char* name : {"Form1", "Frame1", "Option1", "Option2", "Check6"}) {
            // Form1 is the window itself, not a child control, so it is taken from the fixture
            // directly.
            QWidget* widget =
                name == QByteArray("Form1") ? f.window.get() : f.control<QWidget>(name);
            QCOMPARE(widget->palette().color(widget->backgroundRole()), surface);
        }
        // Every push button is checked, however many the window has.
        for (QPushButton* button : f.window->findChildren<QPushButton*>())
            QCOMPARE(button->palette().color(QPalette::Button), buttons);
    }

    // The frame shows around the control that the keyboard reached, strong
    // enough to see, and not after a click.
    void focusFrameShowsForTheKeyboard_data() {
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<bool>("skinned");
        QTest::newRow("light, plain") << Desktop::Light << false;
        QTest::newRow("light, skin") << Desktop::Light << true;
        QTest::newRow("dark, plain") << Desktop::FusionDark << false;
    }
    void focusFrameShowsForTheKeyboard() {
        QFETCH(Desktop, desktop);
        QFETCH(bool, skinned);
        QApplication::setPalette(desktopPalette(desktop, m_light));
        WindowFixture f(false);
        if (skinned)
            writeInto(f.programFolder.filePath(QStringLiteral("x/o.cjs")), shippedSkin());
        f.window->Form_Load();
        f.window->show();
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        // Found as a child of the window; the test stops at once if there is none.
        auto* frame = f.window->findChild<FocusFrame*>();
        QVERIFY(frame != nullptr);

        auto* list = f.control<QWidget>("ListView1");
        // A mouse-reason focus must leave the frame without a target.
        list->setFocus(Qt::MouseFocusReason);
        QVERIFY(frame->target() == nullptr);
        // Round the whole tab order and back to the start.
        QStringList reached;
        // Tabs until focus comes back to ListView1, at most 30 times. The isEmpty check lets the
        // first step run even though focus starts on the list.
        for (int step = 0; step < 30 && (reached.isEmpty() || QApplication::focusWidget() != list);
             ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            reached.append(focused->objectName());
            // The frame must follow each Tab to the newly focused control.
            QCOMPARE(frame->target(), focused);
            const QRect around = frame->geometry();
            const QRect control = focused->geometry();
            // The frame's rectangle must hold the control's and be strictly bigger than it.
            QVERIFY2(around.contains(control) && !control.contains(around),
                     qPrintable(focused->objectName()));
            const QImage render = f.window->grab().toImage();
            // A strip from 2 pixels above the frame's top edge, kLineWidth plus 4 pixels tall,
            // covers the top line with background on both sides. The strip is mapped from the
            // frame's parent into window coordinates.
            const QRect line = inWindow(
                f.window.get(), frame->parentWidget(),
                QRect(around.left(), around.top() - 2, around.width(), FocusFrame::kLineWidth + 4));
            const Reading reading = measure(render, line);
            // The line must stand out from the surface behind it by at least 3 : 1.
            QVERIFY2(
                reading.ratio >= 3.0,
                qPrintable(QStringLiteral("%1: %2").arg(focused->objectName()).arg(reading.ratio)));
        }
        // The last stop must be the list itself, so the loop ended by coming round, not by
        // reaching its 30-step cap.
        QCOMPARE(reached.last(), QStringLiteral("ListView1"));
        // At least 16 stops show that the tab order reaches the window's controls and not just a
        // few.
        QVERIFY2(reached.size() >= 16, qPrintable(reached.join(QLatin1Char(' '))));
        // A click hides the frame; the next Tab brings it back.
        auto* text2 = f.control<QLineEdit>("Text2");
        // A click at (5, 5) inside Text2 gives it mouse focus, which must hide the frame.
        QTest::mouseClick(text2, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(text2->hasFocus());
        QVERIFY(frame->target() == nullptr);
        // A Tab after the click must bring the frame back on the next control.
        QTest::keyClick(text2, Qt::Key_Tab);
        QCOMPARE(frame->target(), QApplication::focusWidget());
        QVERIFY(frame->target() != nullptr);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void damagedSkinLeavesTheFonts_data() {
        QTest::addColumn<QByteArray>("skin");
        QTest::addColumn<bool>("reported");
        QTest::newRow("shipped skin") << shippedSkin() << false;
        QTest::newRow("not a style sheet") << QByteArray("QPushButton { color: red; ") << true;
        // The explicit size keeps the bytes after the embedded zero byte in the array.
        QTest::newRow("not text") << QByteArray("QWidget { color: red; }\xff\xfe\x00\x01", 27)
                                  << true;
    }
    void damagedSkinLeavesTheFonts() {
        QFETCH(QByteArray, skin);
        QFETCH(bool, reported);
        WindowFixture f(false);
        writeInto(f.programFolder.filePath(QStringLiteral("x/o.cjs")), skin);
        // Damaged skins must produce exactly one report from Form1.Form_Load with the appearance
        // line. The shipped skin must produce none, which verifyAllUsed checks.
        if (reported)
            f.fakes.dialogs.expectReport(QStringLiteral("Form1.Form_Load"),
                                         load_lines::kAppearance);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // A failing QVERIFY2 returns only from this lambda: the test is marked failed and the
        // remaining controls are still checked.
        const auto check = [](QWidget* widget, qreal points) {
            QVERIFY2(widget != nullptr, "control missing");
            const QFont font = widget->font();
            QVERIFY2(font.family() == QLatin1String("Arial") && font.bold() &&
                         qFuzzyCompare(font.pointSizeF(), points),
                     qPrintable(widget->objectName() + QStringLiteral(": ") + font.toString()));
        };
        // Whether the skin loads, fails to parse or holds bytes that are not text, the window, its
        // named controls and the tree headers keep bold Arial at 9 points. Push buttons keep bold
        // Arial at 11.25 points.
        check(f.window.get(), 9);
        for (const char* name :
             {"ListView1", "ListView2", "Frame1", "Option1", "Option2", "Text1", "Text2", "Check6"})
            check(f.control<QWidget>(name), 9);
        for (QTreeView* list : f.window->findChildren<QTreeView*>())
            check(list->header(), 9);
        for (QPushButton* button : f.window->findChildren<QPushButton*>())
            check(button, 11.25);
    }
};

// Builds the QApplication and runs every private slot of TestWindowLook, once for each data row
// where there is one.
QTEST_MAIN(TestWindowLook)
#include "test_window_look.moc"
