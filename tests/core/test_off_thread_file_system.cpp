// The file system whose queries wait off the calling thread: the answers are
// the inner file system's, a failure reaches the caller, and a stop thrown by
// the event loop while a query hangs leaves the query behind.

#include "fakes/folder_tree.h"
#include "platform/off_thread_file_system.h"

#include <QTest>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

struct Stopped {};

}  // namespace

class TestOffThreadFileSystem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersAreTheInnerFileSystems() {
        FolderTree tree;
        tree.file(u"a/one.txt"_s);
        tree.file(u"a/.hidden.log"_s);
        tree.folder(u"b"_s);
        QVERIFY(QFile::link(tree.path(u"a"_s), tree.path(u"link"_s)));
        QtFileSystem real;
        FakeEventLoop loop;
        OffThreadFileSystem fs(real, loop);
        const QStringList paths{tree.root(),
                                tree.path(u"a"_s),
                                tree.path(u"a/one.txt"_s),
                                tree.path(u"a/.hidden.log"_s),
                                tree.path(u"link"_s),
                                tree.path(u"missing"_s)};
        for (const QString& path : paths) {
            QCOMPARE(fs.attributes(path), real.attributes(path));
            QCOMPARE(fs.lastModified(path), real.lastModified(path));
            QCOMPARE(fs.canOpenFile(path), real.canOpenFile(path));
            QCOMPARE(fs.listFileNames(path, u"*.*"_s), real.listFileNames(path, u"*.*"_s));
            QCOMPARE(fs.listSubfolders(path).names, real.listSubfolders(path).names);
            QCOMPARE(fs.listSubfolders(path).error, real.listSubfolders(path).error);
            QCOMPARE(fs.folderIdentity(path), real.folderIdentity(path));
            QCOMPARE(fs.realPath(path), real.realPath(path));
            QCOMPARE(fs.isDriveRoot(path), real.isDriveRoot(path));
        }
        QCOMPARE(fs.maxPathLength(), real.maxPathLength());
    }

    void failureOfAQueryReachesTheCaller() {
        FolderTree tree;
        ScriptedFileSystem scripted;
        scripted.failingAttributes.insert(tree.root());
        FakeEventLoop loop;
        OffThreadFileSystem fs(scripted, loop);
        QVERIFY_THROWS_EXCEPTION(Failure, fs.attributes(tree.root()));
        QVERIFY(fs.attributes(tree.path(u"missing"_s)) == std::nullopt);
    }

    // While a query hangs the caller yields; what the yield throws leaves the
    // query behind, the next query is answered, and the late answer of the
    // hanging one is dropped when it comes.
    void aStopDuringAHangingQueryLeavesItBehind() {
        FolderTree tree;
        tree.file(u"stuck/one.txt"_s);
        tree.file(u"fine/two.txt"_s);
        HangingFileSystem hanging(tree.path(u"stuck"_s));
        FakeEventLoop loop;
        int yieldsWhileHanging = 0;
        loop.onYield = [&] {
            if (hanging.hanging() && ++yieldsWhileHanging == 3)
                throw Stopped();
        };
        auto fs = std::make_unique<OffThreadFileSystem>(hanging, loop);
        QVERIFY_THROWS_EXCEPTION(Stopped, fs->listFileNames(tree.path(u"stuck"_s), u"*"_s));
        QVERIFY(hanging.hanging());
        QCOMPARE(fs->listFileNames(tree.path(u"fine"_s), u"*"_s).names, QStringList{u"two.txt"_s});
        // The decorator goes first, then the query comes back.
        fs.reset();
        QVERIFY(hanging.release());
    }

    // A query made by an event handled while another query waits is answered
    // on the calling thread.
    void aQueryDuringTheWaitIsAnswered() {
        FolderTree tree;
        tree.file(u"stuck/one.txt"_s);
        tree.file(u"two.txt"_s);
        HangingFileSystem hanging(tree.path(u"stuck"_s));
        FakeEventLoop loop;
        OffThreadFileSystem fs(hanging, loop);
        bool inner = false;
        loop.onYield = [&] {
            if (hanging.hanging() && !inner) {
                inner = fs.canOpenFile(tree.path(u"two.txt"_s));
                QVERIFY(hanging.release());
            }
        };
        QCOMPARE(fs.listFileNames(tree.path(u"stuck"_s), u"*"_s).names, QStringList{u"one.txt"_s});
        QVERIFY(inner);
    }
};

QTEST_GUILESS_MAIN(TestOffThreadFileSystem)
#include "test_off_thread_file_system.moc"
