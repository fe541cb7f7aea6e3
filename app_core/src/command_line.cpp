#include "app_core/command_line.h"

#include "platform/qt_file_system.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHash>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace strandel {

namespace {

const QString kProgramName = QStringLiteral("strandel");
const QString kUsage = QStringLiteral("Usage: strandel [options] [FILE|FOLDER...]");

// The options that Qt's application objects take from the command line; they
// pass through here untouched. The first group takes a value.
const QStringList kQtValueOptions{QStringLiteral("platform"),
                                  QStringLiteral("platformpluginpath"),
                                  QStringLiteral("platformtheme"),
                                  QStringLiteral("plugin"),
                                  QStringLiteral("qwindowgeometry"),
                                  QStringLiteral("geometry"),
                                  QStringLiteral("qwindowtitle"),
                                  QStringLiteral("title"),
                                  QStringLiteral("qwindowicon"),
                                  QStringLiteral("icon"),
                                  QStringLiteral("session"),
                                  QStringLiteral("style"),
                                  QStringLiteral("stylesheet"),
                                  QStringLiteral("display"),
                                  QStringLiteral("name"),
                                  QStringLiteral("visual"),
                                  QStringLiteral("ncols"),
                                  QStringLiteral("qmljsdebugger")};
const QStringList kQtFlagOptions{QStringLiteral("reverse"),     QStringLiteral("testability"),
                                 QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                 QStringLiteral("dograb"),      QStringLiteral("sync")};

// The help text, with the program's own name in the usage line.
QString helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    return kUsage + text.mid(text.indexOf(u'\n'));
}

// The path made absolute against the working folder. Only what cannot change
// which file it names is tidied ("." segments, doubled and trailing
// separators), so it reads as a drop of the same file or folder would; ".."
// stays, as the system resolves it through links.
QString absolutePath(const QString& argument, const QString& workingFolder) {
    const QString path = QDir(workingFolder).absoluteFilePath(argument);
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return u'/' + parts.join(u'/');
}

}  // namespace

CommandLine ReadCommandLine(const QByteArrayList& arguments, const QString& workingFolder) {
    QStringList decoded;
    // The arguments that are not UTF-8, by their decoded text (with U+FFFD
    // for what could not be decoded), as they will be shown, in order.
    QHash<QString, QStringList> unusable;
    for (const QByteArray& argument : arguments) {
        const QString text = QString::fromUtf8(argument);
        if (text.toUtf8() != argument)
            unusable[text].append(escapedName(argument));
        decoded.append(text);
    }
    if (decoded.isEmpty())
        decoded.append(kProgramName);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Filters the lines of plain-text files. The window opens with the given\n"
                       "files on its source list; a folder adds every file in it and in its\n"
                       "subfolders."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    for (const QString& name : kQtValueOptions) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : kQtFlagOptions) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                 QStringLiteral("Files and folders to put on the source list."),
                                 QStringLiteral("[FILE|FOLDER...]"));

    CommandLine request;
    if (!parser.parse(decoded)) {
        request.exitCode = 2;
        request.errors =
            kProgramName + QStringLiteral(": ") + parser.errorText() + u'\n' + helpText(parser);
        return request;
    }
    if (parser.isSet(help)) {
        request.exitCode = 0;
        request.output = helpText(parser);
        return request;
    }
    if (parser.isSet(version)) {
        request.exitCode = 0;
        request.output = kProgramName + u' ' + QStringLiteral(STRANDEL_VERSION) + u'\n';
        return request;
    }
    const QStringList positional = parser.positionalArguments();
    for (const QString& argument : positional) {
        if (argument.isEmpty())
            continue;
        const auto bad = unusable.find(argument);
        if (bad != unusable.end() && !bad->isEmpty())
            request.unusable.append(absolutePath(bad->takeFirst(), workingFolder));
        else
            request.paths.append(absolutePath(argument, workingFolder));
    }
    return request;
}

int QtArgumentCount(const QByteArrayList& arguments) {
    const qsizetype end = arguments.indexOf(QByteArrayLiteral("--"), 1);
    return static_cast<int>(end < 0 ? arguments.size() : end);
}

const char* const kNoDisplayMessage =
    "strandel: no display could be opened; run strandel in a desktop session, or under a "
    "virtual display (xvfb-run strandel FILE...)\n";

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// The start-up that holds Qt's messages; one at a time.
QtMessageHandler g_previousHandler = nullptr;
QList<HeldMessage>* g_held = nullptr;

// Qt's own words after the program's line, so that the cause of a start that
// failed can be told: what it said while it started, then why it gave up.
void printHeldMessages(const QString& fatal) {
    if (g_held != nullptr) {
        for (const HeldMessage& message : std::as_const(*g_held)) {
            if (message.type == QtDebugMsg)
                continue;
            std::fprintf(stderr, "%s\n", message.text.toLocal8Bit().constData());
        }
    }
    std::fprintf(stderr, "%s\n", fatal.toLocal8Bit().constData());
}

void holdStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt gives up on its platform: nothing else of the window can run.
        std::fputs(kNoDisplayMessage, stderr);
        printHeldMessages(text);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_held != nullptr)
        g_held->append({type, QByteArray(context.category ? context.category : "default"), text});
}

}  // namespace

StartupMessages::StartupMessages() {
    g_held = new QList<HeldMessage>();
    g_previousHandler = qInstallMessageHandler(holdStartupMessage);
}

StartupMessages::~StartupMessages() {
    started();
}

void StartupMessages::started() const {
    if (g_held == nullptr)
        return;
    qInstallMessageHandler(g_previousHandler);
    const QList<HeldMessage> held = std::move(*g_held);
    delete g_held;
    g_held = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

}  // namespace strandel
