// Where the rows live: past a memory budget in an unlinked file in the cache
// folder, and rows a run clears handed to the next run's rows. A full disk
// stops the run with one report and keeps the rows found so far.

#include "app_core/statement_lines.h"
#include "fakes/storage_settings.h"
#include "fakes/window_fixture.h"
#include "platform/page_memory.h"
#include "reference/row_access.h"
#include "results/raw_buffer.h"
#include "results/result_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace strandel;
using namespace strandel::testing;

namespace {

// A small tmpfs that fills up, which the tests take for a disk; unmounted
// again at the end.
struct SmallDisk {
    explicit SmallDisk(int mebibytes) {
        m_mounted =
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=%1m").arg(mebibytes), QStringLiteral("tmpfs"),
                               folder.path()}) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {folder.path()});
    }
    bool mounted() const { return m_mounted; }

    QTemporaryDir folder;

private:
    bool m_mounted = false;
};

std::string rowText(int i) {
    return "row " + std::to_string(i) + " of the storage test";
}

// Descriptors of this process open on files in `folder` (which have no names there).
int filesOpenIn(const QString& folder) {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(folder + QLatin1Char('/')))
            ++count;
    }
    return count;
}

// A list of rows rowText(0), rowText(1), ... joined as a run joins its parts'
// rows: `parts` chunks of about 2 MiB, each done with before it joins.
ResultRows windowedList(int parts) {
    ResultRows list;
    int next = 0;
    for (int p = 0; p < parts; ++p) {
        ResultRows part;
        while (part.byteCount() < (size_t{2} << 20))
            part.append(rowText(next++));
        part.shrinkToFit();
        list.append(std::move(part));
    }
    list.shrinkToFit();
    return list;
}

// While armed, the room that the first moved stretch of pages leaves is taken
// at once by a mapping of someone else's, as another thread's file window may
// take it in a running program.
std::atomic<bool> g_takeLeftRoom{false};
std::atomic<char*> g_takenRoom{nullptr};

}  // namespace

// The system's mremap, with the room a move leaves taken when armed.
extern "C" void* mremap(void* from, size_t oldBytes, size_t newBytes, int flags, ...) {
    void* to = nullptr;
    if ((flags & MREMAP_FIXED) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        to = va_arg(arguments, void*);
        va_end(arguments);
    }
    const long result = syscall(SYS_mremap, from, oldBytes, newBytes, flags, to);
    if (result == -1)
        return MAP_FAILED;
    if ((flags & MREMAP_FIXED) != 0 && g_takeLeftRoom.exchange(false)) {
        const long page = sysconf(_SC_PAGESIZE);
        void* taken = mmap(from, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (taken == from) {
            static_cast<char*>(taken)[0] = 'w';
            g_takenRoom = static_cast<char*>(taken);
        }
    }
    return reinterpret_cast<void*>(result);
}

class TestRowStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With a budget of nothing, every large block of rows lives in the file;
    // reading, copying, pruning and growing work on them as on any rows, and
    // the file's space goes when the rows go. So too where the blocks are
    // mapped only while read, in windows (as under a limit on the address
    // space), with a cache smaller than one block.
    void rowsPastTheBudgetLiveInAnUnlinkedFile_data() {
        QTest::addColumn<std::optional<size_t>>("windowCache");
        QTest::newRow("mapped whole") << std::optional<size_t>();
        QTest::newRow("in windows") << std::optional<size_t>(size_t{1} << 20);
    }
    void rowsPastTheBudgetLiveInAnUnlinkedFile() {
        QFETCH(std::optional<size_t>, windowCache);
        QTemporaryDir cache;
        const SpillSystemAnswers onDisk(foldersTakenAsDisk());
        const StorageSettings settings(0, cache.path());
        const WindowCache windows(windowCache);
        const raw_memory::Usage before = raw_memory::usage();
        {
            ResultRows rows;
            for (int i = 0; i < 200000; ++i)
                rows.append(rowText(i));
            // Done with, as a run's part is, the rows leave their mappings.
            rows.shrinkToFit();
            QCOMPARE(raw_memory::windowUsage().windows > 0, windowCache.has_value());
            QVERIFY(raw_memory::usage().fileBacked > before.fileBacked);
            QCOMPARE(raw_memory::usage().anonymous, before.anonymous);
            QCOMPARE(filesOpenIn(cache.path()), 1);
            QVERIFY(QDir(cache.path())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());

            const ResultRows copy = rows;
            std::vector<bool> keep(200000);
            for (size_t i = 0; i < keep.size(); i += 3)
                keep[i] = true;
            const ResultRows kept = keepOnly(rows, keep);
            ResultRows joined;
            joined.append(ResultRows(rows));
            joined.append(ResultRows(copy));
            joined.shrinkToFit();
            for (int i = 0; i < 200000; i += 997) {
                QCOMPARE(rows.row(i).text, std::string_view(rowText(i)));
                QCOMPARE(copy.row(i).text, std::string_view(rowText(i)));
                QCOMPARE(joined.row(200000 + i).text, std::string_view(rowText(i)));
            }
            QCOMPARE(kept.count(), qsizetype{66667});
            QCOMPARE(kept.row(1000).text, std::string_view(rowText(3000)));
        }
        QCOMPARE(raw_memory::usage().fileBacked, before.fileBacked);
    }

    // Only windows nobody reads are dropped from the cache: a row held stays
    // readable while every other block comes and goes.
    void cacheDropsOnlyUnpinnedWindows() {
        QTemporaryDir cache;
        const SpillSystemAnswers onDisk(foldersTakenAsDisk());
        const StorageSettings settings(0, cache.path());
        constexpr size_t kCache = size_t{8} << 20;
        const WindowCache windows(kCache);
        const ResultRows list = windowedList(8);
        QVERIFY(list.blockCount() >= 8);
        raw_memory::WindowUsage usage = raw_memory::windowUsage();
        QVERIFY(usage.windows >= 8);
        QVERIFY(usage.mapped < usage.windows);
        QVERIFY(usage.mappedBytes <= kCache);
        QCOMPARE(usage.pinned, size_t{0});
        {
            const ResultRows::Row first = list.row(0);
            for (qsizetype i = list.count() - 1; i >= 0; --i)
                QCOMPARE(list.row(i).text, std::string_view(rowText(static_cast<int>(i))));
            // The held row's window was never dropped, however full the cache.
            QCOMPARE(first.text, std::string_view(rowText(0)));
            usage = raw_memory::windowUsage();
            QCOMPARE(usage.pinned, size_t{1});
            QVERIFY(usage.mappedBytes <= kCache + list.byteCount() / 4);
        }
        usage = raw_memory::windowUsage();
        QCOMPARE(usage.pinned, size_t{0});
        QVERIFY(usage.mappedBytes <= kCache);
        QVERIFY(usage.mapped < usage.windows);
    }

    // Several threads read the windowed rows at once, then prune blocks of
    // their own in place; a list that takes more rows maps its last chunk again.
    void windowsAreSharedByThreads() {
        QTemporaryDir cache;
        const SpillSystemAnswers onDisk(foldersTakenAsDisk());
        const StorageSettings settings(0, cache.path());
        const WindowCache windows(size_t{4} << 20);
        ResultRows list = windowedList(6);
        const qsizetype count = list.count();
        std::atomic<qsizetype> wrong{0};
        {
            std::vector<std::thread> readers;
            for (int t = 0; t < 3; ++t) {
                readers.emplace_back([&list, &wrong, count, t] {
                    for (qsizetype i = t; i < count; i += 3) {
                        if (list.row(i).text != rowText(static_cast<int>(i)))
                            ++wrong;
                    }
                });
            }
            for (std::thread& reader : readers)
                reader.join();
        }
        QCOMPARE(wrong.load(), qsizetype{0});
        {
            // Rows with an odd number go.
            struct EvenRows {
                qsizetype firstRow = 0;
                size_t rows = 0;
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
            };
            std::vector<EvenRows> stretches(list.blockCount());
            for (size_t b = 0; b < list.blockCount(); ++b) {
                const ResultRows::PinnedBlock block = list.block(b);
                stretches[b] = {block.view.firstRow, block.view.count};
            }
            std::vector<std::thread> pruners;
            for (size_t t = 0; t < 3; ++t) {
                pruners.emplace_back([&list, &stretches, t] {
                    for (size_t b = t; b < stretches.size(); b += 3)
                        list.keepInBlock(b, &EvenRows::next, &stretches[b]);
                });
            }
            for (std::thread& pruner : pruners)
                pruner.join();
            list.settleBlocks();
        }
        QCOMPARE(list.count(), (count + 1) / 2);
        list.append(std::string_view("one more"));
        for (qsizetype i = 0; i + 1 < list.count(); ++i)
            QCOMPARE(list.row(i).text, std::string_view(rowText(static_cast<int>(2 * i))));
        QCOMPARE(list.row(list.count() - 1).text, std::string_view("one more"));
    }

    // A full disk: the block that finds no room fails with the cause, and the
    // rows already stored stay as they were.
    void fullDiskFailsTheBlockAndKeepsTheRows() {
        SmallDisk disk(2);
        if (!disk.mounted())
            QSKIP("cannot mount a small file system here");
        const SpillSystemAnswers onDisk(foldersTakenAsDisk());
        const StorageSettings settings(0, disk.folder.path());
        const quint64 failures = raw_memory::storageFailures();
        ResultRows rows;
        int stored = 0;
        try {
            for (; stored < 1000000; ++stored)
                rows.append(rowText(stored));
            QFAIL("the disk never filled");
        } catch (const raw_memory::RowStorageFull& full) {
            QVERIFY2(full.description().startsWith(
                         QStringLiteral("No space is left to keep more rows in \"%1\": ")
                             .arg(disk.folder.path())),
                     qPrintable(full.description()));
        }
        QCOMPARE(raw_memory::storageFailures(), failures + 1);
        QCOMPARE(rows.count(), qsizetype{stored});
        for (int i = 0; i < stored; i += 101)
            QCOMPARE(rows.row(i).text, std::string_view(rowText(i)));
    }

    // The file never fills its file system: it stops short of a margin of 5 %
    // of it (of 1 GiB on a large one), which stays for the rest of the session.
    void fileLeavesItsFileSystemAMargin() {
        SmallDisk disk(16);
        if (!disk.mounted())
            QSKIP("cannot mount a small file system here");
        const SpillSystemAnswers onDisk(foldersTakenAsDisk());
        const StorageSettings settings(0, disk.folder.path());
        constexpr size_t kMiB = size_t{1} << 20;
        std::vector<RawBuffer<char>> blocks;
        try {
            while (blocks.size() < 64)
                std::memset(blocks.emplace_back().resizeUninitialized(kMiB), 'r', kMiB);
            QFAIL("the disk never filled");
        } catch (const raw_memory::RowStorageFull& full) {
            QVERIFY2(full.description().contains(QStringLiteral("are left free")),
                     qPrintable(full.description()));
        }
        struct statvfs space {};
        QCOMPARE(statvfs(QFile::encodeName(disk.folder.path()).constData(), &space), 0);
        QVERIFY2(space.f_bavail * 20 >= space.f_blocks,
                 qPrintable(QStringLiteral("%1 of %2 blocks left free")
                                .arg(space.f_bavail)
                                .arg(space.f_blocks)));
        QCOMPARE(blocks.size(), size_t{16});  // the 16th found no room; 15 stay
        QVERIFY(blocks.back().empty());
        for (size_t i = 0; i + 1 < blocks.size(); ++i)
            QCOMPARE(blocks[i].data()[kMiB - 1], 'r');
    }

    // Through the window: a run whose rows fill the disk stops with one
    // report that says so; the rows of the files before stay, no "Done.".
    void fullDiskStopsTheRunWithOneReport() {
        // Room for the first file's rows whatever the workers hold when they
        // are stored (up to six parts ahead, of about 6 MiB each), not for all.
        SmallDisk disk(42);
        if (!disk.mounted())
            QSKIP("cannot mount a small file system here");
        WindowFixture f;
        const SpillSystemAnswers onDisk(foldersTakenAsDisk());
        const StorageSettings settings(0, disk.folder.path());
        // Each file gives a few MiB of rows, so they fill the disk in a few files.
        constexpr int kFiles = 12;
        constexpr int kLines = 250000;
        const auto line = [](int file, int number) {
            return QByteArray::number(file) + " line " + QByteArray::number(number);
        };
        for (int file = 0; file < kFiles; ++file) {
            QByteArray content;
            for (int number = 0; number < kLines; ++number)
                content += line(file, number) + '\n';
            f.window->sourceList().Add(f.writeFile(QStringLiteral("f%1.txt").arg(file), content));
        }
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton2_Click"),
                                     filter_lines::kRead);
        clickButton(*f.window, "PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        const ShownMessage& report = f.fakes.dialogs.messages().first();
        QVERIFY2(report.text.contains(QStringLiteral("No space is left to keep more rows in \"%1\"")
                                          .arg(disk.folder.path())),
                 qPrintable(report.text));
        QVERIFY2(report.text.contains(
                     QStringLiteral("Filtering stopped; the rows found before it are kept.")),
                 qPrintable(report.text));
        const ResultsModel& results = f.window->results();
        QVERIFY2(results.Count().rows() > 0, qPrintable(report.text));
        QVERIFY(results.Count().rows() < qsizetype{kFiles} * kLines);
        QCOMPARE(results.Count().rows() % kLines, 0);
        for (qsizetype row = 0; row < results.Count().rows(); row += 997) {
            const QByteArray expected = line(static_cast<int>(row / kLines), row % kLines);
            QCOMPARE(QByteArray(rowBytes(results, ListPosition::fromRow(row)).data(),
                                static_cast<qsizetype>(
                                    rowBytes(results, ListPosition::fromRow(row)).size())),
                     expected);
        }
        QVERIFY(!f.window->isBusy());
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));
        clickButton(*f.window, "PushButton5");
    }

    // Pages released while memory is kept move, with what they held, into the
    // next blocks as those are written, instead of fresh (zeroed) pages; up to
    // the limit only.
    void releasedPagesMoveIntoBlocksAsTheyAreWritten() {
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        constexpr size_t kBytes = size_t{4} << 20;
        const std::string xs(kBytes, 'x');
        raw_memory::keepReleasedMemory(kBytes);
        {
            RawBuffer<char> first;
            first.append(xs.data(), xs.size());
        }
        QCOMPARE(raw_memory::usage().kept, kBytes);

        const raw_memory::Usage before = raw_memory::usage();
        RawBuffer<char> second;
        second.reserve(kBytes / 2);  // room only: no page is taken for it yet
        QCOMPARE(raw_memory::usage().kept, kBytes);
        second.append("ab", 2);
        QCOMPARE(second.data()[0], 'a');
        QCOMPARE(second.data()[100], 'x');  // a kept page, moved in with what it held
        const std::string half(kBytes / 2 - 2, 'b');
        second.append(half.data(), half.size());
        RawBuffer<char> third;
        const std::string zs(kBytes, 'z');
        third.append(zs.data(), zs.size());  // the rest of the kept pages, then fresh ones
        QCOMPARE(std::string_view(third.data(), third.size()), std::string_view(zs));
        QCOMPARE(std::string_view(second.data() + 2, half.size()), std::string_view(half));
        const raw_memory::Usage after = raw_memory::usage();
        QCOMPARE(after.kept, size_t{0});
        QCOMPARE(after.reusedBytes - before.reusedBytes, quint64{kBytes});
        QCOMPARE(after.freshBytes - before.freshBytes, quint64{kBytes / 2});
        QCOMPARE(after.anonymous, before.anonymous - kBytes + second.capacity() + third.capacity());

        raw_memory::releaseKeptMemory();
        raw_memory::keepReleasedMemory(size_t{1} << 20);
        {
            RawBuffer<char> big;
            std::memset(big.resizeUninitialized(kBytes), 'y', kBytes);
        }
        QCOMPARE(raw_memory::usage().kept, size_t{1} << 20);
        raw_memory::releaseKeptMemory();
        QCOMPARE(raw_memory::usage().kept, size_t{0});
        RawBuffer<char> fresh;
        fresh.reserve(kBytes);
        fresh.resize(16);
        QCOMPARE(fresh.data()[0], '\0');
    }

    // A block that grows while pages are kept grows by room alone and takes
    // kept pages as the rows join it; a block that shrinks, or goes, keeps only
    // the pages that were written or made ready for writing, not the room it
    // never touched.
    void keptPagesServeGrowingAndShrinkingBlocks() {
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        constexpr size_t kMiB = size_t{1} << 20;
        RawBuffer<char> growing;
        growing.resize(2 * kMiB);
        std::memset(growing.data(), 'g', 2 * kMiB);
        raw_memory::keepReleasedMemory(16 * kMiB);
        {
            RawBuffer<char> cleared;
            cleared.resize(4 * kMiB);
            std::memset(cleared.data(), 'x', 4 * kMiB);
        }
        QCOMPARE(raw_memory::usage().kept, 4 * kMiB);
        growing.reserve(8 * kMiB);
        QCOMPARE(raw_memory::usage().kept, 4 * kMiB);
        growing.resize(3 * kMiB);
        QCOMPARE(growing.data()[0], 'g');
        QCOMPARE(growing.data()[2 * kMiB - 1], 'g');
        QCOMPARE(growing.data()[2 * kMiB + 5], 'x');  // a kept page, not a fresh one
        QCOMPARE(raw_memory::usage().kept, 3 * kMiB);

        raw_memory::releaseKeptMemory();
        raw_memory::keepReleasedMemory(16 * kMiB);
        RawBuffer<char> shrinking;
        shrinking.reserve(8 * kMiB);
        shrinking.resize(kMiB + kMiB / 2);
        shrinking.shrinkToFit();
        QCOMPARE(shrinking.size(), kMiB + kMiB / 2);
        QVERIFY2(raw_memory::usage().kept < kMiB,
                 qPrintable(QString::number(raw_memory::usage().kept)));
        {
            RawBuffer<char> roomy;
            roomy.reserve(8 * kMiB);
            roomy.resize(kMiB);
        }
        QVERIFY2(raw_memory::usage().kept < 2 * kMiB,
                 qPrintable(QString::number(raw_memory::usage().kept)));
        raw_memory::releaseKeptMemory();
    }

    // A block made of kept pages and fresh ones is several mappings, which the
    // system may refuse to grow as one: its pages then move to new room. The
    // room they leave is someone else's from then on, even before the block's
    // rest goes.
    void roomLeftByAGrowingBlockIsLeftAlone() {
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        constexpr size_t kMiB = size_t{1} << 20;
        raw_memory::keepReleasedMemory(16 * kMiB);
        {
            RawBuffer<char> cleared;
            std::memset(cleared.resizeUninitialized(kMiB), 'x', kMiB);
        }
        RawBuffer<char> growing;
        growing.reserve(4 * kMiB);
        const std::string gs(3 * kMiB, 'g');
        growing.append(gs.data(), gs.size());  // kept pages first, then fresh ones
        QCOMPARE(raw_memory::usage().kept, size_t{0});

        g_takeLeftRoom = true;
        growing.reserve(8 * kMiB);
        g_takeLeftRoom = false;
        char* const taken = g_takenRoom.exchange(nullptr);
        if (taken == nullptr)
            QSKIP("the system grew the block without moving its pages");
        unsigned char present = 0;
        const bool stillMapped = mincore(taken, 1, &present) == 0;
        if (stillMapped)
            QCOMPARE(taken[0], 'w');
        munmap(taken, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
        QVERIFY2(stillMapped, "the block's old room was unmapped after its pages had moved");
        QCOMPARE(std::string_view(growing.data(), growing.size()), std::string_view(gs));
        raw_memory::releaseKeptMemory();
    }

    // Rows built a second time, as a second run over the same files builds
    // them (parts whose room is reserved at the size of a part, filled, shrunk
    // and joined, in the same or another order), take the first rows' pages:
    // almost no fresh ones. The budget counts no page twice: a budget the
    // first rows fitted in holds the second rows in memory too.
    void secondRowsTakeTheFirstRowsPages_data() {
        QTest::addColumn<bool>("sameOrder");
        QTest::newRow("parts in the same order") << true;
        QTest::newRow("parts in the opposite order") << false;
    }
    void secondRowsTakeTheFirstRowsPages() {
        QFETCH(bool, sameOrder);
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        constexpr size_t kPart = size_t{16} << 20;
        // Rows a part gives: many, few, and some that join the last chunk as a copy.
        const std::vector<int> partRows{150000, 3000, 90000, 400, 60000, 120000, 9000};
        const auto build = [&](bool forwards) {
            ResultRows list;
            for (size_t k = 0; k < partRows.size(); ++k) {
                const size_t p = forwards ? k : partRows.size() - 1 - k;
                ResultRows part;
                part.reserve(kPart / 16, kPart);
                for (int i = 0; i < partRows[p]; ++i)
                    part.append(rowText(static_cast<int>(p) * 1000000 + i));
                part.shrinkToFit();
                list.append(std::move(part));
            }
            list.shrinkToFit();
            return list;
        };
        const raw_memory::Usage start = raw_memory::usage();
        // The room of the rows, and of one part's reservation beside them.
        const size_t budget = [&] {
            const ResultRows rows = build(true);
            return raw_memory::usage().anonymous - start.kept + kPart + kPart / 2 +
                   (size_t{2} << 20);
        }();
        raw_memory::setMemoryBudget(budget);

        const quint64 freshBefore = raw_memory::usage().freshBytes;
        ResultRows first = build(true);
        const raw_memory::Usage afterFirst = raw_memory::usage();
        QCOMPARE(afterFirst.fileBacked, start.fileBacked);
        const quint64 firstFresh = afterFirst.freshBytes - freshBefore;
        raw_memory::keepReleasedMemory(first.memoryBytes());
        first.clear();
        const ResultRows second = build(sameOrder);
        raw_memory::releaseKeptMemory();
        const raw_memory::Usage afterSecond = raw_memory::usage();
        const quint64 secondFresh = afterSecond.freshBytes - afterFirst.freshBytes;
        QVERIFY2(secondFresh * 10 < firstFresh,
                 qPrintable(QStringLiteral("%1 fresh bytes the second time, %2 the first")
                                .arg(secondFresh)
                                .arg(firstFresh)));
        QCOMPARE(afterSecond.fileBacked, start.fileBacked);
        // A page moved into a block is counted with the block only.
        if (sameOrder)
            QCOMPARE(afterSecond.anonymous, afterFirst.anonymous);
        qsizetype row = 0;
        for (size_t k = 0; k < partRows.size(); ++k) {
            const size_t p = sameOrder ? k : partRows.size() - 1 - k;
            for (int i = 0; i < partRows[p]; ++i, ++row) {
                if (row % 89 == 0 || i + 1 == partRows[p])
                    QCOMPARE(second.row(row).text,
                             std::string_view(rowText(static_cast<int>(p) * 1000000 + i)));
            }
        }
        QCOMPARE(second.count(), row);
    }

    // The budget counts a kept page once: as kept, until it moves into a
    // block, whose room the budget counted when the block was mapped. So a
    // second run as large as the first fits the budget the first fitted in,
    // although its blocks are mapped while the first run's pages are still
    // kept: its rows take those pages and stay in memory, none go to the file.
    void keptPagesCountOnceAgainstTheBudget_data() {
        QTest::addColumn<bool>("reserved");
        QTest::newRow("room for every row reserved at once") << true;
        QTest::newRow("blocks that grow as the rows come") << false;
    }
    void keptPagesCountOnceAgainstTheBudget() {
        QFETCH(bool, reserved);
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        constexpr int kRows = 400000;
        const auto build = [&] {
            ResultRows rows;
            if (reserved)
                rows.reserve(kRows, kRows * rowText(kRows).size());
            for (int i = 0; i < kRows; ++i)
                rows.append(rowText(i));
            return rows;
        };
        const raw_memory::Usage start = raw_memory::usage();
        // The room the rows take; the budget leaves a mebibyte more, far less
        // than the pages the first rows leave kept.
        const size_t room = [&] {
            const ResultRows rows = build();
            return raw_memory::usage().anonymous - start.anonymous;
        }();
        raw_memory::setMemoryBudget(start.anonymous - start.kept + room + (size_t{1} << 20));

        ResultRows first = build();
        QCOMPARE(raw_memory::usage().fileBacked, start.fileBacked);
        raw_memory::keepReleasedMemory(first.memoryBytes());
        first.clear();
        const raw_memory::Usage kept = raw_memory::usage();
        QVERIFY2(kept.kept >= room / 2, qPrintable(QString::number(kept.kept)));

        const ResultRows second = build();
        const raw_memory::Usage after = raw_memory::usage();
        QCOMPARE(after.fileBacked, start.fileBacked);
        QVERIFY2(after.reusedBytes - kept.reusedBytes >= kept.kept / 2,
                 qPrintable(QString::number(after.reusedBytes - kept.reusedBytes)));
        QCOMPARE(second.count(), qsizetype{kRows});
        for (int i = 0; i < kRows; i += 997)
            QCOMPARE(second.row(i).text, std::string_view(rowText(i)));
        QCOMPARE(second.row(kRows - 1).text, std::string_view(rowText(kRows - 1)));
    }

    // Each stretch of kept pages moved into a block is a mapping of its own.
    // A process that holds many mappings already keeps no pages for reuse,
    // so that the rows never bring it to the system's limit, past which no
    // block of rows and no file window could be mapped.
    void noPagesAreKeptNearTheLimitOnMappings() {
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        const size_t limit = page_memory::mappingLimit();
        if (limit > size_t{1} << 24)
            QSKIP("the system names no limit on mappings");
        constexpr size_t kBytes = size_t{4} << 20;
        const auto keptAfterClearing = [&] {
            raw_memory::keepReleasedMemory(kBytes);
            {
                RawBuffer<char> rows;
                rows.resize(kBytes);
                std::memset(rows.data(), 'x', kBytes);
            }
            const size_t kept = raw_memory::usage().kept;
            raw_memory::releaseKeptMemory();
            return kept;
        };
        QCOMPARE(keptAfterClearing(), kBytes);
        // Pages of alternate protection, each a mapping of its own.
        const size_t page = page_memory::pageSize();
        const size_t pages = 2 * (limit / 4 + 64);
        char* many = static_cast<char*>(
            mmap(nullptr, pages * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        QVERIFY(many != MAP_FAILED);
        for (size_t i = 0; i < pages; i += 2)
            QCOMPARE(mprotect(many + i * page, page, PROT_NONE), 0);
        QVERIFY(page_memory::mappingCount() > limit / 4);
        QCOMPARE(keptAfterClearing(), size_t{0});
        munmap(many, pages * page);
        QCOMPARE(keptAfterClearing(), kBytes);
    }

    // A large block shrunk to a few rows stays in mapped pages, never copied
    // to the heap; it keeps its bytes, grows again, and is given back whole.
    void shrunkBlockStaysMapped() {
        QTemporaryDir cache;
        const StorageSettings settings(std::numeric_limits<size_t>::max(), cache.path());
        const size_t before = raw_memory::usage().anonymous;
        {
            RawBuffer<char> rows;
            rows.reserve(size_t{16} << 20);
            const std::string text = rowText(7);
            rows.append(text.data(), text.size());
            const void* where = rows.data();
            rows.shrinkToFit();
            QCOMPARE(static_cast<const void*>(rows.data()), where);
            QCOMPARE(raw_memory::usage().anonymous - before, size_t{1} << 20);
            QCOMPARE(std::string(rows.data(), rows.size()), text);
            const std::string more(size_t{3} << 20, 'm');
            rows.append(more.data(), more.size());
            QCOMPARE(std::string(rows.data(), text.size()), text);
            QCOMPARE(rows.data()[rows.size() - 1], 'm');
            rows.shrinkToFit();
            QCOMPARE(rows.capacity(), text.size() + more.size() + 4096 - 1 -
                                          (text.size() + more.size() + 4096 - 1) % 4096);
        }
        QCOMPARE(raw_memory::usage().anonymous, before);
    }

    // A second run over the same files may take the first run's pages; what
    // it does not take is given back when it ends.
    void secondRunGivesBackThePagesItDidNotTake() {
        WindowFixture f;
        QByteArray content;
        for (int line = 0; line < 200000; ++line)
            content += "a line of the second run test " + QByteArray::number(line) + '\n';
        f.window->sourceList().Add(f.writeFile(QStringLiteral("a.txt"), content));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        const QList<QByteArray> first = resultBytes(f.window->results());
        // The second run finds no rows: every page of the first run's rows is
        // kept for it and then given back.
        f.control<QLineEdit>("Text1")->setText(QStringLiteral("absent from every line"));
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        QCOMPARE(f.window->results().Count(), ListCount(0));
        QCOMPARE(raw_memory::usage().kept, size_t{0});
        // A third run over the first run's rows' pages finds the same rows.
        f.control<QLineEdit>("Text1")->setText(QString());
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*f.window, "PushButton2");
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QCOMPARE(resultBytes(f.window->results()), first);
        QCOMPARE(raw_memory::usage().kept, size_t{0});
        clickButton(*f.window, "PushButton5");
    }
};

QTEST_MAIN(TestRowStorage)
#include "test_row_storage.moc"
