#pragma once

// Test doubles for the platform services. FakeDialogs holds a queue of
// expected prompts with their answers: a prompt that was not expected, or one
// that does not match the next expectation, fails the test, and so does an
// expectation left unused (QVERIFY(verifyAllUsed())). Every message shown is
// recorded with its text, caption, buttons and icon.

#include "common/list_position.h"
#include "platform/platform.h"
#include "platform/qt_file_system.h"
#include "platform/settings_store.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>

#include <deque>
#include <functional>
#include <optional>
#include <variant>

namespace strandel::testing {

struct ShownMessage {
    QString text;
    QString caption;
    MessageButtons buttons;
    MessageIcon icon;
};

class FakeDialogs final : public Dialogs {
public:
    // A message box with exactly this text, caption, buttons and icon; the
    // default caption is the application title "Strandel".
    void expectMessage(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                       MessageAnswer answer = MessageAnswer::Ok,
                       const QString& caption = QStringLiteral("Strandel"),
                       MessageIcon icon = MessageIcon::None);
    // The error report for the location's short name ("Form1.PushButton2_Click")
    // and statement number; `project` is "Pomewick" or "Tindlecot".
    void expectReport(const QString& shortName, int line,
                      const QString& project = QStringLiteral("Pomewick"));
    // An input box with this prompt; answers `answer` ("" is Cancel). The
    // default text and caption are checked when given.
    void expectInput(const QString& prompt, const QString& answer,
                     std::optional<QString> defaultText = std::nullopt,
                     const QString& caption = QStringLiteral("Strandel"));
    // The open dialog, answering with these paths (none: Cancel).
    void expectOpenFiles(const QStringList& paths);
    // The open dialog failing because the selection is too large.
    void expectOpenFilesTooMany();
    void expectSaveFile(const QString& answer);
    // The folder browser, answering `answer`; checks the start folder when given.
    void expectBrowse(const QString& answer, std::optional<QString> startFolder = std::nullopt);

    // True when every expectation was used. Otherwise names the unused ones in
    // a warning, forgets them and returns false; check it at the caller's line,
    // QVERIFY(dialogs.verifyAllUsed()), so that the test stops there.
    [[nodiscard]] bool verifyAllUsed();
    bool allUsed() const { return m_queue.empty(); }

    // Runs while a message box is open (after it was checked against its
    // expectation), so a test can act "during" a message as a user could in
    // another window event.
    std::function<void(const QString& text)> onMessage;

    const QList<ShownMessage>& messages() const { return m_messages; }
    const QList<FileDialogRequest>& fileRequests() const { return m_fileRequests; }
    const QStringList& inputDefaults() const { return m_inputDefaults; }
    const QStringList& browseStarts() const { return m_browseStarts; }

    MessageAnswer message(const QString& text, const QString& caption, MessageButtons buttons,
                          MessageIcon icon) override;
    QString inputBox(const QString& prompt, const QString& caption,
                     const QString& defaultText) override;
    OpenFilesAnswer openFiles(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;
    QString browseForFolder(const QString& prompt, const QString& startFolder) override;

private:
    enum class Kind { Message, Report, Input, OpenFiles, OpenTooMany, SaveFile, Browse };
    struct Expectation {
        Kind kind;
        QString text;
        QString caption;
        MessageButtons buttons = MessageButtons::Ok;
        MessageIcon icon = MessageIcon::None;
        MessageAnswer answer = MessageAnswer::Ok;
        QString textAnswer;
        bool checksPreset = false;
        QString preset;
        QStringList pathsAnswer;
    };

    std::optional<Expectation> next(Kind kind, const QString& shown);
    static QString kindName(Kind kind);

    std::deque<Expectation> m_queue;
    QList<ShownMessage> m_messages;
    QList<FileDialogRequest> m_fileRequests;
    QStringList m_inputDefaults;
    QStringList m_browseStarts;
};

class FakeClipboard final : public Clipboard {
public:
    bool clear() override;
    bool setText(const QString& text) override;

    QString text;
    bool hasText = false;
    // Attempts that fail before one succeeds; a negative number fails for ever.
    int clearFailures = 0;
    int setFailures = 0;
    int clearAttempts = 0;
    int setAttempts = 0;
};

class FakeShell final : public Shell {
public:
    bool openFolder(const QString& folder) override;
    bool openUrl(const QString& url) override;

    QStringList openedFolders;
    QStringList openedUrls;
    bool succeeds = true;
};

// Yields run `onYield` (when set) every time, so a test can act "during" a
// long command exactly where the command would let the window's events in.
class FakeEventLoop final : public EventLoop {
public:
    void yieldIfDue() override;

    int yields = 0;
    std::function<void()> onYield;
};

class FakeRandomSource final : public RandomSource {
public:
    void seedFromTime() override { seeded = true; }
    double nextFraction() override { return fraction; }

    bool seeded = false;
    double fraction = 0.5;  // draws 51
};

class FakeProgramEnvironment final : public ProgramEnvironment {
public:
    QString programFolder() override { return folder; }
    void endProgram() override { ++endCalls; }

    QString folder;
    int endCalls = 0;
};

// Settings in memory; writes can be made to fail like a store that cannot be written.
class MemorySettingsStore final : public SettingsStore {
public:
    QString get(const QString& key, const QString& defaultValue) override;
    void save(const QString& key, const QString& value) override;
    bool contains(const QString& key) override { return values.contains(key); }

    QMap<QString, QString> values;
    bool failWrites = false;
    int writes = 0;
};

// Every fake, with the real file system, bundled as one Platform.
struct FakePlatform {
    FakeDialogs dialogs;
    FakeClipboard clipboard;
    QtFileSystem fileSystem;
    FakeShell shell;
    FakeEventLoop eventLoop;
    FakeRandomSource random;
    FakeProgramEnvironment environment;
    MemorySettingsStore settings;

    Platform platform() {
        return Platform{dialogs, clipboard, fileSystem, shell, eventLoop, random, environment};
    }
};

}  // namespace strandel::testing
