// Measures "Start Filtering" end to end through the main window, offscreen,
// with stand-ins answering the dialogs, against the core filter run alone on
// the same files; then how long scrolling to the last row and reading a row
// take:
//
//   strandel-window-bench (--containing | --not-containing) TEXT [--match-case] FILE...

#include "app/main_window.h"
#include "bench/rule_arguments.h"
#include "bench/stand_ins.h"
#include "filter/filter_run.h"
#include "platform/qt_file_system.h"
#include "platform/qt_platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

using namespace strandel;
using namespace strandel::bench;

namespace {

// Answers every message with OK and shows error reports on stderr.
class BenchDialogs final : public Dialogs {
public:
    MessageAnswer message(const QString& text, const QString&, MessageButtons,
                          MessageIcon icon) override {
        if (icon == MessageIcon::Warning)
            std::fprintf(stderr, "report: %s\n", qPrintable(text));
        lastMessage = text;
        return MessageAnswer::Ok;
    }
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const FileDialogRequest&) override { return {}; }
    QString saveFile(const FileDialogRequest&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }

    QString lastMessage;
};

class NoClipboard final : public Clipboard {
public:
    bool clear() override { return true; }
    bool setText(const QString&, int) override { return true; }
};

class BenchEnvironment final : public ProgramEnvironment {
public:
    QString programFolder() override { return QCoreApplication::applicationDirPath(); }
    void endProgram() override { std::_Exit(0); }
};

double currentResidentMiB() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096.0 / 1048576.0 : 0;
}

double milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

int usage() {
    std::fprintf(stderr,
                 "usage: strandel-window-bench (--containing | --not-containing) TEXT "
                 "[--match-case] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const std::optional<bench::RuleArguments> arguments =
        bench::parseRuleArguments(argc, argv, false);
    if (!arguments)
        return usage();
    const FilterRule& rule = arguments->rule;
    const QStringList& files = arguments->files;

    // The core run alone, once before and once after the window's run; the
    // better of the two counts.
    QElapsedTimer timer;
    qsizetype coreRows = 0;
    const auto coreRun = [&] {
        timer.restart();
        ResultRows results;
        runFilter(rule, files,
                  [&](FileFilterResult&& result) { results.append(std::move(result.rows)); });
        results.shrinkToFit();
        coreRows = results.count();
        return milliseconds(timer);
    };
    double coreMs = coreRun();
    std::printf("core run        %8.1f ms  %lld rows\n", coreMs, static_cast<long long>(coreRows));

    BenchDialogs dialogs;
    NoClipboard clipboard;
    QtFileSystem fileSystem;
    QuietShell shell;
    QtEventLoop eventLoop;
    FixedRandom random;
    BenchEnvironment environment;
    Platform platform{dialogs, clipboard, fileSystem, shell, eventLoop, random, environment};
    MemorySettings settingsStore;
    // A sample record already present keeps start-up short.
    settingsStore.save(settings::kSnapshot, QStringLiteral("bench"));
    Form1 window(platform, settingsStore);
    window.Form_Load();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    for (const QString& path : files)
        window.sourceList().Add(path);
    auto* option = window.findChild<QRadioButton*>(
        QLatin1String(rule.kind == FilterRule::Kind::Containing ? "Option1" : "Option2"));
    option->setChecked(true);
    window
        .findChild<QLineEdit*>(
            QLatin1String(rule.kind == FilterRule::Kind::Containing ? "Text1" : "Text2"))
        ->setText(rule.text);
    window.findChild<QCheckBox*>(QStringLiteral("Check6"))->setChecked(rule.matchCase);
    QApplication::processEvents();

    timer.restart();
    window.PushButton2_Click();
    const double windowMs = milliseconds(timer);
    const double residentAfterRun = currentResidentMiB();
    const double coreAgainMs = coreRun();
    std::printf("core run again  %8.1f ms\n", coreAgainMs);
    coreMs = std::min(coreMs, coreAgainMs);
    std::printf("window run      %8.1f ms  %lld rows  (%.2f x the core run)  \"%s\"\n", windowMs,
                static_cast<long long>(window.results().count()), windowMs / coreMs,
                qPrintable(dialogs.lastMessage));
    std::printf("memory after    %8.1f MiB  (rows hold %.1f MiB of text)\n", residentAfterRun,
                static_cast<double>(window.results().snapshot()->byteCount()) / 1048576.0);

    auto* view = window.findChild<QTreeView*>(QStringLiteral("ListView2"));
    timer.restart();
    QApplication::processEvents();
    view->viewport()->repaint();
    std::printf("first paint     %8.1f ms\n", milliseconds(timer));

    timer.restart();
    view->scrollToBottom();
    view->viewport()->repaint();
    QApplication::processEvents();
    std::printf("scroll to last  %8.1f ms\n", milliseconds(timer));

    timer.restart();
    const QModelIndex last = window.results().index(window.results().rowCount() - 1, 0);
    const QString text = window.results().data(last, Qt::DisplayRole).toString();
    std::printf("read last row   %8.1f ms  (%lld characters shown of %zu bytes)\n",
                milliseconds(timer), static_cast<long long>(text.size()),
                window.results().rowBytes(window.results().count() - 1).size());

    timer.restart();
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->viewport()->repaint();
    std::printf("scroll right    %8.1f ms\n", milliseconds(timer));

    timer.restart();
    view->resizeColumnToContents(0);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->viewport()->repaint();
    std::printf("fit column      %8.1f ms  (%d pixels wide)\n", milliseconds(timer),
                view->columnWidth(0));

    timer.restart();
    view->setCurrentIndex(window.results().index(window.results().rowCount() / 2, 0));
    view->scrollTo(view->currentIndex());
    view->viewport()->repaint();
    std::printf("jump to middle  %8.1f ms\n", milliseconds(timer));

    std::printf("rows %lld\n", static_cast<long long>(window.results().count()));
    return 0;
}
