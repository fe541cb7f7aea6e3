// The per-user settings in the platform's store, kept in a temporary folder so
// the test never touches the real user's settings.

#include "common/failure.h"
#include "common/settings_keys.h"
#include "platform/qt_settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace strandel;

class TestSettingsStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    QString storeFile() const {
        return m_home->filePath(QStringLiteral("Quorvane/Strandel Software.conf"));
    }

    // How the store file parses now.
    QSettings::Status parseStatus() const {
        QSettings raw(storeFile(), QSettings::IniFormat);
        raw.allKeys();  // the file is read on first use
        return raw.status();
    }

private Q_SLOTS:
    // Every test function gets a fresh, empty store location.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home->path());
    }

    void missingKeyGivesTheDefault() {
        QtSettingsStore store;
        QCOMPARE(store.get(settings::kExtension, settings::kExtensionDefault),
                 QStringLiteral("txt"));
        QCOMPARE(store.get(settings::kSnapshot, QString()), QString());
        QVERIFY(!store.contains(settings::kSnapshot));
        QVERIFY(!QFileInfo::exists(storeFile()));  // reading writes nothing
    }

    void savedValueComesBackExactly_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain word") << QStringLiteral("doc");
        QTest::newRow("empty text is a value, not the default") << QString();
        QTest::newRow("path with blanks") << QStringLiteral("/home/ann/My Logs");
        QTest::newRow("commas") << QStringLiteral("a,b, c");
        QTest::newRow("vertical bars") << QStringLiteral("/s/a.txt|/s/b.txt");
        QTest::newRow("quotes and backslashes") << QStringLiteral(R"("C:\Data\" 'x')");
        QTest::newRow("leading at sign") << QStringLiteral("@Invalid()");
        QTest::newRow("leading and trailing blanks") << QStringLiteral("  txt  ");
        QTest::newRow("semicolon and equals") << QStringLiteral("a=b;c#d");
        QTest::newRow("line breaks and control characters")
            << (QStringLiteral("a\r\nb\tc") + QChar(1));
        QTest::newRow("non-ASCII") << QString::fromUtf8("Z\xC3\xBCrich \xE2\x82\xAC \xCE\xA3");
        QTest::newRow("number text") << QStringLiteral("0042");
        QTest::newRow("boolean text") << QStringLiteral("true");
        QTest::newRow("long scrambled text") << QString(5000, QChar(0x2603));
    }
    void savedValueComesBackExactly() {
        QFETCH(QString, value);
        QtSettingsStore().save(settings::kSnapshot, value);
        // A new store object reads from the store, not from memory.
        QtSettingsStore store;
        QVERIFY(store.contains(settings::kSnapshot));
        QCOMPARE(store.get(settings::kSnapshot, QStringLiteral("default")), value);
    }

    void writeTakesEffectAtOnceUnderMakerAndDisplayName() {
        QtSettingsStore store;
        store.save(settings::kExtension, QStringLiteral("log"));
        store.save(settings::kLastFolder, QStringLiteral("/data/logs"));
        store.save(settings::kExtension, QStringLiteral("csv"));  // overwrites
        // Already on disk, under application "Quorvane", section "Strandel Software".
        QVERIFY(QFileInfo(storeFile()).isFile());
        QSettings raw(storeFile(), QSettings::IniFormat);
        QCOMPARE(raw.value(settings::kExtension).toString(), QStringLiteral("csv"));
        QCOMPARE(raw.value(settings::kLastFolder).toString(), QStringLiteral("/data/logs"));
        QCOMPARE(store.get(settings::kExtension, settings::kExtensionDefault),
                 QStringLiteral("csv"));
    }

    // A store file that cannot be parsed is replaced by the next write, with
    // the values that could still be read: that write reports it once, in the
    // store's own words; the value is stored and the next write is quiet.
    void unreadableStoreIsReplacedAndReportedOnce_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("lastFolder");
        QByteArray noise;
        for (int i = 0; i < 400; ++i)
            noise.append(static_cast<char>((i * 7919 + 13) % 256));
        QTest::newRow("random bytes") << noise << QString();
        QTest::newRow("a readable value among bytes that are not")
            << QByteArray("[General]\nLastFolder=/data/kept\n") + noise
            << QStringLiteral("/data/kept");
    }
    void unreadableStoreIsReplacedAndReportedOnce() {
        QFETCH(QByteArray, content);
        QFETCH(QString, lastFolder);
        QVERIFY(QDir().mkpath(QFileInfo(storeFile()).path()));
        QFile file(storeFile());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        // (No QSettings in this process may read the file first: it would
        // keep what it parsed and hand that to the store instead.)

        QtSettingsStore store;
        int reports = 0;
        try {
            store.save(settings::kExtension, QStringLiteral("log"));
        } catch (const Failure& failure) {
            ++reports;
            QCOMPARE(failure.description(),
                     QStringLiteral("The settings store could not be read and was replaced (%1)")
                         .arg(storeFile()));
        }
        QCOMPARE(reports, 1);
        QCOMPARE(parseStatus(), QSettings::NoError);
        QCOMPARE(store.get(settings::kExtension, settings::kExtensionDefault),
                 QStringLiteral("log"));
        QCOMPARE(store.get(settings::kLastFolder, QString()), lastFolder);
        store.save(settings::kSnapshot, QStringLiteral("a|b"));
        QCOMPARE(store.get(settings::kSnapshot, QString()), QStringLiteral("a|b"));
    }

    void storeThatCannotBeWrittenThrows_data() {
        QTest::addColumn<bool>("folderInsteadOfFile");
        QTest::newRow("the settings file is a folder") << true;
        QTest::newRow("the maker's folder is a file") << false;
    }
    void storeThatCannotBeWrittenThrows() {
        QFETCH(bool, folderInsteadOfFile);
        if (folderInsteadOfFile) {
            QVERIFY(QDir().mkpath(storeFile()));
        } else {
            QFile blocker(m_home->filePath(QStringLiteral("Quorvane")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QtSettingsStore store;
        try {
            store.save(settings::kExtension, QStringLiteral("log"));
            QFAIL("writing to a store that cannot be written did not fail");
        } catch (const Failure& failure) {
            QVERIFY2(failure.description().contains(QStringLiteral("could not be written")),
                     qPrintable(failure.description()));
            QVERIFY2(failure.description().contains(storeFile()),
                     qPrintable(failure.description()));
        }
        // Reading from it still answers with the default.
        QCOMPARE(store.get(settings::kExtension, settings::kExtensionDefault),
                 QStringLiteral("txt"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
