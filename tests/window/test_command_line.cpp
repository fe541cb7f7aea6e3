// The command line: `strandel FILE|FOLDER...` puts the paths on the source
// list as a drop of them would, `--help` and `--version` print and end the
// program without a window or a display, an unknown option is refused.

#include "app_core/command_line.h"
#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"
#include "platform/display_hold.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/resource.h>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

const QString kWorkingFolder = u"/home/user/logs"_s;
const QString kUsageLine = u"Usage: strandel [options] [FILE|FOLDER...]"_s;

// The arguments as main() gets them: the program name, then `arguments`.
QByteArrayList commandLine(const QStringList& arguments) {
    QByteArrayList raw{"strandel"};
    for (const QString& argument : arguments)
        raw.append(argument.toUtf8());
    return raw;
}

// The installed program in the build's program folder.
QString program() {
    return qEnvironmentVariable("STRANDEL_PROGRAM_DIR") + u"/strandel"_s;
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pathsToOpen_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("no arguments: the window opens as always") << QStringList{} << QStringList{};
        QTest::newRow("absolute paths, in the order given")
            << L({"/var/log/b.log", "/tmp/a", "/var/log/a.log"})
            << L({"/var/log/b.log", "/tmp/a", "/var/log/a.log"});
        QTest::newRow("relative paths against the working folder")
            << L({"x.txt", "sub/y.csv", "../z.log"})
            << L({"/home/user/logs/x.txt", "/home/user/logs/sub/y.csv",
                  "/home/user/logs/../z.log"});
        QTest::newRow("dot segments, doubled and trailing separators tidied")
            << L({"./a//b/", ".", "/"}) << L({"/home/user/logs/a/b", "/home/user/logs", "/"});
        QTest::newRow("after -- a name with a dash is a path")
            << L({"--", "-v.txt", "--help"})
            << L({"/home/user/logs/-v.txt", "/home/user/logs/--help"});
        QTest::newRow("Qt's own options pass through")
            << L({"-platform", "offscreen", "a.txt", "--style=fusion", "-reverse",
                  "-qwindowgeometry", "100x100", "b.txt"})
            << L({"/home/user/logs/a.txt", "/home/user/logs/b.txt"});
        QTest::newRow("an empty argument names nothing")
            << L({"", "a.txt"}) << L({"/home/user/logs/a.txt"});
    }
    void pathsToOpen() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, paths);
        const CommandLine read = ReadCommandLine(commandLine(arguments), kWorkingFolder);
        QVERIFY(!read.exitCode);
        QCOMPARE(read.paths, paths);
        QVERIFY(read.output.isEmpty());
        QVERIFY(read.errors.isEmpty());
    }

    // An argument that is not UTF-8 names no file the program can use: it is
    // kept apart, absolute, its bytes that do not decode shown escaped, so
    // that the window can say it was not added. An option's value is no path
    // even when it is not UTF-8.
    void argumentThatIsNotUtf8IsKeptApart() {
        const CommandLine read = ReadCommandLine({"strandel", "a.txt", "bad-\xff.txt", "-style",
                                                  "\xfe", "/tmp/\xc3(", "b.txt", "bad-\xfe.txt"},
                                                 u"/w"_s);
        QVERIFY(!read.exitCode);
        QCOMPARE(read.paths, L({"/w/a.txt", "/w/b.txt"}));
        QCOMPARE(read.unusable, L({"/w/bad-\\xFF.txt", "/tmp/\\xC3(", "/w/bad-\\xFE.txt"}));
    }

    // Opened by the window, each such path is reported once with the message
    // for a name that cannot be used, before the other paths are added.
    void argumentThatIsNotUtf8IsReportedByTheWindow() {
        FolderTree tree;
        const QString good = tree.file(u"good.txt"_s);
        tree.rawFile("bad\xff.txt");
        const QByteArray root = QFile::encodeName(tree.root());
        const CommandLine read = ReadCommandLine(
            {"strandel", root + "/bad\xff.txt", root + "/good.txt", root + "/bad\xff.txt"},
            tree.root());
        WindowFixture opened;
        opened.fakes.dialogs.expectMessage(
            tree.root() +
            u"/bad\\xFF.txt\r\rwas not added because it has bad characters in the filename."_s);
        opened.window->openPaths(read.paths, read.unusable);
        QTRY_COMPARE(opened.window->sourceList().rows(), QStringList{good});
        QVERIFY(opened.fakes.dialogs.verifyAllUsed());
    }

    void printsAndEnds_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");  // a pattern for the whole text
        QTest::addColumn<QString>("errors");
        const QString help = u"^%1\\n(.|\\n)*--help(.|\\n)*--version(.|\\n)*FILE\\|FOLDER"_s.arg(
            QRegularExpression::escape(kUsageLine));
        const QString usage =
            u"\\n%1\\n(.|\\n)*--help"_s.arg(QRegularExpression::escape(kUsageLine));
        QTest::newRow("--help") << L({"--help"}) << 0 << help << u"^$"_s;
        QTest::newRow("-h, with paths") << L({"a.txt", "-h"}) << 0 << help << u"^$"_s;
        QTest::newRow("--version")
            << L({"--version"}) << 0 << u"^strandel \\d+\\.\\d+\\.\\d+\\n$"_s << u"^$"_s;
        QTest::newRow("-v") << L({"-v"}) << 0 << u"^strandel \\d+\\.\\d+\\.\\d+\\n$"_s << u"^$"_s;
        QTest::newRow("unknown long option") << L({"a.txt", "--bogus"}) << 2 << u"^$"_s
                                             << u"^strandel: Unknown option 'bogus'\\."_s + usage;
        QTest::newRow("unknown short option")
            << L({"-x"}) << 2 << u"^$"_s << u"^strandel: Unknown option 'x'\\."_s + usage;
        QTest::newRow("Qt option without its value")
            << L({"-platform"}) << 2 << u"^$"_s
            << u"^strandel: Missing value after '-platform'\\."_s + usage;
    }
    void printsAndEnds() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        const CommandLine read = ReadCommandLine(commandLine(arguments), kWorkingFolder);
        QCOMPARE(read.exitCode, std::optional<int>(exitCode));
        QVERIFY2(QRegularExpression(output).match(read.output).hasMatch(), qPrintable(read.output));
        QVERIFY2(QRegularExpression(errors).match(read.errors).hasMatch(), qPrintable(read.errors));
        QVERIFY(read.paths.isEmpty());
        if (exitCode != 0) {
            // One line of error, then the usage.
            QCOMPARE(read.errors.section(u'\n', 1, 1), kUsageLine);
        }
    }

    // The paths open as a drop of the same paths adds them: files unchanged,
    // folders walked with every file, in the order given, vanished paths skipped.
    void openedPathsAreAddedAsADropAddsThem_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("files, in the order given, unchanged")
            << L({"f2.txt", "A/~skip.txt", "f1.txt"}) << L({"f2.txt", "A/~skip.txt", "f1.txt"});
        QTest::newRow("a folder, walked") << L({"A"}) << L({"A/a1.txt", "A/noext", "A/sub/a2.log"});
        QTest::newRow("files and folders mixed")
            << L({"B", "f1.txt", "A/sub/", "f2.txt"})
            << L({"B/b1.txt", "f1.txt", "A/sub/a2.log", "f2.txt"});
        QTest::newRow("missing paths skipped")
            << L({"missing.txt", "f1.txt/inside", "f2.txt", "gone/", "B"})
            << L({"f2.txt", "B/b1.txt"});
    }
    void openedPathsAreAddedAsADropAddsThem() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, rows);
        FolderTree tree;
        plantDropTree(tree);

        WindowFixture opened;
        opened.window->openPaths(ReadCommandLine(commandLine(arguments), tree.root()).paths);
        // They are added once the event loop runs.
        QVERIFY(opened.window->sourceList().rows().isEmpty());
        QTRY_VERIFY(!opened.window->sourceList().rows().isEmpty());
        QStringList added = opened.window->sourceList().rows();

        WindowFixture dropped;
        QStringList absolute;
        for (const QString& argument : arguments)
            absolute.append(tree.path(argument));
        dropOnSourceList(*dropped.window, droppedFiles(absolute).get());
        QCOMPARE(added, dropped.window->sourceList().rows());

        QStringList relative;
        for (const QString& row : added) {
            QVERIFY2(row.startsWith(tree.root() + u'/'), qPrintable(row));
            relative.append(row.mid(tree.root().size() + 1));
        }
        // Within one folder the file system's listing order decides.
        QStringList sorted = relative;
        std::sort(sorted.begin(), sorted.end());
        QStringList expected = rows;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(sorted, expected);
        QVERIFY(opened.fakes.dialogs.messages().isEmpty());
    }

    // The printing options end the program before a display is needed: with
    // no display and the X11 platform asked for, loading the platform plugin
    // would abort. QT_DEBUG_PLUGINS makes Qt name every plugin it loads.
    void printsWithoutADisplay_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        for (const QString& platform : {u"xcb"_s, QString(), u"offscreen"_s}) {
            const QString name = platform.isEmpty() ? u"no platform named"_s : platform;
            QTest::addRow("--help, %s", qPrintable(name))
                << platform << L({"--help"}) << 0 << u"^Usage: strandel "_s << u"^$"_s;
            QTest::addRow("--version, %s", qPrintable(name))
                << platform << L({"--version"}) << 0 << u"^strandel \\d+\\.\\d+\\.\\d+\\n$"_s
                << u"^$"_s;
            QTest::addRow("unknown option, %s", qPrintable(name))
                << platform << L({"--bogus", "a.txt"}) << 2 << u"^$"_s
                << u"^strandel: Unknown option 'bogus'\\.\\nUsage: strandel [^\\n]*\\n(.|\\n)*"
                   u"--version"_s;
        }
    }
    void printsWithoutADisplay() {
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        QProcess process;
        process.setProcessEnvironment(headless(platform));
        process.start(program(), arguments);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(QRegularExpression(output).match(out).hasMatch(), qPrintable(out));
        QVERIFY2(QRegularExpression(errors).match(err).hasMatch(), qPrintable(err));
        QVERIFY2(!err.contains(u"plugin"_s, Qt::CaseInsensitive), qPrintable(err));
        QCOMPARE(process.exitCode(), exitCode);
    }

    // Without a display the window cannot start: the program says so on its
    // first line, with how to run it, then gives Qt's own words for why, and
    // ends with status 1, not a signal. The checks above mean something only
    // because this environment really has no display.
    void windowWithoutADisplaySaysSoOnOneLine_data() {
        QTest::addColumn<QString>("platform");
        QTest::newRow("X11") << u"xcb"_s;
        QTest::newRow("Wayland") << u"wayland"_s;
        QTest::newRow("no platform named") << QString();
        QTest::newRow("a platform that does not exist") << u"nosuchplatform"_s;
    }
    void windowWithoutADisplaySaysSoOnOneLine() {
        QFETCH(QString, platform);
        QProcess process;
        QProcessEnvironment environment = headless(platform);
        environment.remove(u"QT_DEBUG_PLUGINS"_s);
        process.setProcessEnvironment(environment);
        process.start(program(), {u"/nonexistent/file.txt"_s});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString first =
            u"strandel: no display could be opened; run strandel in a desktop session, or "
            u"under a virtual display (xvfb-run strandel FILE...)\n"_s;
        QVERIFY2(err.startsWith(first), qPrintable(err));
        // Qt's words follow: at least why it gave up.
        QVERIFY2(err.size() > first.size() + 1 && err.endsWith(u'\n'), qPrintable(err));
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }

    // The X display held while Qt connects is the one Qt opens: its own
    // option, the environment's platform and the session's type decide, as
    // they decide for Qt; for any other platform nothing is held.
    void displayHeldIsTheOneQtOpens_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("held");  // "-" for none
        QTest::newRow("default platform") << L({}) << L({"DISPLAY=:5"}) << u":5"_s;
        QTest::newRow("no display named") << L({}) << L({}) << u"-"_s;
        QTest::newRow("offscreen from the environment")
            << L({}) << L({"DISPLAY=:5", "QT_QPA_PLATFORM=offscreen"}) << u"-"_s;
        QTest::newRow("xcb with options")
            << L({}) << L({"DISPLAY=:5", "QT_QPA_PLATFORM=xcb:nograb"}) << u":5"_s;
        QTest::newRow("Wayland first in a list")
            << L({}) << L({"DISPLAY=:5", "QT_QPA_PLATFORM=wayland;xcb"}) << u"-"_s;
        QTest::newRow("the option over the environment")
            << L({"-platform", "xcb"}) << L({"DISPLAY=:5", "QT_QPA_PLATFORM=wayland"}) << u":5"_s;
        QTest::newRow("the option with two dashes")
            << L({"--platform", "offscreen"}) << L({"DISPLAY=:5"}) << u"-"_s;
        QTest::newRow("a Wayland session")
            << L({}) << L({"DISPLAY=:5", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"})
            << u"-"_s;
        QTest::newRow("a Wayland session of GNOME")
            << L({}) << L({"DISPLAY=:5", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"})
            << u":5"_s;
        QTest::newRow("the display option")
            << L({"-display", ":7"}) << L({"DISPLAY=:5"}) << u":7"_s;
    }
    void displayHeldIsTheOneQtOpens() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, held);
        QByteArrayList qtArguments{QByteArrayLiteral("strandel")};
        for (const QString& argument : arguments)
            qtArguments.append(argument.toUtf8());
        QHash<QByteArray, QByteArray> values;
        for (const QString& entry : environment) {
            const qsizetype equals = entry.indexOf(u'=');
            values.insert(entry.left(equals).toUtf8(), entry.mid(equals + 1).toUtf8());
        }
        const std::optional<QByteArray> display =
            x11DisplayFor(qtArguments, [&](const char* name) { return values.value(name); });
        QCOMPARE(display ? QString::fromUtf8(*display) : u"-"_s, held);
    }

    // Qt's options before "--" still reach Qt.
    void qtTakesOnlyTheArgumentsBeforeTheEndOfOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("forQt");
        QTest::newRow("no arguments") << L({}) << 1;
        QTest::newRow("no end of options") << L({"-reverse", "a.txt"}) << 3;
        QTest::newRow("Qt's options before it") << L({"-platform", "xcb", "--", "-reverse"}) << 3;
        QTest::newRow("nothing for Qt") << L({"--", "-platform", "x"}) << 1;
        QTest::newRow("the first one ends the options") << L({"a", "--", "--"}) << 2;
    }
    void qtTakesOnlyTheArgumentsBeforeTheEndOfOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(int, forQt);
        QCOMPARE(QtArgumentCount(commandLine(arguments)), forQt);
    }

    // Started from a shell with a file-size limit (ulimit -f 0, the signal's
    // default action): the program ignores the limit's signal from its start,
    // so a write past the limit (the settings, a save, the rows' file) fails
    // with its cause instead of ending it.
    void fileSizeLimitSignalIsIgnoredFromTheStart() {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &none);
            std::signal(SIGXFSZ, SIG_DFL);
        });
        process.start(program(), {});
        QVERIFY(process.waitForStarted());
        const auto ignoresTheSignal = [pid = process.processId()] {
            QFile status(u"/proc/%1/status"_s.arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("SigIgn:"))
                    return (line.mid(7).trimmed().toULongLong(nullptr, 16) &
                            (1ULL << (SIGXFSZ - 1))) != 0;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ignoresTheSignal() || process.state() == QProcess::NotRunning,
                                 60000);
        const bool ignored = ignoresTheSignal();
        const bool endedBySignal =
            process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::CrashExit;
        process.kill();
        process.waitForFinished();
        QVERIFY2(!endedBySignal, "the program was ended by the file-size limit");
        QVERIFY(ignored);
    }

private:
    // The test's environment without any display, asking for `platform`.
    static QProcessEnvironment headless(const QString& platform) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        if (!platform.isEmpty())
            environment.insert(u"QT_QPA_PLATFORM"_s, platform);
        environment.insert(u"QT_DEBUG_PLUGINS"_s, u"1"_s);
        return environment;
    }
};

QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
