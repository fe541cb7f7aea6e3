// What a close leaves behind, seen from outside the program on a virtual X
// display of its own (never the user's): the copied results stay pasteable
// because the program's normal shutdown hands them to the desktop's clipboard
// manager, as a plain Qt program's does; and a close while a command yields
// still ends the program at once, through the same shutdown, without the
// command's completion message and without a file left behind.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kProbe = QStringLiteral(STRANDEL_EXIT_PROBE);
const QString kStub = QStringLiteral(STRANDEL_CLIPBOARD_STUB);

struct ProbeRun {
    int exitCode = -1;
    QStringList lines;
};

}  // namespace

class TestClipboardOnExit : public QObject {
    Q_OBJECT

private:
    QProcess m_server;
    QProcess m_manager;
    QString m_display;
    QStringList m_saved;  // texts the clipboard manager took, in order

    QProcessEnvironment displayEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("XAUTHORITY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Under AddressSanitizer: the X keyboard library copies length-bounded
        // names with strndup, which the strict string check takes for an
        // overflow; the programs on the display run without that one check.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                   QStringLiteral(":strict_string_checks=0"));
        return environment;
    }

    void collectSaved() {
        while (m_manager.canReadLine()) {
            const QByteArray line = m_manager.readLine().trimmed();
            if (line.startsWith("saved "))
                m_saved.append(QString::fromUtf8(QByteArray::fromHex(line.mid(6))));
        }
    }

    ProbeRun runProbe(const QStringList& arguments) {
        QProcess probe;
        probe.setProcessEnvironment(displayEnvironment());
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        probe.start(kProbe, arguments);
        ProbeRun run;
        if (!probe.waitForFinished(60000)) {
            probe.kill();
            probe.waitForFinished();
            return run;
        }
        run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
        for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                run.lines.append(QString::fromUtf8(line));
        return run;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed (scripts/deps.sh installs it): no display to test on");
        if (kStub.isEmpty())
            QSKIP(
                "the clipboard manager stand-in was not built (libxcb development files missing)");
        // -displayfd picks a free display and writes its number to standard output.
        m_server.start(
            xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1024x768x24")});
        if (!m_server.waitForStarted(10000))
            QSKIP("Xvfb could not be started");
        QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine() || m_server.state() != QProcess::Running,
                                 20000);
        bool numbered = false;
        const int number = m_server.readLine().trimmed().toInt(&numbered);
        if (!numbered)
            QSKIP("Xvfb did not start a display");
        m_display = QStringLiteral(":%1").arg(number);

        m_manager.setProcessEnvironment(displayEnvironment());
        m_manager.start(kStub, {});
        QVERIFY(m_manager.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_manager.canReadLine(), 20000);
        QCOMPARE(m_manager.readLine().trimmed(), QByteArray("ready"));
    }

    void cleanupTestCase() {
        for (QProcess* process : {&m_manager, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
    }

    // The control: any Qt program that sets the clipboard and quits normally
    // leaves its text with the clipboard manager.
    void aPlainQtProgramKeepsItsText() {
        const qsizetype before = m_saved.size();
        const ProbeRun run = runProbe({QStringLiteral("plain"), QStringLiteral("plain text")});
        QCOMPARE(run.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT((collectSaved(), m_saved.size()), before + 1, 10000);
        QCOMPARE(m_saved.last(), QStringLiteral("plain text"));
    }

    // Copy, then close the window: the results stay pasteable.
    void copiedResultsOutliveTheProgram() {
        const qsizetype before = m_saved.size();
        const ProbeRun run = runProbe({QStringLiteral("copy")});
        QTRY_COMPARE_WITH_TIMEOUT((collectSaved(), m_saved.size()), before + 1, 10000);
        QCOMPARE(m_saved.last(), QStringLiteral("alpha\r\nbeta\r\n"));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines,
                 (QStringList{QStringLiteral("message: Results have been copied to the "
                                             "clipboard.\\n\\nClick a text area where you normally "
                                             "type and press Ctrl+V to paste the clipboard."),
                              QStringLiteral("shutdown complete")}));
    }

    // A close during a yielding command ends the program at once through the
    // normal shutdown: no completion message, no file left beside the target.
    void aCloseWhileACommandYieldsEndsAtOnce_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("copy") << QStringLiteral("close-during-copy");
        QTest::newRow("save") << QStringLiteral("close-during-save");
    }
    void aCloseWhileACommandYieldsEndsAtOnce() {
        QFETCH(QString, mode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const ProbeRun run = runProbe({mode, folder.filePath(QStringLiteral("saved.txt"))});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, QStringList{QStringLiteral("shutdown complete")});
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestClipboardOnExit)
#include "test_clipboard_on_exit.moc"
