// Starts the program: the Qt application, the platform services and the main
// window, shown centred (or fitted to a small screen) once its start-up
// sequence has run.

#include "app/main_window.h"
#include "app/settings_store.h"
#include "platform/qt_file_system.h"
#include "platform/qt_platform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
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
    return application.exec();
}
