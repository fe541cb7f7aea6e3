// Faults from outside while the window works: source files that change
// between adding and filtering or grow while they are read, folder trees that
// change or loop during a scan or a drop, a save target whose folder is
// replaced, and a settings store that cannot be written. Each case checks the
// report (or that there is none), that the window stays usable afterwards, and
// that no file is lost or left half-written.

#include "app_core/statement_lines.h"
#include "common/settings_keys.h"
#include "fakes/allocation_faults.h"
#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"
#include "reference/row_access.h"

#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <new>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

using Rows = QList<QByteArray>;

const QString kFilter = u"Form1.PushButton2_Click"_s;
const QString kScan = u"Form1.PushButton3_Click"_s;
const QString kSave = u"Form1.PushButton4_Click"_s;
const QString kExtensionPrompt =
    u"Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    u"files, etc.)"_s;

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

void makeLink(const QString& link, const QString& target) {
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
        qFatal("cannot make the link %s", qPrintable(link));
}

// Removes whatever stands at `path`: a file, a link or a folder tree.
void removeEntry(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

// Runs "Start Filtering" with the rule "containing" an empty text, so every
// non-empty line passes.
void filterEveryLine(WindowFixture& f) {
    f.control<QRadioButton>("Option1")->setChecked(true);
    f.control<QLineEdit>("Text1")->clear();
    f.click("PushButton2");
}

// The one line format of the growing file: whole lines of 80 bytes.
QByteArray grownLine(qint64 number) {
    return "line " + QByteArray::number(number).rightJustified(9, '0') + ' ' + QByteArray(64, 'g') +
           '\n';
}

// Appends whole lines to a file, one write per line, until told to stop or
// until it has written `limit` lines.
class Appender final : public QThread {
public:
    Appender(QString path, qint64 firstNumber, qint64 limit)
        : m_path(std::move(path)), m_first(firstNumber), m_limit(limit) {}

    std::atomic<qint64> written{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};

protected:
    void run() override {
        const int fd =
            ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            failed = true;
            return;
        }
        for (qint64 i = 0; i < m_limit && !stop; ++i) {
            const QByteArray line = grownLine(m_first + i);
            if (::write(fd, line.constData(), static_cast<size_t>(line.size())) != line.size()) {
                failed = true;
                break;
            }
            written = i + 1;
        }
        ::close(fd);
    }

private:
    QString m_path;
    qint64 m_first;
    qint64 m_limit;
};

// The settings file of the real store, as the store itself names it.
QString settingsFilePath() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Quorvane"_s,
                     u"Strandel Software"_s)
        .fileName();
}

// Makes the real store unwritable for the scope's lifetime by putting a folder
// where its file belongs (permissions do not stop the administrator, a folder
// does), and frees the place again at the end.
class BlockedSettingsFile {
public:
    BlockedSettingsFile() : m_path(settingsFilePath()) {
        removeEntry(m_path);
        if (!QDir().mkpath(m_path + u"/blocker"_s))
            qFatal("cannot block the settings file");
    }
    ~BlockedSettingsFile() { removeEntry(m_path); }
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace

class TestFaultTolerance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { removeEntry(settingsFilePath()); }

    // A source file changes after it was added: a file that can no longer be
    // read is reported once with the reading step and adds no rows; a
    // shortened file gives the lines it still has. The other files give their
    // rows, the run ends with "Done.", no source is written, and the next
    // run, with the file back, works as usual.
    // A pipe could keep the run waiting for a writer and a device such as
    // /dev/zero never ends: both are refused with one report, and the run goes on.
    void sourceThatIsNoRegularFileIsReported_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("a named pipe in place of a listed file") << true;
        QTest::newRow("an endless character device") << false;
    }
    void sourceThatIsNoRegularFileIsReported() {
        QFETCH(bool, pipe);
        WindowFixture f;
        QString path = u"/dev/zero"_s;
        if (pipe) {
            path = f.writeFile(u"pipe.txt"_s, "x\n");
            QVERIFY(QFile::remove(path));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        }
        f.window->sourceList().Add(path);
        f.window->sourceList().Add(f.writeFile(u"after.txt"_s, "kept\n"));
        f.fakes.dialogs.expectReport(kFilter, filter_lines::kRead);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(f.fakes.dialogs.messages().first().text.contains(path));
        QCOMPARE(f.window->results().Count(), ListCount(1));
        QVERIFY(!f.window->isBusy());
    }

    void sourceChangedAfterAdding_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("deleted") << u"deleted"_s << true << Rows{};
        QTest::newRow("truncated to nothing") << u"emptied"_s << false << Rows{};
        QTest::newRow("truncated inside a line") << u"cut"_s << false << Rows{"alpha", "be"};
        QTest::newRow("replaced by a folder") << u"folder"_s << true << Rows{};
        QTest::newRow("its folder replaced by a file") << u"parent file"_s << true << Rows{};
        QTest::newRow("replaced by a dangling link") << u"dangling"_s << true << Rows{};
        QTest::newRow("replaced by a link to itself") << u"loop"_s << true << Rows{};
    }
    void sourceChangedAfterAdding() {
        QFETCH(QString, change);
        QFETCH(bool, reported);
        QFETCH(Rows, rows);
        WindowFixture f;
        FolderTree tree;
        const QString first = tree.file(u"first.txt"_s, "first\n");
        const QString victim = tree.file(u"sub/victim.txt"_s, "alpha\nbeta\ngamma\n");
        const QString last = tree.file(u"last.txt"_s, "last\n");
        const QString sub = tree.path(u"sub"_s);
        f.window->sourceList().AddBatch({first, victim, last});

        if (change == u"deleted"_s) {
            QVERIFY(QFile::remove(victim));
        } else if (change == u"emptied"_s) {
            QVERIFY(QFile::resize(victim, 0));
        } else if (change == u"cut"_s) {
            QVERIFY(QFile::resize(victim, 8));
        } else if (change == u"folder"_s) {
            QVERIFY(QFile::remove(victim));
            QVERIFY(QDir().mkdir(victim));
        } else if (change == u"parent file"_s) {
            removeEntry(sub);
            tree.file(u"sub"_s, "not a folder\n");
        } else if (change == u"dangling"_s) {
            QVERIFY(QFile::remove(victim));
            makeLink(victim, tree.path(u"nowhere.txt"_s));
        } else {
            QVERIFY(QFile::remove(victim));
            makeLink(victim, victim);
        }
        const QStringList before = sorted(entriesOf(tree.root()) + entriesOf(sub));
        const QByteArray victimBefore = contentOf(victim);

        if (reported)
            f.fakes.dialogs.expectReport(kFilter, filter_lines::kRead);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        filterEveryLine(f);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        if (reported) {
            const QString report = f.fakes.dialogs.messages().first().text;
            QVERIFY2(report.contains(victim), qPrintable(report));
        }
        QCOMPARE(resultBytes(f.window->results()), Rows{"first"} + rows + Rows{"last"});
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());
        // Nothing was written, created or removed.
        QCOMPARE(sorted(entriesOf(tree.root()) + entriesOf(sub)), before);
        QCOMPARE(contentOf(victim), victimBefore);
        QCOMPARE(contentOf(first), QByteArray("first\n"));
        QCOMPARE(contentOf(last), QByteArray("last\n"));

        // With the file back, the next run gives its rows.
        removeEntry(victim);
        if (!QFileInfo(sub).isDir()) {
            removeEntry(sub);
            QVERIFY(QDir().mkdir(sub));
        }
        tree.file(u"sub/victim.txt"_s, "again\n");
        f.fakes.dialogs.expectMessage(u"Done."_s);
        filterEveryLine(f);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(resultBytes(f.window->results()), (Rows{"first", "again", "last"}));
    }

    // Memory runs out while a run works: on its workers (every allocation
    // fails from the first on), or in a statement of the window's own loop
    // (here its yield to the window's events). Either is reported once under
    // the reading step, the run ends without "Done." and without leaving the
    // command, and "Start Filtering" works as usual once memory is back.
    void memoryRunningOutDuringARun_data() {
        QTest::addColumn<bool>("onTheWorkers");
        QTest::addColumn<QString>("cause");
        QTest::newRow("on the workers") << true << u"Not enough memory to filter \""_s;
        QTest::newRow("in the window's loop") << false << u"Out of memory\r\n"_s;
    }
    void memoryRunningOutDuringARun() {
        QFETCH(bool, onTheWorkers);
        QFETCH(QString, cause);
        WindowFixture f;
        QStringList paths;
        Rows all;
        for (int i = 0; i < 8; ++i) {
            QByteArray content;
            for (int j = 0; j < 50; ++j) {
                const QByteArray row = "row " + QByteArray::number(i) + '.' + QByteArray::number(j);
                content += row + '\n';
                all.append(row);
            }
            paths.append(f.writeFile(u"f%1.txt"_s.arg(i), content));
        }
        f.window->sourceList().AddBatch(paths);

        f.fakes.dialogs.expectReport(kFilter, filter_lines::kRead);
        {
            using namespace allocation_faults;
            std::optional<Failing> workers;
            if (onTheWorkers)
                workers.emplace(Threads::OtherThanThisOne, 1, true);
            else
                f.fakes.eventLoop.onYield = [&] {
                    f.fakes.eventLoop.onYield = nullptr;
                    throw std::bad_alloc();
                };
            filterEveryLine(f);
        }
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QString report = f.fakes.dialogs.messages().first().text;
        QVERIFY2(report.startsWith(cause), qPrintable(report));
        // The rows kept are those of whole files, in order.
        const Rows kept = resultBytes(f.window->results());
        if (onTheWorkers) {
            QVERIFY2(report.contains(
                         kept.isEmpty()
                             ? u"\r\rFiltering stopped; no rows could be kept."_s
                             : u"\r\rFiltering stopped; the rows found before it are kept."_s),
                     qPrintable(report));
        }
        QCOMPARE(kept.size() % 50, 0);
        QCOMPARE(kept, all.mid(0, kept.size()));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());

        f.fakes.dialogs.expectMessage(u"Done."_s);
        filterEveryLine(f);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(resultBytes(f.window->results()), all);
    }

    // Another program appends whole lines while the run reads the file. The
    // run ends with "Done." and no report, and its rows are the file's lines
    // from the start, in order: every line that was there when the run began,
    // then possibly more, the last of them possibly cut where the reading
    // stopped.
    void fileGrowingWhileItIsRead() {
        WindowFixture f;
        constexpr qint64 kFirstLines = 100000;  // 8 MB before the run
        QByteArray start;
        start.reserve(kFirstLines * 80);
        for (qint64 i = 0; i < kFirstLines; ++i)
            start += grownLine(i);
        const QString path = f.writeFile(u"growing.log"_s, start);
        start.clear();
        f.window->sourceList().Add(path);

        Appender appender(path, kFirstLines, 400000);
        appender.start();
        QTRY_VERIFY(appender.written >= 1000 || appender.isFinished());
        const qint64 writtenBefore = appender.written;
        f.fakes.dialogs.expectMessage(u"Done."_s);
        filterEveryLine(f);
        appender.stop = true;
        QVERIFY(appender.wait());
        QVERIFY(!appender.failed);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(!f.window->isBusy());

        const ResultsModel& results = f.window->results();
        const qint64 total = kFirstLines + appender.written;
        QVERIFY2(results.Count().rows() >= kFirstLines + writtenBefore,
                 qPrintable(u"%1 rows"_s.arg(results.Count().rows())));
        QVERIFY(results.Count().rows() <= total);
        for (qsizetype i = 0; i < results.Count().rows(); ++i) {
            const QByteArray line = grownLine(i).chopped(1);
            const std::string_view row = rowBytes(results, ListPosition::fromRow(i));
            const bool whole = row == std::string_view(line.constData(), line.size());
            const bool cutLast = i == results.Count().rows() - 1 && !row.empty() &&
                                 line.startsWith(QByteArrayView(row.data(), row.size()));
            QVERIFY2(whole || cutLast, qPrintable(u"row %1 is not line %1"_s.arg(i + 1)));
        }
    }

    // The tree changes while a folder scan or a drop walks it: a folder that
    // vanished is skipped silently, whatever the walk knew of it, and so is a
    // file removed before its folder's files were listed. No report, the
    // pointer is back to normal, and the list can be cleared afterwards.
    void treeChangingDuringTheWalk_data() {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("rows");
        const QStringList withoutB = L({"a/a.txt", "top.txt", "z/z.txt"});
        for (const bool drop : {false, true}) {
            const QString how = drop ? u"drop: "_s : u"scan: "_s;
            const auto name = [&](const char* text) {
                return (how + QString::fromUtf8(text)).toUtf8();
            };
            QTest::newRow(name("subfolder removed once the walk found it").constData())
                << drop << u"found"_s << withoutB;
            QTest::newRow(name("subfolder removed once the walk entered it").constData())
                << drop << u"entered"_s << withoutB;
            QTest::newRow(name("chosen folder removed").constData())
                << drop << u"root"_s << QStringList{};
            QTest::newRow(name("file removed before its folder was listed").constData())
                << drop << u"file"_s << L({"a/a.txt", "b/b.txt", "b/c/c.txt", "top.txt"});
        }
    }
    void treeChangingDuringTheWalk() {
        QFETCH(bool, drop);
        QFETCH(QString, change);
        QFETCH(QStringList, rows);
        ScriptedWindow w;
        FolderTree tree;
        for (const char* name : {"top.txt", "a/a.txt", "b/b.txt", "b/c/c.txt", "z/z.txt"})
            tree.file(QString::fromUtf8(name));
        const QString root = tree.root();
        const QString b = tree.path(u"b"_s);
        const QStringList& listed = w.fileSystem.listed;
        bool acted = false;
        w.fakes.eventLoop.onYield = [&] {
            if (acted)
                return;
            if (change == u"found"_s && listed.contains(root)) {
                acted = QDir(b).removeRecursively();
            } else if (change == u"entered"_s && listed.contains(b)) {
                acted = QDir(b).removeRecursively();
            } else if (change == u"root"_s) {
                acted = QDir(root).removeRecursively();
            } else if (change == u"file"_s && listed.contains(tree.path(u"b/c"_s))) {
                // The walk has reached its last folder: "z" is in the
                // folder list, its files are not listed yet.
                acted = QFile::remove(tree.path(u"z/z.txt"_s));
            }
        };
        if (drop) {
            dropOnSourceList(*w.window, droppedFiles({root}).get());
        } else {
            w.fakes.dialogs.expectInput(kExtensionPrompt, u"txt"_s);
            w.fakes.dialogs.expectBrowse(root);
            clickButton(*w.window, "PushButton3");
        }
        QVERIFY(w.fakes.dialogs.verifyAllUsed());
        QVERIFY(acted);
        QStringList added;
        for (const QString& path : w.window->sourceList().rows())
            added.append(path.mid(root.size() + 1));
        QCOMPARE(sorted(added), rows);
        QCOMPARE(w.window->mousePointer(), Form1::MousePointer::Default);
        clickButton(*w.window, "PushButton6");
        QCOMPARE(w.window->sourceList().Count(), ListCount(0));
    }

    // Link loops and dangling links in a folder scan, in a dropped folder and
    // dropped themselves: every real file is added once (a loop ends where it
    // comes back), a link to nothing or to itself adds nothing, nothing is
    // reported, and the rows filter without a report.
    void linksInAScanAndADrop_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("rows");
        const QStringList real = L({"real/one.txt", "real/sub/two.txt"});
        QTest::newRow("folder scan") << u"scan"_s << real;
        QTest::newRow("drop of the folder") << u"drop folder"_s << real;
        QTest::newRow("drop of the links themselves")
            << u"drop links"_s << L({"real/loop/one.txt", "real/loop/sub/two.txt", "real/one.txt"});
    }
    void linksInAScanAndADrop() {
        QFETCH(QString, how);
        QFETCH(QStringList, rows);
        WindowFixture f;
        FolderTree tree;
        tree.file(u"real/one.txt"_s, "one\n");
        tree.file(u"real/sub/two.txt"_s, "two\n");
        tree.link(u"real/loop"_s, u"."_s);
        tree.link(u"real/sub/up"_s, u".."_s);
        tree.link(u"real/self.txt"_s, tree.path(u"real/self.txt"_s));
        tree.link(u"real/gone.txt"_s, tree.path(u"missing.txt"_s));
        tree.link(u"real/gone-folder"_s, tree.path(u"missing"_s));
        const QString folder = tree.path(u"real"_s);
        if (how == u"scan"_s) {
            f.fakes.dialogs.expectInput(kExtensionPrompt, u"txt"_s);
            f.fakes.dialogs.expectBrowse(folder);
            f.click("PushButton3");
        } else if (how == u"drop folder"_s) {
            dropOnSourceList(*f.window, droppedFiles({folder}).get());
        } else {
            QStringList dropped;
            for (const char* name : {"loop", "self.txt", "gone.txt", "gone-folder", "one.txt"})
                dropped.append(tree.path(u"real/"_s + QString::fromUtf8(name)));
            dropOnSourceList(*f.window, droppedFiles(dropped).get());
        }
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QStringList added;
        for (const QString& path : f.window->sourceList().rows())
            added.append(path.mid(tree.root().size() + 1));
        QCOMPARE(sorted(added), rows);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);

        f.fakes.dialogs.expectMessage(u"Done."_s);
        filterEveryLine(f);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QByteArrayList results = resultBytes(f.window->results());
        std::sort(results.begin(), results.end());
        const Rows lines = rows.size() == 2 ? Rows{"one", "two"} : Rows{"one", "one", "two"};
        QCOMPARE(results, lines);
    }

    // The save target changes under the save: its folder is replaced by a
    // file while the rows are written, or the old file is replaced by a
    // folder while the overwrite question is open. One report, "Done.", what
    // stands there now is left exactly as it is and no temporary file
    // remains; the next save to a sound place works.
    void saveTargetReplacedDuringTheSave_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("line");
        QTest::newRow("folder replaced by a file while writing")
            << u"folder"_s << save_lines::kCommit;
        QTest::newRow("file replaced by a folder during the question")
            << u"file"_s << save_lines::kOpen;
    }
    void saveTargetReplacedDuringTheSave() {
        QFETCH(QString, change);
        QFETCH(int, line);
        WindowFixture f;
        ResultRows rows;
        for (const char* row : {"one", "two", "three"})
            rows.append(row);
        f.window->results().AddBatch(rows);
        FolderTree tree;
        const QString folder = tree.folder(u"out"_s);
        const QString target = folder + u"/results.txt"_s;
        f.fakes.dialogs.expectSaveFile(target);
        if (change == u"folder"_s) {
            // While writing: the look at the target before may yield too.
            f.fakes.eventLoop.onYield = [&, acted = false]() mutable {
                if (f.window->mousePointer() != Form1::MousePointer::Hourglass ||
                    std::exchange(acted, true))
                    return;
                QVERIFY(QDir(folder).removeRecursively());
                tree.file(u"out"_s, "another program's file\n");
            };
        } else {
            tree.file(u"out/results.txt"_s, "old results\r\n");
            f.fakes.dialogs.expectMessage(
                u"Are you sure you wish to overwrite "_s + target + u" ?"_s, MessageButtons::YesNo,
                MessageAnswer::Yes);
            f.fakes.dialogs.onMessage = [&, acted = false](const QString&) mutable {
                if (std::exchange(acted, true))
                    return;
                QVERIFY(QFile::remove(target));
                tree.file(u"out/results.txt/inside.txt"_s, "kept\n");
            };
        }
        f.fakes.dialogs.expectReport(kSave, line);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        f.fakes.eventLoop.onYield = nullptr;
        const QString report = f.fakes.dialogs.messages().at(change == u"folder"_s ? 0 : 1).text;
        QVERIFY2(report.contains(target), qPrintable(report));
        if (change == u"folder"_s) {
            QCOMPARE(entriesOf(tree.root()), QStringList{u"out"_s});
            QCOMPARE(contentOf(folder), QByteArray("another program's file\n"));
        } else {
            QCOMPARE(entriesOf(folder), QStringList{u"results.txt"_s});
            QCOMPARE(entriesOf(target), QStringList{u"inside.txt"_s});
            QCOMPARE(contentOf(target + u"/inside.txt"_s), QByteArray("kept\n"));
        }
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);

        const QString sound = tree.path(u"sound.txt"_s);
        f.fakes.dialogs.expectSaveFile(sound);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(contentOf(sound), QByteArray("one\r\ntwo\r\nthree\r\n"));
    }

    // The real settings store cannot be written at the first start: the
    // sample record is reported once, start-up goes on, and the window works.
    // The next start, with the store writable again, makes the record.
    void startUpWithASettingsStoreThatCannotBeWritten() {
        FakePlatform fakes;
        Platform platform = fakes.platform();
        QTemporaryDir programFolder;
        fakes.environment.folder = programFolder.path();
        QtSettingsStore store;
        {
            BlockedSettingsFile blocked;
            Form1 window(platform, store);
            fakes.dialogs.expectReport(u"Form1.Form_Load"_s, load_lines::kRecordSamples);
            window.Form_Load();
            QVERIFY(fakes.dialogs.verifyAllUsed());
            const QString report = fakes.dialogs.messages().first().text;
            QVERIFY2(report.contains(blocked.path()), qPrintable(report));
            QCOMPARE(window.windowTitle(), u"Strandel Software"_s);
            QCOMPARE(window.mousePointer(), Form1::MousePointer::Default);
            QVERIFY(QFileInfo(blocked.path()).isDir());
            QVERIFY(!store.contains(settings::kSnapshot));

            FolderTree tree;
            window.sourceList().Add(tree.file(u"a.txt"_s, "a line\n"));
            fakes.dialogs.expectMessage(u"Done."_s);
            clickButton(window, "PushButton2");
            QVERIFY(fakes.dialogs.verifyAllUsed());
            QCOMPARE(window.results().Count(), ListCount(1));
        }
        Form1 again(platform, store);
        again.Form_Load();
        QVERIFY(fakes.dialogs.verifyAllUsed());
        QVERIFY(store.contains(settings::kSnapshot));
    }

    // The real settings file cannot be parsed at a start: recording the sample
    // list replaces it, and the start-up reports that once; the folder it
    // could still read stays the folder scan's start, and nothing more is
    // reported, in this run or the next.
    void startUpWithASettingsFileThatCannotBeRead() {
        FakePlatform fakes;
        Platform platform = fakes.platform();
        QTemporaryDir programFolder;
        fakes.environment.folder = programFolder.path();
        FolderTree tree;
        QByteArray content = "[General]\nLastFolder=" + QFile::encodeName(tree.root()) + "\n";
        for (int i = 0; i < 400; ++i)
            content.append(static_cast<char>((i * 7919 + 13) % 256));
        QVERIFY(QDir().mkpath(QFileInfo(settingsFilePath()).path()));
        QFile file(settingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        QtSettingsStore store;
        {
            Form1 window(platform, store);
            fakes.dialogs.expectReport(u"Form1.Form_Load"_s, load_lines::kRecordSamples);
            window.Form_Load();
            QVERIFY(fakes.dialogs.verifyAllUsed());
            QCOMPARE(fakes.dialogs.messages().size(), 1);
            QCOMPARE(fakes.dialogs.messages().first().text.section(u'\r', 0, 0),
                     u"The settings store could not be read and was replaced (%1)"_s.arg(
                         settingsFilePath()));
            QVERIFY(store.contains(settings::kSnapshot));

            fakes.dialogs.expectInput(kExtensionPrompt, u"log"_s, u"txt"_s);
            fakes.dialogs.expectBrowse(tree.root(), tree.root());
            clickButton(window, "PushButton3");
            QVERIFY(fakes.dialogs.verifyAllUsed());
        }
        Form1 again(platform, store);
        again.Form_Load();
        QVERIFY(fakes.dialogs.verifyAllUsed());
        QCOMPARE(fakes.dialogs.messages().size(), 1);
    }

    // The real settings store cannot be written during a folder scan: the
    // extension and the folder are each reported once and the scan still adds
    // its files. Once the store is writable, the next scan remembers both.
    void folderScanWithASettingsStoreThatCannotBeWritten() {
        FakePlatform fakes;
        Platform platform = fakes.platform();
        QTemporaryDir programFolder;
        fakes.environment.folder = programFolder.path();
        QtSettingsStore store;
        Form1 window(platform, store);
        window.Form_Load();
        FolderTree tree;
        const QString file = tree.file(u"notes.log"_s, "note\n");
        {
            BlockedSettingsFile blocked;
            fakes.dialogs.expectInput(kExtensionPrompt, u"log"_s, u"txt"_s);
            fakes.dialogs.expectReport(kScan, scan_command_lines::kSaveExtension);
            fakes.dialogs.expectBrowse(tree.root(), QString());
            fakes.dialogs.expectReport(kScan, scan_command_lines::kSaveLastFolder);
            clickButton(window, "PushButton3");
            QVERIFY(fakes.dialogs.verifyAllUsed());
            QCOMPARE(window.sourceList().rows(), QStringList{file});
            QCOMPARE(window.mousePointer(), Form1::MousePointer::Default);
            QVERIFY(QFileInfo(blocked.path()).isDir());
        }
        // (What the presets show now is QSettings' business: it may keep the
        // unwritten values in memory for the rest of the session.)
        fakes.dialogs.expectInput(kExtensionPrompt, u"log"_s);
        fakes.dialogs.expectBrowse(tree.root());
        clickButton(window, "PushButton3");
        QVERIFY(fakes.dialogs.verifyAllUsed());
        QCOMPARE(window.sourceList().rows(), (QStringList{file, file}));
        const QByteArray stored = contentOf(settingsFilePath());
        QVERIFY2(stored.contains("Extension=log"), stored.constData());
        QVERIFY2(stored.contains("LastFolder=" + QFile::encodeName(tree.root())),
                 stored.constData());
    }
};

QTEST_MAIN(TestFaultTolerance)
#include "test_fault_tolerance.moc"
