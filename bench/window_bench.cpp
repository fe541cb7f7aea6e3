// Measures "Start Filtering" end to end through the main window, offscreen,
// with stand-ins answering the dialogs, against the core filter run alone on
// the same files; the memory of the run (its peak, and after "Clear List" and
// a later run with no rows), the longest time the window takes no events
// during and after the run and during a pruning, what a second run over the
// same files pays for fresh memory (the rows' pages, fresh and reused, apart
// from the page faults of all kinds), and how long scrolling and reading rows
// take:
//
//   strandel-window-bench (--containing | --not-containing) TEXT [--match-case]
//       [--no-core] [--prune TEXT] [--memory-budget MIB] FILE...
//
// --no-core leaves out the core runs (their rows would count in the peak);
// --prune runs "Remove Results Containing X" with TEXT; --memory-budget sets
// the memory the rows may take before further rows go to the file in the
// cache folder.

#include "app/main_window.h"
#include "bench/answering_dialogs.h"
#include "bench/rule_arguments.h"
#include "common/settings_keys.h"
#include "fakes/fake_platform.h"
#include "fakes/window_input.h"
#include "filter/filter_run.h"
#include "platform/page_memory.h"
#include "platform/qt_platform.h"
#include "reference/row_access.h"
#include "reference/run_filter.h"
#include "results/raw_buffer.h"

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

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace strandel;
using namespace strandel::bench;

namespace {

class BenchEnvironment final : public ProgramEnvironment {
public:
    QString programFolder() override { return QCoreApplication::applicationDirPath(); }
    void endProgram() override { std::_Exit(0); }
};

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field) && line.size() > qsizetype(std::strlen(field)) &&
            line.at(qsizetype(std::strlen(field))) == ':')
            return line.mid(qsizetype(std::strlen(field)) + 1)
                       .trimmed()
                       .split(' ')
                       .first()
                       .toDouble() /
                   1024.0;
    }
    return 0;
}

double currentResidentMiB() {
    return statusMiB("VmRSS");
}

// Starts measuring the peak of the resident memory anew.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Pages of the row storage since `before`: made fresh by the system, and
// kept pages of cleared rows taken again.
struct RowPages {
    long long fresh = 0;
    long long reused = 0;
};

RowPages rowPagesSince(const raw_memory::Usage& before) {
    const raw_memory::Usage now = raw_memory::usage();
    const auto page = static_cast<long long>(sysconf(_SC_PAGESIZE));
    return {static_cast<long long>(now.freshBytes - before.freshBytes) / page,
            static_cast<long long>(now.reusedBytes - before.reusedBytes) / page};
}

// The longest time between two turns of the event loop since the last reset.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed());
            m_since.restart();
        });
        m_timer.start(2);
        reset();
    }
    void reset() {
        m_since.start();
        m_longest = 0;
    }
    double longestMs() {
        m_longest = std::max(m_longest, m_since.nsecsElapsed());
        return static_cast<double>(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

double milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

int usage() {
    std::fprintf(stderr,
                 "usage: strandel-window-bench (--containing | --not-containing) TEXT "
                 "[--match-case] [--no-core] [--prune TEXT] [--memory-budget MIB] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // This benchmark's own options first; the rest is the rule and the files.
    bool withCore = true;
    QString pruneText;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-core") == 0) {
            withCore = false;
        } else if (std::strcmp(argv[i], "--prune") == 0 && i + 1 < argc) {
            pruneText = QString::fromUtf8(argv[++i]);
        } else if (std::strcmp(argv[i], "--memory-budget") == 0 && i + 1 < argc) {
            raw_memory::setMemoryBudget(static_cast<size_t>(std::atoll(argv[++i])) << 20);
        } else {
            rest.push_back(argv[i]);
        }
    }
    const std::optional<bench::RuleArguments> arguments =
        bench::parseRuleArguments(static_cast<int>(rest.size()), rest.data(), false);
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
    double coreMs = 0;
    if (withCore) {
        coreMs = coreRun();
        std::printf("core run        %8.1f ms  %lld rows\n", coreMs,
                    static_cast<long long>(coreRows));
    }

    AnsweringDialogs dialogs;
    testing::FakeClipboard clipboard;
    testing::FakeShell shell;
    testing::FakeRandomSource random;
    BenchEnvironment environment;
    QtPlatform platform({.dialogs = &dialogs,
                         .clipboard = &clipboard,
                         .shell = &shell,
                         .random = &random,
                         .environment = &environment});
    testing::MemorySettingsStore settingsStore;
    // A sample record already present keeps start-up short.
    settingsStore.save(settings::kSnapshot, QStringLiteral("bench"));
    Form1 window(platform.platform(), settingsStore);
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

    const double startMiB = currentResidentMiB();
    std::printf("start-up        %8.1f MiB resident\n", startMiB);
    StallMeter stalls;
    resetPeak();
    long faults = minorFaults();
    raw_memory::Usage pages = raw_memory::usage();
    stalls.reset();
    timer.restart();
    testing::clickButton(window, "PushButton2");
    const double windowMs = milliseconds(timer);
    const double runStall = stalls.longestMs();
    const long firstFaults = minorFaults() - faults;
    const RowPages firstPages = rowPagesSince(pages);
    const double peakMiB = statusMiB("VmHWM");
    const double residentAfterRun = currentResidentMiB();
    if (withCore) {
        const double coreAgainMs = coreRun();
        std::printf("core run again  %8.1f ms\n", coreAgainMs);
        coreMs = std::min(coreMs, coreAgainMs);
    }
    const auto rows = static_cast<double>(window.results().Count().rows());
    const double rowBytesMiB =
        static_cast<double>(window.results().snapshot()->byteCount()) / 1048576.0;
    std::printf("window run      %8.1f ms  %lld rows  (%.2f x the core run)  \"%s\"\n", windowMs,
                static_cast<long long>(window.results().Count().rows()),
                coreMs > 0 ? windowMs / coreMs : 0.0, qPrintable(dialogs.lastMessage));
    std::printf("longest stall   %8.1f ms  during the run\n", runStall);
    std::printf(
        "memory peak     %8.1f MiB  (rows' bytes + 20 B a row + 64 MiB: %.1f MiB; "
        "%.1f MiB over start-up)\n",
        peakMiB, rowBytesMiB + rows * 20.0 / 1048576.0 + 64.0, peakMiB - startMiB);
    std::printf("memory after    %8.1f MiB  (rows hold %.1f MiB of text)\n", residentAfterRun,
                rowBytesMiB);
    const raw_memory::Usage storage = raw_memory::usage();
    std::printf("row storage     %8.1f MiB in memory, %.1f MiB in the file (budget %.0f MiB)\n",
                static_cast<double>(storage.anonymous) / 1048576.0,
                static_cast<double>(storage.fileBacked) / 1048576.0,
                static_cast<double>(raw_memory::memoryBudget()) / 1048576.0);

    auto* view = window.findChild<QTreeView*>(QStringLiteral("ListView2"));
    timer.restart();
    QApplication::processEvents();
    view->viewport()->repaint();
    std::printf("first paint     %8.1f ms  (the stall after the run)\n", milliseconds(timer));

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
                rowBytes(window.results(), ListPosition(window.results().Count().rows())).size());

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

    // A second run over the same files: rows where the first run's were,
    // within the same bound as the first. The rows' fresh pages are those the
    // row storage had the system make; the page faults count the file
    // windows' and everything else's too.
    resetPeak();
    faults = minorFaults();
    pages = raw_memory::usage();
    timer.restart();
    testing::clickButton(window, "PushButton2");
    const double secondMs = milliseconds(timer);
    const long secondFaults = minorFaults() - faults;
    const RowPages secondPages = rowPagesSince(pages);
    std::printf("second run      %8.1f ms\n", secondMs);
    std::printf(
        "rows' pages     first run: %lld fresh, %lld reused; second run: %lld fresh "
        "(%.1f %% of the first's), %lld reused\n",
        firstPages.fresh, firstPages.reused, secondPages.fresh,
        firstPages.fresh > 0 ? 100.0 * static_cast<double>(secondPages.fresh) / firstPages.fresh
                             : 0.0,
        secondPages.reused);
    std::printf("page faults     first run: %ld; second run: %ld (file windows and all)\n",
                firstFaults, secondFaults);
    std::printf("mappings        %zu after the second run (the system allows %zu)\n",
                page_memory::mappingCount(), page_memory::mappingLimit());
    std::printf("second peak     %8.1f MiB  (first run: %.1f MiB; bound %.1f MiB)\n",
                statusMiB("VmHWM"), peakMiB, rowBytesMiB + rows * 20.0 / 1048576.0 + 64.0);

    if (!pruneText.isEmpty()) {
        dialogs.input = pruneText;
        const qsizetype before = window.results().Count().rows();
        stalls.reset();
        timer.restart();
        testing::clickButton(window, "PushButton19");
        QApplication::processEvents();
        view->viewport()->repaint();
        std::printf("pruning         %8.1f ms  %lld of %lld rows removed; longest stall %.1f ms\n",
                    milliseconds(timer),
                    static_cast<long long>(before - window.results().Count().rows()),
                    static_cast<long long>(before), stalls.longestMs());
    }

    stalls.reset();
    testing::clickButton(window, "PushButton5");
    QApplication::processEvents();
    view->viewport()->repaint();
    std::printf("after Clear     %8.1f MiB resident (start-up + %.1f MiB); stall %.1f ms\n",
                currentResidentMiB(), currentResidentMiB() - startMiB, stalls.longestMs());

    // The run once more, then a run with no rows after it: what the first
    // kept for the second goes back.
    testing::clickButton(window, "PushButton2");
    window.findChild<QRadioButton*>(QStringLiteral("Option1"))->setChecked(true);
    window.findChild<QLineEdit*>(QStringLiteral("Text1"))
        ->setText(QStringLiteral("strandel-window-bench: a text in no line"));
    stalls.reset();
    testing::clickButton(window, "PushButton2");
    QApplication::processEvents();
    std::printf("run, no rows    %8.1f MiB resident (start-up + %.1f MiB); longest stall %.1f ms\n",
                currentResidentMiB(), currentResidentMiB() - startMiB, stalls.longestMs());
    return 0;
}
