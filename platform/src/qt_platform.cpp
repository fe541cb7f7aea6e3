#include "platform/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace strandel {

namespace {
constexpr int kYieldSliceMs = 30;
}

QString toDisplayLineBreaks(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString toQtNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i);
        const qsizetype bracket = description.lastIndexOf(QLatin1String(" ("));
        if (bracket >= 0)
            description.truncate(bracket);
        QString pattern = parts.at(i + 1);
        pattern.replace(QLatin1String("*.*"), QLatin1String("*"));
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries.append(description + QLatin1String(" (") + pattern + QLatin1Char(')'));
    }
    return entries.join(QLatin1String(";;"));
}

MessageAnswer QtDialogs::message(const QString& text, const QString& caption,
                                 MessageButtons buttons, MessageIcon icon) {
    QMessageBox box(
        icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
        toDisplayLineBreaks(text),
        buttons == MessageButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
        m_owner);
    box.setTextFormat(Qt::PlainText);
    const int answer = box.exec();
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

QString QtDialogs::inputBox(const QString& prompt, const QString& caption,
                            const QString& defaultText) {
    QInputDialog box(m_owner);
    box.setWindowTitle(caption);
    box.setLabelText(toDisplayLineBreaks(prompt));
    box.setInputMode(QInputDialog::TextInput);
    // The answer may be of any length: a pruning text cut short would remove
    // rows it does not occur in.
    if (auto* edit = box.findChild<QLineEdit*>())
        edit->setMaxLength(std::numeric_limits<int>::max());
    box.setTextValue(defaultText);
    if (box.exec() != QDialog::Accepted)
        return QString();
    return box.textValue();
}

namespace {

// The platform's open dialog with multiple selection, except that it asks no
// "must exist" question: names typed into its name box come back whether such
// files exist or not (Qt's own dialog refuses a missing name, or drops it
// among several).
class OpenFilesDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The chosen files: the typed names when one of them is missing.
    QStringList chosenFiles() const { return m_typed.isEmpty() ? selectedFiles() : m_typed; }

protected:
    void accept() override {
        m_typed = typedPaths();
        const bool anyMissing =
            std::any_of(m_typed.cbegin(), m_typed.cend(),
                        [](const QString& path) { return !QFileInfo::exists(path); });
        if (!anyMissing) {
            m_typed.clear();
            QFileDialog::accept();
            return;
        }
        QDialog::accept();
    }

private:
    // The full paths of the names in the name box: one name, or several each
    // in double quotes. None when the platform shows a dialog of its own.
    QStringList typedPaths() const {
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit == nullptr || !edit->isVisible())
            return {};
        const QString text = edit->text();
        QStringList names;
        if (!text.contains(QLatin1Char('"'))) {
            names.append(text);
        } else {
            const QStringList parts = text.split(QLatin1Char('"'));
            for (qsizetype i = 1; i < parts.size(); i += 2)
                names.append(parts.at(i));
        }
        QStringList paths;
        const QDir folder = directory();
        for (const QString& name : std::as_const(names)) {
            if (!name.isEmpty())
                paths.append(QDir::cleanPath(folder.absoluteFilePath(name)));
        }
        return paths;
    }

    QStringList m_typed;
};

}  // namespace

OpenFilesAnswer QtDialogs::openFiles(const FileDialogRequest& request) {
    OpenFilesDialog dialog(m_owner, request.title, request.fileName,
                           toQtNameFilters(request.filter));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Qt's dialog has no result buffer to overflow, so any number of files fits.
    OpenFilesAnswer answer;
    for (const QString& path : dialog.chosenFiles())
        answer.paths.append(QDir::toNativeSeparators(path));
    return answer;
}

QString QtDialogs::saveFile(const FileDialogRequest& request) {
    return QDir::toNativeSeparators(QFileDialog::getSaveFileName(
        m_owner, request.title, request.fileName, toQtNameFilters(request.filter), nullptr,
        QFileDialog::DontConfirmOverwrite));
}

QString QtDialogs::browseForFolder(const QString& prompt, const QString& startFolder) {
    return QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(m_owner, prompt, startFolder));
}

bool QtClipboard::clear() {
    QGuiApplication::clipboard()->clear();
    return true;
}

bool QtClipboard::setText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    return QGuiApplication::clipboard()->text() == text;
}

bool QtShell::openFolder(const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool QtShell::openUrl(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url));
}

QtEventLoop::QtEventLoop() {
    m_sinceYield.start();
}

bool QtEventLoop::isYieldDue() {
    return m_sinceYield.elapsed() >= kYieldSliceMs;
}

void QtEventLoop::yieldIfDue() {
    if (!isYieldDue())
        return;
    QCoreApplication::processEvents();
    m_sinceYield.restart();
}

void QtRandomSource::seedFromTime() {
    m_engine.seed(static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()));
}

double QtRandomSource::nextFraction() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine);
}

QString QtProgramEnvironment::programFolder() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

void QtProgramEnvironment::endProgram() {
    // The settings are written at once when they change, so nothing is left to
    // save. The main loop returns and main() ends normally: the application's
    // shutdown hands the clipboard over, and temporary files are removed on
    // the way out. A command that was yielding is unwound by the window.
    QCoreApplication::exit(0);
}

namespace {

// The stand-in, or else Qt's own service.
template <typename Service>
Service& either(Service* standIn, Service& own) {
    return standIn != nullptr ? *standIn : own;
}

}  // namespace

QtPlatform::QtPlatform() : QtPlatform(StandIns{}) {}

QtPlatform::QtPlatform(const StandIns& standIns)
    : m_platform{either<Dialogs>(standIns.dialogs, m_dialogs),
                 either<Clipboard>(standIns.clipboard, m_clipboard),
                 either<FileSystem>(standIns.fileSystem, m_fileSystem),
                 either<Shell>(standIns.shell, m_shell),
                 either<EventLoop>(standIns.eventLoop, m_eventLoop),
                 either<RandomSource>(standIns.random, m_random),
                 either<ProgramEnvironment>(standIns.environment, m_environment)} {}

}  // namespace strandel
