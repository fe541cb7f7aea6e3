// SaveTarget on its own, on the real file system: which way the content
// reaches the target, and what of the old file's metadata stays. Links only
// the platform library; test_save_results covers the "Save" command through
// the window, the faults of a save and the saves that need another user or
// mount.
#include "fakes/file_metadata.h"
#include "platform/save_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace strandel;
using namespace strandel::testing;

namespace {

// Saves `content` to `path` through a SaveTarget; the cause of a failure, or
// an empty text when the save went through.
QString save(const QString& path, const QByteArray& content) {
    SaveTarget target(path);
    if (!target.begin())
        return target.errorString();
    if (target.write(content) != content.size()) {
        const QString cause = target.errorString();
        target.discard();
        return cause;
    }
    if (!target.commit()) {
        const QString cause = target.errorString();
        target.discard();
        return cause;
    }
    return {};
}

// Another process holding a lock over the whole of a file, as a second
// instance of the program saving it does, until this object goes.
class LockingProcess {
public:
    LockingProcess(const QString& path, short type) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        const QByteArray native = QFile::encodeName(path);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            const int handle = ::open(native.constData(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            struct flock whole {};
            whole.l_type = type;
            whole.l_whence = SEEK_SET;
            const char locked = handle >= 0 && ::fcntl(handle, F_OFD_SETLK, &whole) == 0;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &locked, 1);
            char byte;
            [[maybe_unused]] const ssize_t released = ::read(m_release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char locked = 0;
        m_locked = m_child > 0 && ::read(ready[0], &locked, 1) == 1 && locked != 0;
        ::close(ready[0]);
    }
    ~LockingProcess() {
        ::close(m_release[1]);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;
    bool locked() const { return m_locked; }

private:
    pid_t m_child = -1;
    int m_release[2] = {-1, -1};
    bool m_locked = false;
};

}  // namespace

class TestSaveTarget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The replacement takes the old file's mode bits exactly, and its owner
    // and group; only set-user-ID and set-group-ID drop, as any write drops
    // them. Nothing is left beside the file.
    void replacementKeepsModeOwnerAndGroup_data() {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("kept");
        QTest::newRow("owner reads and writes, group reads") << 0640u << 0640u;
        QTest::newRow("read-only for everyone") << 0444u << 0444u;
        QTest::newRow("others may write, the owner may not") << 0406u << 0406u;
        QTest::newRow("set-user-ID drops") << 04755u << 0755u;
        QTest::newRow("set-group-ID drops") << 02775u << 0775u;
        QTest::newRow("sticky bit stays") << 01640u << 01640u;
    }
    void replacementKeepsModeOwnerAndGroup() {
        QFETCH(uint, mode);
        QFETCH(uint, kept);
        if (::geteuid() != 0)
            QSKIP("only the administrator may write these files; the suite runs as root");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.txt"));
        QFile::remove(path);
        QVERIFY(save(path, "old\r\n").isEmpty());
        const QByteArray native = QFile::encodeName(path);
        QCOMPARE(::chown(native.constData(), 4242, 4343), 0);
        QCOMPARE(::chmod(native.constData(), mode), 0);
        const ino_t before = statOf(path).st_ino;

        QCOMPARE(save(path, "new\r\n"), QString());
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        const struct stat after = statOf(path);
        QVERIFY(after.st_ino != before);  // replaced, not rewritten
        QCOMPARE(after.st_mode & 07777, kept);
        QCOMPARE(after.st_uid, 4242u);
        QCOMPARE(after.st_gid, 4343u);
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("kept.txt")});
    }

    // A new file gets the permissions any new file of this user gets.
    void newFileGetsTheUsualPermissions() {
        QTemporaryDir dir;
        const QString usual = dir.filePath(QStringLiteral("usual.txt"));
        QFile file(usual);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = dir.filePath(QStringLiteral("new.txt"));
        QCOMPARE(save(path, "new\r\n"), QString());
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        QCOMPARE(QFileInfo(path).permissions(), QFileInfo(usual).permissions());
    }

    // Extended attributes and the access control list go with the
    // replacement; a file without a list gets none, even where its folder
    // would hand one to any new file.
    void replacementKeepsAttributesAndAccessList_data() {
        QTest::addColumn<bool>("fileAcl");
        QTest::addColumn<bool>("folderDefaultAcl");
        QTest::newRow("a file with an access list and an attribute") << true << false;
        QTest::newRow("a file without a list, in a folder that hands one out") << false << true;
    }
    void replacementKeepsAttributesAndAccessList() {
        QFETCH(bool, fileAcl);
        QFETCH(bool, folderDefaultAcl);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("listed.txt"));
        QVERIFY(save(path, "old\r\n").isEmpty());
        const QByteArray native = QFile::encodeName(path);
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        if (::setxattr(native.constData(), "user.origin", "test", 4, 0) != 0)
            QSKIP("this file system keeps no extended attributes");
        if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
            QSKIP("setfacl is missing (package acl, installed by scripts/deps.sh)");
        if (fileAcl)
            QVERIFY(setAcl(path, QStringLiteral("u:65534:r,g:65534:rw")));
        if (folderDefaultAcl)
            QVERIFY(setAcl(dir.path(), QStringLiteral("u:65534:rw"), true));
        const QByteArray acl = aclOf(path);
        QVERIFY(!acl.isEmpty());
        QCOMPARE(acl.contains("user:65534"), fileAcl);
        const mode_t mode = statOf(path).st_mode & 07777;

        QCOMPARE(save(path, "new\r\n"), QString());
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        QCOMPARE(aclOf(path), acl);
        QCOMPARE(statOf(path).st_mode & 07777, mode);
        QCOMPARE(attributeOf(path, "user.origin"), QByteArray("test"));
    }

    // A link is followed and its final target saved; the link stays a link.
    void linkIsFollowedAndKept_data() {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("link to a name not yet there") << false;
    }
    void linkIsFollowedAndKept() {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real.txt"));
        if (targetExists)
            QVERIFY(save(real, "old\r\n").isEmpty());
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(QStringLiteral("real.txt"), link));

        QCOMPARE(save(link, "through the link\r\n"), QString());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(real), QByteArray("through the link\r\n"));
        QCOMPARE(entriesOf(dir.path()),
                 (QStringList{QStringLiteral("link.txt"), QStringLiteral("real.txt")}));
    }

    // A file with several names is rewritten in place: every name shows the
    // new content, it stays one file, and no copy of the old content is left.
    void hardLinkedFileIsRewrittenInPlace() {
        QTemporaryDir dir;
        KeptFolder kept;
        const QString path = dir.filePath(QStringLiteral("first.txt"));
        QVERIFY(save(path, "old\r\n").isEmpty());
        const QString other = dir.filePath(QStringLiteral("second.txt"));
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                 0);
        const ino_t before = statOf(path).st_ino;

        QCOMPARE(save(path, "new 1\r\nnew 2\r\n"), QString());
        QCOMPARE(contentOf(path), QByteArray("new 1\r\nnew 2\r\n"));
        QCOMPARE(contentOf(other), QByteArray("new 1\r\nnew 2\r\n"));
        const struct stat after = statOf(path);
        QCOMPARE(after.st_ino, before);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QVERIFY(kept.entries().isEmpty());
    }

    // Two saves of one file at the same time would mix their rows: the one
    // that comes second, in this program or another, is refused with the
    // cause and changes nothing, and the file is free again once the first
    // is over.
    void secondSaveOfTheSameFileIsRefused_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("linked");  // two names: rewritten in place
        QTest::newRow("another save in this program, rewriting in place")
            << QStringLiteral("save") << true;
        QTest::newRow("another program writing it, rewriting in place")
            << QStringLiteral("writer") << true;
        QTest::newRow("another program writing it, replacing") << QStringLiteral("writer") << false;
        QTest::newRow("another program replacing it, rewriting in place")
            << QStringLiteral("replacer") << true;
    }
    void secondSaveOfTheSameFileIsRefused() {
        QFETCH(QString, holder);
        QFETCH(bool, linked);
        QTemporaryDir dir;
        KeptFolder kept;
        const QString path = dir.filePath(QStringLiteral("shared.txt"));
        QVERIFY(save(path, "old\r\n").isEmpty());
        if (linked)
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(dir.filePath(QStringLiteral("other.txt"))).constData()),
                0);
        const QStringList names = entriesOf(dir.path());

        std::optional<SaveTarget> first;
        std::optional<LockingProcess> other;
        if (holder == QStringLiteral("save")) {
            first.emplace(path);
            QVERIFY(first->begin());
            QCOMPARE(first->write("first\r\n"), qint64(7));
        } else {
            other.emplace(path, holder == QStringLiteral("writer") ? F_WRLCK : F_RDLCK);
            QVERIFY(other->locked());
        }
        const QByteArray before = contentOf(path);

        SaveTarget second(path);
        QVERIFY(!second.begin());
        QCOMPARE(second.errorString(), QStringLiteral("another program is saving to it"));
        QCOMPARE(contentOf(path), before);
        if (first) {
            QVERIFY(first->commit());
            QCOMPARE(contentOf(path), QByteArray("first\r\n"));
            first.reset();
        }
        other.reset();
        QCOMPARE(save(path, "new\r\n"), QString());
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        QCOMPARE(entriesOf(dir.path()), names);
        QVERIFY(kept.entries().isEmpty());
    }

    // The new content has no name until it is complete, so a save killed
    // half-way (which nothing can catch) leaves nothing beside the target.
    void replacementIsNamelessWhileWritten_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("replacing a file") << true;
        QTest::newRow("a new name") << false;
    }
    void replacementIsNamelessWhileWritten() {
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("target.txt"));
        if (exists)
            QVERIFY(save(path, "old\r\n").isEmpty());
        const QStringList before = entriesOf(dir.path());
        {
            SaveTarget target(path);
            QVERIFY(target.begin());
            QCOMPARE(target.write("new\r\n"), qint64(5));
            if (QFileInfo::exists(QStringLiteral("/proc/self/fd")))
                QCOMPARE(entriesOf(dir.path()), before);
            QVERIFY(target.commit());
        }
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("target.txt")});
    }

    // A replacing save clears out what killed saves of this program left in
    // its folder, and only that: files of its naming, this user's, not
    // touched for a minute and held by no save.
    void leftoversOfKilledSavesAreRemoved() {
        QTemporaryDir dir;
        const auto plant = [&](const QString& name, bool old = true) {
            const QString path = dir.filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("left\r\n") == 6);
            file.close();
            if (old) {
                const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0},
                                                    {::time(nullptr) - 3600, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hourAgo, 0), 0);
            }
        };
        plant(QStringLiteral(".strandel-1k9zq0"));
        plant(QStringLiteral(".strandel-3vzzzzzzzzzzz"));
        QStringList stay{
            QStringLiteral(".strandel-"),           QStringLiteral(".strandel-1K9ZQ0"),
            QStringLiteral(".strandel-1k9zq0.txt"), QStringLiteral(".strandel-10000000000000"),
            QStringLiteral("strandel-1k9"),         QStringLiteral(".strandel-held")};
        for (const QString& name : stay)
            plant(name);
        plant(QStringLiteral(".strandel-fresh"), false);
        stay.append(QStringLiteral(".strandel-fresh"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".strandel-dir")));
        stay.append(QStringLiteral(".strandel-dir"));
        if (::geteuid() == 0) {
            plant(QStringLiteral(".strandel-theirs"));
            QCOMPARE(
                ::chown(
                    QFile::encodeName(dir.filePath(QStringLiteral(".strandel-theirs"))).constData(),
                    65534, 65534),
                0);
            stay.append(QStringLiteral(".strandel-theirs"));
        }
        const LockingProcess live(dir.filePath(QStringLiteral(".strandel-held")), F_WRLCK);
        QVERIFY(live.locked());

        QCOMPARE(save(dir.filePath(QStringLiteral("target.txt")), "new\r\n"), QString());
        stay.append(QStringLiteral("target.txt"));
        QStringList names = entriesOf(dir.path());
        names.sort();
        stay.sort();
        QCOMPARE(names, stay);
    }

    // In a folder anyone may write that has the sticky bit (as /tmp), a link
    // is followed only when it belongs to the folder's owner or to the saver,
    // as the system's own rule has it where it is on: another user's link,
    // to a file, to nothing yet or to a folder on the way, is refused with
    // its cause and nothing is written where it points.
    void linksOfOtherUsersInStickyFolders_data() {
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<uint>("folderOwner");
        QTest::addColumn<uint>("linkOwner");
        QTest::addColumn<QString>("leadsTo");  // "file", "nothing", "folder"
        QTest::addColumn<bool>("refused");
        constexpr uint kRoot = 0;  // the saver
        constexpr uint kNobody = 65534;
        const QString file = QStringLiteral("file");
        QTest::newRow("another user's link to a file")
            << 01777u << kRoot << kNobody << file << true;
        QTest::newRow("another user's link to nothing yet")
            << 01777u << kRoot << kNobody << QStringLiteral("nothing") << true;
        QTest::newRow("another user's link to a folder on the way")
            << 01777u << kRoot << kNobody << QStringLiteral("folder") << true;
        QTest::newRow("the saver's own link") << 01777u << kNobody << kRoot << file << false;
        QTest::newRow("the folder owner's link") << 01777u << kNobody << kNobody << file << false;
        QTest::newRow("another user's link, folder not sticky")
            << 0777u << kRoot << kNobody << file << false;
        QTest::newRow("another user's link, sticky folder only its owner writes")
            << 01755u << kRoot << kNobody << file << false;
    }
    void linksOfOtherUsersInStickyFolders() {
        QFETCH(uint, folderMode);
        QFETCH(uint, folderOwner);
        QFETCH(uint, linkOwner);
        QFETCH(QString, leadsTo);
        QFETCH(bool, refused);
        if (::geteuid() != 0)
            QSKIP("links of another user are made by the administrator; the suite runs as root");
        QTemporaryDir shared;
        QTemporaryDir elsewhere;
        const QByteArray sharedPath = QFile::encodeName(shared.path());
        QCOMPARE(::chown(sharedPath.constData(), folderOwner, folderOwner), 0);
        QCOMPARE(::chmod(sharedPath.constData(), folderMode), 0);
        const QString pointedAt = elsewhere.filePath(QStringLiteral("chosen.txt"));
        if (leadsTo == QStringLiteral("file"))
            QVERIFY(save(pointedAt, "theirs\r\n").isEmpty());
        const QString link = shared.filePath(QStringLiteral("link"));
        QVERIFY(
            QFile::link(leadsTo == QStringLiteral("folder") ? elsewhere.path() : pointedAt, link));
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), linkOwner, linkOwner), 0);
        const QString path =
            leadsTo == QStringLiteral("folder") ? link + QStringLiteral("/chosen.txt") : link;

        const QString error = save(path, "saved\r\n");
        if (refused) {
            QVERIFY2(error.startsWith(QStringLiteral("Permission denied")), qPrintable(error));
            QVERIFY2(error.contains(link), qPrintable(error));
            QCOMPARE(entriesOf(elsewhere.path()), leadsTo == QStringLiteral("file")
                                                      ? QStringList{QStringLiteral("chosen.txt")}
                                                      : QStringList{});
            if (leadsTo == QStringLiteral("file"))
                QCOMPARE(contentOf(pointedAt), QByteArray("theirs\r\n"));
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(contentOf(pointedAt), QByteArray("saved\r\n"));
        }
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // While a file is rewritten in place its old content waits in the
    // program's state folder (made for the user alone), named for the file,
    // with the file's path beside it, so that it outlives the program being
    // killed; where that folder cannot be used, in the temporary folder. A
    // live save's copy is never taken for a killed one's, and nothing stays
    // once the save is over.
    void oldContentIsKeptWhileTheFileIsRewritten_data() {
        QTest::addColumn<QString>("state");  // what XDG_STATE_HOME names
        QTest::addColumn<bool>("lasting");
        QTest::newRow("the state folder, made") << QStringLiteral("missing") << true;
        QTest::newRow("no XDG_STATE_HOME: under the home folder") << QString() << true;
        QTest::newRow("a file in the state folder's way: the temporary folder")
            << QStringLiteral("file") << false;
    }
    void oldContentIsKeptWhileTheFileIsRewritten() {
        QFETCH(QString, state);
        QFETCH(bool, lasting);
        QTemporaryDir dir;
        KeptFolder kept;
        const QByteArray oldHome = qgetenv("HOME");
        const QString home = kept.path() + QStringLiteral("/state/home");
        QString copies = kept.keptCopiesPath();
        if (state.isEmpty()) {
            qunsetenv("XDG_STATE_HOME");
            qputenv("HOME", QFile::encodeName(home));
            copies = home + QStringLiteral("/.local/state/strandel");
        } else if (state == QStringLiteral("file")) {
            QFile inTheWay(kept.statePath());
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
        const QString path = dir.filePath(QStringLiteral("my report (final).txt"));
        QVERIFY(save(path, "old\r\n").isEmpty());
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("other.txt"))).constData()),
                 0);
        {
            SaveTarget target(path);
            QVERIFY(target.begin());
            QCOMPARE(target.write("new\r\n"), qint64(5));
            QString copy;
            if (lasting) {
                const QStringList names = QDir(copies).entryList(QDir::Files, QDir::Name);
                QCOMPARE(names.size(), 2);
                QVERIFY2(names.at(0).startsWith(QStringLiteral("my_report__final_.txt-")),
                         qPrintable(names.at(0)));
                QCOMPARE(names.at(1), names.at(0) + QStringLiteral(".saving"));
                copy = copies + QLatin1Char('/') + names.at(0);
                QCOMPARE(contentOf(copy + QStringLiteral(".saving")), QFile::encodeName(path));
                QCOMPARE(statOf(copies).st_mode & 0777, 0700u);
            } else {
                const QStringList names =
                    QDir(kept.path()).entryList({QStringLiteral("strandel-kept-*")}, QDir::Files);
                QCOMPARE(names.size(), 1);
                copy = kept.path() + QLatin1Char('/') + names.at(0);
            }
            QCOMPARE(contentOf(copy), QByteArray("old\r\n"));
            QCOMPARE(statOf(copy).st_mode & 0777, 0600u);
            QVERIFY(findInterruptedSaves().isEmpty());  // this save is alive
            QVERIFY(target.commit());
        }
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
        QVERIFY(!QFileInfo::exists(copies) || QDir(copies).isEmpty());
        QCOMPARE(entriesOf(kept.path()), QStringList{QStringLiteral("state")});
    }

    // What a killed save left in the state folder: a copy with its file's
    // path beside it is told of until marked seen, and then stays for the
    // user; a path whose copy is gone, and a copy a save made but never used
    // (killed while copying, its file untouched), are tidied away.
    void interruptedSavesAreToldOfUntilSeen() {
        KeptFolder kept;
        const QString folder = kept.keptCopiesPath();
        QVERIFY(QDir().mkpath(folder));
        const auto plant = [&](const QString& name, const QByteArray& content, bool old = true) {
            const QString path = folder + QLatin1Char('/') + name;
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
            file.close();
            if (old) {
                const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0},
                                                    {::time(nullptr) - 3600, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hourAgo, 0), 0);
            }
        };
        plant(QStringLiteral("a.txt-Ab12Cd"), "old a\r\n");
        plant(QStringLiteral("a.txt-Ab12Cd.saving"), "/somewhere/a b.txt");
        plant(QStringLiteral("b.txt-Xy34Zw"), "old b\r\n");
        plant(QStringLiteral("b.txt-Xy34Zw.seen"), "/somewhere/b.txt");
        plant(QStringLiteral("c.txt-Qq11Qq.saving"), "/somewhere/c.txt");
        plant(QStringLiteral("d.txt-Rr22Rr"), "never used");
        plant(QStringLiteral("e.txt-Ss33Ss"), "being copied", false);
        plant(QStringLiteral("notes.txt"), "the user's");

        const QList<InterruptedSave> found = findInterruptedSaves();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).target, QStringLiteral("/somewhere/a b.txt"));
        QCOMPARE(found.at(0).keptCopy, folder + QStringLiteral("/a.txt-Ab12Cd"));
        QVERIFY(findInterruptedSaves().size() == 1);  // until marked seen
        markInterruptedSavesSeen(found);
        QVERIFY(findInterruptedSaves().isEmpty());
        QCOMPARE(entriesOf(folder),
                 (QStringList{QStringLiteral("a.txt-Ab12Cd"), QStringLiteral("a.txt-Ab12Cd.seen"),
                              QStringLiteral("b.txt-Xy34Zw"), QStringLiteral("b.txt-Xy34Zw.seen"),
                              QStringLiteral("e.txt-Ss33Ss"), QStringLiteral("notes.txt")}));
        QCOMPARE(contentOf(folder + QStringLiteral("/a.txt-Ab12Cd")), QByteArray("old a\r\n"));
    }

    // Targets that cannot be saved are refused with the system's cause before
    // anything changes.
    void unusableTargetsAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("it is a folder");
        QTest::newRow("a pipe") << QStringLiteral("pipe")
                                << QStringLiteral("it is not a regular file");
        QTest::newRow("a link that loops")
            << QStringLiteral("loop") << QStringLiteral("Too many levels of symbolic links");
    }
    void unusableTargetsAreRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        QString path;
        if (kind == QStringLiteral("folder")) {
            path = dir.filePath(QStringLiteral("folder"));
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QStringLiteral("pipe")) {
            path = dir.filePath(QStringLiteral("pipe"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            path = dir.filePath(QStringLiteral("a.txt"));
            const QString b = dir.filePath(QStringLiteral("b.txt"));
            QVERIFY(QFile::link(b, path));
            QVERIFY(QFile::link(path, b));
        }
        const QStringList before = entriesOf(dir.path());
        const QString error = save(path, "row\r\n");
        QVERIFY2(error.contains(cause), qPrintable(error));
        QCOMPARE(entriesOf(dir.path()), before);
    }
};

QTEST_GUILESS_MAIN(TestSaveTarget)
#include "test_save_target.moc"
