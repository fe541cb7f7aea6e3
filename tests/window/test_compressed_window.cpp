// A compressed source through the window: a small file whose text never ends
// (a great many short lines that pass, in zstd or lz4) shows its rows and the
// share of the bytes read in the caption's progress while it is read, and
// Escape stops the run as it stops any other.

#include "fakes/window_fixture.h"
#include "reference/row_access.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <lz4frame.h>
#include <zstd.h>

using namespace strandel;
using namespace strandel::testing;

class TestCompressedWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void escapeStopsABomb_data() {
        QTest::addColumn<QByteArray>("bomb");
        // Lines of some length, so that the rows taken before Escape stay few.
        const QByteArray line = QByteArray(60, 'a') + "b\n";
        const QByteArray lines = line.repeated(256 << 10);
        QByteArray zstd(static_cast<qsizetype>(ZSTD_compressBound(size_t(lines.size()))), '\0');
        const size_t zstdSize = ZSTD_compress(zstd.data(), size_t(zstd.size()), lines.constData(),
                                              size_t(lines.size()), 3);
        QVERIFY(!ZSTD_isError(zstdSize));
        zstd.resize(qsizetype(zstdSize));
        // 32 GB of text in some kilobytes.
        QTest::newRow("zstd") << zstd.repeated(2000);
        QByteArray lz4(
            static_cast<qsizetype>(LZ4F_compressFrameBound(size_t(lines.size()), nullptr)), '\0');
        const size_t lz4Size = LZ4F_compressFrame(lz4.data(), size_t(lz4.size()), lines.constData(),
                                                  size_t(lines.size()), nullptr);
        QVERIFY(!LZ4F_isError(lz4Size));
        lz4.resize(qsizetype(lz4Size));
        // lz4 packs less: 800 MB of text in some megabytes.
        QTest::newRow("lz4") << lz4.repeated(50);
    }
    void escapeStopsABomb() {
        QFETCH(QByteArray, bomb);

        WindowFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("before.txt"), "b1\n"));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("bomb.log"), bomb));
        f.window->sourceList().Add(f.writeFile(QStringLiteral("after.txt"), "b2\n"));
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("b"));
        const QRegularExpression progress(
            QStringLiteral("Filtering: \\d of 3 files \\(\\d+ %\\), ([\\d,.\u00a0\u202f ]+) rows"));
        QStringList captions;
        f.fakes.eventLoop.onYield = [&] {
            const QString caption = f.window->windowTitle();
            if (captions.isEmpty() || captions.last() != caption)
                captions.append(caption);
            const QRegularExpressionMatch match = progress.match(caption);
            if (!match.hasMatch())
                return;
            QString rows = match.captured(1);
            rows.remove(QRegularExpression(QStringLiteral("[^\\d]")));
            // The bomb's rows move the progress while it is read.
            if (rows.toLongLong() > 1000)
                QTest::keyClick(f.window.get(), Qt::Key_Escape);
        };
        clickButton(*f.window, "PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY2(f.fakes.dialogs.verifyAllUsed(), qPrintable(captions.join(u'\n')));  // no "Done."
        // The file before the bomb, then the bomb's rows found before the
        // stop, which stay; nothing of the file after it.
        const QStringList rows = resultRows(f.window->results());
        QVERIFY2(rows.size() > 1, qPrintable(QString::number(rows.size())));
        QCOMPARE(rows.first(), QStringLiteral("b1"));
        QVERIFY(!rows.contains(QStringLiteral("b2")));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        QVERIFY(!f.window->isBusy());
    }
};

QTEST_MAIN(TestCompressedWindow)
#include "test_compressed_window.moc"
