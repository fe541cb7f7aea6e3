// Starts the program: the command line first (its printing options need no
// display), then the Qt application, the platform services and the main
// window, shown centred (or fitted to a small screen) once its start-up
// sequence has run, with the paths given on the command line added as a drop
// of them would add them. The signals that ask a program to end close the
// window, as the user would.

#include "app/main_window.h"
#include "app/program_end.h"
#include "app_core/command_line.h"
#include "platform/display_hold.h"
#include "platform/ending_signals.h"
#include "platform/qt_platform.h"
#include "platform/qt_settings_store.h"
#include "platform/save_target.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[]) {
    // A write past the file-size limit (ulimit -f) fails with its cause, in
    // the settings, a save or the rows' file, instead of ending the program.
    strandel::ignoreFileSizeSignal();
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

    // Qt takes its own options (-platform, -display, -reverse, ...) only from
    // before "--": what follows is the program's. Without a display the
    // program says so on one line and ends with status 1.
    int qtArgc = strandel::QtArgumentCount(arguments);
    const strandel::StartupMessages startup;
    // An X display whose last other client leaves while Qt connects would
    // reset and drop Qt's connection: it is held until Qt has its own.
    strandel::DisplayHold display(arguments.mid(0, qtArgc));
    QApplication application(qtArgc, argv);
    display.release();
    startup.started();

    strandel::QtPlatform platform;
    strandel::QtSettingsStore settings;

    strandel::Form1 window(platform.platform(), settings);
    platform.qtDialogs().setOwner(&window);
    // Logout, shutdown, `kill` and Ctrl+C end the program as closing the
    // window does, so a save in progress puts back or removes what it must.
    strandel::EndingSignals::install();
    const strandel::EndingSignals endingSignals([&window] { window.close(); });
    window.Form_Load();

    window.showPlaced();
    // A save the program was killed in the middle of, last time: where the
    // old content of that file is.
    window.announceInterruptedSaves();
    // As with a drop, the paths are added once the window is up, so a long
    // folder walk runs with the window already on screen.
    window.openPaths(commandLine.paths, commandLine.unusable);
    const int status = application.exec();
    // A save cut off by the close finishes on its own: the program ends only
    // once it has (the old file back, or the new one gone, or a commit under
    // way done), the rows given back meanwhile.
    strandel::finishAfterTheWindow(window);
    return status;
}
