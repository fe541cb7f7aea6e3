// The restart points a run keeps stay on disk, in the cache folder, for the
// runs of later sessions: a new store finds them for the same file, and only
// for it; a file of points that is damaged, foreign or out of date is never
// used and goes; the folder stays within its bound, private to its owner, and
// a cache that cannot be written costs the run nothing.

#include "fakes/another_user.h"
#include "fakes/gzip_text.h"
#include "filter/decompressing_reader.h"
#include "filter/filter_run.h"
#include "filter/restart_point_file.h"
#include "filter/restart_points.h"
#include "reference/run_filter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace strandel;

namespace {

// The bytes of a made-up compressed file: the store reads only its ends.
QByteArray sourceBytes(quint32 seed, qsizetype size = qsizetype{300} << 10) {
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Points as a run keeps them for a file of `size` bytes: the first with a
// short state, then a gzip-like state every so often, and points without one.
FileRestarts pointsFor(qint64 size, qint64 modified, int count = 6,
                       size_t stateBytes = size_t{54} << 10) {
    FileRestarts restarts;
    restarts.size = size;
    restarts.modified = modified;
    QRandomGenerator random(static_cast<quint32>(count));
    for (int i = 0; i < count; ++i) {
        LineRestart restart;
        restart.point.text = qint64{i} * (12 << 20);
        restart.point.compressed = size * i / (count + 1);
        const size_t state = i == 0 ? 100 : i % 3 == 2 ? 0 : stateBytes;
        std::vector<quint32> words(state / 4 + 1);
        random.fillRange(words.data(), static_cast<qsizetype>(words.size()));
        restart.point.state.assign(reinterpret_cast<const char*>(words.data()), state);
        restart.lineOffset = restart.point.text + 40 + i;
        restart.line = 1 + static_cast<quint64>(i) * 100000;
        restarts.points.push_back(std::move(restart));
    }
    return restarts;
}

bool samePoints(const FileRestarts& a, const FileRestarts& b) {
    if (a.size != b.size || a.modified != b.modified || a.points.size() != b.points.size())
        return false;
    for (size_t i = 0; i < a.points.size(); ++i) {
        const LineRestart& x = a.points[i];
        const LineRestart& y = b.points[i];
        if (x.point.text != y.point.text || x.point.compressed != y.point.compressed ||
            x.point.state != y.point.state || x.lineOffset != y.lineOffset || x.line != y.line)
            return false;
    }
    return true;
}

unsigned modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0xffff;
    return status.st_mode & 07777;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Overwrites `bytes` at `offset` of the file in place, keeping its time.
void patchKeepingTime(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        qFatal("cannot open %s", qPrintable(path));
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    file.seek(offset);
    file.write(bytes);
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Sets the modification time of the file at `path`, to the nanosecond.
bool setModifiedNs(const QString& path, qint64 ns) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(ns / 1000000000), ns % 1000000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint64 modifiedNsOf(const QString& path) {
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// The bytes of a file of points with a new checksum: what a damaged file
// would be had its checksum been written after the damage.
QByteArray resealed(QByteArray bytes) {
    const qsizetype body = bytes.size() - static_cast<qsizetype>(restart_file::kChecksumBytes);
    qToLittleEndian(restart_file::checksumOf(QByteArrayView(bytes).first(body)),
                    bytes.data() + body);
    return bytes;
}

QByteArray littleEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Where the header's fields and the first point's are.
constexpr qsizetype kVersionAt = 8;
constexpr qsizetype kKeyAt = 20;
constexpr qsizetype kCountAt = 76;
constexpr qsizetype kFirstPoint = 80;
constexpr qsizetype kFirstStateLength = kFirstPoint + 32;

}  // namespace

class TestRestartPointCache : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_cache;   // the points folder
    QString m_source;  // the compressed file

    // Keeps the points of m_source in a store with the cache folder, as a
    // run does when it has read the file.
    FileRestarts keepSource(size_t folderBytes = RestartPointStore::restartFolderMostBytes()) {
        const FileRestarts restarts =
            pointsFor(QFileInfo(m_source).size(), RestartPointStore::modifiedOf(m_source));
        RestartPointStore store;
        store.setCacheFolder(m_cache, folderBytes);
        store.keep(m_source, restarts);
        return restarts;
    }
    // What a new store, as a later session's, finds for m_source as it is.
    std::shared_ptr<const FileRestarts> findInNewStore(const QString& path = {}) const {
        const QString source = path.isEmpty() ? m_source : path;
        RestartPointStore store;
        store.setCacheFolder(m_cache);
        return store.find(source, QFileInfo(source).size(), RestartPointStore::modifiedOf(source));
    }
    QStringList filesInCache() const {
        return QDir(m_cache).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString pointsFile() const {
        return m_cache + QLatin1Char('/') + restart_file::nameFor(m_source);
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.filePath(QStringLiteral("cache"))).removeRecursively();
        m_cache = m_dir.filePath(QStringLiteral("cache/restart-points"));
        m_source = m_dir.filePath(QStringLiteral("source.log.gz"));
        writeAll(m_source, sourceBytes(1));
    }

    // In the program's cache folder, made for its owner alone whatever the
    // umask, a file of points for the owner alone, named without the path.
    void keptPointsAreFoundByALaterStore() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("xdg"))));
        m_cache = RestartPointStore::defaultCacheFolder();
        qputenv("XDG_CACHE_HOME", oldCache);
        QCOMPARE(m_cache, home.filePath(QStringLiteral("xdg/strandel/restart-points")));

        const mode_t oldMask = ::umask(0);
        const FileRestarts kept = keepSource();
        ::umask(oldMask);

        const std::shared_ptr<const FileRestarts> found = findInNewStore();
        QVERIFY(found != nullptr);
        QVERIFY(samePoints(*found, kept));
        for (const QString& folder : {QStringLiteral("xdg"), QStringLiteral("xdg/strandel"),
                                      QStringLiteral("xdg/strandel/restart-points")})
            QCOMPARE(modeOf(home.filePath(folder)), 0700u);
        QCOMPARE(filesInCache(), QStringList{restart_file::nameFor(m_source)});
        QCOMPARE(modeOf(pointsFile()), 0600u);
        QVERIFY(!filesInCache().constFirst().contains(QStringLiteral("source")));

        // Found again from memory, and not for another size or time.
        RestartPointStore store;
        store.setCacheFolder(m_cache);
        const qint64 size = QFileInfo(m_source).size();
        const qint64 modified = RestartPointStore::modifiedOf(m_source);
        QVERIFY(store.find(m_source, size + 1, modified) == nullptr);
        QVERIFY(store.find(m_source, size, modified + 1) == nullptr);
        QVERIFY(store.find(m_source, size, modified) != nullptr);
        QVERIFY(store.bytes() > 0);
        // A keep of no points drops those in memory, and costs the folder
        // nothing: a run keeps none for each of the many small files it reads.
        store.keep(m_source, {});
        QCOMPARE(store.bytes(), size_t{0});
        QCOMPARE(filesInCache().size(), 1);
        // A plain file's line starts stay in memory: they are found again as
        // fast as the file is read.
        FileRestarts lineStarts{size, modified, {}};
        for (qint64 at : {qint64{0}, qint64{12} << 20})
            lineStarts.points.push_back({{at, at, {}}, at, static_cast<quint64>(at / 80 + 1)});
        const QString plain = m_dir.filePath(QStringLiteral("plain.log"));
        store.keep(plain, lineStarts);
        QVERIFY(store.bytes() > 0);
        QCOMPARE(filesInCache().size(), 1);
    }

    // Points kept for another version of the file are never used, and go.
    void pointsOfAChangedFileAreDropped_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("size") << 0;
        QTest::newRow("modification time") << 1;
        QTest::newRow("modification time, within the same millisecond") << 2;
        QTest::newRow("a byte in the first 64 KiB, same size and time") << 3;
        QTest::newRow("a byte in the last 64 KiB, same size and time") << 4;
        QTest::newRow("replaced by a copy: another inode, same bytes and time") << 5;
    }
    void pointsOfAChangedFileAreDropped() {
        QFETCH(int, change);
        // The time the points were kept with, at an exact millisecond plus
        // some nanoseconds, as file systems that keep them give it.
        const qint64 keptAt = qint64{1700000000123} * 1000000 + 400;
        QVERIFY(setModifiedNs(m_source, keptAt));
        keepSource();
        QVERIFY(findInNewStore() != nullptr);
        const qint64 size = QFileInfo(m_source).size();
        switch (change) {
            case 0: {
                QFile file(m_source);
                QVERIFY(file.open(QIODevice::Append));
                file.write("x");
                file.close();
                QVERIFY(setModifiedNs(m_source, keptAt));
                break;
            }
            case 1:
                QVERIFY(setModifiedNs(m_source, keptAt + 1000000000));
                break;
            case 2:
                QVERIFY(setModifiedNs(m_source, keptAt + 1));
                QCOMPARE(RestartPointStore::modifiedOf(m_source), keptAt / 1000000);
                break;
            case 3:
                patchKeepingTime(m_source, 1000, "changed");
                QVERIFY(setModifiedNs(m_source, keptAt));
                break;
            case 4:
                patchKeepingTime(m_source, size - 1000, "changed");
                QVERIFY(setModifiedNs(m_source, keptAt));
                break;
            case 5: {
                const QString copy = m_source + QStringLiteral(".new");
                QVERIFY(QFile::copy(m_source, copy));
                QVERIFY(setModifiedNs(copy, keptAt));
                QVERIFY(::rename(QFile::encodeName(copy).constData(),
                                 QFile::encodeName(m_source).constData()) == 0);
                break;
            }
        }
        QCOMPARE(modifiedNsOf(m_source) == keptAt, change != 1 && change != 2);
        QVERIFY(findInNewStore() == nullptr);
        QVERIFY2(!QFileInfo::exists(pointsFile()), "the points of the old file stay");
    }

    // A file of points that is anything but whole and right is not used: it
    // goes, and the next keep writes it again.
    void damagedPointsAreIgnoredAndRebuilt_data() {
        QTest::addColumn<qsizetype>("cutTo");  // -1: the whole file
        QTest::addColumn<int>("chop");         // bytes cut off the end
        QTest::addColumn<QString>("how");      // "": no change; "xor", "replace", "insert"
        QTest::addColumn<qsizetype>("at");     // negative: from the end
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reseal");  // a checksum written after the damage
        const qsizetype whole = -1;
        const QString none;
        const QString xorWith = QStringLiteral("xor");
        const QString replace = QStringLiteral("replace");
        QTest::newRow("empty") << qsizetype{0} << 0 << none << qsizetype{0} << QByteArray()
                               << false;
        QTest::newRow("cut in the magic")
            << qsizetype{5} << 0 << none << qsizetype{0} << QByteArray() << false;
        QTest::newRow("cut in the count")
            << kCountAt + 2 << 0 << none << qsizetype{0} << QByteArray() << false;
        QTest::newRow("cut in the first state")
            << kFirstPoint + 36 + 50 << 0 << none << qsizetype{0} << QByteArray() << false;
        QTest::newRow("cut in the checksum")
            << whole << 3 << none << qsizetype{0} << QByteArray() << false;
        QTest::newRow("one byte short")
            << whole << 1 << none << qsizetype{0} << QByteArray() << false;
        QTest::newRow("a byte flipped in a state")
            << whole << 0 << xorWith << kFirstPoint + 36 + 10 << QByteArray("\x5a") << false;
        QTest::newRow("a byte flipped in the checksum")
            << whole << 0 << xorWith << qsizetype{-3} << QByteArray("\x5a") << false;
        QTest::newRow("another version") << whole << 0 << replace << kVersionAt
                                         << littleEndian32(restart_file::kVersion + 1) << true;
        QTest::newRow("another magic")
            << whole << 0 << replace << qsizetype{0} << QByteArray("XTRNDRST") << true;
        QTest::newRow("another key")
            << whole << 0 << xorWith << kKeyAt + 8 << QByteArray("\x01") << true;
        QTest::newRow("a huge count")
            << whole << 0 << replace << kCountAt << littleEndian32(0xffffffffu) << true;
        QTest::newRow("a count one too many")
            << whole << 0 << replace << kCountAt << littleEndian32(7) << true;
        QTest::newRow("no points")
            << whole << 0 << replace << kCountAt << littleEndian32(0) << true;
        QTest::newRow("a state longer than the file")
            << whole << 0 << replace << kFirstStateLength << littleEndian32(0x7fffffffu) << true;
        QTest::newRow("a negative text offset")
            << whole << 0 << replace << kFirstPoint + 7 << QByteArray("\x80") << true;
        QTest::newRow("a compressed offset past the file")
            << whole << 0 << replace << kFirstPoint + 8 + 5 << QByteArray("\x01") << true;
        QTest::newRow("a line number of 0")
            << whole << 0 << replace << kFirstPoint + 24 << QByteArray(8, '\0') << true;
        QTest::newRow("bytes after the last point") << whole << 0 << QStringLiteral("insert")
                                                    << qsizetype{-8} << QByteArray(12, 'x') << true;
    }
    void damagedPointsAreIgnoredAndRebuilt() {
        QFETCH(qsizetype, cutTo);
        QFETCH(int, chop);
        QFETCH(QString, how);
        QFETCH(qsizetype, at);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reseal);
        const FileRestarts kept = keepSource();
        QByteArray file = readAll(pointsFile());
        QVERIFY(!file.isEmpty());
        QVERIFY(samePoints(*findInNewStore(), kept));
        const qsizetype from = at < 0 ? file.size() + at : at;
        if (how == QLatin1String("xor")) {
            for (qsizetype i = 0; i < bytes.size(); ++i)
                file[from + i] = static_cast<char>(file[from + i] ^ bytes[i]);
        } else if (how == QLatin1String("replace")) {
            file.replace(from, bytes.size(), bytes);
        } else if (how == QLatin1String("insert")) {
            file.insert(from, bytes);
        }
        if (cutTo >= 0)
            file.truncate(cutTo);
        file.chop(chop);
        if (reseal)
            file = resealed(file);
        writeAll(pointsFile(), file);

        QVERIFY(findInNewStore() == nullptr);
        QVERIFY2(!QFileInfo::exists(pointsFile()), "a damaged file of points stays");
        keepSource();
        const std::shared_ptr<const FileRestarts> rebuilt = findInNewStore();
        QVERIFY(rebuilt != nullptr);
        QVERIFY(samePoints(*rebuilt, kept));
    }

    // The files written longest ago go when a write would pass the folder's
    // bound; only the folder's own files count, and a leftover of a killed
    // write goes once it is old.
    void folderKeepsWithinItsBound() {
        QStringList sources;
        for (int i = 0; i < 4; ++i) {
            sources.append(m_dir.filePath(QStringLiteral("source-%1.gz").arg(i)));
            writeAll(sources.last(), sourceBytes(10 + i));
        }
        const size_t oneFile = restart_file::encodedBytes(
            pointsFor(QFileInfo(sources.first()).size(), RestartPointStore::modifiedOf(m_source)));
        const size_t bound = oneFile * 5 / 2;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // One session's store writes them all, counting the folder's bytes
        // as it goes.
        RestartPointStore store;
        store.setCacheFolder(m_cache, bound);
        const auto keepAt = [&](const QString& source, qint64 secondsAgo) {
            m_source = source;
            store.keep(source,
                       pointsFor(QFileInfo(source).size(), RestartPointStore::modifiedOf(source)));
            QFile file(pointsFile());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-secondsAgo), QFileDevice::FileModificationTime));
        };
        QVERIFY(QDir().mkpath(m_cache));
        const QString leftover = m_cache + QStringLiteral("/.0123456789abcdef.points.Ab12Cd");
        const QString recentLeftover = m_cache + QStringLiteral("/.fedcba9876543210.points.Zz99Yy");
        const QString foreign = m_cache + QStringLiteral("/notes.txt");
        const QString hidden = m_cache + QStringLiteral("/.notes");
        for (const QString& path : {leftover, recentLeftover, foreign, hidden})
            writeAll(path, QByteArray(100, 'x'));
        for (const QString& path : {leftover, hidden}) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::ReadWrite));
            QVERIFY(old.setFileTime(now.addSecs(-7200), QFileDevice::FileModificationTime));
        }

        // The second written first, the first after it: the second is the
        // oldest by its file's time.
        keepAt(sources[1], 300);
        keepAt(sources[0], 200);
        QVERIFY(findInNewStore(sources[0]) != nullptr);
        QVERIFY(findInNewStore(sources[1]) != nullptr);
        keepAt(sources[2], 100);
        QVERIFY(findInNewStore(sources[1]) == nullptr);
        QVERIFY(findInNewStore(sources[0]) != nullptr);
        QVERIFY(findInNewStore(sources[2]) != nullptr);
        // Written again in place of itself: its own old file does not count.
        keepAt(sources[2], 50);
        QVERIFY(findInNewStore(sources[0]) != nullptr);
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo::exists(recentLeftover));
        QVERIFY(QFileInfo::exists(foreign));
        QVERIFY(QFileInfo::exists(hidden));
        qint64 total = 0;
        for (const QString& name : filesInCache()) {
            if (name.endsWith(QLatin1String(restart_file::kSuffix)))
                total += QFileInfo(m_cache + QLatin1Char('/') + name).size();
        }
        QVERIFY(total <= static_cast<qint64>(bound));

        // Points that alone pass the bound are not written.
        m_source = sources[3];
        keepSource(oneFile - 1);
        QVERIFY(findInNewStore(sources[3]) == nullptr);
        QVERIFY(findInNewStore(sources[0]) != nullptr);
    }

    // The workers of a run keep the points of their files side by side while
    // the context window looks for others: every file of points found is
    // whole and right, and the folder stays within its bound.
    void keepsAndFindsOnSeveralThreads() {
        constexpr int kThreads = 4;
        constexpr int kFilesEach = 3;
        QStringList sources;
        std::vector<FileRestarts> points;
        for (int i = 0; i < kThreads * kFilesEach; ++i) {
            sources.append(m_dir.filePath(QStringLiteral("many-%1.gz").arg(i)));
            writeAll(sources.last(), sourceBytes(100 + i));
            points.push_back(pointsFor(QFileInfo(sources.last()).size(),
                                       RestartPointStore::modifiedOf(sources.last()), 3 + i % 4));
        }
        // Room for about half of them.
        const size_t bound = restart_file::encodedBytes(points.front()) * kThreads * kFilesEach / 2;
        auto store = std::make_shared<RestartPointStore>();
        store->setCacheFolder(m_cache, bound);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                RestartPointStore reader;
                reader.setCacheFolder(m_cache, bound);
                for (int round = 0; round < 3; ++round) {
                    for (int f = 0; f < kFilesEach; ++f) {
                        const int mine = t * kFilesEach + f;
                        store->keep(sources[mine], points[mine]);
                        const int other = (mine + kFilesEach) % (kThreads * kFilesEach);
                        const std::shared_ptr<const FileRestarts> found =
                            reader.find(sources[other], points[other].size, points[other].modified);
                        if (found != nullptr && !samePoints(*found, points[other]))
                            ++wrong;
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
        qint64 total = 0;
        int found = 0;
        for (const QString& name : filesInCache())
            total += QFileInfo(m_cache + QLatin1Char('/') + name).size();
        for (int i = 0; i < kThreads * kFilesEach; ++i) {
            const std::shared_ptr<const FileRestarts> later = findInNewStore(sources[i]);
            if (later != nullptr) {
                QVERIFY(samePoints(*later, points[i]));
                ++found;
            }
        }
        QVERIFY2(total <= static_cast<qint64>(bound), qPrintable(QString::number(total)));
        QVERIFY(found > 0);
    }

    // A file of points has a bound of its own: past it every other point
    // stays, spread over the whole text.
    void manyPointsAreThinned() {
        const size_t state = std::min<size_t>(50000, mostRestartStateBytes());
        const int count = static_cast<int>(restart_file::kMostFileBytes / (state / 3 * 2)) + 10;
        const FileRestarts many =
            pointsFor(qint64{1} << 40, RestartPointStore::modifiedOf(m_source), count, state);
        QVERIFY(restart_file::encodedBytes(many) > restart_file::kMostFileBytes);
        // The file's own size in the points, as a run keeps them.
        FileRestarts restarts = many;
        restarts.size = QFileInfo(m_source).size();
        for (size_t i = 0; i < restarts.points.size(); ++i)
            restarts.points[i].point.compressed = static_cast<qint64>(i);
        RestartPointStore store;
        store.setCacheFolder(m_cache);
        store.keep(m_source, restarts);
        const std::shared_ptr<const FileRestarts> found = findInNewStore();
        QVERIFY(found != nullptr);
        QVERIFY(restart_file::encodedBytes(*found) <= restart_file::kMostFileBytes);
        QCOMPARE(found->points.size(), (restarts.points.size() + 1) / 2);
        for (size_t i = 0; i < found->points.size(); ++i)
            QCOMPARE(found->points[i].line, restarts.points[2 * i].line);
    }

    // A cache that cannot be written: the run keeps its points in memory,
    // nothing is said, nothing is left behind.
    void failedWritesCostNothing_data() {
        QTest::addColumn<int>("fault");
        QTest::newRow("a file where the folder would be") << 0;
        QTest::newRow("the file size limit reached mid-write") << 1;
        QTest::newRow("a full disk") << 2;
    }
    void failedWritesCostNothing() {
        QFETCH(int, fault);
        const QString parent = m_dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(parent));
        if (fault == 0)
            writeAll(m_cache, "not a folder");
        RestartPointStore store;
        store.setCacheFolder(m_cache);
        if (fault == 2)
            store.setFileWriter(
                [](const QByteArray&, const QByteArray&, QByteArrayView) { return ENOSPC; });
        const FileRestarts restarts =
            pointsFor(QFileInfo(m_source).size(), RestartPointStore::modifiedOf(m_source));
        if (fault == 1) {
            // Past the limit a write fails (EFBIG) rather than end the program.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit old {};
            QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
            struct rlimit small = old;
            small.rlim_cur = 4096;
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
            store.keep(m_source, restarts);
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            store.keep(m_source, restarts);
        }
        const std::shared_ptr<const FileRestarts> inMemory = store.find(
            m_source, QFileInfo(m_source).size(), RestartPointStore::modifiedOf(m_source));
        QVERIFY(inMemory != nullptr);
        QVERIFY(samePoints(*inMemory, restarts));
        QVERIFY(findInNewStore() == nullptr);
        if (fault != 0)
            QCOMPARE(filesInCache(), QStringList());
    }

    // The same in a folder its user may not write to, which the
    // administrator's rights would write to all the same.
    // The same points kept again (a run over a file cut at the points found
    // for it) leave their file as it is, marked as used now so that the
    // folder's bound takes it last; other points for the file are written.
    void samePointsAreNotWrittenAgain() {
        const FileRestarts kept = keepSource();
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-30);
        {
            QFile file(pointsFile());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        RestartPointStore store;
        store.setCacheFolder(m_cache);
        int writes = 0;
        store.setFileWriter([&](const QByteArray&, const QByteArray&, QByteArrayView) {
            ++writes;
            return 0;
        });
        store.keep(m_source, kept);
        QCOMPARE(writes, 0);
        QVERIFY(QFileInfo(pointsFile()).lastModified() > old.addDays(1));
        FileRestarts fewer = kept;
        fewer.points.pop_back();
        store.keep(m_source, fewer);
        QCOMPARE(writes, 1);
    }

    void readOnlyFolderCostsNothing() {
        if (::geteuid() == 0) {
            const testing::OtherUserRun child = testing::runAsNobody("readOnlyFolderCostsNothing");
            if (child.cannotRun)
                QSKIP("running a case as another user needs runuser");
            QVERIFY2(child.passed, child.output.constData());
            return;
        }
        QVERIFY(QDir().mkpath(m_cache));
        QVERIFY(::chmod(QFile::encodeName(m_cache).constData(), 0500) == 0);
        const FileRestarts restarts =
            pointsFor(QFileInfo(m_source).size(), RestartPointStore::modifiedOf(m_source));
        RestartPointStore store;
        store.setCacheFolder(m_cache);
        store.keep(m_source, restarts);
        QVERIFY(store.find(m_source, restarts.size, restarts.modified) != nullptr);
        QVERIFY(findInNewStore() == nullptr);
        QCOMPARE(filesInCache(), QStringList());
        ::chmod(QFile::encodeName(m_cache).constData(), 0700);
    }

    // A run over a gzip file keeps its points; a run of a later session,
    // with a store of its own, finds them before it reads the file.
    void aLaterRunFindsThePointsOfAnEarlierOne() {
        QByteArray text;
        for (int i = 0; text.size() < (3 << 20); ++i)
            text += "line " + QByteArray::number(i) + (i % 97 == 0 ? " needle\n" : " hay\n");
        m_source = m_dir.filePath(QStringLiteral("run.log.gz"));
        writeAll(m_source, testing::gzipOf(text));
        const qint64 size = QFileInfo(m_source).size();
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("needle"), true};
        const auto runWith = [&](const std::shared_ptr<RestartPointStore>& store) {
            FilterRunOptions options;
            options.restartPoints = store;
            options.restartEvery = 200 << 10;
            // Blocks small enough that a point meets a line start that often.
            options.blockSize = 64 << 10;
            options.threads = 2;
            runFilter(
                rule, {m_source}, [](FileFilterResult&&) {}, options);
        };

        auto first = std::make_shared<RestartPointStore>();
        first->setCacheFolder(m_cache);
        runWith(first);
        const std::shared_ptr<const FileRestarts> kept =
            first->find(m_source, size, RestartPointStore::modifiedOf(m_source));
        QVERIFY(kept != nullptr);
        QVERIFY(kept->points.size() >= 5);

        auto later = std::make_shared<RestartPointStore>();
        later->setCacheFolder(m_cache);
        const std::shared_ptr<const FileRestarts> found =
            later->find(m_source, size, RestartPointStore::modifiedOf(m_source));
        QVERIFY(found != nullptr);
        QVERIFY(samePoints(*found, *kept));
        // What the states hold is the decoder's own: one found resumes the
        // text where it says.
        const LineRestart& last = found->points.at(found->points.size() / 2);
        QVERIFY(!last.point.state.empty());
        const QByteArray packed = readAll(m_source);
        const auto input = [&](char* into, size_t length, qint64 offset) {
            const qint64 from = last.point.compressed + offset;
            const auto count = static_cast<size_t>(std::max<qint64>(
                0, std::min<qint64>(static_cast<qint64>(length), packed.size() - from)));
            std::memcpy(into, packed.constData() + from, count);
            return count;
        };
        const std::unique_ptr<DecompressingReader> resumed = DecompressingReader::resume(
            Compression::Gzip, input, size - last.point.compressed, last.point);
        QByteArray read(static_cast<qsizetype>(last.lineOffset - last.point.text + 30), '\0');
        QCOMPARE(static_cast<qsizetype>(resumed->read(read.data(), read.size())), read.size());
        QCOMPARE(read.right(30), text.mid(last.lineOffset, 30));

        // The later run keeps the same points again, and leaves the file of
        // them as it is.
        int writes = 0;
        later->setFileWriter([&](const QByteArray&, const QByteArray&, QByteArrayView) {
            ++writes;
            return ENOSPC;
        });
        runWith(later);
        QCOMPARE(writes, 0);
        const std::shared_ptr<const FileRestarts> again =
            later->find(m_source, size, RestartPointStore::modifiedOf(m_source));
        QVERIFY(again != nullptr);
        QVERIFY(samePoints(*again, *kept));
        // A store without the folder knows none of them.
        QVERIFY(RestartPointStore().find(m_source, size, RestartPointStore::modifiedOf(m_source)) ==
                nullptr);
    }
};

QTEST_GUILESS_MAIN(TestRestartPointCache)
#include "test_restart_point_cache.moc"
