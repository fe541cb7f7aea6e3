// Starts the program: the command line first (its printing options need no
// display), then the Qt application, the platform services and the main
// window, shown centred (or fitted to a small screen) once its start-up
// sequence has run, with the paths given on the command line added as a drop
// of them would add them.

#include "app/main_window.h"
#include "app/open_paths.h"
#include "app_core/command_line.h"
#include "platform/qt_file_system.h"
#include "platform/qt_platform.h"
#include "platform/qt_settings_store.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[]) {
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    const strandel::CommandLine commandLine =
        strandel::ReadCommandLine(arguments, QDir::currentPath());
    if (commandLine.exitCode) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.errors.toLocal8Bit().constData(), stderr);
        return *commandLine.exitCode;
    }

    QApplication application(argc, argv);

    strandel::QtDialogs dialogs;
    strandel::QtClipboard clipboard;
    strandel::QtFileSystem fileSystem;
    strandel::QtShell shell;
    strandel::QtEventLoop eventLoop;
    strandel::QtRandomSource random;
    strandel::QtProgramEnvironment environment;
    strandel::Platform platform{dialogs,   clipboard, fileSystem, shell,
                                eventLoop, random,    environment};
    strandel::QtSettingsStore settings;

    strandel::Form1 window(platform, settings);
    dialogs.setOwner(&window);
    window.Form_Load();

    window.showPlaced();
    // As with a drop, the paths are added once the window is up, so a long
    // folder walk runs with the window already on screen.
    if (!commandLine.paths.isEmpty())
        QMetaObject::invokeMethod(
            &window, [&window, &commandLine] { strandel::OpenPaths(window, commandLine.paths); },
            Qt::QueuedConnection);
    return application.exec();
}
