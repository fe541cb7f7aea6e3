// The look of the window: skin and colours, the hand pointer and the maker's
// page that start-up opens now and then.

#include "app/main_window.h"

#include "app/colours.h"
#include "app/scaled_cursor.h"
#include "app_core/cursor_file.h"

#include "common/failure.h"
#include "extras/maker.h"
#include "sources/path_rules.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStringDecoder>

namespace strandel {

namespace {

const QString kSkinFile = QStringLiteral("x/o.cjs");
const QString kHandCursorFile = QStringLiteral("HAND-M.CUR");

// A file that the program looks for beside itself.
QString besideProgram(const QString& programFolder, const QString& relativePath) {
    QString path = programFolder;
    if (!path.endsWith(QDir::separator()))
        path.append(QDir::separator());
    return path + QDir::toNativeSeparators(relativePath);
}

// Reads a whole file that must be an ordinary file: anything else (a folder,
// a pipe, a link that leads nowhere) would fail or block the start.
QByteArray readShippedFile(const QString& path, const QString& what) {
    if (!QFileInfo(path).isFile())
        throw Failure(QStringLiteral("The %1 is not an ordinary file: %2").arg(what, path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("The %1 could not be read: %2 (%3)")
                          .arg(what, path, file.errorString()));
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("The %1 could not be read: %2 (%3)")
                          .arg(what, path, file.errorString()));
    return content;
}

// Watches Qt's messages while a style sheet is applied: Qt reports a sheet it
// cannot parse only as a warning, and then ignores the whole sheet.
class StyleSheetParseWatch {
public:
    StyleSheetParseWatch() {
        s_failed = false;
        s_previous = qInstallMessageHandler(&StyleSheetParseWatch::handle);
    }
    ~StyleSheetParseWatch() { qInstallMessageHandler(s_previous); }
    StyleSheetParseWatch(const StyleSheetParseWatch&) = delete;
    StyleSheetParseWatch& operator=(const StyleSheetParseWatch&) = delete;

    bool failed() const { return s_failed; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && text.startsWith(QLatin1String("Could not parse stylesheet"))) {
            s_failed = true;
            return;
        }
        s_previous(type, context, text);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline bool s_failed = false;
};

// True when Qt can parse the style sheet.
bool parsesAsStyleSheet(const QString& sheet) {
    StyleSheetParseWatch watch;
    QWidget standIn;
    standIn.setStyleSheet(sheet);
    standIn.ensurePolished();
    return !watch.failed();
}

// Gives a surface the button-face colour of `faces`, in every colour group so
// that it stays when the window is inactive or disabled.
void paintButtonFace(QWidget* surface, const QPalette& faces) {
    QPalette palette = surface->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, surface->backgroundRole(), faces.brush(group, QPalette::Button));
    surface->setPalette(palette);
    surface->setAutoFillBackground(true);
}

// Reads the hand pointer's file, scaled for the screen.
QCursor loadCursorFile(const QString& path, qreal devicePixelRatio) {
    const std::optional<CursorPicture> picture =
        parseCursorFile(readShippedFile(path, QStringLiteral("pointer file")));
    if (!picture)
        throw Failure(QStringLiteral("The pointer file is damaged: ") + path);
    return scaledCursor(picture->image, picture->hotSpot, devicePixelRatio);
}

}  // namespace

void Form1::applyAppearance() {
    const QString skinPath = besideProgram(m_platform.environment.programFolder(), kSkinFile);
    const auto bits = m_platform.fileSystem.attributes(skinPath);
    if (!bits || (*bits & (attr::Folder | attr::Hidden | attr::System)) != 0)
        return;

    // The skin draws light surfaces with dark text of its own. On a dark
    // desktop the program takes a light palette as well, so that the plain
    // controls, the option and check indicators and the colours the skin names
    // by palette role match the skin instead of the desktop.
    const QPalette desktop = QApplication::palette();
    const QPalette faces = skinPalette(desktop);
    if (!isLightDesktop(desktop))
        QApplication::setPalette(faces);
    paintButtonFace(this, faces);
    for (QWidget* control : findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(control) != nullptr ||
            qobject_cast<QCheckBox*>(control) != nullptr ||
            qobject_cast<QGroupBox*>(control) != nullptr ||
            qobject_cast<QLabel*>(control) != nullptr)
            paintButtonFace(control, faces);
    }

    const QByteArray content = readShippedFile(skinPath, QStringLiteral("skin"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString sheet = utf8.decode(content);
    if (utf8.hasError() || sheet.contains(QChar(0)))
        throw Failure(QStringLiteral("The skin is not a text file: ") + skinPath);
    // The sheet is tried on a stand-in first: taking a sheet back from the
    // window would reset the fonts of its controls.
    if (!parsesAsStyleSheet(sheet))
        throw Failure(QStringLiteral("The skin is damaged and could not be applied: ") + skinPath);
    setStyleSheet(sheet);
}

void Form1::loadHandPointer() {
    const QString path = besideProgram(m_platform.environment.programFolder(), kHandCursorFile);
    if (!FileExists(m_platform.fileSystem, path))
        return;
    m_handCursor = loadCursorFile(path, devicePixelRatioF());
}

void Form1::openMakersPage() {
    m_platform.random.seedFromTime();
    const int draw = static_cast<int>(m_platform.random.nextFraction() * 100) + 1;
    if (draw != 7)
        return;
    if (!m_platform.shell.openUrl(maker::kHomePage))
        throw Failure(QStringLiteral("The web browser could not be started for ") +
                      maker::kHomePage);
}

}  // namespace strandel
