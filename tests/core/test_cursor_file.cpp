// The cursor-file reader: the shipped hand pointer, a hot spot moved inside
// it, and files that are not cursors or that name a point outside the picture.

#include "app_core/cursor_file.h"

#include <QFile>
#include <QTest>

using namespace strandel;

namespace {

// Reads the hand pointer from the source tree named by STRANDEL_SOURCE_DIR. qFatal ends the whole
// run when the file cannot be opened, because every row built from it would be meaningless.
QByteArray shippedCursor() {
    QFile file(qEnvironmentVariable("STRANDEL_SOURCE_DIR") +
               QStringLiteral("/resources/HAND-M.CUR"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the shipped pointer file is missing: %s", qPrintable(file.fileName()));
    return file.readAll();
}

// The shipped file with one 16-bit field of its header set to `value`.
QByteArray withWord(qsizetype offset, quint16 value) {
    QByteArray bytes = shippedCursor();
    // Fields are little-endian, so the low byte goes first: value 31 writes 0x1f at the offset and
    // 0x00 after it. The offsets follow the cursor layout: the reserved word at 0, the type at 2,
    // the picture count at 4, and the first directory entry's hot spot x at 10 and y at 12.
    bytes[offset] = static_cast<char>(value & 0xff);
    bytes[offset + 1] = static_cast<char>(value >> 8);
    return bytes;
}

}  // namespace

class TestCursorFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsPictureAndHotSpot_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QPoint>("hotSpot");
        QTest::newRow("shipped hand") << shippedCursor() << QPoint(7, 0);
        QByteArray moved = withWord(10, 31);
        // Only the low byte of y is set. The high byte is already zero in the shipped file, whose
        // hot spot row is 0, so y reads as 5.
        moved[12] = 5;
        QTest::newRow("hot spot moved to the last column") << moved << QPoint(31, 5);
    }
    void readsPictureAndHotSpot() {
        QFETCH(QByteArray, bytes);
        QFETCH(QPoint, hotSpot);
        const std::optional<CursorPicture> picture = parseCursorFile(bytes);
        QVERIFY(picture.has_value());
        QCOMPARE(picture->image.size(), QSize(32, 32));
        QCOMPARE(picture->hotSpot, hotSpot);
    }

    void refusesWhatIsNoCursor_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("this is not a cursor image at all");
        // 21 bytes stop one short of the 6-byte header plus one 16-byte directory entry. The
        // 22-byte row below keeps both but has no picture data.
        QTest::newRow("header cut short") << shippedCursor().left(21);
        QTest::newRow("an icon file's type") << withWord(2, 1);
        QTest::newRow("no pictures") << withWord(4, 0);
        QTest::newRow("reserved word set") << withWord(0, 1);
        // In the 32 by 32 picture, 32 is one column past the edge and 40 is well below it, while
        // the valid row's 31 is the last column.
        QTest::newRow("hot spot right of the picture") << withWord(10, 32);
        QTest::newRow("hot spot below the picture") << withWord(12, 40);
        QTest::newRow("picture data missing") << shippedCursor().left(22);
    }
    void refusesWhatIsNoCursor() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!parseCursorFile(bytes).has_value());
    }
};

QTEST_MAIN(TestCursorFile)
#include "test_cursor_file.moc"
