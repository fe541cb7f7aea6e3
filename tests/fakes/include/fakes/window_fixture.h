#pragma once

// A main window on fakes, loaded as at a program start, for tests that drive
// Form1 through its handlers and controls; ScriptedWindow is the same window on
// a file system whose answers a test can script. Tests that need no window use
// fake_platform.h and folder_tree.h alone and do not link widgets.

#include "app/main_window.h"
#include "fakes/fake_platform.h"
#include "fakes/folder_tree.h"
#include "fakes/window_input.h"
#include "platform/qt_settings_store.h"
#include "reference/row_access.h"

#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace strandel::testing {

struct WindowFixture {
    FakePlatform fakes;
    Platform platform = fakes.platform();
    QTemporaryDir programFolder;
    QTemporaryDir files;
    std::unique_ptr<Form1> window;

    // Creates the window; runs its start-up sequence unless `load` is false.
    explicit WindowFixture(bool load = true) {
        fakes.environment.folder = programFolder.path();
        window = std::make_unique<Form1>(platform, fakes.settings);
        if (load)
            window->Form_Load();
    }

    template <typename Control>
    Control* control(const char* name) const {
        return window->findChild<Control*>(QLatin1String(name));
    }
    // Clicks a command button as the user would.
    void click(const char* name) const { control<QPushButton>(name)->click(); }

    // Writes a file under a fresh temporary folder and returns its path.
    QString writeFile(const QString& name, const QByteArray& content) {
        const QString path = files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the test file %s", qPrintable(path));
        return path;
    }
};

// Drag data as a file manager offers it: local-file addresses, in order.
inline std::unique_ptr<QMimeData> droppedFiles(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

// A loaded main window whose file system can be scripted.
struct ScriptedWindow {
    FakePlatform fakes;
    ScriptedFileSystem fileSystem;
    Platform platform{fakes.dialogs,   fakes.clipboard, fileSystem,       fakes.shell,
                      fakes.eventLoop, fakes.random,    fakes.environment};
    QTemporaryDir programFolder;
    std::unique_ptr<Form1> window;

    ScriptedWindow() {
        fakes.environment.folder = programFolder.path();
        window = std::make_unique<Form1>(platform, fakes.settings);
        window->Form_Load();
    }
};

}  // namespace strandel::testing
