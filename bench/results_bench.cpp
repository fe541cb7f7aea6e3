// Measures pruning, copying and saving a results list of one million rows of
// about 80 bytes: the core operations on their own, then the window's commands
// with the real event loop and the results view attached (offscreen).
//
//   build-release/bench/results_bench [rows]

#include "app/main_window.h"
#include "bench/answering_dialogs.h"
#include "common/settings_keys.h"
#include "fakes/fake_platform.h"
#include "fakes/window_input.h"
#include "output/clipboard_text.h"
#include "output/results_file.h"
#include "platform/qt_platform.h"
#include "results/result_pruning.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace strandel;
using namespace strandel::bench;

namespace {

// Log-like rows of about 80 bytes: one in ten holds "ERROR", one in a hundred
// a UTF-8 letter, one in a thousand a byte of a legacy code page.
ResultRows makeRows(qsizetype count) {
    // A fixed seed, so every run builds the same rows.
    std::mt19937 random(7);
    const char* levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    ResultRows rows;
    // Room for `count` rows at 82 bytes each, a little over the row length the format below gives.
    rows.reserve(static_cast<size_t>(count), static_cast<size_t>(count) * 82);
    char line[160];
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned value = random();
        // Rows with i % 10 == 3 are always ERROR, and value % 3 only picks among the first three
        // levels, so exactly one row in ten holds ERROR (for example rows 3, 13 and 23).
        const char* level = (i % 10 == 3) ? levels[3] : levels[value % 3];
        // The two tests never overlap: i % 1000 == 5 implies i % 100 == 5, never 7. So row 5 gets
        // the single legacy byte, row 7 gets UTF-8 "café", and row 1005 gets the legacy byte
        // again.
        const char* extra = (i % 1000 == 5) ? " caf\xE9" : (i % 100 == 7) ? " caf\xC3\xA9" : "";
        // Every field is bounded by its modulus, so the text stays well inside the 160-byte
        // buffer, and `length` is the number of bytes written.
        const int length = std::snprintf(
            line, sizeof line,
            "2024-05-%02u 12:%02u:%02u %s worker-%02u request %07u handled in %3u ms%s status=ok",
            value % 28 + 1, value % 60, (value >> 8) % 60, level, (value >> 4) % 32,
            static_cast<unsigned>(i), (value >> 12) % 1000, extra);
        rows.append(std::string_view(line, static_cast<size_t>(length)));
    }
    return rows;
}

// Yielding does nothing here, so the core operations run straight through without handing control
// to the event loop, and only their own cost is timed.
class NoYield final : public EventLoop {
public:
    void yieldIfDue() override {}
};

// Runs `work` three times on fresh state made by `prepare`, printing each time.
void measure(const char* name, const std::function<void()>& prepare,
             const std::function<void()>& work) {
    std::vector<qint64> times;
    for (int run = 0; run < 3; ++run) {
        // `prepare` runs before the timer starts, so refilling or resetting is never counted in
        // the time.
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.elapsed());
    }
    // After sorting the three times, the first is the best and the third the worst.
    std::sort(times.begin(), times.end());
    std::printf("%-52s best %5lld ms   worst %5lld ms\n", name, static_cast<long long>(times[0]),
                static_cast<long long>(times[2]));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Defaults to the offscreen platform so the window needs no display, but keeps any platform
    // the caller already set.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    // A first argument that is not a number gives 0 rows; with no argument the count is one
    // million.
    const qsizetype count = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;

    QElapsedTimer timer;
    timer.start();
    const ResultRows rows = makeRows(count);
    std::printf("%lld rows, %.1f MB, made in %lld ms\n\n", static_cast<long long>(rows.count()),
                static_cast<double>(rows.byteCount()) / 1e6,
                static_cast<long long>(timer.elapsed()));

    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("results.txt"));

    std::printf("Core operations (no event loop):\n");
    NoYield noYield;
    ResultsModel model;
    // Each pruning run removes rows, so every run starts again from the full set of rows.
    const auto refill = [&] {
        model.Clear();
        model.AddBatch(rows);
    };
    for (const int threads : {1, 2}) {
        const PruneOptions options{threads};
        std::printf("  pruning on %d thread%s:\n", threads, threads == 1 ? "" : "s");
        measure("    remove containing \"error\" (10% removed)", refill,
                [&] { RemoveResultsContaining(model, QStringLiteral("error"), noYield, options); });
        measure("    remove not containing \"REQUEST\" (none removed)", refill, [&] {
            RemoveResultsNotContaining(model, QStringLiteral("REQUEST"), noYield, options);
        });
        // The text searched is in capitals while the rows hold it in lower case; the label counts
        // only the UTF-8 rows.
        measure("    remove containing \"caf\u00e9\" (one row in a hundred)", refill, [&] {
            RemoveResultsContaining(model, QStringLiteral("CAF\u00c9"), noYield, options);
        });
    }
    testing::FakeClipboard sink;
    measure(
        "  copy: list text to the clipboard", [&] { refill(); },
        [&] { ListViewToClipboard(ResultRowsTable(model.snapshot()), sink, noYield); });
    // `sink` keeps the text of the last of the three copies.
    std::printf("    clipboard text: %lld characters\n", static_cast<long long>(sink.text.size()));
    // No preparation is needed: each run writes the same rows to `target`, replacing the file from
    // the run before.
    measure(
        "  save: temporary file, write, commit", [] {},
        [&] {
            ResultsFileWriter writer(target, noYield);
            writer.open();
            writer.write(rows);
            writer.commit();
        });
    std::printf("    file: %lld bytes\n\n", static_cast<long long>(QFileInfo(target).size()));

    std::printf("Window commands (yielding every 30 ms, results view shown):\n");
    AnsweringDialogs dialogs;
    testing::FakeShell shell;
    testing::FakeRandomSource random;
    QtPlatform platform(
        {.dialogs = &dialogs, .clipboard = &sink, .shell = &shell, .random = &random});
    testing::MemorySettingsStore settingsStore;
    // A sample record already present keeps start-up short.
    settingsStore.save(settings::kSnapshot, QStringLiteral("recorded"));
    Form1 window(platform.platform(), settingsStore);
    window.Form_Load();
    window.show();
    // Lets the shown window finish its pending events before any timing starts.
    QApplication::processEvents();
    const auto refillWindow = [&] {
        window.results().Clear();
        window.results().AddBatch(rows);
        // Lets the results view take in the refilled rows, so that work falls in `prepare` and
        // outside the timed command.
        QApplication::processEvents();
    };
    // The text given when the command asks for its input.
    dialogs.input = QStringLiteral("error");
    measure("  Remove Results Containing \"error\"", refillWindow,
            [&] { testing::clickButton(window, "PushButton19"); });
    // Rows remaining after the last of the three runs.
    std::printf("    rows left: %lld\n", static_cast<long long>(window.results().Count().rows()));
    measure("  Copy Results To Clipboard", refillWindow,
            [&] { testing::clickButton(window, "PushButton18"); });
    // Answers the save dialog with the same path the core save used, so the file is replaced.
    dialogs.savePath = target;
    measure("  Save Results As New Text File (replacing)", refillWindow,
            [&] { testing::clickButton(window, "PushButton4"); });
    // `reports` counts the error reports the dialogs received during the saves.
    std::printf("    file: %lld bytes, error reports: %d\n",
                static_cast<long long>(QFileInfo(target).size()), dialogs.reports);
    return 0;
}
