// Every command that works for a while, interrupted while it works: by a close
// of the window, by a signal that asks the program to end, by Escape, and by
// another command ("Help") clicked meanwhile.
//
// Each command starts the way the user starts it (a button's click, a drop on
// the list, the paths of the command line), so a way into a command that
// bypasses the window's guard lets the end of the program unwind into the
// event loop and fails the test. Where a command looks at paths before it
// works (a drop, the command line, the open dialog's choice, the save's
// target), that look hangs until the test lets it go, and the interruption
// arrives while it hangs: a window that waited for the file system would
// never yield there.

#include "app_core/statement_lines.h"
#include "extras/maker.h"
#include "extras/sample_files.h"
#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"
#include "platform/ending_signals.h"
#include "platform/off_thread_save_target.h"
#include "results/raw_buffer.h"

#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QTreeView>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

enum class Interruption { Close, Signal, Escape, AnotherCommand };

const QString kExtensionPrompt =
    u"Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    u"files, etc.)"_s;
const QString kCopied =
    u"Results have been copied to the clipboard.\r\rClick a text area where you normally type "
    u"and press Ctrl+V to paste the clipboard."_s;

// What hangs when the window looks at it.
enum class HangAt { Nothing, FirstFile, SaveTarget };

// A window on the real file system, except that looking at one path hangs
// until the test lets it go; its program folder holds sample files, its
// results list 2000 rows.
struct Bench {
    FolderTree tree;
    FolderTree output;
    QTemporaryDir programFolder;
    FakePlatform fakes;
    std::unique_ptr<HangingFileSystem> fileSystem;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<Form1> window;

    explicit Bench(HangAt hangAt) {
        for (int i = 0; i < 60; ++i)
            tree.file(u"f%1.txt"_s.arg(i, 2, 10, QLatin1Char('0')),
                      QByteArray("row one of ") + QByteArray::number(i) + "\nrow two\n");
        tree.file(u"sub/deep.txt"_s, "deep\n");
        QDir(programFolder.path()).mkpath(u"Samples"_s);
        for (const char* name : {"s1.txt", "s2.txt", "s3.txt"}) {
            QFile sample(programFolder.filePath(u"Samples/"_s + QLatin1String(name)));
            if (!sample.open(QIODevice::WriteOnly) || sample.write("sample\n") != 7)
                qFatal("cannot write a sample");
        }
        const QString hanging = hangAt == HangAt::FirstFile    ? tree.path(u"f00.txt"_s)
                                : hangAt == HangAt::SaveTarget ? saveTarget()
                                                               : u"/nothing/hangs"_s;
        fileSystem = std::make_unique<HangingFileSystem>(hanging, HangingFileSystem::Query::Look);
        platform = std::make_unique<Platform>(Platform{fakes.dialogs, fakes.clipboard, *fileSystem,
                                                       fakes.shell, fakes.eventLoop, fakes.random,
                                                       fakes.environment});
        fakes.environment.folder = programFolder.path();
        window = std::make_unique<Form1>(*platform, fakes.settings);
        window->Form_Load();
        ResultRows rows;
        for (int i = 0; i < 2000; ++i)
            rows.append(std::string_view(i % 2 ? "row odd" : "row even"));
        window->results().AddBatch(rows);
    }

    QString saveTarget() const { return output.path(u"saved.txt"_s); }
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QLatin1String(name));
    }
    QStringList allFiles() const {
        QStringList files;
        for (int i = 0; i < 60; ++i)
            files.append(tree.path(u"f%1.txt"_s.arg(i, 2, 10, QLatin1Char('0'))));
        return files;
    }
};

// Interrupts the command at work in `b`'s window as the user or the system
// would.
void interrupt(const Bench& b, Interruption how) {
    switch (how) {
        case Interruption::Close:
            b.window->close();
            break;
        case Interruption::Signal:
            ::kill(::getpid(), SIGTERM);
            QTRY_VERIFY(!b.window->isVisible());
            break;
        case Interruption::Escape:
            QTest::keyClick(b.window.get(), Qt::Key_Escape);
            break;
        case Interruption::AnotherCommand:
            QTest::mouseClick(b.button("PushButton22"), Qt::LeftButton);
            break;
    }
}

// After a command: the program has ended (a close, a signal), or the window
// is back at rest, with the caption and pointer it had before the command.
void checkEndedOrAtRest(const Bench& b, bool ends) {
    QCOMPARE(b.fakes.environment.endCalls, ends ? 1 : 0);
    QCOMPARE(b.window->isVisible(), !ends);
    if (ends)
        return;
    QCOMPARE(b.window->windowTitle(), u"Strandel Software"_s);
    QCOMPARE(b.window->mousePointer(), Form1::MousePointer::Default);
    QVERIFY(!b.window->isBusy());
}

// A terminal that nobody reads: a write to it stops once its buffer is full
// and waits until drain() lets it on, as a write to a mount that stopped
// answering waits. Saving to its name writes to the device directly.
class UnreadTerminal {
public:
    UnreadTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            qFatal("no terminal to be had");
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~UnreadTerminal() {
        stopDraining();
        ::close(m_master);
    }
    UnreadTerminal(const UnreadTerminal&) = delete;
    UnreadTerminal& operator=(const UnreadTerminal&) = delete;

    const QString& path() const { return m_path; }
    // True once a write has put bytes into the terminal.
    bool written() const {
        int waiting = 0;
        return ::ioctl(m_master, FIONREAD, &waiting) == 0 && waiting > 0;
    }
    // Reads whatever comes, on a thread of its own, until stopDraining().
    void drain() {
        if (m_drainer.joinable())
            return;
        m_drainer = std::thread([this] {
            char buffer[65536];
            while (!m_stop.load()) {
                pollfd ready{m_master, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0 && ::read(m_master, buffer, sizeof buffer) < 0)
                    return;
            }
        });
    }
    void stopDraining() {
        m_stop = true;
        if (m_drainer.joinable())
            m_drainer.join();
    }

private:
    int m_master = -1;
    QString m_path;
    std::thread m_drainer;
    std::atomic<bool> m_stop{false};
};

// Drops the paths on the source list as a file manager does.
void drop(const Form1& window, const QStringList& paths) {
    QVERIFY(dropOnSourceList(window, droppedFiles(paths).get()));
}

}  // namespace

class TestInterruptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandInterruptedWhileItWorks_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("interruption");
        const QList<std::pair<const char*, Interruption>> interruptions = {
            {"close", Interruption::Close},
            {"SIGTERM", Interruption::Signal},
            {"Escape", Interruption::Escape},
            {"another command", Interruption::AnotherCommand}};
        for (const char* command :
             {"filter run", "folder scan", "drop", "command line", "add files", "copy",
              "copy with file and line", "save", "pruning", "samples"}) {
            for (const auto& [name, interruption] : interruptions)
                QTest::addRow("%s, %s", command, name)
                    << QString::fromLatin1(command) << static_cast<int>(interruption);
        }
    }
    void initTestCase() { QVERIFY(EndingSignals::install()); }

    void commandInterruptedWhileItWorks() {
        QFETCH(QString, command);
        QFETCH(int, interruption);
        const auto how = static_cast<Interruption>(interruption);
        const bool looksFirst = command == u"drop"_s || command == u"command line"_s ||
                                command == u"add files"_s || command == u"save"_s;
        Bench b(!looksFirst            ? HangAt::Nothing
                : command == u"save"_s ? HangAt::SaveTarget
                                       : HangAt::FirstFile);
        const QString target = b.saveTarget();
        b.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        if (command == u"copy with file and line"_s) {
            b.window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(b.window.get()));
            auto* results = b.window->findChild<QTreeView*>(u"ListView2"_s);
            results->setFocus();
            QTRY_VERIFY(results->hasFocus());
        }
        if (how == Interruption::Signal)
            QVERIFY(EndingSignals::install());  // each handler serves one signal
        const EndingSignals ending([&b] { b.window->close(); });

        // What the command asks before it works, and the message it ends with.
        const QString f00 = b.tree.path(u"f00.txt"_s);
        const QString sub = b.tree.path(u"sub"_s);
        std::optional<QString> completion;
        qsizetype sourcesWhenDone = 0;
        if (command == u"filter run"_s) {
            for (const QString& file : b.allFiles())
                b.window->sourceList().Add(file);
            completion = u"Done."_s;
            sourcesWhenDone = 60;
        } else if (command == u"folder scan"_s) {
            b.fakes.dialogs.expectInput(kExtensionPrompt, u"txt"_s);
            b.fakes.dialogs.expectBrowse(b.tree.root());
            sourcesWhenDone = 61;
        } else if (command == u"drop"_s || command == u"command line"_s) {
            sourcesWhenDone = 2;
        } else if (command == u"add files"_s) {
            b.fakes.dialogs.expectOpenFiles({f00, b.tree.path(u"f01.txt"_s)});
            sourcesWhenDone = 2;
        } else if (command == u"copy"_s || command == u"copy with file and line"_s) {
            completion = kCopied;
        } else if (command == u"save"_s) {
            b.fakes.dialogs.expectSaveFile(target);
            completion = u"Done."_s;
        } else if (command == u"pruning"_s) {
            b.fakes.dialogs.expectInput(u"Remove results containing this text: "_s, u"odd"_s);
        } else if (command == u"samples"_s) {
            completion = kOpenSampleFolderQuestion;
            sourcesWhenDone = 3;
        }
        const bool copies = command == u"copy"_s || command == u"copy with file and line"_s;
        const bool stoppable = !copies && command != u"pruning"_s && command != u"samples"_s;
        const bool blocksInput = command == u"filter run"_s;
        const bool ends = how == Interruption::Close || how == Interruption::Signal;
        if (how == Interruption::AnotherCommand && !blocksInput)
            b.fakes.dialogs.expectMessage(maker::helpText());
        const bool completes =
            how == Interruption::AnotherCommand || (how == Interruption::Escape && !stoppable);
        if (completion && completes) {
            if (command == u"samples"_s)
                b.fakes.dialogs.expectMessage(*completion, MessageButtons::YesNo,
                                              MessageAnswer::No);
            else
                b.fakes.dialogs.expectMessage(*completion);
        }
        const QStringList sourcesBefore = b.window->sourceList().rows();

        // The interruption comes in the first yield, or, where the command
        // looks at a path first, in the first yield while that look hangs.
        bool acted = false;
        b.fakes.eventLoop.onYield = [&] {
            if (acted || (looksFirst && !b.fileSystem->hanging()))
                return;
            acted = true;
            interrupt(b, how);
            b.fileSystem->releaseEarly();
        };

        // The command, started the user's way.
        if (command == u"drop"_s) {
            drop(*b.window, {f00, sub});
            QCoreApplication::processEvents();
        } else if (command == u"command line"_s) {
            b.window->openPaths({f00, sub});
            QCoreApplication::processEvents();
        } else if (command == u"copy with file and line"_s) {
            // Its shortcut, in the results list.
            auto* results = b.window->findChild<QTreeView*>(u"ListView2"_s);
            QTest::keyClick(results, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            const char* button = command == u"filter run"_s    ? "PushButton2"
                                 : command == u"folder scan"_s ? "PushButton3"
                                 : command == u"add files"_s   ? "PushButton1"
                                 : command == u"copy"_s        ? "PushButton18"
                                 : command == u"save"_s        ? "PushButton4"
                                 : command == u"pruning"_s     ? "PushButton19"
                                                               : "PushButton8";
            b.button(button)->click();
        }
        b.fakes.eventLoop.onYield = nullptr;
        if (b.fileSystem->releaseEarly())
            QVERIFY(b.fileSystem->release());

        QVERIFY2(acted, looksFirst ? "the window waited for the file system" : "no yield");
        QVERIFY(b.fakes.dialogs.verifyAllUsed());
        QCOMPARE(b.fakes.dialogs.messages().size(),
                 (how == Interruption::AnotherCommand && !blocksInput ? 1 : 0) +
                     (completion && completes ? 1 : 0));
        checkEndedOrAtRest(b, ends);
        if (QTest::currentTestFailed())
            return;

        // What the command did: nothing after the end of the program, its
        // whole work when it was not stopped, a part of it when it was.
        const QStringList sources = b.window->sourceList().rows();
        const bool stopped = ends || (how == Interruption::Escape && stoppable);
        if (command != u"filter run"_s) {
            if (stopped)
                QVERIFY2(sources.size() < sourcesWhenDone || sourcesWhenDone == 0,
                         qPrintable(sources.join(u", "_s)));
            else
                QCOMPARE(sources.size(), sourcesWhenDone);
            if (ends)
                QCOMPARE(sources, sourcesBefore);
        }
        if (command == u"filter run"_s && stopped) {
            // The rows found before the stop stay: whole files, those of
            // every file the run had read, which may be all of them.
            const qsizetype rows = b.window->results().Count().rows();
            QVERIFY2(rows <= 120 && rows % 2 == 0, qPrintable(QString::number(rows)));
        }
        if (command == u"filter run"_s && !stopped)
            QCOMPARE(b.window->results().Count(), ListCount(120));
        if (command == u"pruning"_s)
            QCOMPARE(b.window->results().Count(), ListCount(stopped ? 2000 : 1000));
        if (copies)
            QCOMPARE(b.fakes.clipboard.hasText, !stopped);
        if (command == u"save"_s) {
            QCOMPARE(QFileInfo::exists(target), !stopped);
            QCOMPARE(QDir(b.output.root())
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     stopped ? QStringList() : QStringList{u"saved.txt"_s});
        }
    }

    // A save whose writes stop answering (the target's device, or a mount,
    // takes no more) keeps the window answering: the interruption arrives
    // while a write waits, ends or stops the save at once, and the write
    // finishes on its own once the target answers again.
    void saveWaitingOnItsTargetIsInterrupted_data() {
        QTest::addColumn<int>("interruption");
        QTest::newRow("close") << static_cast<int>(Interruption::Close);
        QTest::newRow("SIGTERM") << static_cast<int>(Interruption::Signal);
        QTest::newRow("Escape") << static_cast<int>(Interruption::Escape);
        QTest::newRow("another command") << static_cast<int>(Interruption::AnotherCommand);
    }
    void saveWaitingOnItsTargetIsInterrupted() {
        QFETCH(int, interruption);
        const auto how = static_cast<Interruption>(interruption);
        Bench b(HangAt::Nothing);
        // 2 MB of rows: more than the terminal takes before its write waits.
        ResultRows rows;
        const std::string row(1000, 'w');
        for (int i = 0; i < 2000; ++i)
            rows.append(row);
        b.window->results().AddBatch(rows);
        UnreadTerminal terminal;
        b.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        if (how == Interruption::Signal)
            QVERIFY(EndingSignals::install());
        const EndingSignals ending([&b] { b.window->close(); });

        b.fakes.dialogs.expectSaveFile(terminal.path());
        b.fakes.dialogs.expectMessage(
            u"Are you sure you wish to overwrite "_s + terminal.path() + u" ?"_s,
            MessageButtons::YesNo, MessageAnswer::Yes);
        if (how == Interruption::AnotherCommand) {
            b.fakes.dialogs.expectMessage(maker::helpText());
            b.fakes.dialogs.expectMessage(u"Done."_s);
        }
        // Should the save wait on the window's thread, no yield comes while
        // it waits; the terminal is then drained after a while, so the test
        // fails instead of hanging.
        bool acted = false;
        std::mutex mutex;
        std::condition_variable settled;
        bool done = false;
        bool gaveUp = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!settled.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
                gaveUp = true;
                terminal.drain();
            }
        });
        QString caption;
        b.fakes.eventLoop.onYield = [&] {
            if (acted || !terminal.written())
                return;
            caption = b.window->windowTitle();
            interrupt(b, how);
            // After "Help" the save goes on once its target answers again.
            if (how == Interruption::AnotherCommand)
                terminal.drain();
            acted = true;
        };
        b.button("PushButton4")->click();
        b.fakes.eventLoop.onYield = nullptr;
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        settled.notify_one();
        watchdog.join();
        // A save cut off while its write waits is left to its worker, and the
        // end of the program waits for it: until the target takes its bytes
        // again, and no longer.
        QStringList waitedFor;
        std::thread end([&] {
            finishAbandonedSaves([&](const QList<UnfinishedSave>& saves) {
                for (const UnfinishedSave& save : saves)
                    waitedFor.append(save.path);
                terminal.drain();
            });
        });
        end.join();
        QCOMPARE(waitedFor, how == Interruption::AnotherCommand ? QStringList()
                                                                : QStringList{terminal.path()});

        QVERIFY2(!gaveUp && caption.endsWith(u" - Saving (Esc to stop)"_s),
                 "the window waited for the file system");
        QVERIFY(b.fakes.dialogs.verifyAllUsed());
        const bool ends = how == Interruption::Close || how == Interruption::Signal;
        checkEndedOrAtRest(b, ends);
    }

    // A run whose rows take less memory than the last run's gives the rest
    // back a piece at a time, yielding between the pieces. No command may
    // come between its last rows and its "Done.": a click on "Help" in any of
    // its yields is not taken, so "Done." is the one message.
    void nothingComesBetweenARunsLastRowsAndItsDone() {
        WindowFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        // More than one piece of rows' memory: 2 files of 40 MB of lines.
        const QByteArray line = QByteArray(99, 'x') + '\n';
        for (const char* name : {"a.txt", "b.txt"})
            f.window->sourceList().Add(f.writeFile(QLatin1String(name), line.repeated(400000)));
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton2");
        QCOMPARE(f.window->results().Count(), ListCount(800000));

        f.control<QLineEdit>("Text1")->setText(u"absent"_s);
        int clicks = 0;
        f.fakes.eventLoop.onYield = [&] {
            if (!f.window->isBusy())
                return;
            ++clicks;
            QTest::mouseClick(f.control<QPushButton>("PushButton22"), Qt::LeftButton);
        };
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(clicks > 0);
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.fakes.dialogs.messages().size(), 2);
        QCOMPARE(raw_memory::usage().kept, size_t{0});
    }
};

QTEST_MAIN(TestInterruptions)
#include "test_interruptions.moc"
