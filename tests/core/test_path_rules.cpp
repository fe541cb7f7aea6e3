// The path tests shared by the commands that fill the source list: cleaning
// doubled separators, the folder test, the bad-name test and the exists test.

#include "platform/qt_file_system.h"
#include "sources/path_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace strandel;

// Each path rule is checked against fixed separators so both platforms' rules run anywhere, then
// against the native separator and a real temporary folder.
class TestPathRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Windows-style paths: pairs of backslashes become one, taken from the left
    // without overlap; a leading run becomes the two-backslash network prefix.
    void cleanPathWithBackslashes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cleaned");
        // Latin-1 is enough here because every test path is plain ASCII.
        const auto row = [](const char* name, const char* path, const char* cleaned) {
            QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(cleaned);
        };
        row("empty path stays empty", "", "");
        row("no doubled backslash is unchanged", R"(C:\Data\log.txt)", R"(C:\Data\log.txt)");
        row("name without any backslash", "log.txt", "log.txt");
        row("drive root joined to a name", R"(C:\\log.txt)", R"(C:\log.txt)");
        row("run of two inside becomes one", R"(C:\Data\\log.txt)", R"(C:\Data\log.txt)");
        // Three backslashes hold one pair, which becomes one, and a leftover single one, so two
        // remain.
        row("run of three inside becomes two", R"(C:\Data\\\log.txt)", R"(C:\Data\\log.txt)");
        row("run of four inside becomes two", R"(C:\Data\\\\log.txt)", R"(C:\Data\\log.txt)");
        // Five backslashes hold two pairs, each becoming one, and one left over: three in all.
        row("run of five inside becomes three", R"(C:\Data\\\\\log.txt)", R"(C:\Data\\\log.txt)");
        // Traced: "\\" after C: gives "\", "\\\" before b gives "\\", and "\\\\" before c gives
        // "\\".
        row("several runs are each halved", R"(C:\\a\\\b\\\\c)", R"(C:\a\\b\\c)");
        row("trailing pair becomes one", R"(C:\Data\\)", R"(C:\Data\)");
        // A leading run is handled apart from inside runs: even a single backslash is widened to
        // the two-backslash network prefix.
        row("one leading backslash becomes two", R"(\Data\log.txt)", R"(\\Data\log.txt)");
        row("network prefix of two is kept", R"(\\server\share\a.txt)", R"(\\server\share\a.txt)");
        row("leading run of three becomes two", R"(\\\server\share)", R"(\\server\share)");
        // Unlike an inner run, a leading run of any length becomes exactly two, not half of its
        // length.
        row("leading run of five becomes two", R"(\\\\\server\share)", R"(\\server\share)");
        row("network path with a doubled backslash inside", R"(\\server\\share)",
            R"(\\server\share)");
        // The whole path is a leading run, so it becomes the prefix of two.
        row("lone backslash becomes two", R"(\)", R"(\\)");
        row("only backslashes become two", R"(\\\\)", R"(\\)");
        // Only the separator passed in is collapsed; any other character, "/" here, stays as it
        // is.
        row("forward slashes are not separators here", "C:/a//b", "C:/a//b");
    }
    void cleanPathWithBackslashes() {
        QFETCH(QString, path);
        QFETCH(QString, cleaned);
        QCOMPARE(CleanPath(path, QLatin1Char('\\')), cleaned);
    }

    // POSIX paths: the same pair rule, but a leading run becomes one "/", as
    // POSIX has no network prefix.
    void cleanPathWithSlashes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cleaned");
        const auto row = [](const char* name, const char* path, const char* cleaned) {
            QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(cleaned);
        };
        row("empty path stays empty", "", "");
        row("clean path is unchanged", "/home/ann/log.txt", "/home/ann/log.txt");
        // The leading pair collapses to one "/", since POSIX has no network prefix to keep.
        row("root joined to a name", "//log.txt", "/log.txt");
        row("folder ending in a slash joined to a name", "/home/ann//log.txt", "/home/ann/log.txt");
        row("run of three inside becomes two", "/a///b", "/a//b");
        row("run of four inside becomes two", "/a////b", "/a//b");
        row("run of five inside becomes three", "/a/////b", "/a///b");
        row("leading run of three becomes one", "///a/b", "/a/b");
        // A leading run of one is already a single "/", so nothing changes.
        row("lone slash stays", "/", "/");
        row("relative path with a pair", "a//b", "a/b");
        row("backslashes are ordinary characters here", "/a\\\\b", "/a\\\\b");
    }
    void cleanPathWithSlashes() {
        QFETCH(QString, path);
        QFETCH(QString, cleaned);
        QCOMPARE(CleanPath(path, QLatin1Char('/')), cleaned);
    }

    void cleanPathUsesTheNativeSeparatorByDefault() {
        const QString sep = QDir::separator();
        // With "/" the leading pair becomes one separator, while any other native separator keeps
        // the two-character network prefix; the inner pair before y is halved either way.
        const QString leading = sep == QLatin1String("/") ? sep : sep + sep;
        QCOMPARE(CleanPath(sep + sep + QStringLiteral("x") + sep + sep + QStringLiteral("y")),
                 leading + QStringLiteral("x") + sep + QStringLiteral("y"));
        QCOMPARE(joinPath(QStringLiteral("a"), QStringLiteral("b")),
                 QStringLiteral("a") + sep + QStringLiteral("b"));
    }

    // IsFolder, HasBadChars and FileExists answer from the real file system
    // and never fail.
    void fileSystemTests_data() {
        QTest::addColumn<QString>("entry");  // relative to a fresh folder; "" is the folder
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("hasBadChars");
        QTest::addColumn<bool>("exists");
        QTest::newRow("existing file") << QStringLiteral("file.txt") << false << false << true;
        QTest::newRow("existing folder") << QStringLiteral("sub") << true << false << true;
        // The file and folder below get a modification time of zero, which must still count as
        // existing and keep its folder-ness.
        QTest::newRow("file last changed at the start of 1970")
            << QStringLiteral("epoch.txt") << false << false << true;
        QTest::newRow("folder last changed at the start of 1970")
            << QStringLiteral("epoch") << true << false << true;
        // The link itself is on disk, but its target never is, so it reports neither folder nor
        // existing.
        QTest::newRow("link to nothing") << QStringLiteral("dangling") << false << false << false;
        QTest::newRow("the folder itself") << QString() << true << false << true;
        // Every row that does not exist, apart from the dangling link, reports bad characters; the
        // existing entries do not.
        QTest::newRow("missing file") << QStringLiteral("missing.txt") << false << true << false;
        QTest::newRow("path through a file")
            << QStringLiteral("file.txt/inner.txt") << false << true << false;
        // 300 characters is longer than the name limit of common file systems, so the name cannot
        // be looked up.
        QTest::newRow("name too long for the file system")
            << QString(300, QLatin1Char('n')) << false << true << false;
        // 0xD800 is a high surrogate with no low one after it, so the name has no valid UTF-16
        // form.
        QTest::newRow("name with a lone surrogate")
            << (QStringLiteral("bad") + QChar(0xD800) + QStringLiteral(".txt")) << false << true
            << false;
    }
    void fileSystemTests() {
        QFETCH(QString, entry);
        QFETCH(bool, isFolder);
        QFETCH(bool, hasBadChars);
        QFETCH(bool, exists);
        // A fresh folder for each row, so no row sees another row's entries.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile file(dir.filePath(QStringLiteral("file.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A copy, so epoch.txt is a file of its own whose times can change without touching
        // file.txt.
        QVERIFY(QFile::copy(file.fileName(), dir.filePath(QStringLiteral("epoch.txt"))));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("epoch")));
        // Two zero timespecs set both the access and the modification time to the epoch; utimensat
        // returns 0 on success.
        const struct timespec epoch[2] = {{0, 0}, {0, 0}};
        for (const char* name : {"epoch.txt", "epoch"})
            QCOMPARE(::utimensat(AT_FDCWD,
                                 QFile::encodeName(dir.filePath(QLatin1String(name))).constData(),
                                 epoch, 0),
                     0);
        // "nowhere" is never created, so the link dangles.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            dir.filePath(QStringLiteral("dangling"))));
        // An empty entry stands for the temporary folder itself.
        const QString path = entry.isEmpty() ? dir.path() : dir.path() + QLatin1Char('/') + entry;
        QtFileSystem fileSystem;
        QCOMPARE(IsFolder(fileSystem, path), isFolder);
        QCOMPARE(HasBadChars(fileSystem, path), hasBadChars);
        QCOMPARE(FileExists(fileSystem, path), exists);
    }

    // An empty path is neither a folder nor existing, yet counts as having bad characters.
    void emptyPathIsNeitherFolderNorExisting() {
        QtFileSystem fileSystem;
        QVERIFY(!IsFolder(fileSystem, QString()));
        QVERIFY(HasBadChars(fileSystem, QString()));
        QVERIFY(!FileExists(fileSystem, QString()));
    }
};

QTEST_GUILESS_MAIN(TestPathRules)
#include "test_path_rules.moc"
