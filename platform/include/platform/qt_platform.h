#pragma once

// Qt Widgets implementations of the platform services that the program runs on.

#include "platform/platform.h"
#include "platform/qt_file_system.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <random>

namespace strandel {

// Message boxes, input boxes and file dialogs, modal to the owner window.
class QtDialogs final : public Dialogs {
public:
    void setOwner(QWidget* owner) { m_owner = owner; }

    MessageAnswer message(const QString& text, const QString& caption, MessageButtons buttons,
                          MessageIcon icon) override;
    QString inputBox(const QString& prompt, const QString& caption,
                     const QString& defaultText) override;
    OpenFilesAnswer openFiles(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;
    QString browseForFolder(const QString& prompt, const QString& startFolder) override;

private:
    QPointer<QWidget> m_owner;
};

// Turns a dialog filter of "Description|pattern|" pairs into Qt's filter syntax.
QString toQtNameFilters(const QString& filter);
// Shows CR and CR LF line breaks of a message as line breaks on screen.
QString toDisplayLineBreaks(const QString& text);

class QtClipboard final : public Clipboard {
public:
    bool clear() override;
    bool setText(const QString& text) override;
};

class QtShell final : public Shell {
public:
    bool openFolder(const QString& folder) override;
    bool openUrl(const QString& url) override;
};

// Yields to Qt's event loop at most every 30 ms of work.
class QtEventLoop final : public EventLoop {
public:
    QtEventLoop();
    void yieldIfDue() override;
    bool isYieldDue() override;

private:
    QElapsedTimer m_sinceYield;
};

class QtRandomSource final : public RandomSource {
public:
    void seedFromTime() override;
    double nextFraction() override;

private:
    std::mt19937_64 m_engine{0};
};

class QtProgramEnvironment final : public ProgramEnvironment {
public:
    QString programFolder() override;
    void endProgram() override;
};

// The platform services the program runs on, each Qt's implementation above,
// except those the caller hands in their place (the benchmarks and test
// programs answer the dialogs or keep the shell quiet with their own).
class QtPlatform {
public:
    // Services that take the place of Qt's own; those left null are Qt's.
    struct StandIns {
        Dialogs* dialogs = nullptr;
        Clipboard* clipboard = nullptr;
        FileSystem* fileSystem = nullptr;
        Shell* shell = nullptr;
        EventLoop* eventLoop = nullptr;
        RandomSource* random = nullptr;
        ProgramEnvironment* environment = nullptr;
    };

    QtPlatform();
    explicit QtPlatform(const StandIns& standIns);
    QtPlatform(const QtPlatform&) = delete;
    QtPlatform& operator=(const QtPlatform&) = delete;

    // The services, as the window takes them.
    Platform& platform() { return m_platform; }
    // Qt's dialogs, to be made modal to the window once it exists.
    QtDialogs& qtDialogs() { return m_dialogs; }

private:
    QtDialogs m_dialogs;
    QtClipboard m_clipboard;
    QtFileSystem m_fileSystem;
    QtShell m_shell;
    QtEventLoop m_eventLoop;
    QtRandomSource m_random;
    QtProgramEnvironment m_environment;
    Platform m_platform;
};

}  // namespace strandel
