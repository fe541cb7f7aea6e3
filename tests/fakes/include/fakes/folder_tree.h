#pragma once

// Real folder trees for the folder-walk tests, and a file system that answers
// like the real one except where a test scripts an answer the machine cannot
// give (hidden + system folders, a drive root, a denied listing, a failure).
// No widgets: the window on this file system is ScriptedWindow
// (window_fixture.h).

#include "common/failure.h"
#include "fakes/fake_platform.h"
#include "platform/platform.h"
#include "platform/qt_file_system.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <type_traits>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strandel::testing {

// A list of names written as UTF-8 literals.
inline QStringList L(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// A tree of folders, files and links under a fresh temporary folder. Paths
// are relative to the root, with "/" between names.
class FolderTree {
public:
    FolderTree() {
        if (!m_dir.isValid())
            qFatal("cannot make a temporary folder");
    }

    // Removes the tree by raw names, so that names the file system's encoding
    // cannot hold go as well.
    ~FolderTree() {
        ::nftw(
            QFile::encodeName(m_dir.path()).constData(),
            [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
    }
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const {
        return m_dir.path() + QLatin1Char('/') + relative;
    }

    QString folder(const QString& relative) const {
        if (!QDir().mkpath(path(relative)))
            qFatal("cannot make the folder %s", qPrintable(relative));
        return path(relative);
    }
    QString file(const QString& relative, const QByteArray& content = "x\n") const {
        const QString full = path(relative);
        QDir().mkpath(full.left(full.lastIndexOf(QLatin1Char('/'))));
        QFile out(full);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write the file %s", qPrintable(relative));
        return full;
    }
    // A symbolic link at `relative` pointing to `target` (as written).
    QString link(const QString& relative, const QString& target) const {
        const QString full = path(relative);
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(full).constData()) !=
            0)
            qFatal("cannot make the link %s", qPrintable(relative));
        return full;
    }
    // A folder or file whose name is given as raw bytes (for names that are
    // not valid in the file system's encoding).
    void rawFolder(const QByteArray& relative) const {
        const QByteArray full = QFile::encodeName(m_dir.path()) + '/' + relative;
        if (::mkdir(full.constData(), 0755) != 0)
            qFatal("cannot make a folder with a raw name");
    }
    void rawFile(const QByteArray& relative) const {
        const QByteArray full = QFile::encodeName(m_dir.path()) + '/' + relative;
        FILE* handle = std::fopen(full.constData(), "wb");
        if (handle == nullptr)
            qFatal("cannot make a file with a raw name");
        std::fputs("x\n", handle);
        std::fclose(handle);
    }

private:
    QTemporaryDir m_dir;
};

// The tree that drops and opened paths are tried on: two folders (one with a
// subfolder, a file without extension, a "~" file and a dot file) and two
// files beside them.
// "f1.txt" was last changed at the very start of 1970, as reproducible builds
// and some archives leave their files: it is there all the same.
inline void plantDropTree(FolderTree& tree) {
    for (const char* name : {"A/a1.txt", "A/noext", "A/~skip.txt", "A/.dot.txt", "A/sub/a2.log",
                             "B/b1.txt", "f1.txt", "f2.txt"})
        tree.file(QString::fromLatin1(name));
    const struct timespec epoch[2] = {{0, 0}, {0, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(tree.path(QStringLiteral("f1.txt"))).constData(),
                    epoch, 0) != 0)
        qFatal("cannot set the time of f1.txt");
}

// The real file system with scripted exceptions, keyed by path without its
// trailing separator.
class ScriptedFileSystem final : public FileSystem {
public:
    QtFileSystem real;
    QMap<QString, std::uint32_t> attributeSets;
    QMap<QString, SubfolderListing::Error> listingErrors;
    QSet<QString> driveRoots;
    QSet<QString> failingIdentity;
    QSet<QString> failingAttributes;
    QSet<QString> failingLastModified;
    std::optional<int> pathLimit;
    QStringList listed;  // every folder whose subfolders were listed, in order
    // Runs at the start of each listing of subfolders (it may throw, as a
    // yield does while a listing waits off the thread).
    std::function<void(const QString& folder)> beforeListing;

    static QString key(const QString& path) {
        QString trimmed = path;
        while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        return trimmed;
    }

    std::optional<std::uint32_t> attributes(const QString& path) override {
        if (failingAttributes.contains(key(path)))
            throw Failure(QStringLiteral("Input/output error: ") + path);
        const auto scripted = attributeSets.constFind(key(path));
        if (scripted != attributeSets.constEnd())
            return *scripted;
        return real.attributes(path);
    }
    std::optional<QDateTime> lastModified(const QString& path) override {
        if (failingLastModified.contains(key(path)))
            throw Failure(QStringLiteral("Input/output error: ") + path);
        return real.lastModified(path);
    }
    bool canOpenFile(const QString& path) override { return real.canOpenFile(path); }
    bool isEncodable(const QString& name) override { return real.isEncodable(name); }
    FileListing listFileNames(const QString& folder, const QString& pattern) override {
        return real.listFileNames(folder, pattern);
    }
    SubfolderListing listSubfolders(const QString& folder) override {
        listed.append(key(folder));
        if (beforeListing)
            beforeListing(key(folder));
        const auto error = listingErrors.constFind(key(folder));
        if (error == listingErrors.constEnd())
            return real.listSubfolders(folder);
        SubfolderListing failed;
        failed.error = *error;
        failed.errorDescription = QStringLiteral("scripted failure");
        return failed;
    }
    std::optional<FolderIdentity> folderIdentity(const QString& path) override {
        if (failingIdentity.contains(key(path)))
            throw Failure(QStringLiteral("Device unavailable: ") + path);
        return real.folderIdentity(path);
    }
    std::optional<QString> realPath(const QString& path) override { return real.realPath(path); }
    bool isDriveRoot(const QString& path) override {
        return driveRoots.contains(key(path)) || real.isDriveRoot(path);
    }
    int maxPathLength() override { return pathLimit.value_or(real.maxPathLength()); }
};

// The order in which a breadth-first walk meets the folders under `root`,
// each ending in "/": the root, its subfolders in the order the file system
// lists them, their subfolders grouped by parent, and so on.
inline QStringList breadthFirstFolders(const QString& root) {
    QtFileSystem fs;
    QStringList order{root + QLatin1Char('/')};
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString folder = order.at(i);
        for (const QString& name : fs.listSubfolders(folder).names)
            order.append(folder + name + QLatin1Char('/'));
    }
    return order;
}

// The real file system, except that listing the files of one folder (or,
// with Query::Look, reading the attributes or the time of one path) hangs
// until the test lets it go, as on a network mount that stopped answering.
class HangingFileSystem final : public FileSystem {
public:
    enum class Query { Listing, Look };
    explicit HangingFileSystem(const QString& path, Query query = Query::Listing)
        : m_folder(path), m_query(query) {}

    std::optional<std::uint32_t> attributes(const QString& path) override {
        return answer(Query::Look, path, [&] { return m_real.attributes(path); });
    }
    std::optional<QDateTime> lastModified(const QString& path) override {
        return answer(Query::Look, path, [&] { return m_real.lastModified(path); });
    }
    bool canOpenFile(const QString& path) override { return m_real.canOpenFile(path); }
    bool isEncodable(const QString& name) override { return m_real.isEncodable(name); }
    FileListing listFileNames(const QString& folder, const QString& pattern) override {
        return answer(Query::Listing, folder,
                      [&] { return m_real.listFileNames(folder, pattern); });
    }
    SubfolderListing listSubfolders(const QString& folder) override {
        return m_real.listSubfolders(folder);
    }
    std::optional<FolderIdentity> folderIdentity(const QString& path) override {
        return m_real.folderIdentity(path);
    }
    std::optional<QString> realPath(const QString& path) override { return m_real.realPath(path); }
    bool isDriveRoot(const QString& path) override { return m_real.isDriveRoot(path); }
    int maxPathLength() override { return m_real.maxPathLength(); }

    bool hanging() {
        std::lock_guard lock(m_mutex);
        return m_entered && !m_returned;
    }
    // Lets the hanging query go and waits until it has returned its answer.
    bool release() {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_returned; });
    }
    // Lets a query that is to hang go at once; true when one hung.
    bool releaseEarly() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        return m_entered;
    }

private:
    template <typename Real>
    std::invoke_result_t<Real> answer(Query query, const QString& path, Real real) {
        if (query != m_query || ScriptedFileSystem::key(path) != m_folder)
            return real();
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        // Only a safety valve: a window that waits for this query fails the
        // test instead of hanging it.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
        auto value = real();
        m_returned = true;
        m_changed.notify_all();
        return value;
    }

    QtFileSystem m_real;
    const QString m_folder;
    const Query m_query;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    bool m_returned = false;
};

}  // namespace strandel::testing
