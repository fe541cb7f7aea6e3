// The window on a screen scaled to 200 %: the hand and drag pointers keep
// their size in device-independent pixels, and the window fits the screen
// (the offscreen screen of 800 x 800 pixels is 400 x 400 at this scale).

#include "app/scaled_cursor.h"
#include "fakes/window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTreeView>

using namespace strandel;
using namespace strandel::testing;

namespace {

// Joins the STRANDEL_SOURCE_DIR environment variable with "/resources/" and the name, so the tests
// read the resource files kept in the source tree rather than copies made by the build.
QString shipped(const QString& name) {
    return qEnvironmentVariable("STRANDEL_SOURCE_DIR") + QStringLiteral("/resources/") + name;
}

}  // namespace

class TestHiDpi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every expectation below assumes a ratio of exactly 2, which main sets through
    // QT_SCALE_FACTOR; if the setting did not take effect, this check stops the run before the
    // size comparisons give confusing failures.
    void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

    void handPointerKeepsItsSize() {
        // Form_Load is called by hand further down, only after the cursor file has been copied
        // into the program folder, so the load can find HAND-M.CUR there.
        WindowFixture f(false);
        QVERIFY(QFile::copy(shipped(QStringLiteral("HAND-M.CUR")),
                            f.programFolder.filePath(QStringLiteral("HAND-M.CUR"))));
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(f.window->handCursor().has_value());
        const QPixmap picture = f.window->handCursor()->pixmap();
        // At ratio 2 the 32 x 32 cursor becomes 64 x 64 device pixels, and a pixmap ratio of 2
        // maps it back to 32 x 32 device-independent pixels.
        QCOMPARE(picture.size(), QSize(64, 64));
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QCOMPARE(picture.deviceIndependentSize(), QSizeF(32, 32));
        // The hot spot stays on the fingertip: (7, 0) of the picture.
        QCOMPARE(f.window->handCursor()->hotSpot(), QPoint(14, 0));
    }

    void dragPointerKeepsItsSize() {
        WindowFixture f;
        QVERIFY(QFile::copy(shipped(QStringLiteral("drag.ico")),
                            f.programFolder.filePath(QStringLiteral("drag.ico"))));
        // The expected drag pointer size comes from the shipped icon itself, so the test holds
        // whatever size that icon has; an empty size would make the doubling checks below
        // meaningless.
        const QSize original = QImage(shipped(QStringLiteral("drag.ico"))).size();
        QVERIFY(!original.isEmpty());
        f.window->sourceList().Add(QStringLiteral("/tmp/a.txt"));
        f.window->ListView1_ItemClick(ListPosition(1));
        const QCursor pointer = f.control<QTreeView>("ListView1")->cursor();
        QCOMPARE(pointer.shape(), Qt::BitmapCursor);
        // The pointer is painted at twice the icon's pixels, and its device-independent size
        // equals the icon's own size.
        QCOMPARE(pointer.pixmap().size(), original * 2);
        QCOMPARE(pointer.pixmap().deviceIndependentSize(), QSizeF(original));
        f.window->ListView1_MouseUp();
    }

    void scaledCursorRule_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("hotSpot");
        // Each row scales the 32 x 32 picture and its hot spot (7, 3) by the ratio and rounds to
        // the nearest pixel, halves going up: at 125 % 7 * 1.25 = 8.75 gives 9 and 3 * 1.25 = 3.75
        // gives 4; at 150 % 10.5 gives 11 and 4.5 gives 5.
        QTest::newRow("100 %") << 1.0 << QSize(32, 32) << QPoint(7, 3);
        QTest::newRow("125 %") << 1.25 << QSize(40, 40) << QPoint(9, 4);
        QTest::newRow("150 %") << 1.5 << QSize(48, 48) << QPoint(11, 5);
        QTest::newRow("200 %") << 2.0 << QSize(64, 64) << QPoint(14, 6);
        QTest::newRow("300 %") << 3.0 << QSize(96, 96) << QPoint(21, 9);
    }
    void scaledCursorRule() {
        QFETCH(qreal, ratio);
        QFETCH(QSize, size);
        QFETCH(QPoint, hotSpot);
        // A plain black picture is used because only the cursor's size and hot spot are checked
        // here, not its content.
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::black);
        const QCursor cursor = scaledCursor(picture, QPoint(7, 3), ratio);
        QCOMPARE(cursor.pixmap().size(), size);
        QCOMPARE(cursor.hotSpot(), hotSpot);
    }

    void windowFitsTheScaledScreen() {
        WindowFixture f;
        f.window->showPlaced();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        const QRect available = f.window->screen()->availableGeometry();
        QCOMPARE(available.size(), QSize(400, 400));
        QVERIFY(available.contains(f.window->frameGeometry()));
        // Fitted with room for a title bar and borders.
        QVERIFY2(
            f.window->width() <= 400 - 8 && f.window->height() <= 400 - 30,
            qPrintable(QStringLiteral("%1x%2").arg(f.window->width()).arg(f.window->height())));
        // The window's client area starts at least 30 pixels down, which leaves room for a title
        // bar above it.
        QVERIFY(f.window->geometry().top() >= 30);
    }
};

int main(int argc, char* argv[]) {
    // Qt reads QT_SCALE_FACTOR when the application object is created, so the variable has to be
    // set before QApplication is constructed; this is why the file has its own main instead of
    // QTEST_MAIN.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    TestHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hidpi.moc"
