// The look of the window: the skin and its colours, the hand pointer and the
// pointer rules.

#include "app_core/statement_lines.h"
#include "fakes/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTreeView>

#include <sys/stat.h>

using namespace strandel;
using namespace strandel::testing;

namespace {

// This is a one-rule style sheet. The SkinFile case compares the window's styleSheet to it
// verbatim.
const QString kTestSkin = QStringLiteral("QPushButton { border: 1px solid #8899aa; }\n");

// The path is built from STRANDEL_SOURCE_DIR. If that variable is unset the path becomes
// "/resources/…", and shippedCursor then stops the run with qFatal.
QString sourceFile(const QString& relative) {
    return qEnvironmentVariable("STRANDEL_SOURCE_DIR") + QStringLiteral("/resources/") + relative;
}

// Skinned surfaces are expected to take the application palette's active Button colour.
// initTestCase checks that it is not white, so a skinned surface can be told apart from a plain
// one.
QColor buttonFace() {
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

// The colour a widget fills its background with.
QColor surfaceColour(QWidget* widget) {
    // Going through backgroundRole lets the same check serve the window and its controls, whatever
    // role each paints with.
    return widget->palette().color(QPalette::Active, widget->backgroundRole());
}

void writeInto(const QString& path, const QByteArray& content) {
    // Parent folders are made first, so a skin can be written under an "x" folder that does not
    // exist yet. A failed or short write ends the whole run instead of leaving a misleading
    // result.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QString skinPath(const WindowFixture& f) {
    return f.programFolder.filePath(QStringLiteral("x/o.cjs"));
}

QString cursorPath(const WindowFixture& f) {
    return f.programFolder.filePath(QStringLiteral("HAND-M.CUR"));
}

QByteArray shippedCursor() {
    QFile file(sourceFile(QStringLiteral("HAND-M.CUR")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the shipped pointer file is missing: %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Moves the pointer over a widget as the window system would report it.
void movePointerOver(QWidget* widget) {
    // The point (3,3) is local to the widget and its global position comes from mapToGlobal.
    // sendEvent delivers it at once, so the pointer state can be read on the next line.
    const QPointF inside(3, 3);
    QMouseEvent move(QEvent::MouseMove, inside, widget->mapToGlobal(inside), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

// Each value is a layout of the program folder. Only SkinFile and EmptySkinFile put a regular file
// at x/o.cjs.
enum class Setup { NoXFolder, SkinFile, FolderNamedLikeTheSkin, XIsAFile, EmptySkinFile };

void prepare(WindowFixture& f, Setup setup) {
    switch (setup) {
        case Setup::NoXFolder:
            break;
        case Setup::SkinFile:
            writeInto(skinPath(f), kTestSkin.toUtf8());
            break;
        // Something then exists at the skin path, but it is a folder, not a file.
        case Setup::FolderNamedLikeTheSkin:
            QDir().mkpath(skinPath(f));
            break;
        // A file named x takes the place of the folder, so nothing can exist at x/o.cjs.
        case Setup::XIsAFile:
            writeInto(f.programFolder.filePath(QStringLiteral("x")), kTestSkin.toUtf8());
            break;
        case Setup::EmptySkinFile:
            writeInto(skinPath(f), QByteArray());
            break;
    }
}

}  // namespace

// Without this declaration QTest::addColumn<Setup> and QFETCH could not carry the enum.
Q_DECLARE_METATYPE(Setup)

class TestAppearance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The colour tests mean nothing if the button face were white.
        QVERIFY(buttonFace() != QColor(Qt::white));
    }

    void skinIsAppliedOnlyWhenTheFileIsThere_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("skinned");
        QTest::newRow("no x folder") << Setup::NoXFolder << false;
        QTest::newRow("skin file") << Setup::SkinFile << true;
        QTest::newRow("a folder named o.cjs") << Setup::FolderNamedLikeTheSkin << false;
        QTest::newRow("x is a file, not a folder") << Setup::XIsAFile << false;
        QTest::newRow("empty skin file still counts") << Setup::EmptySkinFile << true;
    }
    void skinIsAppliedOnlyWhenTheFileIsThere() {
        QFETCH(Setup, setup);
        QFETCH(bool, skinned);
        // The fixture is built with false, and Form_Load is called only after prepare has laid out
        // the folder, since the skin is looked for during the load.
        WindowFixture f(false);
        prepare(f, setup);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // EmptySkinFile, for example, expects the button face here even though its styleSheet
        // stays empty; only SkinFile is compared against kTestSkin.
        const QColor expected = skinned ? buttonFace() : QColor(Qt::white);
        QCOMPARE(surfaceColour(f.window.get()), expected);
        QVERIFY(f.window->autoFillBackground());
        if (setup == Setup::SkinFile)
            QCOMPARE(f.window->styleSheet(), kTestSkin);
        else
            QVERIFY(f.window->styleSheet().isEmpty());
    }

    void skinColoursThePlainSurfacesOnly() {
        // The plain fixture is the reference for the colours a control has without a skin.
        WindowFixture plain;
        WindowFixture f(false);
        prepare(f, Setup::SkinFile);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());

        // With a skin, these four surfaces fill with the button face. In the plain window they are
        // white.
        for (const char* name : {"Frame1", "Option1", "Option2", "Check6"}) {
            QWidget* surface = f.control<QWidget>(name);
            QVERIFY2(surface != nullptr, name);
            QCOMPARE(surfaceColour(surface), buttonFace());
            QVERIFY2(surface->autoFillBackground(), name);
            QCOMPARE(surfaceColour(plain.control<QWidget>(name)), QColor(Qt::white));
        }
        QCOMPARE(surfaceColour(f.window.get()), buttonFace());
        // Inactive and disabled windows keep the colour as well.
        QCOMPARE(f.window->palette().color(QPalette::Inactive, QPalette::Window),
                 QApplication::palette().color(QPalette::Inactive, QPalette::Button));

        // Text boxes and lists keep the Base and Text colours of the plain window, and their Base
        // must differ from the button face.
        for (const char* name : {"Text1", "Text2", "ListView1", "ListView2"}) {
            QWidget* kept = f.control<QWidget>(name);
            QVERIFY2(kept != nullptr, name);
            QCOMPARE(kept->palette().color(QPalette::Base),
                     plain.control<QWidget>(name)->palette().color(QPalette::Base));
            QCOMPARE(kept->palette().color(QPalette::Text),
                     plain.control<QWidget>(name)->palette().color(QPalette::Text));
            QVERIFY(kept->palette().color(QPalette::Base) != buttonFace());
        }
    }

    // The sheet shipped in the source tree is copied in. It must be applied verbatim and still
    // colour Frame1.
    void shippedSkinAppliesCleanly() {
        WindowFixture f(false);
        QFile shipped(sourceFile(QStringLiteral("x/o.cjs")));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QByteArray sheet = shipped.readAll();
        writeInto(skinPath(f), sheet);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->styleSheet(), QString::fromUtf8(sheet));
        QCOMPARE(surfaceColour(f.control<QGroupBox>("Frame1")), buttonFace());
    }

    void damagedSkinIsReportedAndStartUpGoesOn_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("described");
        // Kinds 0 to 3 are chosen in the switch below. The expected description must appear in the
        // report together with the skin path.
        QTest::newRow("link that leads nowhere") << 0 << QStringLiteral("not an ordinary file");
        QTest::newRow("a named pipe") << 1 << QStringLiteral("not an ordinary file");
        QTest::newRow("not text") << 2 << QStringLiteral("not a text file");
        QTest::newRow("not a style sheet") << 3 << QStringLiteral("damaged");
    }
    void damagedSkinIsReportedAndStartUpGoesOn() {
        QFETCH(int, kind);
        QFETCH(QString, described);
        WindowFixture f(false);
        // The x folder is made here because the link and the pipe cases do not go through
        // writeInto, which would make it.
        QDir().mkpath(QFileInfo(skinPath(f)).absolutePath());
        switch (kind) {
            case 0:
                // The link points at gone.cjs, which is never written, so it leads nowhere.
                QVERIFY(
                    QFile::link(f.programFolder.filePath(QStringLiteral("gone.cjs")), skinPath(f)));
                break;
            case 1:
                // mkfifo returns 0 on success, and it leaves a named pipe where the skin file is
                // looked for.
                QCOMPARE(::mkfifo(QFile::encodeName(skinPath(f)).constData(), 0600), 0);
                break;
            case 2:
                // The length 27 is given explicitly because the bytes contain a NUL; the
                // 23-character rule plus four more bytes make 27, and a plain C string would stop
                // at the NUL.
                writeInto(skinPath(f), QByteArray("QWidget { color: red; }\xff\xfe\x00\x01", 27));
                break;
            case 3:
                // The closing brace is missing, so this text does not parse as a style sheet.
                writeInto(skinPath(f), "QPushButton { color: red; ");
                break;
        }
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.Form_Load"), load_lines::kAppearance);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // The first recorded message is the report queued with expectReport.
        const QString report = f.fakes.dialogs.messages().at(0).text;
        QVERIFY2(report.contains(described) && report.contains(skinPath(f)), qPrintable(report));
        // The colours set before the skin failed stay; the rest of start-up runs.
        QCOMPARE(surfaceColour(f.window.get()), buttonFace());
        QCOMPARE(surfaceColour(f.control<QCheckBox>("Check6")), buttonFace());
        QVERIFY(f.window->styleSheet().isEmpty());
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        QCOMPARE(f.window->applicationTitle(), QStringLiteral("Strandel"));
        QCOMPARE(f.window->results().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Result(s)"));
    }

    void handPointerComesFromTheCursorFile_data() {
        QTest::addColumn<int>("hotX");
        QTest::addColumn<int>("hotY");
        QTest::newRow("shipped cursor") << 7 << 0;
        QTest::newRow("another hot spot") << 12 << 20;
    }
    void handPointerComesFromTheCursorFile() {
        QFETCH(int, hotX);
        QFETCH(int, hotY);
        WindowFixture f(false);
        QByteArray cursor = shippedCursor();
        // The test writes hotX at offset 10 and hotY at offset 12 and expects them back as the hot
        // spot. Those bytes therefore carry the cursor's hot spot.
        cursor[10] = static_cast<char>(hotX);
        cursor[12] = static_cast<char>(hotY);
        writeInto(cursorPath(f), cursor);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(f.window->handCursor().has_value());
        QCOMPARE(f.window->handCursor()->hotSpot(), QPoint(hotX, hotY));
        // The shipped image is 32 by 32 pixels. That is why the hot spot of 40 used below falls
        // outside it.
        QCOMPARE(f.window->handCursor()->pixmap().size(), QSize(32, 32));
    }

    void damagedCursorIsReported_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("not a cursor") << 0;
        QTest::newRow("hot spot outside the image") << 1;
        QTest::newRow("a folder of that name") << 2;
    }
    void damagedCursorIsReported() {
        QFETCH(int, kind);
        WindowFixture f(false);
        if (kind == 0) {
            writeInto(cursorPath(f), "this is not a cursor image at all");
        } else if (kind == 1) {
            QByteArray cursor = shippedCursor();
            // An x of 40 lies beyond the 32-pixel width.
            cursor[10] = 40;
            writeInto(cursorPath(f), cursor);
        } else {
            // A folder named HAND-M.CUR exists at the path but cannot be read as a cursor.
            QDir().mkpath(cursorPath(f));
        }
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.Form_Load"), load_lines::kHandPointer);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(!f.window->handCursor().has_value());
        f.window->PushButton_MouseMove();
        // With no hand cursor loaded, the button handler leaves the arrow shape.
        QCOMPARE(f.window->cursor().shape(), Qt::ArrowCursor);
    }

    void pointerFollowsTheControls_data() {
        QTest::addColumn<bool>("withCursorFile");
        QTest::newRow("with HAND-M.CUR") << true;
        QTest::newRow("without HAND-M.CUR") << false;
    }
    // Over each button the pointer state is Custom. With the file the shape is the bitmap with hot
    // spot (7,0); without it the state is still Custom but the shape stays an arrow. Moving over
    // the bare window resets the state to Default.
    void pointerFollowsTheControls() {
        QFETCH(bool, withCursorFile);
        WindowFixture f(false);
        if (withCursorFile)
            writeInto(cursorPath(f), shippedCursor());
        f.window->Form_Load();
        QCOMPARE(f.window->handCursor().has_value(), withCursorFile);

        const auto overButton = [&](const char* name) {
            movePointerOver(f.control<QWidget>(name));
            QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Custom);
            if (withCursorFile) {
                QCOMPARE(f.window->cursor().shape(), Qt::BitmapCursor);
                QCOMPARE(f.window->cursor().hotSpot(), QPoint(7, 0));
            } else {
                QCOMPARE(f.window->cursor().shape(), Qt::ArrowCursor);
            }
        };
        const auto arrowOver = [&](QWidget* surface) {
            movePointerOver(surface);
            QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
            QCOMPARE(f.window->cursor().shape(), Qt::ArrowCursor);
        };
        for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                                   "PushButton5", "PushButton6", "PushButton8", "PushButton18",
                                   "PushButton19", "PushButton20", "PushButton22"}) {
            overButton(button);
            arrowOver(f.window.get());
        }
        // The frame's own controls have no pointer handler: the hand stays.
        overButton("PushButton22");
        // Option1 sits inside the frame and sends nothing of its own, so the Custom state left by
        // PushButton22 stays.
        movePointerOver(f.control<QRadioButton>("Option1"));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Custom);
        arrowOver(f.control<QGroupBox>("Frame1"));
        overButton("PushButton1");
        // The viewport is used rather than the tree view because the viewport is the widget that
        // receives mouse moves over the list's rows.
        arrowOver(f.control<QTreeView>("ListView2")->viewport());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void hourglassStaysWhileACommandWorks() {
        WindowFixture f(false);
        writeInto(cursorPath(f), shippedCursor());
        f.window->Form_Load();
        f.window->sourceList().Add(f.files.filePath(QStringLiteral("missing.txt")));
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("x"));

        QList<Form1::MousePointer> seen;
        QList<Qt::CursorShape> shapes;
        f.fakes.dialogs.onMessage = [&](const QString&) {
            // Only messages shown during the hourglass are sampled. Later ones, such as "Done.",
            // are shown after the pointer is back to Default and add nothing.
            if (f.window->mousePointer() != Form1::MousePointer::Hourglass)
                return;
            for (QWidget* over :
                 {f.control<QWidget>("PushButton1"), static_cast<QWidget*>(f.window.get()),
                  f.control<QWidget>("Frame1"), f.control<QWidget>("PushButton22"),
                  f.control<QTreeView>("ListView2")->viewport()}) {
                movePointerOver(over);
                seen.append(f.window->mousePointer());
                shapes.append(f.window->cursor().shape());
            }
        };
        // The unreadable file is reported while the run still shows the hourglass.
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // Five surfaces sampled during the one report message give five entries. Every one must
        // still be Hourglass with the wait shape.
        QCOMPARE(seen, QList<Form1::MousePointer>(5, Form1::MousePointer::Hourglass));
        QCOMPARE(shapes, QList<Qt::CursorShape>(5, Qt::WaitCursor));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // Loading the samples shows no hourglass, so the hand shows over a button
    // while the record is unscrambled.
    void handShowsWhileSamplesLoad() {
        WindowFixture f(false);
        writeInto(cursorPath(f), shippedCursor());
        writeInto(f.programFolder.filePath(QStringLiteral("Samples/a.txt")), "a\n");
        f.window->Form_Load();
        QList<Form1::MousePointer> seen;
        // The hook runs each time loading yields to the event loop. Each entry records the state
        // after a move over PushButton3.
        f.fakes.eventLoop.onYield = [&] {
            movePointerOver(f.control<QWidget>("PushButton3"));
            seen.append(f.window->mousePointer());
        };
        // Answering No keeps the samples folder from being opened; the single sample file still
        // ends up as one row.
        f.fakes.dialogs.expectMessage(
            QStringLiteral("Would you like this software to open the folder where these sample "
                           "files are stored (so that you can view them before working with "
                           "them)?"),
            MessageButtons::YesNo, MessageAnswer::No);
        f.click("PushButton8");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(!seen.isEmpty());
        QVERIFY(seen.count(Form1::MousePointer::Custom) == seen.size());
        QCOMPARE(f.window->sourceList().Count(), ListCount(1));
    }
};

QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
