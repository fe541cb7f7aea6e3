// The program seen from outside, as another process sees it: the signals that
// ask a program to end (SIGTERM at logout, shutdown or `kill`, SIGINT from
// Ctrl+C, SIGHUP when the terminal goes) end it as a close of the window does,
// through its normal shutdown, so a save in progress puts back or removes what
// it must; and what follows "--" on the command line is the program's own,
// never Qt's. The window runs as main() runs it (tests/helpers/exit_probe.cpp)
// with fake settings, shell and random draw, on the offscreen platform.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString kProbe = QStringLiteral(STRANDEL_EXIT_PROBE);

// The signals this process's children take as SIGTERM, SIGINT and SIGHUP:
// a bit set in /proc/<pid>/status once a handler is installed.
bool catches(qint64 pid, int signal) {
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

QByteArray content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

ino_t inode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// True when the process has a file open in `folder` other than `except`: a
// save's new file, named or not.
bool hasNewFileOpen(qint64 pid, const QString& folder, const QString& except) {
    const QString fds = u"/proc/%1/fd"_s.arg(pid);
    const QByteArray inFolder = QFile::encodeName(folder) + '/';
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System)) {
        char target[4096];
        const ssize_t size =
            ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof target);
        const QByteArray open(target, size > 0 ? size : 0);
        if (open.startsWith(inFolder) && open != QFile::encodeName(except))
            return true;
    }
    return false;
}

// Files in the program's state folder of a probe's home, by name.
QStringList keptCopies(const QTemporaryDir& home) {
    return QDir(home.filePath(u"state/strandel"_s)).entryList(QDir::Files, QDir::Name);
}

}  // namespace

class TestProgramSignals : public QObject {
    Q_OBJECT

    // A probe with its own temporary folder and settings location.
    void startProbe(QProcess& probe, const QTemporaryDir& home, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        QDir(home.path()).mkpath(u"tmp"_s);
        environment.insert(u"TMPDIR"_s, home.filePath(u"tmp"_s));
        QDir(home.path()).mkpath(u"runtime"_s);
        QFile::setPermissions(home.filePath(u"runtime"_s), QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
        environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        probe.start(kProbe, arguments);
        QVERIFY(probe.waitForStarted());
    }

    // Waits for the line, as the probe prints it, and says whether it came.
    static bool waitForLine(QProcess& probe, const QByteArray& expected, QByteArray& seen) {
        for (;;) {
            while (probe.canReadLine()) {
                const QByteArray line = probe.readLine().trimmed();
                seen += line + '\n';
                if (line == expected)
                    return true;
            }
            if (probe.state() == QProcess::NotRunning || !probe.waitForReadyRead(30000))
                return false;
        }
    }

    // Waits for a line that starts with `prefix` and returns it, or an empty
    // text when none came.
    static QByteArray waitForLineStarting(QProcess& probe, const QByteArray& prefix,
                                          QByteArray& seen) {
        for (;;) {
            while (probe.canReadLine()) {
                const QByteArray line = probe.readLine().trimmed();
                seen += line + '\n';
                if (line.startsWith(prefix))
                    return line;
            }
            if (probe.state() == QProcess::NotRunning || !probe.waitForReadyRead(30000))
                return {};
        }
    }

    // Waits until standard error holds `expected`.
    static bool waitForError(QProcess& probe, const QByteArray& expected, QByteArray& errors) {
        probe.setReadChannel(QProcess::StandardError);
        bool found = false;
        for (;;) {
            errors += probe.readAll();
            found = errors.contains(expected);
            if (found || probe.state() == QProcess::NotRunning || !probe.waitForReadyRead(30000))
                break;
        }
        probe.setReadChannel(QProcess::StandardOutput);
        return found;
    }

private Q_SLOTS:
    // The signal arrives while a save yields between its rows: the program
    // ends as after a close, with no message, and the target is as it was —
    // a new name left absent, a replaced file unchanged and no partial new
    // file beside it, a file rewritten in place (two names) holding its old
    // content again, with no copy of it left in the temporary folder.
    void signalDuringASaveEndsLikeAClose_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("target");
        for (const auto& [name, signal] :
             {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT},
              std::pair{"SIGHUP", SIGHUP}}) {
            for (const char* target : {"new name", "replaced file", "file with two names"})
                QTest::addRow("%s, %s", name, target) << signal << QString::fromLatin1(target);
        }
    }
    void signalDuringASaveEndsLikeAClose() {
        QFETCH(int, signal);
        QFETCH(QString, target);
        QTemporaryDir home;
        QTemporaryDir folder;
        const QString path = folder.filePath(u"saved.txt"_s);
        const QString otherName = folder.filePath(u"other name.txt"_s);
        const QByteArray old = "the old content\r\n";
        if (target != u"new name"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        if (target == u"file with two names"_s)
            QCOMPARE(::link(QFile::encodeName(path).constData(),
                            QFile::encodeName(otherName).constData()),
                     0);
        const ino_t before = inode(path);

        QProcess probe;
        startProbe(probe, home, {u"wait-in-save"_s, path});
        QByteArray seen;
        QVERIFY2(waitForLine(probe, "yielding", seen), seen.constData());
        QVERIFY(catches(probe.processId(), signal));
        QCOMPARE(::kill(static_cast<pid_t>(probe.processId()), signal), 0);
        QVERIFY(probe.waitForFinished(60000));
        seen += probe.readAllStandardOutput();

        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(seen.endsWith("shutdown complete\n"), seen.constData());
        // No message after the signal: only the overwrite question before it.
        QVERIFY2(!seen.mid(seen.indexOf("yielding")).contains("message:"), seen.constData());
        if (target == u"new name"_s) {
            QVERIFY(!QFileInfo::exists(path));
        } else {
            QCOMPARE(content(path), old);
            QCOMPARE(inode(path), before);
        }
        if (target == u"file with two names"_s)
            QCOMPARE(inode(otherName), before);
        const QStringList expected = target == u"file with two names"_s
                                         ? QStringList{u"other name.txt"_s, u"saved.txt"_s}
                                     : target == u"replaced file"_s ? QStringList{u"saved.txt"_s}
                                                                    : QStringList{};
        QCOMPARE(QDir(folder.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 expected);
        QCOMPARE(QDir(home.filePath(u"tmp"_s))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{});
        QCOMPARE(keptCopies(home), QStringList{});
    }

    // A second signal of the same kind while the old content of a file cut
    // short is being put back (the first one closed the window during an
    // in-place save) waits for it, saying so once, and then ends the program:
    // the file holds its old content under every name, and no copy is left.
    void secondSignalWaitsForTheOldContent_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C twice") << int(SIGINT);
        QTest::newRow("SIGTERM twice") << int(SIGTERM);
    }
    void secondSignalWaitsForTheOldContent() {
        QFETCH(int, signal);
        QTemporaryDir home;
        QTemporaryDir folder;
        const QString path = folder.filePath(u"saved.txt"_s);
        const QString otherName = folder.filePath(u"other name.txt"_s);
        const QByteArray old = "the old content\r\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()),
            0);
        const ino_t before = inode(path);

        QProcess probe;
        startProbe(probe, home, {u"wait-in-restore"_s, path});
        QByteArray seen;
        QVERIFY2(waitForLine(probe, "yielding", seen), seen.constData());
        QTRY_COMPARE_WITH_TIMEOUT(content(path), QByteArray(), 30000);  // emptied for the rows
        const auto pid = static_cast<pid_t>(probe.processId());
        QCOMPARE(::kill(pid, signal), 0);
        QVERIFY2(waitForLine(probe, "putting back", seen), seen.constData());
        QCOMPARE(::kill(pid, signal), 0);
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += probe.readAllStandardError()).contains("put back"),
                                 30000);
        QCOMPARE(probe.state(), QProcess::Running);
        QCOMPARE(::kill(pid, signal), 0);  // a third waits as well, and is not told of again
        probe.write("go on\n");
        QVERIFY(probe.waitForFinished(60000));
        errors += probe.readAllStandardError();

        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);  // ended by the signal
        QCOMPARE(errors.count("put back"), 1);
        QCOMPARE(content(path), old);
        QCOMPARE(inode(path), before);
        QCOMPARE(inode(otherName), before);
        QCOMPARE(keptCopies(home), QStringList{});
    }

    // SIGKILL (or the power going) cannot be caught. Killed during a
    // replacing save, the program leaves nothing beside the file, which is
    // as it was. Killed while it rewrites a file in place, it leaves the old
    // content in its state folder with the file's path beside it, and the
    // next start tells of both, once; the copy stays for the user.
    void killedSaveIsToldOfAtTheNextStart_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replacing a file") << false;
        QTest::newRow("rewriting a file with two names in place") << true;
    }
    void killedSaveIsToldOfAtTheNextStart() {
        QFETCH(bool, inPlace);
        QTemporaryDir home;
        QTemporaryDir folder;
        const QString path = folder.filePath(u"saved.txt"_s);
        const QByteArray old = "the old content\r\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        QStringList names{u"saved.txt"_s};
        if (inPlace) {
            QCOMPARE(::link(QFile::encodeName(path).constData(),
                            QFile::encodeName(folder.filePath(u"other.txt"_s)).constData()),
                     0);
            names.prepend(u"other.txt"_s);
        }

        QProcess saving;
        startProbe(saving, home, {u"wait-in-save"_s, path});
        QByteArray seen;
        QVERIFY2(waitForLine(saving, "yielding", seen), seen.constData());
        if (inPlace)
            QTRY_COMPARE_WITH_TIMEOUT(content(path), QByteArray(), 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(hasNewFileOpen(saving.processId(), folder.path(), path),
                                     30000);
        saving.kill();
        QVERIFY(saving.waitForFinished(60000));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        QString copy;
        if (inPlace) {
            const QStringList kept = keptCopies(home);
            QCOMPARE(kept.size(), 2);
            QCOMPARE(kept.at(1), kept.at(0) + u".saving"_s);
            copy = home.filePath(u"state/strandel/"_s + kept.at(0));
            QCOMPARE(content(copy), old);
        } else {
            QCOMPARE(content(path), old);
            QCOMPARE(keptCopies(home), QStringList{});
        }

        for (const bool first : {true, false}) {
            QProcess next;
            startProbe(next, home, {u"wait"_s});
            QByteArray told;
            QVERIFY2(waitForLine(next, "ready", told), told.constData());
            QCOMPARE(::kill(static_cast<pid_t>(next.processId()), SIGTERM), 0);
            QVERIFY(next.waitForFinished(60000));
            told += next.readAllStandardOutput();
            if (inPlace && first) {
                QCOMPARE(told.count("message: "), 1);
                QVERIFY2(
                    told.contains((u"message: The save of "_s + path + u" was cut off"_s).toUtf8()),
                    told.constData());
                QVERIFY2(told.contains((u"Its old content is kept in "_s + copy).toUtf8()),
                         told.constData());
            } else {
                QVERIFY2(!told.contains("message: "), told.constData());
            }
        }
        if (inPlace) {
            QCOMPARE(content(copy), old);
            QCOMPARE(keptCopies(home), (QStringList{QFileInfo(copy).fileName(),
                                                    QFileInfo(copy).fileName() + u".seen"_s}));
        }
    }

    // SIGTERM while the save's worker waits on its target (a mount that
    // stopped answering): the window goes, the rows are given back before the
    // program waits for the worker, and standard error says what it waits
    // for, which is what then happens to the file — the old file kept while
    // a write hangs, the save completed while its final flush hangs.
    void signalWhileTheTargetHangs_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("saved");
        QTest::newRow("a write hangs")
            << u"write"_s << u"strandel: waiting for %1 to be put back as it was"_s << false;
        QTest::newRow("the final flush hangs")
            << u"commit"_s << u"strandel: waiting for the save of %1 to finish"_s << true;
    }
    void signalWhileTheTargetHangs() {
        QFETCH(QString, step);
        QFETCH(QString, said);
        QFETCH(bool, saved);
        QTemporaryDir home;
        QTemporaryDir folder;
        const QString path = folder.filePath(u"saved.txt"_s);
        const QByteArray old = "the old content\r\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        QProcess probe;
        startProbe(probe, home, {u"hold-save"_s, path, step});
        QByteArray seen;
        QVERIFY2(waitForLine(probe, "held", seen), seen.constData());
        const QByteArray held = waitForLineStarting(probe, "rows: ", seen);
        QVERIFY2(held.mid(6).toULongLong() > 0, seen.constData());
        QCOMPARE(::kill(static_cast<pid_t>(probe.processId()), SIGTERM), 0);
        QByteArray errors;
        const QByteArray expected = said.arg(path).toLocal8Bit() + '\n';
        QVERIFY2(waitForError(probe, expected, errors), errors.constData());
        // The target answers again.
        probe.write("go\n");
        QVERIFY(probe.waitForBytesWritten(30000));
        const QByteArray released = waitForLineStarting(probe, "rows at release: ", seen);
        QVERIFY(probe.waitForFinished(60000));
        seen += probe.readAllStandardOutput();
        errors += probe.readAllStandardError();

        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(seen.endsWith("shutdown complete\n"), seen.constData());
        QCOMPARE(released, QByteArray("rows at release: 0"));
        // That one line of the program's own, and no other.
        QCOMPARE(errors.count("strandel:"), 1);
        if (saved) {
            const QByteArray written = content(path);
            QVERIFY(written.startsWith("alpha\r\nbeta  \r\n"));
            QCOMPARE(written.size(), 7 + 8 + 100000 * 82);
        } else {
            QCOMPARE(content(path), old);
        }
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"saved.txt"_s});
    }

    // Qt takes its options only from before "--": after it, "-platform" and
    // "-reverse" are names of files, opened as the command line opens files,
    // and the window starts on the platform it was given.
    void argumentsAfterTheEndOfOptionsAreNotQts_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("-platform") << u"-platform"_s;
        QTest::newRow("-display") << u"-display"_s;
        QTest::newRow("-reverse") << u"-reverse"_s;
    }
    void argumentsAfterTheEndOfOptionsAreNotQts() {
        QFETCH(QString, name);
        QTemporaryDir home;
        QTemporaryDir folder;
        const QString option = folder.filePath(name);
        const QString file = folder.filePath(u"file.txt"_s);
        for (const QString& path : {option, file}) {
            QFile created(path);
            QVERIFY(created.open(QIODevice::WriteOnly));
        }
        QProcess probe;
        startProbe(probe, home, {u"wait"_s, u"--"_s, option, file});
        QByteArray seen;
        QVERIFY2(waitForLine(probe, "ready", seen),
                 (seen + probe.readAllStandardError()).constData());
        QVERIFY(catches(probe.processId(), SIGTERM));
        QCOMPARE(::kill(static_cast<pid_t>(probe.processId()), SIGTERM), 0);
        QVERIFY(probe.waitForFinished(60000));
        seen += probe.readAllStandardOutput();
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(
            seen.contains((u"source: "_s + option + u"\nsource: "_s + file + u"\n"_s).toUtf8()),
            seen.constData());
    }
};

QTEST_MAIN(TestProgramSignals)
#include "test_program_signals.moc"
