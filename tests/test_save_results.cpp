// "Save Results As New Text File" through the main window, and the results
// file writer behind it.

#include "output/results_file.h"
#include "platform/failure.h"
#include "tests/fakes/window_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <utility>

using namespace strandel;
using namespace strandel::testing;

namespace {

// The handler name that every report in these tests is expected to carry.
const QString kSave = QStringLiteral("Form1.PushButton4_Click");

// Loads rows into the results list as one batch, without a filter run.
void fill(Form1& window, const QList<QByteArray>& rows) {
    ResultRows batch;
    for (const QByteArray& row : rows)
        batch.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
    window.results().append(batch);
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

QString overwriteQuestion(const QString& path) {
    // The exact question asked before an existing file is replaced, space before the question mark
    // included.
    return QStringLiteral("Are you sure you wish to overwrite ") + path + QStringLiteral(" ?");
}

QStringList entriesOf(const QString& folder) {
    // Hidden and system entries are listed as well, so a leftover hidden file or special entry
    // also shows up in the checks.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// Takes writes until `limit` bytes have been accepted, then fails every write.
class FailingDevice final : public QIODevice {
public:
    // Opened at once, so writes reach writeData without a separate open call.
    explicit FailingDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }

    // Every byte taken, in the order written.
    QByteArray accepted;
    // Counts every writeData call, the failing ones included.
    int writeCalls = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Takes as much as fits below the limit and returns that count, so a write that crosses the
    // limit comes back short; once full it returns -1. Example: limit 100000 with 60000 taken, a
    // write of 50000 takes 40000 and sets the error text, and the next write returns -1.
    qint64 writeData(const char* data, qint64 length) override {
        ++writeCalls;
        const qint64 room = m_limit - accepted.size();
        if (room < length)
            setErrorString(QStringLiteral("No space left on device"));
        if (room <= 0)
            return -1;
        const qint64 taken = std::min(room, length);
        accepted.append(data, taken);
        return taken;
    }

private:
    qint64 m_limit;
};

// Limits the size of the files this process writes, for the scope's lifetime,
// so a write beyond the limit fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limits and handler are saved for the destructor; SIGXFSZ is ignored so a write
        // past the limit fails with an error instead of ending the process.
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        // Only the soft limit is lowered; if setting it fails, active() is false and the test
        // skips.
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

// Each row is its index padded with 'r' to `length` bytes, e.g. index 12 with length 5 gives
// "12rrr".
QList<QByteArray> manyRows(int count, int length) {
    QList<QByteArray> rows;
    for (int i = 0; i < count; ++i)
        rows.append(QByteArray::number(i).leftJustified(length, 'r'));
    return rows;
}

}  // namespace

class TestSaveResults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cancelInTheDialogDoesNothing() {
        WindowFixture f;
        fill(*f.window, {"a"});
        bool yielded = false;
        f.fakes.eventLoop.onYield = [&] { yielded = true; };
        // An empty name from the save dialog is how the fake answers Cancel.
        f.fakes.dialogs.expectSaveFile(QString());
        f.click("PushButton4");
        QCOMPARE(f.fakes.dialogs.fileRequests().size(), 1);
        const FileDialogRequest request = f.fakes.dialogs.fileRequests().at(0);
        QCOMPARE(request.fileName, QString());
        QCOMPARE(request.flags, 2621953);
        QCOMPARE(request.title, QStringLiteral("Save"));
        QCOMPARE(request.filter, QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"));
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        // Cancel returns before anything yields to the event loop, and the test folder stays
        // empty.
        QVERIFY(!yielded);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(entriesOf(f.files.path()).isEmpty());
        f.fakes.dialogs.verifyAllUsed();
    }

    void writesEveryRowAsReadWithCrLf_data() {
        QTest::addColumn<QList<QByteArray>>("rows");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        using L = QList<QByteArray>;
        QTest::newRow("blanks kept, CR LF after every row")
            << L{"a", "bb  ", "   "} << QStringLiteral("out.txt")
            << QByteArray("a\r\nbb  \r\n   \r\n");
        QTest::newRow("bytes that are not UTF-8 are written as read")
            << L{"caf\xE9", "\x80\x81\xFF", "gr\xC3\xBC\xC3\x9F"} << QStringLiteral("bytes.txt")
            << QByteArray("caf\xE9\r\n\x80\x81\xFF\r\ngr\xC3\xBC\xC3\x9F\r\n");
        QTest::newRow("NUL, lone CR and tabs kept")
            << L{QByteArray("a\0b", 3), "c\rd", "\te\t"} << QStringLiteral("controls.txt")
            << QByteArray("a\0b\r\nc\rd\r\n\te\t\r\n", 15);
        QTest::newRow("no byte-order mark is added")
            << L{"\xEF\xBB\xBFhad one"} << QStringLiteral("bom.txt")
            << QByteArray("\xEF\xBB\xBFhad one\r\n");
        QTest::newRow("name without extension is used as typed")
            << L{"x"} << QStringLiteral("noext") << QByteArray("x\r\n");
        QTest::newRow("empty list gives a file of zero bytes")
            << L{} << QStringLiteral("empty.txt") << QByteArray();
    }
    void writesEveryRowAsReadWithCrLf() {
        QFETCH(QList<QByteArray>, rows);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        WindowFixture f;
        fill(*f.window, rows);
        const QString path = f.files.filePath(name);
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QCOMPARE(contentOf(path), content);
        // Only the named file exists afterwards: nothing else is left beside it.
        QCOMPARE(entriesOf(f.files.path()), QStringList{name});
        const ShownMessage done = f.fakes.dialogs.messages().at(0);
        QCOMPARE(done.caption, QStringLiteral("Strandel"));
        QCOMPARE(done.buttons, MessageButtons::Ok);
        QCOMPARE(done.icon, MessageIcon::None);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        f.fakes.dialogs.verifyAllUsed();
    }

    void asksBeforeReplacingAnExistingFile_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QList<QByteArray>>("rows");
        QTest::addColumn<QByteArray>("content");
        // The old content is longer than any replacement, so a replacement that left the old tail
        // in place would be caught.
        const QByteArray old("an old file, longer than what replaces it\r\n");
        QTest::newRow("No leaves the file untouched") << false << QList<QByteArray>{"new"} << old;
        QTest::newRow("Yes replaces it")
            << true << QList<QByteArray>{"new"} << QByteArray("new\r\n");
        QTest::newRow("Yes with an empty list truncates it")
            << true << QList<QByteArray>{} << QByteArray();
    }
    void asksBeforeReplacingAnExistingFile() {
        QFETCH(bool, yes);
        QFETCH(QList<QByteArray>, rows);
        QFETCH(QByteArray, content);
        WindowFixture f;
        fill(*f.window, rows);
        const QString path =
            f.writeFile(QStringLiteral("old.txt"), "an old file, longer than what replaces it\r\n");
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                      yes ? MessageAnswer::Yes : MessageAnswer::No);
        if (yes)
            f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QCOMPARE(contentOf(path), content);
        // No gives one message, the question, and no "Done.".
        QCOMPARE(f.fakes.dialogs.messages().size(), yes ? 2 : 1);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        f.fakes.dialogs.verifyAllUsed();
    }

    void overwritesASourceFileAfterTheQuestion() {
        WindowFixture f;
        // The file filtered from is also the save target; the results are already read, so
        // replacing it leaves only the kept rows, now ending in CR LF.
        const QString source = f.writeFile(QStringLiteral("log.txt"), "keep 1\ndrop\nkeep 2\n");
        f.window->sourceList().Add(source);
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("keep"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton2");
        f.fakes.dialogs.expectSaveFile(source);
        f.fakes.dialogs.expectMessage(overwriteQuestion(source), MessageButtons::YesNo,
                                      MessageAnswer::Yes);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QCOMPARE(contentOf(source), QByteArray("keep 1\r\nkeep 2\r\n"));
        f.fakes.dialogs.verifyAllUsed();
    }

    // A target that cannot be written: one report naming it, then "Done.", and
    // nothing is created or changed.
    void unusableTargetIsReportedOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("line");
        // Each kind is set up in the test body: only the folder and the pipe exist beforehand, and
        // so only they bring the overwrite question.
        QTest::newRow("folder does not exist") << QStringLiteral("missing folder") << 130;
        QTest::newRow("target is a folder") << QStringLiteral("folder") << 130;
        QTest::newRow("path leads through a file") << QStringLiteral("through file") << 130;
        QTest::newRow("target is a pipe") << QStringLiteral("pipe") << 130;
        // Refused before anything is written.
        QTest::newRow("name too long") << QStringLiteral("long name") << 130;
    }
    void unusableTargetIsReportedOnce() {
        QFETCH(QString, kind);
        QFETCH(int, line);
        WindowFixture f;
        fill(*f.window, {"row 1", "row 2"});
        QString path;
        bool exists = false;
        if (kind == QStringLiteral("missing folder")) {
            path = f.files.filePath(QStringLiteral("nowhere/out.txt"));
        } else if (kind == QStringLiteral("folder")) {
            path = f.files.filePath(QStringLiteral("a folder"));
            QVERIFY(QDir(f.files.path()).mkdir(QStringLiteral("a folder")));
            exists = true;
        } else if (kind == QStringLiteral("through file")) {
            path = f.writeFile(QStringLiteral("plain"), "x") + QStringLiteral("/out.txt");
        } else if (kind == QStringLiteral("pipe")) {
            path = f.files.filePath(QStringLiteral("fifo"));
            // A named pipe exists as a special entry, not a regular file.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            exists = true;
        } else {
            // A single name of 300 characters, longer than the 255 bytes common file systems allow
            // for one name.
            path = f.files.filePath(QString(300, QLatin1Char('n')));
        }
        // The folder's entries before the save, to show afterwards that nothing was created or
        // removed.
        const QStringList before = entriesOf(f.files.path());
        f.fakes.dialogs.expectSaveFile(path);
        if (exists)
            f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                          MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, line);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        // The report follows the overwrite question when one was asked.
        const ShownMessage report = f.fakes.dialogs.messages().at(exists ? 1 : 0);
        // The report names the target path, shown in full if the check fails.
        QVERIFY2(report.text.contains(path), qPrintable(report.text));
        QCOMPARE(entriesOf(f.files.path()), before);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // The disk fills part-way through: one report, "Done.", and the old file
    // is as it was, with no temporary file left beside it.
    void diskFullPartWayKeepsTheOldFile_data() {
        QTest::addColumn<bool>("oldFile");
        QTest::newRow("replacing a file") << true;
        QTest::newRow("new file") << false;
    }
    void diskFullPartWayKeepsTheOldFile() {
        QFETCH(bool, oldFile);
        WindowFixture f;
        // 3000 rows of 80 bytes, with CR LF about 246000 bytes, well past the 64 KiB limit set
        // below.
        fill(*f.window, manyRows(3000, 80));
        const QByteArray old("the old content\r\n");
        const QString path = oldFile ? f.writeFile(QStringLiteral("target.txt"), old)
                                     : f.files.filePath(QStringLiteral("target.txt"));
        f.fakes.dialogs.expectSaveFile(path);
        if (oldFile)
            f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                          MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, 140);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        {
            // Held only around the click, so the fixture's own files are written without the
            // limit.
            FileSizeLimit limit(64 * 1024);
            // QSKIP leaves the scope, so the destructor still restores the limit and the handler.
            if (!limit.active())
                QSKIP("the file size limit cannot be set here");
            f.click("PushButton4");
        }
        f.fakes.dialogs.verifyAllUsed();
        // A new target leaves the folder empty, a replaced one leaves only the old file.
        QCOMPARE(entriesOf(f.files.path()),
                 oldFile ? QStringList{QStringLiteral("target.txt")} : QStringList{});
        if (oldFile)
            QCOMPARE(contentOf(path), old);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // A real full device: written in place (it must not be replaced by a
    // file), the failure reported once.
    void fullDeviceIsReportedOnce() {
        // /dev/full opens for writing but fails every write for lack of space.
        const QString device = QStringLiteral("/dev/full");
        struct stat before {};
        if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
            QSKIP("no /dev/full device here");
        WindowFixture f;
        fill(*f.window, manyRows(100, 10));
        f.fakes.dialogs.expectSaveFile(device);
        f.fakes.dialogs.expectMessage(overwriteQuestion(device), MessageButtons::YesNo,
                                      MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, 140);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        struct stat after {};
        QCOMPARE(::stat("/dev/full", &after), 0);
        QVERIFY(S_ISCHR(after.st_mode));
        // The same device number afterwards shows the save wrote through the device node instead
        // of replacing it with a regular file.
        QCOMPARE(after.st_rdev, before.st_rdev);
    }

    // The target's folder is deleted while the save yields: the file cannot
    // be put in place; one report, and no file appears anywhere.
    void folderVanishingDuringTheSaveIsReportedOnce() {
        WindowFixture f;
        fill(*f.window, {"one", "two", "three"});
        QVERIFY(QDir(f.files.path()).mkdir(QStringLiteral("sub")));
        const QString folder = f.files.filePath(QStringLiteral("sub"));
        const QString path = folder + QStringLiteral("/out.txt");
        bool acted = false;
        // std::exchange makes only the first yield remove the folder; later yields do nothing.
        f.fakes.eventLoop.onYield = [&] {
            if (!std::exchange(acted, true))
                QVERIFY(QDir(folder).removeRecursively());
        };
        f.fakes.dialogs.expectSaveFile(path);
        // This failure is expected with a different number from the write failures, 150 instead of
        // 140.
        f.fakes.dialogs.expectReport(kSave, 150);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        QVERIFY(acted);
        // Nothing remains in the test folder: neither the target nor its folder.
        QVERIFY(entriesOf(f.files.path()).isEmpty());
    }

    void replacementKeepsPermissionsOwnerAndGroup() {
        WindowFixture f;
        fill(*f.window, {"new"});
        const QString path = f.writeFile(QStringLiteral("kept.txt"), "old\r\n");
        const QByteArray native = QFile::encodeName(path);
        // 0640 is set so the replaced file's mode can be told apart from what a new file would
        // get.
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        // Changing the owner needs root; otherwise only the mode is checked.
        const bool administrator = ::geteuid() == 0;
        if (administrator)
            QCOMPARE(::chown(native.constData(), 4242, 4343), 0);
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                      MessageAnswer::Yes);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        struct stat after {};
        QCOMPARE(::stat(native.constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, 0640u);
        if (administrator) {
            QCOMPARE(after.st_uid, 4242u);
            QCOMPARE(after.st_gid, 4343u);
        }
    }

    // A new file gets the permissions any new file of this user gets.
    void newFileGetsTheUsualPermissions() {
        WindowFixture f;
        fill(*f.window, {"new"});
        // A file written by the fixture shows what permissions this user's new files get.
        const QString usual = f.writeFile(QStringLiteral("usual.txt"), "x");
        const QString path = f.files.filePath(QStringLiteral("new.txt"));
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        QCOMPARE(QFileInfo(path).permissions(), QFileInfo(usual).permissions());
    }

    void linkIsFollowedAndKept() {
        WindowFixture f;
        fill(*f.window, {"through the link"});
        const QString real = f.writeFile(QStringLiteral("real.txt"), "old\r\n");
        const QString link = f.files.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(real, link));
        f.fakes.dialogs.expectSaveFile(link);
        f.fakes.dialogs.expectMessage(overwriteQuestion(link), MessageButtons::YesNo,
                                      MessageAnswer::Yes);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        // The link stays a link, and the file it points to holds the rows.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(real), QByteArray("through the link\r\n"));
    }

    // "Clear List" while the save yields: the file holds every row the list
    // held when the save began.
    void clearListDuringTheSaveWritesTheRowsAsTheyWere() {
        WindowFixture f;
        fill(*f.window, {"one", "two", "three"});
        bool acted = false;
        QList<Form1::MousePointer> pointers;
        // Each yield records the pointer; only the first also clicks "Clear List".
        f.fakes.eventLoop.onYield = [&] {
            pointers.append(f.window->mousePointer());
            if (!std::exchange(acted, true))
                f.click("PushButton5");
        };
        const QString path = f.files.filePath(QStringLiteral("out.txt"));
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        f.fakes.dialogs.verifyAllUsed();
        QVERIFY(acted);
        // The file holds all three rows even though the list was cleared part-way through the
        // save.
        QCOMPARE(contentOf(path), QByteArray("one\r\ntwo\r\nthree\r\n"));
        QCOMPARE(f.window->results().count(), 0);
        // The save yielded three times, each time with the hourglass showing.
        QCOMPARE(pointers.size(), 3);
        QVERIFY(std::all_of(pointers.cbegin(), pointers.cend(),
                            [](auto p) { return p == Form1::MousePointer::Hourglass; }));
    }

    void writerStopsAtTheFirstFailingWrite_data() {
        QTest::addColumn<qint64>("limit");
        // 40000 rows of 60 bytes plus CR LF make 2480000 bytes, more than any of these limits.
        QTest::newRow("fails at once") << qint64(0);
        QTest::newRow("fails part-way through a block") << qint64(100000);
        QTest::newRow("fails after the first block") << qint64(1 << 20);
    }
    void writerStopsAtTheFirstFailingWrite() {
        QFETCH(qint64, limit);
        ResultRows rows;
        for (const QByteArray& row : manyRows(40000, 60))
            rows.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
        FailingDevice device(limit);
        FakeEventLoop loop;
        int failures = 0;
        // Exactly one Failure must come out, naming the target path and the device's error text.
        try {
            writeResultRows(rows, device, loop, QStringLiteral("/some/target.txt"));
        } catch (const Failure& failure) {
            ++failures;
            QVERIFY2(failure.description().contains(QStringLiteral("/some/target.txt")),
                     qPrintable(failure.description()));
            QVERIFY2(failure.description().contains(QStringLiteral("No space left on device")),
                     qPrintable(failure.description()));
        }
        QCOMPARE(failures, 1);
        const int callsAtFailure = device.writeCalls;
        // The device never takes more than its limit.
        QVERIFY(device.accepted.size() <= limit);
        // What did reach the device is the start of the file, byte for byte.
        QByteArray expected;
        // The expected bytes are rebuilt row by row, only as far as the device got.
        for (qsizetype i = 0; i < rows.count() && expected.size() < device.accepted.size(); ++i)
            expected.append(rows.row(i).data(), static_cast<qsizetype>(rows.row(i).size()))
                .append("\r\n");
        QCOMPARE(device.accepted, expected.left(device.accepted.size()));
        QCOMPARE(device.writeCalls, callsAtFailure);
    }

    void writerHandlesRowsLongerThanItsBuffer() {
        ResultRows rows;
        // A 3 MiB row, longer than the writer's buffer, placed between a short row and an empty
        // one.
        const QByteArray huge(3 << 20, 'h');
        rows.append("short");
        rows.append(std::string_view(huge.constData(), static_cast<size_t>(huge.size())));
        rows.append("");
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        FakeEventLoop loop;
        writeResultRows(rows, buffer, loop, QStringLiteral("memory"));
        // The empty last row still gets its own CR LF.
        QCOMPARE(buffer.data(), QByteArray("short\r\n") + huge + QByteArray("\r\n\r\n"));
        QCOMPARE(loop.yields, 3);
    }
};

QTEST_MAIN(TestSaveResults)
#include "test_save_results.moc"
