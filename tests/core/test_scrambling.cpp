// The scrambling of the sample record: byte arithmetic, text round trips and
// the round trip through the settings file.

#include "common/failure.h"
#include "common/settings_keys.h"
#include "extras/sample_files.h"
#include "fakes/fake_platform.h"
#include "platform/qt_settings_store.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace strandel;
using namespace strandel::testing;

namespace {

QByteArray bytes(std::initializer_list<int> codes) {
    QByteArray result;
    for (const int code : codes)
        result.append(static_cast<char>(code));
    return result;
}

}  // namespace

class TestScrambling : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scramblesOneByte_data() {
        QTest::addColumn<int>("plain");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("scrambled");
        // 'A' is 65 and 'v' is 118, so the sum of 183 needs no wrap; the rows below pin the rule
        // that a sum above 255 loses 255, not 256, so the output stays in 1..255.
        QTest::newRow("sum below 255 is kept") << int('A') << int('v') << 65 + 118;
        QTest::newRow("sum of exactly 255 is kept") << 137 << int('v') << 255;
        QTest::newRow("sum of 256 wraps to 1, not 0") << 138 << int('v') << 1;
        QTest::newRow("largest sum 510 wraps to 255") << 255 << 255 << 255;
        QTest::newRow("code 1 with key 255 wraps to 1") << 1 << 255 << 1;
        QTest::newRow("code 255 with key 1 wraps to 1") << 255 << 1 << 1;
        // 200 + 114 = 314, over 255, so the expected byte is 314 - 255 = 59.
        QTest::newRow("high byte with key letter r") << 200 << int('r') << 200 + 114 - 255;
        QTest::newRow("key byte 0 keeps the code") << 77 << 0 << 77;
    }
    // Each row is checked in both directions, so unscrambling must subtract the key and add 255
    // back when the result would drop below 1.
    void scramblesOneByte() {
        QFETCH(int, plain);
        QFETCH(int, key);
        QFETCH(int, scrambled);
        FakeEventLoop loop;
        // bytes() narrows each int to one char, so codes 128..255 go in as negative chars and
        // still compare byte for byte.
        QCOMPARE(ScrambleBytes(bytes({plain}), bytes({key}), loop), bytes({scrambled}));
        QCOMPARE(UnscrambleBytes(bytes({scrambled}), bytes({key}), loop), bytes({plain}));
    }

    void everyCodeRoundTripsWithEveryKeyCode() {
        FakeEventLoop loop;
        QByteArray allCodes;
        // Code 0 is left out; the loop below checks that no key ever produces a 0 byte from codes
        // 1..255.
        for (int code = 1; code <= 255; ++code)
            allCodes.append(static_cast<char>(code));
        for (int key = 0; key <= 255; ++key) {
            const QByteArray keyBytes = bytes({key});
            const QByteArray scrambled = ScrambleBytes(allCodes, keyBytes, loop);
            QCOMPARE(scrambled.size(), allCodes.size());
            // The failure message is the key value, so a failing key is named in the output.
            QVERIFY2(!scrambled.contains('\0'), qPrintable(QString::number(key)));
            QCOMPARE(UnscrambleBytes(scrambled, keyBytes, loop), allCodes);
        }
    }

    void keyRepeatsAfterItsLastByte() {
        FakeEventLoop loop;
        // Ten bytes under an eight-byte key: bytes 9 and 10 reuse key bytes 1 and 2, which gives
        // "vellumarve".
        const QByteArray scrambled = ScrambleBytes(QByteArray(10, 'a'), "vellumar", loop);
        QByteArray expected;
        for (const char k : QByteArray("vellumarve"))
            expected.append(static_cast<char>('a' + k));
        QCOMPARE(scrambled, expected);
        // EncodeText with kSampleKey must give the same ten characters, so the sample key has to
        // scramble like "vellumar" over these bytes.
        QCOMPARE(EncodeText(QStringLiteral("aaaaaaaaaa"), kSampleKey, loop),
                 QString::fromLatin1(expected));
    }

    void yieldsWhileItWorks() {
        FakeEventLoop loop;
        int yieldsSeen = 0;
        // Each yield to the fake loop bumps the counter, so both directions must yield at least
        // once for this short path.
        loop.onYield = [&] { ++yieldsSeen; };
        const QString scrambled =
            EncodeText(QStringLiteral("/opt/strandel/Samples/a.txt"), kSampleKey, loop);
        QVERIFY(yieldsSeen > 0);
        yieldsSeen = 0;
        DecodeText(scrambled, kSampleKey, loop);
        QVERIFY(yieldsSeen > 0);
    }

    void textRoundTrips_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain path") << QStringLiteral("/usr/lib/strandel/Samples/server.log");
        QTest::newRow("several paths joined with bars")
            << QStringLiteral("/p/Samples/a.txt|/p/Samples/b.txt|/p/Samples/c.log");
        QTest::newRow("accented Latin letters") << QStringLiteral("/home/zoë/Straße/résumé.txt");
        QTest::newRow("Greek and Cyrillic") << QStringLiteral("/δοκιμή/Проверка.txt");
        QTest::newRow("CJK") << QStringLiteral("/用户/样本/文件.txt");
        // The emoji is four UTF-8 bytes, so it becomes four scrambled characters.
        QTest::newRow("characters beyond 16 bits") << QStringLiteral("/notes/\U0001F600.txt");
        QTest::newRow("leading byte-order mark is kept") << QStringLiteral("\uFEFF/a.txt");
        QTest::newRow("line breaks and control characters")
            << QStringLiteral("/a\r\n\t\x01\x7f\u0080\u00ff.txt");
        QTest::newRow("long path") << QStringLiteral("/deep").repeated(400);
    }
    void textRoundTrips() {
        QFETCH(QString, text);
        FakeEventLoop loop;
        const QString scrambled = EncodeText(text, kSampleKey, loop);
        // One scrambled character per UTF-8 byte, each holding a byte value from 1 to 255, so the
        // length is the UTF-8 length and not the QString length.
        QCOMPARE(scrambled.size(), text.toUtf8().size());
        for (const QChar character : scrambled)
            QVERIFY(character.unicode() >= 1 && character.unicode() <= 255);
        QCOMPARE(DecodeText(scrambled, kSampleKey, loop), text);
    }

    void unencodableInputsFail_data() {
        QTest::addColumn<bool>("encoding");
        QTest::addColumn<QString>("text");
        // The NUL character encodes to a 0 byte, which the scrambled form cannot hold.
        QTest::newRow("encoding a NUL character") << true << QStringLiteral("/a\0b.txt");
        QTest::newRow("decoding a NUL character") << false << QString(QChar(0));
        // A character above 255 cannot stand for a single scrambled byte.
        QTest::newRow("decoding a character above 255") << false << QStringLiteral("a\u4e2d");
        // "v" under the key's "v" unscrambles to byte 255, which UTF-8 never uses.
        QTest::newRow("decoding to bytes that are not UTF-8") << false << QStringLiteral("v");
    }
    void unencodableInputsFail() {
        QFETCH(bool, encoding);
        QFETCH(QString, text);
        FakeEventLoop loop;
        if (encoding)
            QVERIFY_THROWS_EXCEPTION(Failure, EncodeText(text, kSampleKey, loop));
        else
            QVERIFY_THROWS_EXCEPTION(Failure, DecodeText(text, kSampleKey, loop));
    }

    // The scrambled record is stored as text; every code from 1 to 255 must
    // come back from the settings file exactly.
    void scrambledRecordSurvivesTheSettingsFile() {
        QTemporaryDir location;
        QVERIFY(location.isValid());
        // Points the user-scope native settings at the temporary folder, so the saves below stay
        // out of the real user's settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, location.path());
        QtSettingsStore store;
        QString allCodes;
        for (int code = 1; code <= 255; ++code)
            allCodes.append(QChar(code));
        store.save(settings::kSnapshot, allCodes);
        // A new store object is used, so the value is read back from the file and not from memory.
        QCOMPARE(QtSettingsStore().get(settings::kSnapshot, QString()), allCodes);

        FakeEventLoop loop;
        const QString paths =
            QStringLiteral("/opt/Strandel = \"x\"; [y]/Samples/a.txt|/home/zoë/Samples/\\b.txt");
        store.save(settings::kSnapshot, EncodeText(paths, kSampleKey, loop));
        QCOMPARE(
            DecodeText(QtSettingsStore().get(settings::kSnapshot, QString()), kSampleKey, loop),
            paths);
        // The file has to exist under the temporary folder, which shows that the redirected path
        // was used.
        QVERIFY(QFileInfo(location.filePath(QStringLiteral("Quorvane/Strandel Software.conf")))
                    .isFile());
    }
};

QTEST_MAIN(TestScrambling)
#include "test_scrambling.moc"
