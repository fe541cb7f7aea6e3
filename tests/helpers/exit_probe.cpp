// Runs the main window on the program's own Qt services (clipboard, event
// loop, end of the program) the way main() does, for tests that watch what a
// close leaves behind in another process: the clipboard manager's copy, the
// files, the messages shown. Settings, shell and random draw are the test
// doubles, so no user setting and no browser is touched.
//
//   exit_probe plain TEXT               a plain Qt program: sets the clipboard, quits
//   exit_probe copy                     copies two results, answers the message, closes
//   exit_probe close-during-copy        closes the window while the copy yields
//   exit_probe close-during-save PATH   closes the window while saving to PATH yields
//   exit_probe wait-in-save PATH        saves to PATH and waits in its first yield, after
//                                       printing "yielding", until a signal ends the program
//   exit_probe hold-save PATH STEP      saves 100,000 rows to PATH; its worker holds at its
//                                       first STEP ("write" or "commit"), as a target that
//                                       stopped answering holds it, after printing "held"
//                                       and "rows: <bytes of rows' storage>", until a line
//                                       comes on standard input; then prints "rows at
//                                       release: <bytes>" and lets the step go
//   exit_probe wait-in-restore PATH     as wait-in-save; when the save then puts PATH's old
//                                       content back, prints "putting back" and waits for a
//                                       line on standard input first
//   exit_probe wait [-- PATH...]        opens PATH... as the command line does, prints
//                                       "ready" and waits until a signal ends the program
//
// As main() does, it hands Qt only the arguments before "--" and ends the
// program on SIGTERM, SIGINT and SIGHUP as a close of the window does; at the
// end it prints each row of the source list as "source: <path>".
//
// At the start, as main() does, it tells of saves cut off when it last ended.
// Prints "message: <text>" for each message box shown (line breaks as "\n") and, once the
// application object has been destroyed, "shutdown complete". After the main loop it ends as
// main() does (finishAfterTheWindow), its messages on standard error.

#include "app/main_window.h"
#include "app/program_end.h"
#include "app_core/command_line.h"
#include "common/settings_keys.h"
#include "fakes/fake_platform.h"
#include "platform/ending_signals.h"
#include "platform/off_thread_save_target.h"
#include "platform/qt_platform.h"
#include "platform/save_target.h"
#include "results/raw_buffer.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <cstdio>

using namespace strandel;

namespace {

// Message boxes are real ones, answered as soon as they show; the save dialog
// answers with the path given on the command line.
class ProbeDialogs final : public Dialogs {
public:
    QString savePath;
    QtDialogs real;

    MessageAnswer message(const QString& text, const QString& caption, MessageButtons buttons,
                          MessageIcon icon) override {
        return real.message(text, caption, buttons, icon);
    }
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    OpenFilesAnswer openFiles(const FileDialogRequest&) override { return {}; }
    QString saveFile(const FileDialogRequest&) override { return savePath; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }
};

// The program's event loop; when told to, the window's close arrives as an
// event during the first yield, as a click on the close box would.
class ProbeEventLoop final : public EventLoop {
public:
    QWidget* closeDuringFirstYield = nullptr;
    QWidget* waitInFirstYield = nullptr;

    void yieldIfDue() override {
        if (QWidget* window = waitInFirstYield) {
            waitInFirstYield = nullptr;
            std::printf("yielding\n");
            std::fflush(stdout);
            while (window->isVisible())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return;
        }
        if (closeDuringFirstYield != nullptr) {
            QMetaObject::invokeMethod(closeDuringFirstYield, &QWidget::close, Qt::QueuedConnection);
            closeDuringFirstYield = nullptr;
            QCoreApplication::processEvents();
            return;
        }
        m_real.yieldIfDue();
    }

private:
    QtEventLoop m_real;
};

// Holds the old content's return until the test says so.
void waitForTheTest() {
    std::printf("putting back\n");
    std::fflush(stdout);
    char line[16];
    [[maybe_unused]] const char* read = std::fgets(line, sizeof line, stdin);
}

void answerMessageBoxes() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QString text = box->text();
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            std::printf("message: %s\n", qPrintable(text));
            std::fflush(stdout);
            // A question is answered Yes.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    timer->start(10);
}

// The bytes the rows' storage holds now.
size_t rowBytes() {
    const raw_memory::Usage usage = raw_memory::usage();
    return usage.anonymous + usage.fileBacked;
}

// Holds the first `held` step of a save's worker until a line comes on
// standard input.
void holdSaveStep(SaveWorkerStep held) {
    setSaveWorkerGate([held, once = std::make_shared<std::atomic<bool>>(false)](
                          const QString&, SaveWorkerStep step) {
        if (step != held || once->exchange(true))
            return;
        std::printf("held\nrows: %zu\n", rowBytes());
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            std::printf("standard input closed\n");
        std::printf("rows at release: %zu\n", rowBytes());
        std::fflush(stdout);
    });
}

int runWindow(const QString& mode, const QString& path, const QStringList& paths) {
    ProbeDialogs dialogs;
    dialogs.savePath = path;
    testing::FakeShell shell;
    ProbeEventLoop eventLoop;
    testing::FakeRandomSource random;
    QtPlatform platform(
        {.dialogs = &dialogs, .shell = &shell, .eventLoop = &eventLoop, .random = &random});
    testing::MemorySettingsStore settings;
    settings.values.insert(settings::kSnapshot, QStringLiteral("recorded"));

    Form1 window(platform.platform(), settings);
    dialogs.real.setOwner(&window);
    EndingSignals::install();
    const EndingSignals endingSignals([&window] { window.close(); });
    window.Form_Load();
    window.show();
    answerMessageBoxes();
    window.announceInterruptedSaves();
    const auto printSources = qScopeGuard([&window] {
        for (const QString& source : window.sourceList().rows())
            std::printf("source: %s\n", qPrintable(source));
    });
    if (mode == QLatin1String("wait")) {
        window.openPaths(paths);
        QTimer::singleShot(0, &window, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
        const int code = QApplication::exec();
        finishAfterTheWindow(window);
        return code;
    }

    {
        ResultRows rows;
        rows.append(std::string_view("alpha"));
        rows.append(std::string_view("beta  "));
        if (mode == QLatin1String("hold-save")) {
            const std::string row(80, 'h');
            for (int i = 0; i < 100000; ++i)
                rows.append(row);
            const QString step = QCoreApplication::arguments().value(3);
            holdSaveStep(step == QLatin1String("commit") ? SaveWorkerStep::Commit
                                                         : SaveWorkerStep::Write);
        } else if (mode != QLatin1String("copy")) {
            for (int i = 0; i < 1000; ++i)
                rows.append(std::string_view("more"));
        }
        // Only the list holds the rows from here on.
        window.results().AddBatch(std::move(rows));
    }
    const bool waits =
        mode == QLatin1String("wait-in-save") || mode == QLatin1String("wait-in-restore");
    const bool saves =
        mode == QLatin1String("close-during-save") || waits || mode == QLatin1String("hold-save");
    const char* button = saves ? "PushButton4" : "PushButton18";
    if (mode == QLatin1String("wait-in-restore"))
        setOldContentRestoreHook(waitForTheTest);
    if (waits)
        eventLoop.waitInFirstYield = &window;
    else if (mode != QLatin1String("copy") && mode != QLatin1String("hold-save"))
        eventLoop.closeDuringFirstYield = &window;
    QTimer::singleShot(0, &window, [&window, button, mode] {
        window.findChild<QPushButton*>(QLatin1String(button))->click();
        if (mode == QLatin1String("copy"))
            window.close();
    });
    const int code = QApplication::exec();
    finishAfterTheWindow(window);
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    QStringList paths;
    for (qsizetype i = QtArgumentCount(arguments) + 1; i < arguments.size(); ++i)
        paths.append(QString::fromLocal8Bit(arguments.at(i)));
    int code = 0;
    {
        int qtArgc = QtArgumentCount(arguments);
        const StartupMessages startup;
        QApplication application(qtArgc, argv);
        startup.started();
        const QString mode = application.arguments().value(1);
        const QString argument = application.arguments().value(2);
        if (mode == QLatin1String("plain")) {
            QGuiApplication::clipboard()->setText(argument);
            QTimer::singleShot(0, &application, &QCoreApplication::quit);
            code = QApplication::exec();
        } else {
            code = runWindow(mode, argument, paths);
        }
    }
    std::printf("shutdown complete\n");
    return code;
}
