// Where the rows live, as the session allows: the memory budget sees a memory
// cgroup's limit and the process's resource limits, the file past the budget
// goes to the user's cache folder (else the temporary folder) and a failure
// there says why, and a file-size limit stops the rows with its cause instead
// of ending the program.

#include "fakes/storage_settings.h"
#include "output/results_file.h"
#include "platform/page_memory.h"
#include "results/raw_buffer.h"
#include "results/result_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace strandel;
using strandel::testing::SpillSystemAnswers;
using strandel::testing::StorageSettings;

namespace {

// Tests the row storage's memory budget and the file that takes rows past it. The pure cases give
// page_memory::availableMemory injected readings: file contents by path plus optional resource
// limits. Other cases install fake folder answers through SpillSystemAnswers and StorageSettings,
// resize a RawBuffer of kBlock bytes, then check which folder holds an open unnamed file by
// counting descriptors in /proc/self/fd. Cases that need real limits, cgroups or tmpfs mounts run
// this same binary again as a child, with kChildMode in its environment. main sends that child to
// runAsChild, whose "name: value" lines runChild parses into a ChildReport. Environment restores
// every variable a test changed when the test returns.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A block of rows large enough to be mapped rather than taken from the heap.
constexpr size_t kBlock = size_t{4} << 20;

using Files = QMap<QByteArray, QByteArray>;  // file contents by path

// Readings of a system with the files given, by path.
page_memory::MemoryReadings readingsOf(std::uint64_t physical, const Files& files,
                                       std::optional<std::uint64_t> addressSpace = {},
                                       std::optional<std::uint64_t> data = {}) {
    page_memory::MemoryReadings readings;
    readings.physical = physical;
    // The lambda captures the map by value, so the readings stay usable after the caller's map is
    // gone. A path missing from the map answers nullopt, as a file that cannot be read does.
    readings.readFile = [files](const QByteArray& path) -> std::optional<QByteArray> {
        if (!files.contains(path))
            return std::nullopt;
        return files.value(path);
    };
    // An empty limit stands for no limit at all. The first table row expects the physical memory
    // when both are empty.
    readings.addressSpaceLimit = addressSpace;
    readings.dataLimit = data;
    return readings;
}

// Answers about the file's folders: a roomy file system, held in memory for
// the folders named.
raw_memory::SpillSystem spillSystem(const QStringList& inMemory, const QString& lastFolder) {
    raw_memory::SpillSystem system;
    // The int argument is ignored. Every folder reports 1024 GiB in all and 512 GiB free, so only
    // the in-memory flag differs between folders. That flag compares exact path strings, so each
    // path given must match the folder the storage asks about, character for character.
    system.fileSystem = [inMemory](const QString& folder,
                                   int) -> std::optional<page_memory::FileSystemSpace> {
        return page_memory::FileSystemSpace{1024 * kGiB, 512 * kGiB, inMemory.contains(folder)};
    };
    // The final fallback points into the test's own temporary place, so no test reaches a folder
    // of the system.
    system.lastFolder = lastFolder;
    return system;
}

// These are mountinfo lines: the fourth field is the root inside the mount, the fifth is the mount
// point, and the type follows the "-". Because the cgroup2 root "/" is mounted at /sys/fs/cgroup,
// a cgroup path maps directly under that folder.
const QByteArray kMountsV2 =
    "24 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
    "25 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
// In v1 the memory hierarchy is mounted at /sys/fs/cgroup/memory; its super options name the
// "memory" controller.
const QByteArray kMountsV1 =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// Sets environment variables for one scope and puts the old values back.
class Environment {
public:
    void set(const char* name, const QByteArray& value) {
        // The old value is recorded before it is overwritten, so that the destructor restores the
        // value from before the test.
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    // A variable that was set gets its old value back, and one that was unset is unset again. Each
    // name appears once in the map, so the order of restoring does not matter.
    ~Environment() {
        for (auto old = m_old.cbegin(); old != m_old.cend(); ++old) {
            if (old.value())
                qputenv(old.key().constData(), *old.value());
            else
                qunsetenv(old.key().constData());
        }
    }

private:
    void remember(const char* name) {
        // Only the first call for a name records anything. A later call would otherwise record the
        // test's own value and restore that.
        if (!m_old.contains(name))
            m_old.insert(name, qEnvironmentVariableIsSet(name)
                                   ? std::optional<QByteArray>(qgetenv(name))
                                   : std::nullopt);
    }
    // A nullopt value means the variable was unset, which differs from a variable set to an empty
    // value.
    QMap<QByteArray, std::optional<QByteArray>> m_old;
};

// Descriptors of this process open on files in `folder` (which have no names there).
int filesOpenIn(const QString& folder) {
    int count = 0;
    // Each entry here is a symbolic link to whatever the descriptor is open on. For a file with no
    // name left, the target still begins with its old folder path.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed so that links whose targets no longer exist are listed as well, which
    // is the case for unlinked files.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        // The trailing '/' keeps a folder such as ".../tmp" from also counting files in
        // ".../tmpx".
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(folder + QLatin1Char('/')))
            ++count;
    }
    return count;
}

uint modeOf(const QString& path) {
    struct stat info {};
    // A missing path gives 0, so a comparison against 0700 fails instead of passing when the
    // folder was never made.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and
    // drops the file type.
    return info.st_mode & 07777;
}

// What a child started by a test (this program, see main) prints.
struct ChildReport {
    // This stays false when the child timed out and had to be killed.
    bool finished = false;
    bool crashed = false;
    QMap<QByteArray, QByteArray> values;  // "name: value" lines
    // The child's standard error, shown as the message when a check on the child fails.
    QByteArray errors;
};

// This variable selects the child's mode. The other three pass folders from the test to the child
// through the environment that runChild copies.
constexpr char kChildMode[] = "STRANDEL_ROW_MEMORY_CHILD";
constexpr char kLastFolder[] = "STRANDEL_ROW_MEMORY_LAST_FOLDER";
constexpr char kWatchedFolders[] = "STRANDEL_ROW_MEMORY_WATCHED_FOLDERS";
constexpr char kSpillFolder[] = "STRANDEL_ROW_MEMORY_SPILL_FOLDER";

// Row `i` of the rows kept under an address-space limit: 40 to 200 bytes.
std::string windowRow(qsizetype i) {
    // Rows are computed from their index alone, so the child checks any row by building it again.
    // Example: i = 1 gives "row 1 " followed by 40 + 7919 % 160 = 119 copies of 'b', which is 125
    // bytes.
    std::string row = "row " + std::to_string(i) + ' ';
    row.append(40 + static_cast<size_t>(i * 7919 % 160), static_cast<char>('a' + i % 26));
    return row;
}

// What this process's mappings take now ("VmSize" of /proc/self/status), in bytes.
std::uint64_t addressSpaceInUse() {
    // Example: "VmSize:\t  524288 kB" becomes "524288 kB" after mid(7) and trimming; its first
    // word, 524288, times 1024 is 512 MiB. The result is 0 when the file cannot be read or has no
    // such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    }
    return 0;
}

// An event loop that never yields, for writing the rows in a child.
class NoEvents final : public EventLoop {
public:
    // writeResultRows takes an event loop that it may call while writing. The child has no events
    // to serve, so this does nothing.
    void yieldIfDue() override {}
};

ChildReport runChild(const QString& program, const QStringList& arguments, const QByteArray& mode,
                     std::function<void()> modifier = nullptr) {
    QProcess child;
    // The child gets this process's current environment, including what Environment has set, plus
    // the mode variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMode), QString::fromLatin1(mode));
    child.setProcessEnvironment(environment);
    // The modifier runs inside the child after the fork and before the exec, so limits it sets
    // apply only to the child.
    if (modifier)
        child.setChildProcessModifier(modifier);
    child.start(program, arguments);
    ChildReport report;
    // After two minutes the child is killed and waited for. The report is returned with finished
    // still false, so the caller's check fails.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return report;
    }
    report.finished = true;
    report.crashed = child.exitStatus() == QProcess::CrashExit;
    report.errors = child.readAllStandardError();
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        // The line is split at the first ": " only, so a value such as a failure description may
        // contain further colons.
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            report.values.insert(line.left(colon), line.mid(colon + 2));
    }
    return report;
}

// The child's side: "budget" prints the budget and the room it comes from;
// "spill" keeps rows past a budget of nothing until they cannot be kept.
int runAsChild(const QByteArray& mode) {
    if (mode == "budget") {
        // An unknown room is printed as 0, which the parent's check rejects.
        const std::optional<std::uint64_t> room = page_memory::availableMemory();
        std::printf("room: %llu\n", static_cast<unsigned long long>(room.value_or(0)));
        std::printf("budget: %llu\n", static_cast<unsigned long long>(raw_memory::memoryBudget()));
        return 0;
    }
    if (mode == "memory-folders") {
        // The default folders come from the environment; the last one from
        // the test, never the system's own.
        raw_memory::SpillSystem system;
        // Only the last folder is set here. The cache and temporary folders come from
        // XDG_CACHE_HOME and TMPDIR, which the parent set.
        system.lastFolder = qEnvironmentVariable(kLastFolder);
        raw_memory::setSpillSystem(system);
        // With a budget of 0 and no folder set, the 4 MiB block must go to a file in one of the
        // default folders.
        raw_memory::setMemoryBudget(0);
        raw_memory::setSpillFolder(QString());
        QString outcome = QStringLiteral("every row kept");
        RawBuffer<char> rows;
        try {
            rows.resize(kBlock);
            // Writing every byte makes the block's pages really taken, wherever they live.
            std::memset(rows.data(), 'r', kBlock);
        } catch (const raw_memory::RowStorageFull& full) {
            outcome = full.description();
        }
        std::printf("outcome: %s\n", outcome.toLocal8Bit().constData());
        // The parent passes the watched folders joined with ':' and reads one "open in" line for
        // each of them.
        for (const QString& folder : qEnvironmentVariable(kWatchedFolders).split(QLatin1Char(':')))
            std::printf("open in %s: %d\n", folder.toLocal8Bit().constData(), filesOpenIn(folder));
        return 0;
    }
    if (mode == "windows") {
        // Rows past a budget of nothing, twice the room under the limit on
        // the address space set here, kept as a run keeps them: each part's
        // rows join the list as a chunk of their own.
        const std::uint64_t room = 160 * kMiB;
        // The limit leaves 160 MiB of new address space above what is mapped now. The loop below
        // builds 320 MiB of rows, which cannot all be mapped at once. setrlimit's result is not
        // checked.
        const std::uint64_t limit = addressSpaceInUse() + room;
        const rlimit limited{limit, limit};
        ::setrlimit(RLIMIT_AS, &limited);
        raw_memory::setSpillSystem(testing::foldersTakenAsDisk());
        raw_memory::setMemoryBudget(0);
        raw_memory::setSpillFolder(qEnvironmentVariable(kSpillFolder));
        QString outcome = QStringLiteral("every row kept");
        ResultRows list;
        try {
            qsizetype next = 0;
            // Each part grows until it holds at least 8 MiB and is then appended whole, so about
            // forty parts make up the 320 MiB.
            while (list.byteCount() < 2 * room) {
                ResultRows part;
                while (part.byteCount() < 8 * kMiB)
                    part.append(windowRow(next++));
                part.shrinkToFit();
                list.append(std::move(part));
            }
            list.shrinkToFit();
            std::printf("rows: %lld\nbytes: %zu\n", static_cast<long long>(list.count()),
                        list.byteCount());
            std::printf("limit: %llu\n", static_cast<unsigned long long>(limit));
            // Every row reads back, row by row.
            qsizetype wrong = 0;
            for (qsizetype i = 0; i < list.count(); ++i)
                wrong += list.row(i).text != windowRow(i) ? 1 : 0;
            std::printf("wrong rows: %lld\n", static_cast<long long>(wrong));
            // Saved, they are the file's lines.
            QFile saved(qEnvironmentVariable(kSpillFolder) + QStringLiteral("/saved.txt"));
            if (!saved.open(QIODevice::ReadWrite))
                return 3;
            NoEvents events;
            writeResultRows(list, saved, events, saved.fileName());
            saved.seek(0);
            qsizetype line = 0;
            qsizetype wrongLines = 0;
            while (!saved.atEnd()) {
                const QByteArray read = saved.readLine();
                // Each line must be exactly the row followed by "\r\n". The line count grows even
                // for wrong lines, and the parent compares it with the number of rows.
                wrongLines += read != QByteArray::fromStdString(windowRow(line++) + "\r\n") ? 1 : 0;
            }
            saved.close();
            saved.remove();
            std::printf("saved lines: %lld\nwrong lines: %lld\n", static_cast<long long>(line),
                        static_cast<long long>(wrongLines));
            // Pruned in place, block by block, the rows with an odd number go.
            const qsizetype before = list.count();
            for (size_t b = 0; b < list.blockCount(); ++b) {
                // This callback yields, one at a time, the one-row ranges to keep: [first, last)
                // relative to the block, for rows whose global number is even. Example with
                // firstRow 5 and 4 rows: row 5 is odd, so at becomes 1. It yields [1,2) for row 6,
                // then [3,4) for row 8, then false. After the first step, at moves by 2, so the
                // parity stays even.
                struct EvenRows {
                    qsizetype firstRow;
                    size_t rows;
                    size_t at = 0;
                    static bool next(void* context, size_t& first, size_t& last) {
                        auto* even = static_cast<EvenRows*>(context);
                        if (even->at < even->rows && (even->firstRow + even->at) % 2 != 0)
                            ++even->at;
                        if (even->at >= even->rows)
                            return false;
                        first = even->at;
                        last = first + 1;
                        even->at += 2;
                        return true;
                    }
                } even{list.block(b).view.firstRow, list.block(b).view.count};
                list.keepInBlock(b, &EvenRows::next, &even);
            }
            // The blocks are settled once, after all of them have been pruned. Before that, row
            // numbers still refer to the old layout.
            list.settleBlocks();
            // The even rows of 0 to before - 1 number (before + 1) / 2; for example, before = 5
            // keeps rows 0, 2 and 4. A wrong count adds 1 before the rows are checked.
            qsizetype wrongKept = list.count() == (before + 1) / 2 ? 0 : 1;
            for (qsizetype i = 0; i < list.count(); ++i)
                wrongKept += list.row(i).text != windowRow(2 * i) ? 1 : 0;
            std::printf("wrong after pruning: %lld\n", static_cast<long long>(wrongKept));
            // These figures are printed for the parent's check that the cache holds no more than
            // its size at the end.
            const raw_memory::WindowUsage windows = raw_memory::windowUsage();
            std::printf("windows: %zu\nwindow cache: %zu\nmapped windows: %zu\n", windows.windows,
                        windows.cache, windows.mappedBytes);
        } catch (const raw_memory::RowStorageFull& full) {
            outcome = full.description();
        } catch (const std::bad_alloc&) {
            outcome = QStringLiteral("out of memory");
        } catch (const Failure& failure) {
            outcome = failure.description();
        }
        std::printf("outcome: %s\n", outcome.toLocal8Bit().constData());
        return 0;
    }
    if (mode == "spill") {
        // This reuses the parent's TMPDIR as the spill folder.
        raw_memory::setMemoryBudget(0);
        raw_memory::setSpillFolder(QDir::tempPath());
        QString outcome = QStringLiteral("every row kept");
        std::vector<RawBuffer<char>> blocks;
        try {
            // Sixty-four blocks are 256 MiB, far past the 12 MiB file-size limit the parent sets,
            // so one of them must be refused. The blocks are only resized, not written.
            for (int i = 0; i < 64; ++i)
                blocks.emplace_back().resize(kBlock);
        } catch (const raw_memory::RowStorageFull& full) {
            outcome = full.description();
        }
        std::printf("outcome: %s\n", outcome.toLocal8Bit().constData());
        return 0;
    }
    // An unknown mode prints nothing, so the parent finds no outcome.
    return 2;
}

// A memory cgroup of the test's own under this process's cgroup, v2 or v1;
// removed again at the end.
class TestCgroup {
public:
    explicit TestCgroup(std::uint64_t limit) {
        // Each line of /proc/self/cgroup reads "hierarchy:controllers:path". The path is joined
        // again with ':' because it may itself contain colons.
        QFile cgroups(QStringLiteral("/proc/self/cgroup"));
        if (!cgroups.open(QIODevice::ReadOnly)) {
            m_why = QStringLiteral("/proc/self/cgroup cannot be read");
            return;
        }
        const QList<QByteArray> lines = cgroups.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() < 3)
                continue;
            const QString path = QString::fromLocal8Bit(parts.mid(2).join(':'));
            // The v2 line is "0::path". It is tried under /sys/fs/cgroup and under
            // /sys/fs/cgroup/unified.
            if (parts[0] == "0" && parts[1].isEmpty()) {
                for (const char* top : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                    if (make(QString::fromLatin1(top) + path, QStringLiteral("memory.max"), limit))
                        return;
                }
            } else if (parts[1].split(',').contains("memory")) {
                if (make(QStringLiteral("/sys/fs/cgroup/memory") + path,
                         QStringLiteral("memory.limit_in_bytes"), limit))
                    return;
            }
        }
        // A reason from a failed make is kept; this generic reason applies only when no place was
        // tried at all.
        if (m_why.isEmpty())
            m_why = QStringLiteral("no memory cgroup of this process was found");
    }
    ~TestCgroup() {
        // rmdir succeeds only on a cgroup with no processes. runChild has already waited for the
        // child, so none is left in it.
        if (!m_folder.isEmpty())
            QDir().rmdir(m_folder);
    }
    bool made() const { return !m_folder.isEmpty(); }
    QString why() const { return m_why; }
    QString folder() const { return m_folder; }

private:
    bool make(const QString& parent, const QString& limitFile, std::uint64_t limit) {
        // The root of a v2 tree has no memory.max but does have cgroup.subtree_control, so either
        // file marks a usable parent.
        if (!QFileInfo::exists(parent + QLatin1Char('/') + limitFile) &&
            !QFileInfo::exists(parent + QStringLiteral("/cgroup.subtree_control")))
            return false;
        const QString folder =
            parent + QStringLiteral("/strandel-test-%1").arg(QCoreApplication::applicationPid());
        if (!QDir().mkdir(folder)) {
            m_why = QStringLiteral("cannot make %1").arg(folder);
            return false;
        }
        QFile file(folder + QLatin1Char('/') + limitFile);
        // flush pushes the bytes to the kernel now, so a refused write is reported here instead of
        // later at close.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(limit)) < 0 ||
            !file.flush()) {
            m_why = QStringLiteral("cannot set %1 of %2 (no memory controller there)")
                        .arg(limitFile, folder);
            file.close();
            // When the limit cannot be set, the new folder is removed again, and the next place in
            // the constructor may be tried.
            QDir().rmdir(folder);
            return false;
        }
        m_folder = folder;
        return true;
    }

    QString m_folder;
    QString m_why;
};

}  // namespace

// Each test gets one data table or one scenario. The ones that need a real limit, the
// administrator or a tmpfs skip with the reason when the system cannot provide it.
class TestRowMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The memory the process may still take, from injected readings.
    void roomIsTheSmallestLimit_data() {
        QTest::addColumn<std::uint64_t>("physical");
        QTest::addColumn<Files>("files");
        QTest::addColumn<std::optional<std::uint64_t>>("addressSpace");
        QTest::addColumn<std::optional<std::uint64_t>>("data");
        QTest::addColumn<std::optional<std::uint64_t>>("room");
        const std::optional<std::uint64_t> none;
        QTest::newRow("no cgroup, no limits: the physical memory")
            << 16 * kGiB << Files{} << none << none << std::optional(16 * kGiB);
        // A physical size of 0 with nothing else means unknown, which gives nullopt and not a room
        // of zero.
        QTest::newRow("nothing known") << std::uint64_t{0} << Files{} << none << none << none;
        // 1073741824 - 104857600 bytes are 1 GiB - 100 MiB.
        QTest::newRow("cgroup v2: its limit less what it uses")
            << 16 * kGiB
            << Files{{"/proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {"/proc/self/mountinfo", kMountsV2},
                     {"/sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"},
                     {"/sys/fs/cgroup/user.slice/app.scope/memory.current", "104857600\n"}}
            << none << none << std::optional(kGiB - 100 * kMiB);
        // "max" at the process's own level sets no limit. Its parent, user.slice, allows 2 GiB and
        // uses 512 MiB, which leaves 1.5 GiB.
        QTest::newRow("cgroup v2: the tightest level above it")
            << 16 * kGiB
            << Files{{"/proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {"/proc/self/mountinfo", kMountsV2},
                     {"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
                     {"/sys/fs/cgroup/user.slice/app.scope/memory.current", "1048576\n"},
                     {"/sys/fs/cgroup/user.slice/memory.max", "2147483648\n"},
                     {"/sys/fs/cgroup/user.slice/memory.current", "536870912\n"}}
            << none << none << std::optional(2 * kGiB - 512 * kMiB);
        QTest::newRow("cgroup v2 without a limit: the physical memory")
            << 8 * kGiB
            << Files{{"/proc/self/cgroup", "0::/a\n"},
                     {"/proc/self/mountinfo", kMountsV2},
                     {"/sys/fs/cgroup/a/memory.max", "max\n"},
                     {"/sys/fs/cgroup/a/memory.current", "1048576\n"}}
            << none << none << std::optional(8 * kGiB);
        // Usage of 2 MiB over a limit of 1 MiB gives 0, not a wrapped unsigned value.
        QTest::newRow("cgroup v2 using all it may: nothing left")
            << 8 * kGiB
            << Files{{"/proc/self/cgroup", "0::/a\n"},
                     {"/proc/self/mountinfo", kMountsV2},
                     {"/sys/fs/cgroup/a/memory.max", "1048576\n"},
                     {"/sys/fs/cgroup/a/memory.current", "2097152\n"}}
            << none << none << std::optional(std::uint64_t{0});
        // The mount's root is /box, so the cgroup path /box/app is taken relative to it:
        // /sys/fs/cgroup/app.
        QTest::newRow("cgroup v2 seen from a container (mount root not /)")
            << 8 * kGiB
            << Files{{"/proc/self/cgroup", "0::/box/app\n"},
                     {"/proc/self/mountinfo",
                      "24 1 0:22 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                     {"/sys/fs/cgroup/app/memory.max", "536870912\n"},
                     {"/sys/fs/cgroup/app/memory.current", "0\n"}}
            << none << none << std::optional(512 * kMiB);
        // Hierarchy 4 carries memory and is mounted at /sys/fs/cgroup/memory. 1 GiB less 256 MiB
        // in use is the answer. The ancestors' values lie above the 16 GiB physical memory, so
        // they never win.
        QTest::newRow("cgroup v1: memory.limit_in_bytes less memory.usage_in_bytes")
            << 16 * kGiB
            << Files{{"/proc/self/cgroup", "9:name=systemd:/\n4:memory:/jobs/one\n1:cpu:/\n"},
                     {"/proc/self/mountinfo", kMountsV1},
                     {"/sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", "1073741824\n"},
                     {"/sys/fs/cgroup/memory/jobs/one/memory.usage_in_bytes", "268435456\n"},
                     {"/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}}
            << none << none << std::optional(kGiB - 256 * kMiB);
        // The escape \040 in mountinfo stands for a space, so the mount point reads
        // "/sys/fs/cgroup/cpu memory". 3 GiB less 1 GiB in use leaves 2 GiB.
        QTest::newRow("cgroup v1 with memory among other controllers, limit at the top")
            << 16 * kGiB
            << Files{{"/proc/self/cgroup", "4:cpu,memory:/jobs/one\n"},
                     {"/proc/self/mountinfo",
                      "36 32 0:33 / /sys/fs/cgroup/cpu\\040memory rw - cgroup cgroup "
                      "rw,cpu,memory\n"},
                     {"/sys/fs/cgroup/cpu memory/memory.limit_in_bytes", "3221225472\n"},
                     {"/sys/fs/cgroup/cpu memory/memory.usage_in_bytes", "1073741824\n"}}
            << none << none << std::optional(2 * kGiB);
        // VmSize 524288 kB is 512 MiB, so 2 GiB - 512 MiB remain under the address-space limit.
        QTest::newRow("RLIMIT_AS less the address space in use")
            << 16 * kGiB << Files{{"/proc/self/status", "Name:\tx\nVmSize:\t  524288 kB\n"}}
            << std::optional(2 * kGiB) << none << std::optional(2 * kGiB - 512 * kMiB);
        // VmData 102400 kB is 100 MiB. The large VmSize plays no part, because only a data limit
        // is set.
        QTest::newRow("RLIMIT_DATA less the data in use")
            << 16 * kGiB
            << Files{{"/proc/self/status", "VmSize:\t 9000000 kB\nVmData:\t  102400 kB\n"}} << none
            << std::optional(kGiB) << std::optional(kGiB - 100 * kMiB);
        // Physical 4 GiB, cgroup 3 GiB, address space 2 GiB and data 1 GiB give a minimum of 1
        // GiB. Without a status file, nothing is subtracted as in use.
        QTest::newRow("the smallest of them all")
            << 4 * kGiB
            << Files{{"/proc/self/cgroup", "0::/a\n"},
                     {"/proc/self/mountinfo", kMountsV2},
                     {"/sys/fs/cgroup/a/memory.max", "3221225472\n"},
                     {"/sys/fs/cgroup/a/memory.current", "0\n"}}
            << std::optional(2 * kGiB) << std::optional(kGiB) << std::optional(kGiB);
    }
    void roomIsTheSmallestLimit() {
        QFETCH(std::uint64_t, physical);
        QFETCH(Files, files);
        QFETCH(std::optional<std::uint64_t>, addressSpace);
        QFETCH(std::optional<std::uint64_t>, data);
        QFETCH(std::optional<std::uint64_t>, room);
        // Only the injected readings are consulted, so the answer does not depend on the machine
        // running the test.
        QCOMPARE(page_memory::availableMemory(readingsOf(physical, files, addressSpace, data)),
                 room);
    }

    // The budget of a real process under a real limit: half of the room.
    void budgetOfAProcessUnderALimit_data() {
        QTest::addColumn<QString>("limit");
        QTest::newRow("a memory cgroup of 256 MiB") << QStringLiteral("cgroup");
        QTest::newRow("ulimit -v 2 GiB") << QStringLiteral("address space");
        QTest::newRow("ulimit -d 2 GiB") << QStringLiteral("data");
    }
    void budgetOfAProcessUnderALimit() {
        QFETCH(QString, limit);
        ChildReport child;
        std::uint64_t bound = 0;
        if (limit == QLatin1String("cgroup")) {
            // Making a folder under the cgroup tree and writing its limit file needs root.
            if (::geteuid() != 0)
                QSKIP("making a memory cgroup needs the administrator");
            bound = 256 * kMiB;
            TestCgroup cgroup(bound);
            if (!cgroup.made())
                QSKIP(qPrintable(QStringLiteral("no memory cgroup can be made here: ") +
                                 cgroup.why()));
            // The shell writes its own pid ($$) into cgroup.procs and then execs this program, so
            // the same process, already inside the cgroup, runs the "budget" mode. "sh" fills $0;
            // $1 is the folder and $2 the program.
            child = runChild(
                QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("echo $$ > \"$1/cgroup.procs\" && exec \"$2\""),
                 QStringLiteral("sh"), cgroup.folder(), QCoreApplication::applicationFilePath()},
                "budget");
        } else {
            if (qEnvironmentVariableIsSet("STRANDEL_SANITIZED"))
                QSKIP(
                    "the sanitizers' shadow memory does not fit under an address-space or "
                    "data limit");
            bound = 2 * kGiB;
            const int resource = limit == QLatin1String("data") ? RLIMIT_DATA : RLIMIT_AS;
            // Soft and hard limits are both 2 GiB, set in the child only.
            child = runChild(QCoreApplication::applicationFilePath(), {}, "budget", [resource] {
                const rlimit limited{2 * kGiB, 2 * kGiB};
                ::setrlimit(resource, &limited);
            });
        }
        QVERIFY2(child.finished && !child.crashed, child.errors.constData());
        const std::uint64_t room = child.values.value("room").toULongLong();
        const std::uint64_t budget = child.values.value("budget").toULongLong();
        // A room of 0 would mean the child found no limit at all.
        QVERIFY2(room > 0 && room <= bound, child.values.value("room").constData());
        // Half of the room when the budget was first needed, a moment later.
        QVERIFY2(budget > 0 && budget <= bound / 2, child.values.value("budget").constData());
    }

    // Under a limit on the address space the rows past the budget are mapped
    // a window at a time: a list of twice the room under the limit is kept
    // whole, and reads back row by row, saved and pruned.
    void rowsPastTheAddressSpaceAreKeptInWindows() {
        if (qEnvironmentVariableIsSet("STRANDEL_SANITIZED"))
            QSKIP("the sanitizers' shadow memory does not fit under an address-space limit");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        Environment environment;
        // runChild copies this environment, so the child keeps its file and saved.txt in the
        // test's temporary folder.
        environment.set(kSpillFolder, QFile::encodeName(folder.path()));
        const ChildReport child = runChild(QCoreApplication::applicationFilePath(), {}, "windows");
        QVERIFY2(child.finished && !child.crashed, child.errors.constData());
        QCOMPARE(child.values.value("outcome"), QByteArray("every row kept"));
        const qsizetype rows = child.values.value("rows").toLongLong();
        QVERIFY(rows > 0);
        // This is twice the 160 MiB room the child left itself.
        QVERIFY(child.values.value("bytes").toULongLong() >= 320 * kMiB);
        QCOMPARE(child.values.value("wrong rows"), QByteArray("0"));
        QCOMPARE(child.values.value("saved lines").toLongLong(), rows);
        QCOMPARE(child.values.value("wrong lines"), QByteArray("0"));
        QCOMPARE(child.values.value("wrong after pruning"), QByteArray("0"));
        // Nothing is pinned at the end: the cache holds no more than its size.
        QVERIFY(child.values.value("windows").toULongLong() > 1);
        QVERIFY2(child.values.value("mapped windows").toULongLong() <=
                     child.values.value("window cache").toULongLong(),
                 child.values.value("mapped windows").constData());
    }

    // With no folder set, the file goes to the program's folder in the
    // user's cache folder, made for the user alone; where that cannot be used,
    // to the temporary folder. Never to a folder at the root of the system.
    void fileGoesToTheUsersCacheFolder_data() {
        // The data columns pick paths under a fresh temporary place, so each case starts with no
        // cache folder made.
        QTest::addColumn<QString>("cacheHome");  // XDG_CACHE_HOME: "-" unset, "file" a file
        QTest::addColumn<QString>("home");       // HOME: "-" unset
        QTest::addColumn<QString>("expected");   // "cache", "home" or "temporary"
        QTest::newRow("XDG_CACHE_HOME, made where missing")
            << QStringLiteral("new/cache") << QStringLiteral("home") << QStringLiteral("cache");
        QTest::newRow("no XDG_CACHE_HOME: ~/.cache")
            << QStringLiteral("-") << QStringLiteral("home") << QStringLiteral("home");
        QTest::newRow("a relative XDG_CACHE_HOME is not used")
            << QStringLiteral("relative") << QStringLiteral("home") << QStringLiteral("home");
        QTest::newRow("XDG_CACHE_HOME is a file: the temporary folder")
            << QStringLiteral("file") << QStringLiteral("home") << QStringLiteral("temporary");
        QTest::newRow("no home at all: the temporary folder")
            << QStringLiteral("-") << QStringLiteral("-") << QStringLiteral("temporary");
    }
    void fileGoesToTheUsersCacheFolder() {
        QFETCH(QString, cacheHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QTemporaryDir place;
        // TMPDIR points at a fresh folder, so the temporary fallback is seen under the test's
        // place.
        const QString temporary = place.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(temporary));
        Environment environment;
        environment.set("TMPDIR", QFile::encodeName(temporary));
        if (cacheHome == QLatin1String("-")) {
            environment.unset("XDG_CACHE_HOME");
        } else if (cacheHome == QLatin1String("relative")) {
            environment.set("XDG_CACHE_HOME", "relative/cache");
        } else if (cacheHome == QLatin1String("file")) {
            // The file stays on disk after the QFile closes it at the end of this block.
            QFile file(place.filePath(QStringLiteral("file")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            environment.set("XDG_CACHE_HOME", QFile::encodeName(file.fileName()));
        } else {
            environment.set("XDG_CACHE_HOME", QFile::encodeName(place.filePath(cacheHome)));
        }
        if (home == QLatin1String("-")) {
            environment.unset("HOME");
        } else {
            QVERIFY(QDir().mkdir(place.filePath(home)));
            environment.set("HOME", QFile::encodeName(place.filePath(home)));
        }
        // When HOME is unset, a cache path built from an empty home would be /.cache. Only a
        // change in its existence is checked, since it may already exist.
        const bool rootCacheBefore = QFileInfo::exists(QStringLiteral("/.cache"));

        // No folder is held in memory, and the last folder is a path under the test's place.
        const SpillSystemAnswers answers(spillSystem({}, place.filePath(QStringLiteral("last"))));
        // The settings give a budget of 0 and no folder set, so the block goes to a file in a
        // default folder.
        const StorageSettings settings(0, QString());
        {
            RawBuffer<char> rows;
            rows.resize(kBlock);
            // The file-backed total shows that the block went to the file and not to the heap.
            QVERIFY(raw_memory::usage().fileBacked >= kBlock);
            QString folder = temporary;
            if (expected == QLatin1String("cache")) {
                folder = place.filePath(cacheHome) + QStringLiteral("/strandel");
                // Both levels the storage had to make, "new" and "new/cache", are made for the
                // user alone.
                QCOMPARE(modeOf(place.filePath(QStringLiteral("new"))), 0700u);
                QCOMPARE(modeOf(place.filePath(cacheHome)), 0700u);
            } else if (expected == QLatin1String("home")) {
                folder = place.filePath(home) + QStringLiteral("/.cache/strandel");
                QCOMPARE(modeOf(place.filePath(home) + QStringLiteral("/.cache")), 0700u);
            }
            QCOMPARE(filesOpenIn(folder), 1);
            // A temporary folder that already existed keeps its own mode; a folder the storage
            // made is 0700.
            QCOMPARE(modeOf(folder), folder == temporary ? modeOf(temporary) : 0700u);
            // With Hidden, dotfiles count too. The file has no name, so it is reachable only
            // through its descriptor.
            QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
        QCOMPARE(QFileInfo::exists(QStringLiteral("/.cache")), rootCacheBefore);
    }

    // A folder held in memory (a tmpfs) is no place for the rows past the
    // budget: its pages are charged to the same memory as the rows'. The
    // file goes to the first folder on disk; where every folder is held in
    // memory, to the first of them, where it counts against the budget: the
    // rows past the budget are refused with the cause, not the program ended.
    void foldersHeldInMemoryGiveWayToFoldersOnDisk_data() {
        QTest::addColumn<QStringList>("inMemory");  // of "cache", "temporary", "last", "set"
        QTest::addColumn<QString>("set");           // the folder set; empty for the defaults
        QTest::addColumn<QString>("expected");      // where the file goes; empty for nowhere
        QTest::newRow("every folder on disk: the cache folder")
            << QStringList{} << QString() << QStringLiteral("cache");
        QTest::newRow("the cache folder in memory: the temporary folder")
            << QStringList{QStringLiteral("cache")} << QString() << QStringLiteral("temporary");
        QTest::newRow("the cache and the temporary folder in memory: the last folder")
            << QStringList{QStringLiteral("cache"), QStringLiteral("temporary")} << QString()
            << QStringLiteral("last");
        QTest::newRow("every folder in memory: refused, as the budget is spent")
            << QStringList{QStringLiteral("cache"), QStringLiteral("temporary"),
                           QStringLiteral("last")}
            << QString() << QString();
        QTest::newRow("a folder set in memory: refused, as the budget is spent")
            << QStringList{QStringLiteral("set")} << QStringLiteral("set") << QString();
    }
    void foldersHeldInMemoryGiveWayToFoldersOnDisk() {
        QFETCH(QStringList, inMemory);
        QFETCH(QString, set);
        QFETCH(QString, expected);
        QTemporaryDir place;
        // The cache folder is XDG_CACHE_HOME followed by "/strandel"; the storage makes it itself.
        const QMap<QString, QString> folders{
            {QStringLiteral("cache"), place.filePath(QStringLiteral("cache/strandel"))},
            {QStringLiteral("temporary"), place.filePath(QStringLiteral("tmp"))},
            {QStringLiteral("last"), place.filePath(QStringLiteral("last"))},
            {QStringLiteral("set"), place.filePath(QStringLiteral("set"))}};
        QVERIFY(QDir().mkdir(folders.value(QStringLiteral("temporary"))));
        Environment environment;
        environment.set("XDG_CACHE_HOME",
                        QFile::encodeName(place.filePath(QStringLiteral("cache"))));
        environment.set("TMPDIR", QFile::encodeName(folders.value(QStringLiteral("temporary"))));
        QStringList inMemoryFolders;
        // The fake answers compare exact paths, so the names are mapped to the same paths the
        // storage will ask about.
        for (const QString& name : inMemory)
            inMemoryFolders.append(folders.value(name));
        const SpillSystemAnswers answers(
            spillSystem(inMemoryFolders, folders.value(QStringLiteral("last"))));
        const StorageSettings settings(0, set.isEmpty() ? QString() : folders.value(set));
        // Both counts are read before the block, so that exactly one more failure and exactly one
        // more block can be checked.
        const quint64 failures = raw_memory::storageFailures();
        const size_t fileBacked = raw_memory::usage().fileBacked;
        {
            RawBuffer<char> rows;
            try {
                rows.resize(kBlock);
                QVERIFY2(!expected.isEmpty(), "the rows went to a folder held in memory");
                QCOMPARE(raw_memory::usage().fileBacked, fileBacked + kBlock);
            } catch (const raw_memory::RowStorageFull& full) {
                QVERIFY2(expected.isEmpty(), qPrintable(full.description()));
                // The refusal names the first folder tried that is held in memory. When every
                // folder is, that is the cache folder; when a folder is set, it is that folder.
                QCOMPARE(full.description(),
                         QStringLiteral("Not enough memory to keep more rows: \"%1\", where the "
                                        "rows past the memory budget go, is held in memory too")
                             .arg(inMemoryFolders.first()));
                QCOMPARE(raw_memory::storageFailures(), failures + 1);
            }
            for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder)
                QCOMPARE(filesOpenIn(folder.value()), folder.key() == expected ? 1 : 0);
        }
        // Nothing is left open, so that the next rows look for a folder afresh.
        for (const QString& folder : folders)
            QCOMPARE(filesOpenIn(folder), 0);
    }

    // The same for real: in a child of its own with tmpfs mounted on the
    // folders, as a session with its cache folder on a tmpfs has them.
    void foldersOnATmpfsGiveWayToAFolderOnDisk_data() {
        QTest::addColumn<bool>("lastOnDisk");
        QTest::newRow("the cache and the temporary folder on a tmpfs: the last folder") << true;
        QTest::newRow("every folder on a tmpfs: refused, as the budget is spent") << false;
    }
    void foldersOnATmpfsGiveWayToAFolderOnDisk() {
        QFETCH(bool, lastOnDisk);
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        // Mounting a tmpfs needs root, and unshare keeps the mounts inside the child's own mount
        // namespace.
        if (::geteuid() != 0 || unshare.isEmpty())
            QSKIP("mounting a tmpfs needs the administrator and unshare");
        QTemporaryDir place;
        const QString cache = place.filePath(QStringLiteral("cache"));
        const QString temporary = place.filePath(QStringLiteral("tmp"));
        const QString last = place.filePath(QStringLiteral("last"));
        for (const QString& folder : {cache, temporary, last})
            QVERIFY(QDir().mkdir(folder));
        if (lastOnDisk) {
            int error = 0;
            // An unlinked file in the last folder is used to ask the real file system whether that
            // folder is in memory. If it is, the case cannot show a folder on disk.
            const int file = page_memory::createUnlinkedFile(last, error);
            QVERIFY(file >= 0);
            const std::optional<page_memory::FileSystemSpace> space =
                page_memory::fileSystemOf(file);
            page_memory::closeFile(file);
            QVERIFY(space.has_value());
            if (space->inMemory)
                QSKIP("the temporary folder is itself held in memory: no folder on disk to test");
        }
        // The cache and temporary folders are always mounted over; the last folder only when every
        // folder is to be in memory.
        QStringList mounts{cache, temporary};
        if (!lastOnDisk)
            mounts.append(last);
        Environment environment;
        environment.set("XDG_CACHE_HOME", QFile::encodeName(cache));
        environment.set("TMPDIR", QFile::encodeName(temporary));
        environment.set(kLastFolder, QFile::encodeName(last));
        environment.set(kWatchedFolders,
                        QFile::encodeName(QStringList{cache, temporary, last}.join(u':')));
        // The script takes the program from $1, mounts a 64 MiB tmpfs over each remaining folder,
        // exits with 3 on the first failure and then execs the program. With -m, the mounts
        // disappear with the child.
        const ChildReport child = runChild(
            unshare,
            QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("program=$1; shift; for folder; do mount -t tmpfs -o "
                                       "size=64m tmpfs \"$folder\" || exit 3; done; exec "
                                       "\"$program\""),
                        QStringLiteral("sh"), QCoreApplication::applicationFilePath()} +
                mounts,
            "memory-folders");
        QVERIFY(child.finished && !child.crashed);
        // A failed mount exits before the program runs, so no outcome line means the mount was not
        // possible here.
        if (!child.values.contains("outcome"))
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") +
                             QString::fromLocal8Bit(child.errors)));
        const QByteArray outcome = child.values.value("outcome");
        const auto openIn = [&](const QString& folder) {
            return child.values.value("open in " + QFile::encodeName(folder)).toInt();
        };
        if (lastOnDisk) {
            QCOMPARE(outcome, QByteArray("every row kept"));
            QCOMPARE(openIn(last), 1);
        } else {
            // The cache folder, ".../strandel", is the first folder tried, so the refusal names
            // it.
            QVERIFY2(outcome.startsWith("Not enough memory to keep more rows: \"" +
                                        QFile::encodeName(cache) + "/strandel\""),
                     outcome.constData());
            QCOMPARE(openIn(last), 0);
        }
        // In neither case may a file stay open in the tmpfs folders.
        QCOMPARE(openIn(cache), 0);
        QCOMPARE(openIn(temporary), 0);
    }

    // The file never takes the last of its file system: 5 % of it, or 1 GiB
    // where that is less, stays free for the rest of the session.
    void fileLeavesAMarginOfItsFileSystemFree_data() {
        QTest::addColumn<std::uint64_t>("size");
        QTest::addColumn<std::uint64_t>("available");
        QTest::addColumn<QString>("margin");  // empty where the block is kept
        QTest::newRow("a roomy disk") << 100 * kGiB << 50 * kGiB << QString();
        // 5 % of 300 MiB is 15 MiB. With exactly 15 MiB plus the block available, the block is
        // kept.
        QTest::newRow("room for the block and 5 % of a small file system")
            << 300 * kMiB << 15 * kMiB + kBlock << QString();
        // One byte less is refused, and the margin is printed as "15.0 MiB".
        QTest::newRow("a byte short of the block and 5 % of a small file system")
            << 300 * kMiB << 15 * kMiB + kBlock - 1 << QStringLiteral("15.0 MiB");
        // 5 % of 100 GiB is 5 GiB, which is more than 1 GiB, so the margin is 1 GiB.
        QTest::newRow("a byte short of the block and 1 GiB of a large file system")
            << 100 * kGiB << kGiB + kBlock - 1 << QStringLiteral("1.0 GiB");
        QTest::newRow("a file system already inside its margin")
            << 300 * kMiB << kMiB << QStringLiteral("15.0 MiB");
    }
    void fileLeavesAMarginOfItsFileSystemFree() {
        QFETCH(std::uint64_t, size);
        QFETCH(std::uint64_t, available);
        QFETCH(QString, margin);
        QTemporaryDir folder;
        raw_memory::SpillSystem system;
        // Whatever folder is asked about, it reports this size and this free space, on disk.
        system.fileSystem = [size, available](const QString&, int) {
            return std::optional(page_memory::FileSystemSpace{size, available, false});
        };
        const SpillSystemAnswers answers(system);
        const StorageSettings settings(0, folder.path());
        const quint64 failures = raw_memory::storageFailures();
        RawBuffer<char> rows;
        try {
            rows.resize(kBlock);
            QVERIFY2(margin.isEmpty(), "the block took the margin");
        } catch (const raw_memory::RowStorageFull& full) {
            QVERIFY2(!margin.isEmpty(), qPrintable(full.description()));
            QCOMPARE(full.description(),
                     QStringLiteral("No space is left to keep more rows in \"%1\": the last %2 of "
                                    "its file system are left free")
                         .arg(folder.path(), margin));
            QCOMPARE(raw_memory::storageFailures(), failures + 1);
            // After a refusal, no file may be left open in the folder.
            QCOMPARE(filesOpenIn(folder.path()), 0);
        }
    }

    // Where no folder can hold the file, the failure gives each folder tried
    // and the system's cause, not a full disk that is not.
    void folderThatCannotBeUsedIsReportedWithItsCause() {
        QTemporaryDir place;
        QFile file(place.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        Environment environment;
        environment.set("XDG_CACHE_HOME", QFile::encodeName(file.fileName()));
        environment.set("TMPDIR", QFile::encodeName(file.fileName()));
        const SpillSystemAnswers answers(spillSystem({}, file.fileName()));
        const StorageSettings settings(0, QString());
        RawBuffer<char> rows;
        try {
            rows.resize(kBlock);
            QFAIL("the rows found a folder");
        } catch (const raw_memory::RowStorageFull& full) {
            const QString text = full.description();
            // The message first names the cache folder, XDG_CACHE_HOME followed by "/strandel",
            // then the temporary folder after "nor in".
            QVERIFY2(text.startsWith(QStringLiteral("Cannot keep more rows in \"") +
                                     file.fileName() + QStringLiteral("/strandel\": ")),
                     qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Not a directory")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("nor in \"") + file.fileName() +
                                   QStringLiteral("\": Not a directory")),
                     qPrintable(text));
            // The message must not read as a full disk, because the disk is not full.
            QVERIFY2(!text.contains(QStringLiteral("No space")), qPrintable(text));
        }
    }

    // A file-size limit (ulimit -f) in a child that keeps the signal's
    // default action: the rows past it fail with the cause, the child lives.
    void fileSizeLimitStopsTheRowsWithItsCause() {
        QTemporaryDir place;
        Environment environment;
        // The child's temporary folder is QDir::tempPath(), which follows TMPDIR, so its spill
        // file lands in the test's place.
        environment.set("TMPDIR", QFile::encodeName(place.path()));
        const ChildReport child =
            runChild(QCoreApplication::applicationFilePath(), {}, "spill", [] {
                // The limit is 12 MiB, so the file cannot grow past three blocks.
                const rlimit limit{kBlock * 3, kBlock * 3};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                // The default action of SIGXFSZ ends the process, so the child survives only if
                // the storage copes with the limit itself. A crash would show as a crash exit.
                std::signal(SIGXFSZ, SIG_DFL);
            });
        QVERIFY(child.finished);
        QVERIFY2(!child.crashed, "the child was ended by the file-size limit");
        const QByteArray outcome = child.values.value("outcome");
        // "File too large" is the system's text for the file-size error.
        QVERIFY2(outcome.contains("File too large"), outcome.constData());
        QVERIFY2(
            outcome.startsWith("Cannot keep more rows in \"" + QFile::encodeName(place.path())),
            outcome.constData());
    }
};

// Runs the tests, or, in a child started by one of them, what it was started for.
int main(int argc, char* argv[]) {
    // The child mode is checked before QTest sees the arguments, so a child never runs the tests
    // themselves.
    if (qEnvironmentVariableIsSet(kChildMode)) {
        QCoreApplication application(argc, argv);
        return runAsChild(qgetenv(kChildMode));
    }
    QCoreApplication application(argc, argv);
    TestRowMemory test;
    // This sets the source path that QTest uses to locate test data, as the QTEST_MAIN macros do.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_row_memory.moc"
