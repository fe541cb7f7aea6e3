/*
 * Implements the platform fakes for tests: dialogs, clipboard, shell, event loop and an in-memory
 * settings store. FakeDialogs keeps a queue of expectations that the expect methods append to.
 * Each dialog the code under test shows is recorded, matched against the front of the queue by
 * next, and answered from it, and a mismatch fails the running QTest test without stopping the
 * caller. verifyAllUsed reports the expectations that were never taken. The clipboard fakes fail a
 * set number of times, and the shell, event loop and settings store count and record their calls
 * for the test to check.
 */
#include "fakes/fake_platform.h"

#include "common/failure.h"

#include <QTest>

namespace strandel::testing {

namespace {

// QTest::qFail marks the test failed but returns to this function, so each dialog goes on and
// hands back a fallback or the expected answer.
void fail(const QString& problem) {
    QTest::qFail(qPrintable(problem), __FILE__, __LINE__);
}

// Escapes CR, LF and NUL so that a failure message stays on one line and shows line endings: the
// text a, CR, LF, b is shown as a\r\nb.
QString visible(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    shown.replace(QChar(0), QLatin1String("\\0"));
    return shown;
}

}  // namespace

void FakeDialogs::expectMessage(const QString& text, MessageButtons buttons, MessageAnswer answer,
                                const QString& caption, MessageIcon icon) {
    m_queue.push_back({Kind::Message, text, caption, buttons, icon, answer, {}, false, {}, {}});
}

// A report expects only a fragment of the shown text: CR LF, "in ", a location made of project, a
// fixed middle part and shortName, " at line " and the number, then CR CR. message matches it with
// contains and also checks the fixed ending.
void FakeDialogs::expectReport(const QString& shortName, int line, const QString& project) {
    const QString location = project + QStringLiteral("2021/08/31.") + shortName;
    m_queue.push_back({Kind::Report,
                       QStringLiteral("\r\nin ") + location + QStringLiteral(" at line ") +
                           QString::number(line) + QStringLiteral("\r\r"),
                       QStringLiteral("Application Error"),
                       MessageButtons::Ok,
                       MessageIcon::Warning,
                       MessageAnswer::Ok,
                       {},
                       false,
                       {},
                       {}});
}

// The default is checked only when defaultText is given. An empty string that is given is still
// checked against the box's default.
void FakeDialogs::expectInput(const QString& prompt, const QString& answer,
                              std::optional<QString> defaultText, const QString& caption) {
    m_queue.push_back({Kind::Input,
                       prompt,
                       caption,
                       MessageButtons::Ok,
                       MessageIcon::None,
                       MessageAnswer::Ok,
                       answer,
                       defaultText.has_value(),
                       defaultText.value_or(QString()),
                       {}});
}

void FakeDialogs::expectOpenFiles(const QStringList& paths) {
    m_queue.push_back({Kind::OpenFiles,
                       {},
                       {},
                       MessageButtons::Ok,
                       MessageIcon::None,
                       MessageAnswer::Ok,
                       {},
                       false,
                       {},
                       paths});
}

// Answered as an open dialog that reports too many files: no paths and the flag set.
void FakeDialogs::expectOpenFilesTooMany() {
    m_queue.push_back({Kind::OpenTooMany,
                       {},
                       {},
                       MessageButtons::Ok,
                       MessageIcon::None,
                       MessageAnswer::Ok,
                       {},
                       false,
                       {},
                       {}});
}

void FakeDialogs::expectSaveFile(const QString& answer) {
    m_queue.push_back({Kind::SaveFile,
                       {},
                       {},
                       MessageButtons::Ok,
                       MessageIcon::None,
                       MessageAnswer::Ok,
                       answer,
                       false,
                       {},
                       {}});
}

void FakeDialogs::expectBrowse(const QString& answer, std::optional<QString> startFolder) {
    m_queue.push_back({Kind::Browse,
                       {},
                       {},
                       MessageButtons::Ok,
                       MessageIcon::None,
                       MessageAnswer::Ok,
                       answer,
                       startFolder.has_value(),
                       startFolder.value_or(QString()),
                       {}});
}

// Clears the queue in either case, so a second call returns true. Leftovers are reported through
// qWarning, and the caller decides the verdict from the false result.
bool FakeDialogs::verifyAllUsed() {
    if (m_queue.empty())
        return true;
    QStringList left;
    for (const Expectation& expected : m_queue)
        left.append(kindName(expected.kind) + QStringLiteral(" \"") + visible(expected.text) +
                    QLatin1Char('"'));
    m_queue.clear();
    qWarning("expected dialogs were never shown: %s", qPrintable(left.join(QStringLiteral(", "))));
    return false;
}

// Both open-dialog kinds share a name because both stand for the same dialog.
QString FakeDialogs::kindName(Kind kind) {
    switch (kind) {
        case Kind::Message:
            return QStringLiteral("message");
        case Kind::Report:
            return QStringLiteral("error report");
        case Kind::Input:
            return QStringLiteral("input box");
        case Kind::OpenFiles:
        case Kind::OpenTooMany:
            return QStringLiteral("open dialog");
        case Kind::SaveFile:
            return QStringLiteral("save dialog");
        case Kind::Browse:
            return QStringLiteral("folder browser");
    }
    return {};
}

// A message may take a Report expectation, since the error report is shown as a message, and
// openFiles may take OpenTooMany. On a mismatch nothing is removed from the queue, and the failure
// names both what was shown and what was expected at the front.
std::optional<FakeDialogs::Expectation> FakeDialogs::next(Kind kind, const QString& shown) {
    const bool kindsMatch = [&] {
        if (m_queue.empty())
            return false;
        const Kind expected = m_queue.front().kind;
        if (kind == Kind::Message)
            return expected == Kind::Message || expected == Kind::Report;
        if (kind == Kind::OpenFiles)
            return expected == Kind::OpenFiles || expected == Kind::OpenTooMany;
        return expected == kind;
    }();
    if (!kindsMatch) {
        fail(QStringLiteral("unexpected ") + kindName(kind) + QStringLiteral(": \"") +
             visible(shown) + QStringLiteral("\"") +
             (m_queue.empty() ? QString()
                              : QStringLiteral(" (expected ") + kindName(m_queue.front().kind) +
                                    QStringLiteral(" \"") + visible(m_queue.front().text) +
                                    QStringLiteral("\")")));
        return std::nullopt;
    }
    Expectation expected = m_queue.front();
    m_queue.pop_front();
    return expected;
}

// Every message is recorded, including unexpected ones. An unexpected Yes/No question is answered
// No and anything else Ok. A mismatched expectation is still used up and its answer returned, so
// one wrong dialog does not shift every later one.
MessageAnswer FakeDialogs::message(const QString& text, const QString& caption,
                                   MessageButtons buttons, MessageIcon icon) {
    m_messages.append({text, caption, buttons, icon});
    const auto expected = next(Kind::Message, text);
    if (!expected)
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    const bool textMatches = expected->kind == Kind::Report
                                 ? text.contains(expected->text) &&
                                       text.endsWith(QStringLiteral("Please email screenshot of "
                                                                    "this message to support@"
                                                                    "quorvane.example"))
                                 : text == expected->text;
    if (!textMatches || caption != expected->caption || buttons != expected->buttons ||
        icon != expected->icon) {
        fail(QStringLiteral("message \"%1\" (caption \"%2\", buttons %3, icon %4) does not match "
                            "the expected \"%5\" (caption \"%6\", buttons %7, icon %8)")
                 .arg(visible(text), caption)
                 .arg(static_cast<int>(buttons))
                 .arg(static_cast<int>(icon))
                 .arg(visible(expected->text), expected->caption)
                 .arg(static_cast<int>(expected->buttons))
                 .arg(static_cast<int>(expected->icon)));
    }
    // Runs only when an expectation was taken, after it has been checked.
    if (onMessage)
        onMessage(text);
    return expected->answer;
}

QString FakeDialogs::inputBox(const QString& prompt, const QString& caption,
                              const QString& defaultText) {
    m_inputDefaults.append(defaultText);
    const auto expected = next(Kind::Input, prompt);
    if (!expected)
        return {};
    // The caption is checked as well as the prompt, and the default only when the expectation
    // asked for it.
    if (prompt != expected->text || caption != expected->caption ||
        (expected->checksPreset && expected->preset != defaultText)) {
        fail(QStringLiteral("input box \"%1\" (caption \"%2\", default \"%3\") does not match the "
                            "expected \"%4\" (caption \"%5\", default \"%6\")")
                 .arg(visible(prompt), caption, defaultText, visible(expected->text),
                      expected->caption, expected->preset));
    }
    return expected->textAnswer;
}

OpenFilesAnswer FakeDialogs::openFiles(const FileDialogRequest& request) {
    m_fileRequests.append(request);
    const auto expected = next(Kind::OpenFiles, request.title);
    if (!expected)
        return {};
    if (expected->kind == Kind::OpenTooMany)
        return {{}, true};
    return {expected->pathsAnswer, false};
}

// Beyond the kind, nothing in the request is checked; the title only appears in a failure message.
QString FakeDialogs::saveFile(const FileDialogRequest& request) {
    m_fileRequests.append(request);
    const auto expected = next(Kind::SaveFile, request.title);
    return expected ? expected->textAnswer : QString();
}

QString FakeDialogs::browseForFolder(const QString& prompt, const QString& startFolder) {
    m_browseStarts.append(startFolder);
    const auto expected = next(Kind::Browse, prompt);
    if (!expected)
        return {};
    // The start folder is checked only when expectBrowse was given one.
    if (expected->checksPreset && expected->preset != startFolder)
        fail(QStringLiteral("folder browser opened at \"%1\", expected \"%2\"")
                 .arg(startFolder, expected->preset));
    return expected->textAnswer;
}

// A positive clearFailures counts down; with 2, the first two calls fail and the third clears. A
// negative value fails every call. Attempts are counted in every case; setText works the same way
// with setFailures.
bool FakeClipboard::clear() {
    ++clearAttempts;
    if (clearFailures != 0) {
        if (clearFailures > 0)
            --clearFailures;
        return false;
    }
    text.clear();
    hasText = false;
    return true;
}

bool FakeClipboard::setText(const QString& newText) {
    ++setAttempts;
    if (setFailures != 0) {
        if (setFailures > 0)
            --setFailures;
        return false;
    }
    text = newText;
    hasText = true;
    return true;
}

// One succeeds flag answers both openFolder and openUrl.
bool FakeShell::openFolder(const QString& folder) {
    openedFolders.append(folder);
    return succeeds;
}

bool FakeShell::openUrl(const QString& url) {
    openedUrls.append(url);
    return succeeds;
}

// Every call counts as a yield, and onYield runs each time.
void FakeEventLoop::yieldIfDue() {
    ++yields;
    if (onYield)
        onYield();
}

QString MemorySettingsStore::get(const QString& key, const QString& defaultValue) {
    return values.value(key, defaultValue);
}

void MemorySettingsStore::save(const QString& key, const QString& value) {
    // Throws before anything changes, so writes counts only values actually stored.
    if (failWrites)
        throw Failure(QStringLiteral("The settings store could not be written"));
    ++writes;
    values.insert(key, value);
}

}  // namespace strandel::testing
