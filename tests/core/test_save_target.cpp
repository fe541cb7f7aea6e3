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
