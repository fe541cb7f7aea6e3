// "Save Results As New Text File" through the main window, and the results
// file writer behind it.

#include "app_core/statement_lines.h"
#include "common/failure.h"
#include "fakes/file_metadata.h"
#include "fakes/window_fixture.h"
#include "output/results_file.h"
#include "platform/off_thread_save_target.h"
#include "platform/save_target.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

using namespace strandel;
using namespace strandel::testing;

namespace {

const QString kSave = QStringLiteral("Form1.PushButton4_Click");

void fill(Form1& window, const QList<QByteArray>& rows) {
    ResultRows batch;
    for (const QByteArray& row : rows)
        batch.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
    window.results().AddBatch(batch);
}

QString overwriteQuestion(const QString& path) {
    return QStringLiteral("Are you sure you wish to overwrite ") + path + QStringLiteral(" ?");
}

// Takes writes until `limit` bytes have been accepted, then fails every write.
class FailingDevice final : public QIODevice {
public:
    explicit FailingDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }

    QByteArray accepted;
    int writeCalls = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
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
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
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

QList<QByteArray> manyRows(int count, int length) {
    QList<QByteArray> rows;
    for (int i = 0; i < count; ++i)
        rows.append(QByteArray::number(i).leftJustified(length, 'r'));
    return rows;
}

// A save in a child process, for the cases that need another user, another
// mount namespace or limits and signals of their own. The child (this test
// program, see main) saves `rows` rows through the results file writer and
// prints its outcome and the files of the target's folder.
struct ChildSave {
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QString outcome;
    QMap<QString, QByteArray> files;
    QByteArray errors;
};

constexpr char kChildTarget[] = "STRANDEL_SAVE_CHILD_TARGET";
constexpr char kChildRows[] = "STRANDEL_SAVE_CHILD_ROWS";

ChildSave runChildSave(const QString& program, QStringList arguments, const QString& target,
                       int rows, const QString& keptFolder,
                       std::function<void()> modifier = nullptr) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildTarget), target);
    environment.insert(QString::fromLatin1(kChildRows), QString::number(rows));
    environment.insert(QStringLiteral("TMPDIR"), keptFolder);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), keptFolder + QStringLiteral("/state"));
    child.setProcessEnvironment(environment);
    if (modifier)
        child.setChildProcessModifier(modifier);
    child.start(program, arguments);
    ChildSave result;
    if (!child.waitForFinished(120000))
        return result;
    result.finished = true;
    result.crashed = child.exitStatus() == QProcess::CrashExit;
    result.exitCode = child.exitCode();
    result.errors = child.readAllStandardError();
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("outcome: "))
            result.outcome = QString::fromLocal8Bit(line.mid(9));
        else if (line.startsWith("file: ")) {
            const QList<QByteArray> parts = line.mid(6).split(' ');
            if (parts.size() == 2)
                result.files.insert(QString::fromLocal8Bit(parts[0]),
                                    QByteArray::fromHex(parts[1]));
        }
    }
    return result;
}

// The child's side: saves, then reports. Runs instead of the tests when the
// environment names a target.
int saveAsChild() {
    const QString target = qEnvironmentVariable(kChildTarget);
    ResultRows rows;
    for (const QByteArray& row : manyRows(qEnvironmentVariableIntValue(kChildRows), 80))
        rows.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
    FakeEventLoop loop;
    QString outcome = QStringLiteral("saved");
    try {
        ResultsFileWriter writer(target, loop);
        writer.open();
        writer.write(rows);
        writer.commit();
    } catch (const Failure& failure) {
        outcome = failure.description();
    }
    std::printf("outcome: %s\n", outcome.toLocal8Bit().constData());
    const QString folder = QFileInfo(target).absolutePath();
    for (const QString& name : entriesOf(folder)) {
        QFile file(folder + QLatin1Char('/') + name);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : "?";
        std::printf("file: %s %s\n", QFile::encodeName(name).constData(),
                    content.toHex().constData());
    }
    return 0;
}

// A folder that the user "nobody" can reach, for the cases run as that user.
class SharedFolder {
public:
    SharedFolder() { ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

bool chownToNobody(const QString& path) {
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

bool writeFileAt(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// True when this process has a file open in `folder`, named or not.
bool hasFileOpenIn(const QString& folder) {
    const QByteArray inFolder = QFile::encodeName(folder) + '/';
    for (const QString& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System)) {
        char target[4096];
        const ssize_t size =
            ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), target,
                       sizeof target);
        if (size > 0 && QByteArray(target, size).startsWith(inFolder))
            return true;
    }
    return false;
}

QByteArray rowsContent(int count) {
    QByteArray content;
    for (const QByteArray& row : manyRows(count, 80))
        content.append(row).append("\r\n");
    return content;
}

// Holds the first `held` step of the saves' workers, as a target on a mount
// that stopped answering holds a call, until it is released: by the test, or
// as soon as a later save waits for the held one (the mount answers again
// while the later save waits). The saves' workers hold no step after it goes.
class HeldSaveStep {
public:
    explicit HeldSaveStep(SaveWorkerStep held) {
        setSaveWorkerGate([state = m_state, held](const QString&, SaveWorkerStep step) {
            std::unique_lock lock(state->mutex);
            if (step == SaveWorkerStep::WaitForEarlierSave) {
                state->released = true;
                state->changed.notify_all();
            } else if (step == held && !std::exchange(state->reached, true)) {
                state->changed.wait(lock, [&] { return state->released; });
            }
        });
    }
    ~HeldSaveStep() {
        release();
        setSaveWorkerGate({});
    }
    HeldSaveStep(const HeldSaveStep&) = delete;
    HeldSaveStep& operator=(const HeldSaveStep&) = delete;

    bool reached() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->reached;
    }
    void release() {
        const std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

class TestSaveResults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cancelInTheDialogDoesNothing() {
        WindowFixture f;
        fill(*f.window, {"a"});
        bool yielded = false;
        f.fakes.eventLoop.onYield = [&] { yielded = true; };
        f.fakes.dialogs.expectSaveFile(QString());
        f.click("PushButton4");
        QCOMPARE(f.fakes.dialogs.fileRequests().size(), 1);
        const FileDialogRequest request = f.fakes.dialogs.fileRequests().at(0);
        QCOMPARE(request.fileName, QString());
        QCOMPARE(request.title, QStringLiteral("Save"));
        QCOMPARE(request.filter, QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"));
        QVERIFY(f.fakes.dialogs.messages().isEmpty());
        QVERIFY(!yielded);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(entriesOf(f.files.path()).isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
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
        QCOMPARE(entriesOf(f.files.path()), QStringList{name});
        const ShownMessage done = f.fakes.dialogs.messages().at(0);
        QCOMPARE(done.caption, QStringLiteral("Strandel"));
        QCOMPARE(done.buttons, MessageButtons::Ok);
        QCOMPARE(done.icon, MessageIcon::None);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void asksBeforeReplacingAnExistingFile_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QList<QByteArray>>("rows");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("changedIn1970");  // the file's time is the epoch itself
        const QByteArray old("an old file, longer than what replaces it\r\n");
        QTest::newRow("No leaves the file untouched")
            << false << QList<QByteArray>{"new"} << old << false;
        QTest::newRow("Yes replaces it")
            << true << QList<QByteArray>{"new"} << QByteArray("new\r\n") << false;
        QTest::newRow("Yes with an empty list truncates it")
            << true << QList<QByteArray>{} << QByteArray() << false;
        QTest::newRow("No leaves a file last changed at the start of 1970 untouched")
            << false << QList<QByteArray>{"new"} << old << true;
    }
    void asksBeforeReplacingAnExistingFile() {
        QFETCH(bool, yes);
        QFETCH(QList<QByteArray>, rows);
        QFETCH(QByteArray, content);
        QFETCH(bool, changedIn1970);
        WindowFixture f;
        fill(*f.window, rows);
        const QString path =
            f.writeFile(QStringLiteral("old.txt"), "an old file, longer than what replaces it\r\n");
        const struct timespec epoch[2] = {{0, 0}, {0, 0}};
        if (changedIn1970)
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), epoch, 0), 0);
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                      yes ? MessageAnswer::Yes : MessageAnswer::No);
        if (yes)
            f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QCOMPARE(contentOf(path), content);
        QCOMPARE(f.fakes.dialogs.messages().size(), yes ? 2 : 1);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    void overwritesASourceFileAfterTheQuestion() {
        WindowFixture f;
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
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A look at the target that fails is reported under a statement of its
    // own, not under the question's: the report tells which of the two failed.
    void failedLookAtTheTargetHasItsOwnStatement() {
        ScriptedWindow s;
        QTemporaryDir files;
        fill(*s.window, {"row 1"});
        const QString path = files.filePath(QStringLiteral("out.txt"));
        s.fileSystem.failingLastModified.insert(path);
        s.fakes.dialogs.expectSaveFile(path);
        s.fakes.dialogs.expectReport(kSave, save_lines::kLookAtTarget);
        s.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        s.window->findChild<QPushButton*>(QStringLiteral("PushButton4"))->click();
        QVERIFY(s.fakes.dialogs.verifyAllUsed());
        QCOMPARE(contentOf(path), QByteArray("row 1\r\n"));
    }

    // A target that cannot be written: one report naming it, then "Done.", and
    // nothing is created or changed.
    void unusableTargetIsReportedOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("line");
        QTest::newRow("folder does not exist")
            << QStringLiteral("missing folder") << save_lines::kOpen;
        QTest::newRow("target is a folder") << QStringLiteral("folder") << save_lines::kOpen;
        QTest::newRow("path leads through a file")
            << QStringLiteral("through file") << save_lines::kOpen;
        QTest::newRow("target is a pipe") << QStringLiteral("pipe") << save_lines::kOpen;
        // Refused before anything is written.
        QTest::newRow("name too long") << QStringLiteral("long name") << save_lines::kOpen;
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
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            exists = true;
        } else {
            path = f.files.filePath(QString(300, QLatin1Char('n')));
        }
        const QStringList before = entriesOf(f.files.path());
        f.fakes.dialogs.expectSaveFile(path);
        if (exists)
            f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                          MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, line);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const ShownMessage report = f.fakes.dialogs.messages().at(exists ? 1 : 0);
        QVERIFY2(report.text.contains(path), qPrintable(report.text));
        QCOMPARE(entriesOf(f.files.path()), before);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // The disk fills part-way through: one report, "Done.", and the old file
    // is as it was, with no temporary file left beside it.
    void diskFullPartWayKeepsTheOldFile_data() {
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<bool>("linked");
        QTest::newRow("replacing a file") << true << false;
        QTest::newRow("rewriting a file with two names in place") << true << true;
        QTest::newRow("new file") << false << false;
    }
    void diskFullPartWayKeepsTheOldFile() {
        QFETCH(bool, oldFile);
        QFETCH(bool, linked);
        WindowFixture f;
        KeptFolder kept;
        fill(*f.window, manyRows(3000, 80));
        const QByteArray old("the old content\r\n");
        const QString path = oldFile ? f.writeFile(QStringLiteral("target.txt"), old)
                                     : f.files.filePath(QStringLiteral("target.txt"));
        const QString other = f.files.filePath(QStringLiteral("other.txt"));
        if (linked)
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                0);
        f.fakes.dialogs.expectSaveFile(path);
        if (oldFile)
            f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                          MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, save_lines::kWrite);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        {
            FileSizeLimit limit(64 * 1024);
            if (!limit.active())
                QSKIP("the file size limit cannot be set here");
            f.click("PushButton4");
        }
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QString report = f.fakes.dialogs.messages().at(oldFile ? 1 : 0).text;
        QVERIFY2(report.contains(QStringLiteral("File too large")), qPrintable(report));
        QStringList names;
        if (linked)
            names.append(QStringLiteral("other.txt"));
        if (oldFile)
            names.append(QStringLiteral("target.txt"));
        QCOMPARE(entriesOf(f.files.path()), names);
        if (oldFile)
            QCOMPARE(contentOf(path), old);
        if (linked)
            QCOMPARE(contentOf(other), old);
        QVERIFY(kept.entries().isEmpty());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QCOMPARE(f.window->results().Count(), ListCount(3000));
    }

    // The new content fails part-way and the old content cannot be put back
    // either (the file-size limit now lies below its size): one report that
    // names the copy holding the old content, and the copy is complete.
    void oldContentThatCannotBePutBackIsKeptAndNamed() {
        WindowFixture f;
        KeptFolder kept;
        fill(*f.window, manyRows(3000, 80));
        const QByteArray old = rowsContent(1000);
        const QString path = f.writeFile(QStringLiteral("target.txt"), old);
        const QString other = f.files.filePath(QStringLiteral("other.txt"));
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                 0);
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                      MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, save_lines::kWrite);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        // Once the old content is kept aside and the target emptied for the
        // new one: the wait for that may yield too.
        std::optional<FileSizeLimit> limit;
        f.fakes.eventLoop.onYield = [&] {
            if (!limit && QFileInfo(path).size() == 0)
                limit.emplace(16 * 1024);
        };
        f.click("PushButton4");
        const bool limited = limit && limit->active();
        limit.reset();
        if (!limited)
            QSKIP("the file size limit cannot be set here");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // In the program's state folder, named for the file; told of in the
        // report, so not again at the next start.
        const QStringList copies = QDir(kept.keptCopiesPath()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(copies.size(), 2);
        QVERIFY2(copies.at(0).startsWith(QStringLiteral("target.txt-")), qPrintable(copies.at(0)));
        QCOMPARE(copies.at(1), copies.at(0) + QStringLiteral(".seen"));
        const QString copy = kept.keptCopiesPath() + QLatin1Char('/') + copies.at(0);
        QCOMPARE(contentOf(copy), old);
        QCOMPARE(statOf(copy).st_mode & 0777, 0600u);
        QVERIFY(findInterruptedSaves().isEmpty());
        const QString report = f.fakes.dialogs.messages().at(1).text;
        QVERIFY2(report.contains(QStringLiteral("File too large")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("could not be put back")), qPrintable(report));
        QVERIFY2(report.contains(copy), qPrintable(report));
        QCOMPARE(report.count(QStringLiteral("\r\n")), 1);  // one description line
    }

    // A real full device: written in place (it must not be replaced by a
    // file), the failure reported once.
    void fullDeviceIsReportedOnce() {
        const QString device = QStringLiteral("/dev/full");
        struct stat before {};
        if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
            QSKIP("no /dev/full device here");
        WindowFixture f;
        fill(*f.window, manyRows(100, 10));
        f.fakes.dialogs.expectSaveFile(device);
        f.fakes.dialogs.expectMessage(overwriteQuestion(device), MessageButtons::YesNo,
                                      MessageAnswer::Yes);
        f.fakes.dialogs.expectReport(kSave, save_lines::kWrite);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        struct stat after {};
        QCOMPARE(::stat("/dev/full", &after), 0);
        QVERIFY(S_ISCHR(after.st_mode));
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
        // While writing (the new file, which has no name yet, is open): the
        // look at the target before may yield too, and so may the wait for
        // the new file to be made.
        f.fakes.eventLoop.onYield = [&] {
            if (f.window->mousePointer() == Form1::MousePointer::Hourglass &&
                hasFileOpenIn(folder) && !std::exchange(acted, true))
                QVERIFY(QDir(folder).removeRecursively());
        };
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectReport(kSave, save_lines::kCommit);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(acted);
        QVERIFY(entriesOf(f.files.path()).isEmpty());
    }

    // "Clear List" while the save yields: the file holds every row the list
    // held when the save began.
    void clearListDuringTheSaveWritesTheRowsAsTheyWere() {
        WindowFixture f;
        fill(*f.window, {"one", "two", "three"});
        bool acted = false;
        QList<Form1::MousePointer> pointers;
        // While writing, from the first yield with the hourglass on: the look
        // at the target before may yield too.
        f.fakes.eventLoop.onYield = [&] {
            if (pointers.isEmpty() && f.window->mousePointer() != Form1::MousePointer::Hourglass)
                return;
            pointers.append(f.window->mousePointer());
            if (!std::exchange(acted, true))
                f.click("PushButton5");
        };
        const QString path = f.files.filePath(QStringLiteral("out.txt"));
        f.fakes.dialogs.expectSaveFile(path);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(acted);
        QCOMPARE(contentOf(path), QByteArray("one\r\ntwo\r\nthree\r\n"));
        QCOMPARE(f.window->results().Count(), ListCount(0));
        // A yield for each row, and for any wait on the file's calls.
        QVERIFY(pointers.size() >= 3);
        QVERIFY(std::all_of(pointers.cbegin(), pointers.cend(),
                            [](auto p) { return p == Form1::MousePointer::Hourglass; }));
    }

    // A second save to the same file runs to its end while the first one
    // yields (after a pruning): the save that began last wins. The first one
    // gives up what it wrote and shows no "Done.", so the only "Done." is the
    // one of the rows the file holds, and nothing is left beside it.
    void laterSaveToTheSameFileWins_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("a new file") << QStringLiteral("new");
        QTest::newRow("a file that is replaced") << QStringLiteral("replaced");
        QTest::newRow("a file with two names, rewritten in place") << QStringLiteral("in place");
    }
    void laterSaveToTheSameFileWins() {
        QFETCH(QString, target);
        WindowFixture f;
        KeptFolder kept;
        fill(*f.window, {"keep 1", "drop 2", "keep 3", "drop 4", "keep 5"});
        QString path = f.files.filePath(QStringLiteral("out.txt"));
        QStringList names{QStringLiteral("out.txt")};
        if (target != QStringLiteral("new"))
            path = f.writeFile(QStringLiteral("out.txt"), "old\r\n");
        if (target == QStringLiteral("in place")) {
            const QString other = f.files.filePath(QStringLiteral("other.txt"));
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                0);
            names.append(QStringLiteral("other.txt"));
        }
        const auto expectQuestion = [&] {
            if (target != QStringLiteral("new"))
                f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                              MessageAnswer::Yes);
        };
        // While the first save works on its file (beginning it, or writing):
        // the look at the target before the question may yield too.
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (f.window->mousePointer() != Form1::MousePointer::Hourglass ||
                std::exchange(acted, true))
                return;
            f.fakes.dialogs.expectInput(QStringLiteral("Remove results containing this text: "),
                                        QStringLiteral("drop"));
            f.click("PushButton19");
            f.fakes.dialogs.expectSaveFile(path);
            expectQuestion();
            f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
            f.click("PushButton4");
        };
        f.fakes.dialogs.expectSaveFile(path);
        expectQuestion();
        f.click("PushButton4");
        QVERIFY(acted);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QList<ShownMessage>& shown = f.fakes.dialogs.messages();
        QCOMPARE(
            std::count_if(shown.cbegin(), shown.cend(),
                          [](const ShownMessage& m) { return m.text == QStringLiteral("Done."); }),
            1);
        QCOMPARE(contentOf(path), QByteArray("keep 1\r\nkeep 3\r\nkeep 5\r\n"));
        if (target == QStringLiteral("in place"))
            QCOMPARE(contentOf(f.files.filePath(QStringLiteral("other.txt"))),
                     QByteArray("keep 1\r\nkeep 3\r\nkeep 5\r\n"));
        QStringList entries = entriesOf(f.files.path());
        entries.sort();
        names.sort();
        QCOMPARE(entries, names);
        QVERIFY(kept.entries().isEmpty());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // An earlier save of the same file still has a call under way on its
    // worker when a later save begins: given up with Escape while a write or
    // the final flush hangs, or still in its final flush when the later save
    // is clicked. The later save waits for it, so the file holds the later
    // save's rows (not the old content put back, nor the earlier rows renamed
    // over them), and the later save alone says "Done.".
    void laterSaveWaitsForAnEarlierOneStillAtWork_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("escape");
        QTest::newRow("rewritten in place, Escape while a write hangs")
            << true << static_cast<int>(SaveWorkerStep::Write) << true;
        QTest::newRow("replaced, Escape while the final flush hangs")
            << false << static_cast<int>(SaveWorkerStep::Commit) << true;
        QTest::newRow("replaced, saved again while the final flush hangs")
            << false << static_cast<int>(SaveWorkerStep::Commit) << false;
    }
    void laterSaveWaitsForAnEarlierOneStillAtWork() {
        QFETCH(bool, inPlace);
        QFETCH(int, held);
        QFETCH(bool, escape);
        WindowFixture f;
        KeptFolder kept;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        fill(*f.window, {"first 1", "first 2"});
        const QString path = f.writeFile(QStringLiteral("out.txt"), "old\r\n");
        QStringList names{QStringLiteral("out.txt")};
        const QString other = f.files.filePath(QStringLiteral("other.txt"));
        if (inPlace) {
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                0);
            names.append(QStringLiteral("other.txt"));
        }
        HeldSaveStep hold(static_cast<SaveWorkerStep>(held));
        const auto save = [&](bool done) {
            f.fakes.dialogs.expectSaveFile(path);
            f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                          MessageAnswer::Yes);
            if (done)
                f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
            f.click("PushButton4");
        };
        const auto saveOtherRows = [&] {
            f.window->results().Clear();
            fill(*f.window, {"second"});
            save(true);
        };
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (acted || !hold.reached())
                return;
            acted = true;
            if (escape) {
                QTest::keyClick(f.window.get(), Qt::Key_Escape);
                return;
            }
            saveOtherRows();
            hold.release();  // should the later save not have waited for it
        };
        save(false);
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(acted);
        if (escape)
            saveOtherRows();
        // Whatever still waits goes on now, and is waited for.
        hold.release();
        finishAbandonedSaves();

        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QList<ShownMessage>& shown = f.fakes.dialogs.messages();
        QCOMPARE(
            std::count_if(shown.cbegin(), shown.cend(),
                          [](const ShownMessage& m) { return m.text == QStringLiteral("Done."); }),
            1);
        QCOMPARE(contentOf(path), QByteArray("second\r\n"));
        if (inPlace)
            QCOMPARE(contentOf(other), QByteArray("second\r\n"));
        QStringList entries = entriesOf(f.files.path());
        entries.sort();
        names.sort();
        QCOMPARE(entries, names);
        QVERIFY(kept.entries().isEmpty());
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
    }

    // The save given up with Escape while its write hangs cannot put the old
    // content back once the write goes on (the file-size limit now lies below
    // its size). The next save of the file says so, naming the copy that
    // holds the old content, and writes nothing.
    void oldContentAGivenUpSaveCouldNotPutBackIsReportedByTheNext() {
        WindowFixture f;
        KeptFolder kept;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        fill(*f.window, {"new"});
        const QByteArray old = rowsContent(1000);
        const QString path = f.writeFile(QStringLiteral("target.txt"), old);
        const QString other = f.files.filePath(QStringLiteral("other.txt"));
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                 0);
        HeldSaveStep hold(SaveWorkerStep::Write);
        const auto expectSave = [&] {
            f.fakes.dialogs.expectSaveFile(path);
            f.fakes.dialogs.expectMessage(overwriteQuestion(path), MessageButtons::YesNo,
                                          MessageAnswer::Yes);
        };
        expectSave();
        bool acted = false;
        f.fakes.eventLoop.onYield = [&] {
            if (!hold.reached() || std::exchange(acted, true))
                return;
            QTest::keyClick(f.window.get(), Qt::Key_Escape);
        };
        f.click("PushButton4");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(acted);
        std::optional<FileSizeLimit> limit(std::in_place, 16 * 1024);
        if (!limit->active()) {
            hold.release();
            finishAbandonedSaves();
            QSKIP("the file size limit cannot be set here");
        }
        expectSave();
        f.fakes.dialogs.expectReport(kSave, save_lines::kOpen);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        hold.release();
        finishAbandonedSaves();
        limit.reset();

        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        // The copy, and beside it the record of which file it belongs to.
        QStringList copies = kept.entries();
        copies.removeIf([](const QString& name) {
            return name.endsWith(QStringLiteral(".saving")) ||
                   name.endsWith(QStringLiteral(".seen"));
        });
        QCOMPARE(copies.size(), 1);
        const QString copy = kept.path() + QLatin1Char('/') + copies.at(0);
        QCOMPARE(contentOf(copy), old);
        const QString report = f.fakes.dialogs.messages().at(2).text;
        for (const QString& part :
             {QStringLiteral("an earlier save to it was given up"),
              QStringLiteral("could not be put back"), QStringLiteral("File too large"), copy})
            QVERIFY2(report.contains(part), qPrintable(report));
        QCOMPARE(report.count(QStringLiteral("\r\n")), 1);  // one description line
    }

    // A link that loops is reported with the system's cause and left alone.
    void linkLoopIsReportedAndLeftAlone() {
        WindowFixture f;
        fill(*f.window, {"row"});
        const QString a = f.files.filePath(QStringLiteral("a.txt"));
        const QString b = f.files.filePath(QStringLiteral("b.txt"));
        QVERIFY(QFile::link(b, a));
        QVERIFY(QFile::link(a, b));
        f.fakes.dialogs.expectSaveFile(a);
        f.fakes.dialogs.expectReport(kSave, save_lines::kOpen);
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        f.click("PushButton4");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const QString report = f.fakes.dialogs.messages().at(0).text;
        QVERIFY2(report.contains(QStringLiteral("Too many levels of symbolic links")),
                 qPrintable(report));
        QCOMPARE(QFileInfo(a).symLinkTarget(), b);
        QCOMPARE(QFileInfo(b).symLinkTarget(), a);
        QCOMPARE(entriesOf(f.files.path()),
                 (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    }

    // Run as the user "nobody": a file the user may write in a folder the user
    // cannot write is rewritten in place; the user's own read-only file is
    // refused and left exactly as it was.
    void savingAsAnotherUser_data() {
        QTest::addColumn<bool>("lockedFolder");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("saved");
        QTest::newRow("own writable file, folder the user cannot write") << true << 0644u << true;
        QTest::newRow("own read-only file, folder the user may write") << false << 0444u << false;
        QTest::newRow("own read-only file, folder the user cannot write") << true << 0444u << false;
    }
    void savingAsAnotherUser() {
        QFETCH(bool, lockedFolder);
        QFETCH(uint, mode);
        QFETCH(bool, saved);
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (::geteuid() != 0 || runuser.isEmpty())
            QSKIP("running a case as another user needs the administrator and runuser");
        SharedFolder shared;
        // A copy of this program that the other user may run, wherever the build is.
        const QString program = shared.path(QStringLiteral("saver"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(QDir().mkdir(shared.path(QStringLiteral("folder"))));
        QVERIFY(QDir().mkdir(shared.path(QStringLiteral("kept"))));
        QCOMPARE(::chmod(QFile::encodeName(shared.path(QStringLiteral("kept"))).constData(), 0777),
                 0);
        const QString folder = shared.path(QStringLiteral("folder"));
        const QString target = folder + QStringLiteral("/mine.txt");
        QVERIFY(writeFileAt(target, "old\r\n"));
        QVERIFY(chownToNobody(target));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode), 0);
        if (!lockedFolder)
            QVERIFY(chownToNobody(folder));
        const struct stat before = statOf(target);

        const ChildSave child = runChildSave(
            runuser,
            {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program}, target,
            3, shared.path(QStringLiteral("kept")));
        QVERIFY2(child.finished && !child.crashed && child.exitCode == 0, child.errors.constData());
        if (saved) {
            QCOMPARE(child.outcome, QStringLiteral("saved"));
            QCOMPARE(contentOf(target), rowsContent(3));
        } else {
            QVERIFY2(child.outcome.contains(QStringLiteral("Permission denied")),
                     qPrintable(child.outcome));
            QCOMPARE(contentOf(target), QByteArray("old\r\n"));
        }
        const struct stat after = statOf(target);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode & 07777, mode);
        QCOMPARE(after.st_uid, 65534u);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("mine.txt")});
        QVERIFY(keptEntriesOf(shared.path(QStringLiteral("kept"))).isEmpty());
    }

    // Run as "nobody", on a file of another user ("daemon") that nobody may
    // write: it is rewritten in place, so it keeps its owner, group, mode,
    // access list and inode, and the owner keeps the file. A file nobody may
    // write but not read cannot be copied first, and is refused with that
    // cause, unchanged.
    void savingAnotherUsersFile_data() {
        QTest::addColumn<uint>("folderMode");  // the folder belongs to root
        QTest::addColumn<uint>("owner");
        QTest::addColumn<uint>("group");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("acl");      // setfacl entries, or none
        QTest::addColumn<bool>("linked");      // a second name beside it
        QTest::addColumn<QString>("refusal");  // the cause, or empty when saved
        constexpr uint kDaemon = 1;
        constexpr uint kNobody = 65534;  // the saver, and its group
        const QString unreadable = QStringLiteral("its old content cannot be read");
        QTest::newRow("shared through its group, 0660")
            << 0777u << kDaemon << kNobody << 0660u << QString() << false << QString();
        QTest::newRow("0600, the saver granted rw by the access list")
            << 0777u << kDaemon << kDaemon << 0600u << QStringLiteral("u:65534:rw") << false
            << QString();
        QTest::newRow("0666 in a sticky folder")
            << 01777u << kDaemon << kDaemon << 0666u << QString() << false << QString();
        QTest::newRow("write-only for the saver")
            << 0777u << kDaemon << kDaemon << 0622u << QString() << false << unreadable;
        QTest::newRow("the saver's own write-only file with two names")
            << 0777u << kNobody << kNobody << 0200u << QString() << true << unreadable;
    }
    void savingAnotherUsersFile() {
        QFETCH(uint, folderMode);
        QFETCH(uint, owner);
        QFETCH(uint, group);
        QFETCH(uint, mode);
        QFETCH(QString, acl);
        QFETCH(bool, linked);
        QFETCH(QString, refusal);
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (::geteuid() != 0 || runuser.isEmpty())
            QSKIP("running a case as another user needs the administrator and runuser");
        if (!acl.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
            QSKIP("setfacl is missing (package acl, installed by scripts/deps.sh)");
        SharedFolder shared;
        const QString program = shared.path(QStringLiteral("saver"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        const QString folder = shared.path(QStringLiteral("folder"));
        const QString kept = shared.path(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QDir().mkdir(kept));
        QCOMPARE(::chmod(QFile::encodeName(kept).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
        const QString target = folder + QStringLiteral("/theirs.txt");
        const QByteArray native = QFile::encodeName(target);
        QVERIFY(writeFileAt(target, "old\r\n"));
        if (linked)
            QCOMPARE(::link(native.constData(),
                            QFile::encodeName(folder + QStringLiteral("/other.txt")).constData()),
                     0);
        QCOMPARE(::chown(native.constData(), owner, group), 0);
        QCOMPARE(::chmod(native.constData(), mode), 0);
        if (!acl.isEmpty())
            QVERIFY(setAcl(target, acl));
        const QByteArray aclBefore = aclOf(target);
        const QStringList names = entriesOf(folder);
        const struct stat before = statOf(target);

        const ChildSave child = runChildSave(
            runuser,
            {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program}, target,
            3, kept);
        QVERIFY2(child.finished && !child.crashed && child.exitCode == 0, child.errors.constData());
        if (refusal.isEmpty()) {
            QCOMPARE(child.outcome, QStringLiteral("saved"));
            QCOMPARE(contentOf(target), rowsContent(3));
        } else {
            QVERIFY2(child.outcome.contains(refusal), qPrintable(child.outcome));
            QVERIFY2(child.outcome.contains(QStringLiteral("Permission denied")),
                     qPrintable(child.outcome));
            QCOMPARE(contentOf(target), QByteArray("old\r\n"));
        }
        const struct stat after = statOf(target);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, owner);
        QCOMPARE(after.st_gid, group);
        QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);  // an access list's mask shows
        QCOMPARE(aclOf(target), aclBefore);
        QCOMPARE(entriesOf(folder), names);
        QVERIFY(keptEntriesOf(kept).isEmpty());
    }

    // A file mounted on its name (a bind mount, in a mount namespace of the
    // child's own): no new file can take its place, so it is rewritten in
    // place, and the file mounted there holds the rows.
    void bindMountedFileIsRewrittenInPlace() {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (::geteuid() != 0 || unshare.isEmpty())
            QSKIP("a bind mount needs the administrator and unshare");
        QTemporaryDir place;
        KeptFolder kept;
        const QString source = place.filePath(QStringLiteral("source.txt"));
        const QString target = place.filePath(QStringLiteral("target.txt"));
        QVERIFY(writeFileAt(source, "source\r\n"));
        QVERIFY(writeFileAt(target, "target\r\n"));
        const QString script = QStringLiteral(
            "mount --bind \"$1/source.txt\" \"$1/target.txt\" || exit 90; exec \"$2\"");
        const ChildSave child = runChildSave(
            unshare,
            {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), place.path(),
             QCoreApplication::applicationFilePath()},
            target, 3, kept.path());
        if (child.finished && child.exitCode == 90)
            QSKIP(qPrintable(QStringLiteral("a file cannot be bind-mounted here: ") +
                             QString::fromLocal8Bit(child.errors)));
        QVERIFY2(child.finished && !child.crashed && child.exitCode == 0, child.errors.constData());
        QCOMPARE(child.outcome, QStringLiteral("saved"));
        QCOMPARE(child.files.value(QStringLiteral("target.txt")), rowsContent(3));
        QCOMPARE(child.files.keys(),
                 (QStringList{QStringLiteral("source.txt"), QStringLiteral("target.txt")}));
        // Outside the child's mounts: the file that was mounted holds the rows,
        // the name it covered is as it was.
        QCOMPARE(contentOf(source), rowsContent(3));
        QCOMPARE(contentOf(target), QByteArray("target\r\n"));
        QVERIFY(kept.entries().isEmpty());
    }

    // A real file system that fills part-way (a tiny tmpfs, mounted in a
    // mount namespace of the child's own): the report gives the system's
    // cause, the old file is as it was under every name, and nothing is left
    // behind.
    void fileSystemFillingUpIsReportedWithItsCause_data() {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("replacing a file") << QStringLiteral("printf 'old\\r\\n' > target.txt")
                                          << QStringList{QStringLiteral("target.txt")};
        QTest::newRow("rewriting a file with two names in place")
            << QStringLiteral("printf 'old\\r\\n' > target.txt && ln target.txt other.txt")
            << QStringList{QStringLiteral("other.txt"), QStringLiteral("target.txt")};
        QTest::newRow("new file") << QStringLiteral("true") << QStringList{};
    }
    void fileSystemFillingUpIsReportedWithItsCause() {
        QFETCH(QString, setUp);
        QFETCH(QStringList, names);
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (::geteuid() != 0 || unshare.isEmpty())
            QSKIP("mounting a tiny file system needs the administrator and unshare");
        QTemporaryDir place;
        const QString mountPoint = place.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkdir(mountPoint));
        QVERIFY(QDir().mkdir(place.filePath(QStringLiteral("kept"))));
        const QString script =
            QStringLiteral(
                "mount -t tmpfs -o size=128k strandel-test \"$1\" || exit 90; cd \"$1\" && ") +
            setUp + QStringLiteral(" && exec \"$2\"");
        const ChildSave child = runChildSave(
            unshare,
            {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), mountPoint,
             QCoreApplication::applicationFilePath()},
            mountPoint + QStringLiteral("/target.txt"), 3000,
            place.filePath(QStringLiteral("kept")));
        if (child.finished && child.exitCode == 90)
            QSKIP(qPrintable(QStringLiteral("a tiny file system cannot be mounted here: ") +
                             QString::fromLocal8Bit(child.errors)));
        QVERIFY2(child.finished && !child.crashed && child.exitCode == 0, child.errors.constData());
        QVERIFY2(child.outcome.contains(QStringLiteral("No space left on device")),
                 qPrintable(child.outcome));
        QCOMPARE(child.files.keys(), names);
        for (const QString& name : names)
            QCOMPARE(child.files.value(name), QByteArray("old\r\n"));
        QVERIFY(keptEntriesOf(place.filePath(QStringLiteral("kept"))).isEmpty());
    }

    // A file-size limit (ulimit -f) in a child that keeps the signal's default
    // action: the child is not ended by it; the report gives the cause and the
    // old file is as it was.
    void fileSizeLimitIsReportedNotFatal_data() {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<bool>("linked");
        QTest::newRow("replacing a file") << QByteArray("old\r\n") << false;
        QTest::newRow("rewriting a file with two names in place") << QByteArray("old\r\n") << true;
        QTest::newRow("in place, an old file larger than the limit") << rowsContent(1000) << true;
    }
    void fileSizeLimitIsReportedNotFatal() {
        QFETCH(QByteArray, old);
        QFETCH(bool, linked);
        QTemporaryDir place;
        KeptFolder kept;
        const QString target = place.filePath(QStringLiteral("target.txt"));
        const QString other = place.filePath(QStringLiteral("other.txt"));
        QVERIFY(writeFileAt(target, old));
        if (linked)
            QCOMPARE(
                ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()),
                0);
        const ChildSave child = runChildSave(QCoreApplication::applicationFilePath(), {}, target,
                                             3000, kept.path(), [] {
                                                 const rlimit limit{64 * 1024, 64 * 1024};
                                                 ::setrlimit(RLIMIT_FSIZE, &limit);
                                                 std::signal(SIGXFSZ, SIG_DFL);
                                             });
        QVERIFY(child.finished);
        QVERIFY2(!child.crashed, "the child was ended by the file-size limit");
        QCOMPARE(child.exitCode, 0);
        QVERIFY2(child.outcome.contains(QStringLiteral("File too large")),
                 qPrintable(child.outcome));
        QCOMPARE(contentOf(target), old);
        if (linked)
            QCOMPARE(contentOf(other), old);
        QCOMPARE(entriesOf(place.path()).size(), linked ? 2 : 1);
        QVERIFY(kept.entries().isEmpty());
    }

    void writerStopsAtTheFirstFailingWrite_data() {
        QTest::addColumn<qint64>("limit");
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
        QVERIFY(device.accepted.size() <= limit);
        // What did reach the device is the start of the file, byte for byte.
        QByteArray expected;
        for (qsizetype i = 0; i < rows.count() && expected.size() < device.accepted.size(); ++i)
            expected
                .append(rows.row(i).text.data(), static_cast<qsizetype>(rows.row(i).text.size()))
                .append("\r\n");
        QCOMPARE(device.accepted, expected.left(device.accepted.size()));
        QCOMPARE(device.writeCalls, callsAtFailure);
    }

    void writerHandlesRowsLongerThanItsBuffer() {
        ResultRows rows;
        const QByteArray huge(3 << 20, 'h');
        rows.append("short");
        rows.append(std::string_view(huge.constData(), static_cast<size_t>(huge.size())));
        rows.append("");
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        FakeEventLoop loop;
        writeResultRows(rows, buffer, loop, QStringLiteral("memory"));
        QCOMPARE(buffer.data(), QByteArray("short\r\n") + huge + QByteArray("\r\n\r\n"));
        QCOMPARE(loop.yields, 3);
    }
};

// Runs the tests, or, in a child started by one of them, one save.
int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsSet(kChildTarget)) {
        QCoreApplication application(argc, argv);
        return saveAsChild();
    }
    QApplication application(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    TestSaveResults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_save_results.moc"
