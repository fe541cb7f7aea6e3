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
//
// Prints "message: <text>" for each message box shown (line breaks as "\n") and, once the
// application object has been destroyed, "shutdown complete".

#include "app/main_window.h"
#include "common/settings_keys.h"
#include "fakes/fake_platform.h"
#include "platform/qt_file_system.h"
#include "platform/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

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
    QString openFiles(const FileDialogRequest&) override { return {}; }
    QString saveFile(const FileDialogRequest&) override { return savePath; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }
};

// The program's event loop; when told to, the window's close arrives as an
// event during the first yield, as a click on the close box would.
class ProbeEventLoop final : public EventLoop {
public:
    QWidget* closeDuringFirstYield = nullptr;

    void yieldIfDue() override {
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

void answerMessageBoxes() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QString text = box->text();
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            std::printf("message: %s\n", qPrintable(text));
            std::fflush(stdout);
            box->accept();
        }
    });
    timer->start(10);
}

int runWindow(const QString& mode, const QString& path) {
    ProbeDialogs dialogs;
    dialogs.savePath = path;
    QtClipboard clipboard;
    QtFileSystem fileSystem;
    testing::FakeShell shell;
    ProbeEventLoop eventLoop;
    testing::FakeRandomSource random;
    QtProgramEnvironment environment;
    Platform platform{dialogs, clipboard, fileSystem, shell, eventLoop, random, environment};
    testing::MemorySettingsStore settings;
    settings.values.insert(settings::kSnapshot, QStringLiteral("recorded"));

    Form1 window(platform, settings);
    dialogs.real.setOwner(&window);
    window.Form_Load();
    window.show();

    ResultRows rows;
    rows.append(std::string_view("alpha"));
    rows.append(std::string_view("beta  "));
    if (mode != QLatin1String("copy")) {
        for (int i = 0; i < 1000; ++i)
            rows.append(std::string_view("more"));
    }
    window.results().AddBatch(rows);
    answerMessageBoxes();

    const char* button =
        mode == QLatin1String("close-during-save") ? "PushButton4" : "PushButton18";
    if (mode != QLatin1String("copy"))
        eventLoop.closeDuringFirstYield = &window;
    QTimer::singleShot(0, &window, [&window, button, mode] {
        window.findChild<QPushButton*>(QLatin1String(button))->click();
        if (mode == QLatin1String("copy"))
            window.close();
    });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    int code = 0;
    {
        QApplication application(argc, argv);
        const QString mode = application.arguments().value(1);
        const QString argument = application.arguments().value(2);
        if (mode == QLatin1String("plain")) {
            QGuiApplication::clipboard()->setText(argument);
            QTimer::singleShot(0, &application, &QCoreApplication::quit);
            code = QApplication::exec();
        } else {
            code = runWindow(mode, argument);
        }
    }
    std::printf("shutdown complete\n");
    return code;
}
