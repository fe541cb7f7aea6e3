// The folder walk and the folder scan on real folder trees: breadth-first
// order, the rules that keep files and folders out, links, folders that
// cannot be listed, failures, and how rows reach the list.

#include "fakes/another_user.h"
#include "fakes/fake_platform.h"
#include "fakes/folder_tree.h"
#include "fakes/statement_reports.h"
#include "sources/folder_walk.h"
#include "sources/path_rules.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace strandel;
using namespace strandel::testing;

using namespace Qt::StringLiterals;

namespace {

using Reports = testing::StatementReports;

QStringList walkFrom(FileSystem& fs, EventLoop& loop, const QString& folder,
                     Reports* reports = nullptr, bool deeper = true) {
    // Builds a one-entry list holding the folder with a trailing '/', lets GetSubDirectories2016
    // grow it in place, and returns it; with deeper false only the folders one level below the
    // start are added.
    FolderWalk walk{fs, loop, reports != nullptr ? reports->runner() : StatementRunner()};
    // The trailing separator is the form walked entries take: relativeFolders turns this root
    // entry into "" and a subfolder a into a/.
    QStringList folders{folder + QLatin1Char('/')};
    GetSubDirectories2016(walk, folders, deeper);
    return folders;
}

// The numbers the scan's statements carry in the command that runs it.
constexpr ScanLines kScanLines{71, 72, 73, 74};

// Scans a fresh SourceFileList with kScanLines and returns its rows as full paths, in the order
// they were added, so callers can check order as well as content.
QStringList scan(FileSystem& fs, EventLoop& loop, const QString& folder, const QString& extension,
                 Reports* reports = nullptr) {
    SourceFileList list;
    FolderWalk walk{fs, loop, reports != nullptr ? reports->runner() : StatementRunner()};
    // The same reports' runner goes to the walk and to the scan, so reports.lines collects
    // failures from either; without reports both get a default-made StatementRunner and nothing is
    // collected.
    AddFolderFiles(walk, reports != nullptr ? reports->runner() : StatementRunner(), kScanLines,
                   folder, extension, list);
    return list.rows();
}

// The rows relative to the tree's root, sorted, for checks that are not about order.
QStringList relativeSorted(const FolderTree& tree, const QStringList& rows) {
    QStringList relative;
    for (const QString& row : rows) {
        // A row not under root + '/' stops the whole run through qFatal, since cutting off the
        // prefix would give a meaningless name.
        if (!row.startsWith(tree.root() + QLatin1Char('/')))
            qFatal("row outside the tree: %s", qPrintable(row));
        // Cuts off the root and one separator: with root /tmp/t, /tmp/t/a/a.txt becomes a/a.txt.
        relative.append(row.mid(tree.root().size() + 1));
    }
    // Sorting by code point puts capitals first, so B.TXT comes before a.txt in the expected
    // lists.
    relative.sort();
    return relative;
}

// Cuts the root and one separator off each walked folder, with no check and no sort; the walk's
// entries end in '/', so the root becomes "" and its subfolder hs becomes hs/.
QStringList relativeFolders(const FolderTree& tree, const QStringList& folders) {
    QStringList relative;
    for (const QString& folder : folders)
        relative.append(folder.mid(tree.root().size() + 1));
    return relative;
}

// What a listing of subfolders throws in interruptedListingEndsTheWalk.
enum class Thrown { ProgramEnding, CallersStop, Failure, NoMemory };
// A stop of the walk's caller, which the walk knows nothing of.
struct CallersStop {};

// Says a yield is due at every `every`-th question, as a time-sliced loop
// would now and then.
class SlicedEventLoop final : public EventLoop {
public:
    // every must not be zero, since isYieldDue divides by it.
    explicit SlicedEventLoop(int every) : m_every(every) {}
    // Counts each question; with every 10, the 10th, 20th, 30th questions answer true and all
    // others false, so the scan sees a yield due only now and then.
    bool isYieldDue() override { return ++m_questions % m_every == 0; }
    // Yielding does nothing; only how often a yield is due matters, which shapes how rows are
    // batched in rowsAreAppendedInBatches.
    void yieldIfDue() override {}

private:
    int m_every;
    // Questions asked so far; starting at zero makes the first due yield the every-th question.
    int m_questions = 0;
};

}  // namespace

// Each case builds its own FolderTree on disk and runs the walk or the scan over a QtFileSystem or
// a ScriptedFileSystem, whose fields set attributes, listing errors, failures, limits and hooks
// per path.
class TestFolderWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void walkIsBreadthFirst() {
        FolderTree tree;
        for (const char* folder :
             {"a/a1/deep/deeper", "a/a2", "a/a3/x", "b/b1/b11", "b/b2", "c", "d/d1/d11/d111"})
            tree.folder(QLatin1String(folder));
        QtFileSystem fs;
        FakeEventLoop loop;
        // breadthFirstFolders gives the expected order from the tree on disk; the walk must match
        // it entry for entry, not just as a set.
        const QStringList walked = walkFrom(fs, loop, tree.root());
        QCOMPARE(walked, breadthFirstFolders(tree.root()));
        // The seven paths create 16 folders with their parents, plus the root.
        QCOMPARE(walked.size(), 17);
        // Every level comes before the next one.
        for (qsizetype i = 1; i < walked.size(); ++i)
            QVERIFY(walked.at(i - 1).count(QLatin1Char('/')) <=
                    walked.at(i).count(QLatin1Char('/')));
        // A walk over this tree must ask the loop to yield at least once.
        QVERIFY(loop.yields > 0);

        // With deeper false the walk gives the root and its four direct subfolders a, b, c and d:
        // the first five of the breadth-first order.
        const QStringList oneLevel = walkFrom(fs, loop, tree.root(), nullptr, false);
        QCOMPARE(oneLevel, breadthFirstFolders(tree.root()).mid(0, 5));
    }

    void scanAddsFilesFolderByFolderInListingOrder() {
        FolderTree tree;
        // Eight .txt names in mixed case and one .log: the .log alone is left out, giving 8
        // expected rows.
        for (const char* file : {"r1.txt", "r2.txt", "R3.TXT", "a/a.txt", "a/b.txt", "a/x/deep.txt",
                                 "b/c.txt", "b/y/z/deepest.txt", "b/skip.log"})
            tree.file(QLatin1String(file));
        QtFileSystem fs;
        FakeEventLoop loop;
        QStringList expected;
        // The expected rows come from the file system's own listing of each folder, taken in
        // breadth-first folder order, so the check holds whatever order the platform lists names
        // in.
        for (const QString& folder : breadthFirstFolders(tree.root())) {
            for (const QString& name : fs.listFileNames(folder, QStringLiteral("*.txt")).names)
                expected.append(folder + name);
        }
        QCOMPARE(expected.size(), 8);
        // The scan takes the bare extension "txt" and must give the same rows in the same order.
        QCOMPARE(scan(fs, loop, tree.root(), QStringLiteral("txt")), expected);
    }

    void extensionPicksFiles_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("files");
        // L builds a QStringList from the braces; each expected list is relative and sorted as
        // relativeSorted gives it.
        QTest::newRow("txt in any letter case")
            << "txt" << L({"B.TXT", "a.txt", "c.Txt", "sub/d.tXt"});
        QTest::newRow("star takes names with and without a dot")
            << "*" << L({"B.TXT", "a.txt", "c.Txt", "e.log", "f.txt.bak", "noext", "sub/d.tXt"});
        QTest::newRow("extension typed in capitals") << "LOG" << L({"e.log"});
        // f.txt.bak is a .bak file only, so "txt" does not take it, as the first row shows.
        QTest::newRow("only the last extension counts") << "bak" << L({"f.txt.bak"});
        QTest::newRow("question mark stands for one character")
            << "t?t" << L({"B.TXT", "a.txt", "c.Txt", "sub/d.tXt"});
        // No file matches, and the result is an empty list.
        QTest::newRow("no such files") << "doc" << QStringList{};
    }
    void extensionPicksFiles() {
        QFETCH(QString, extension);
        QFETCH(QStringList, files);
        FolderTree tree;
        for (const char* file :
             {"a.txt", "B.TXT", "c.Txt", "e.log", "f.txt.bak", "noext", "sub/d.tXt"})
            tree.file(QLatin1String(file));
        // A folder whose name matches txt; under no extension here is it a row.
        tree.folder(QStringLiteral("folder.txt"));
        QtFileSystem fs;
        FakeEventLoop loop;
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), extension)), files);
    }

    void skipRulesOfFilesAndFolders() {
        FolderTree tree;
        tree.file(QStringLiteral("keep.txt"));
        // A leading "~" keeps a file out of the scan.
        tree.file(QStringLiteral("~lock.txt"));
        tree.file(QStringLiteral(".dot.txt"));  // hidden + archive
        // The folder folder.txt is walked like any other; only the file inside it becomes a row.
        tree.file(QStringLiteral("folder.txt/inner.txt"));
        // A link leading nowhere is dropped without a report, as the empty reports.lines below
        // shows.
        tree.link(QStringLiteral("dangling.txt"), tree.path(QStringLiteral("nowhere")));
        // A link to a regular file is a row under the link's own name.
        tree.link(QStringLiteral("link.txt"), tree.path(QStringLiteral("keep.txt")));
        tree.file(QStringLiteral(".hiddendir/in.txt"));  // hidden folders are walked
        // These folders hold "?", a control code, U+007F and U+0085; which of them are walked
        // depends on the platform, as the rows below show.
        tree.file(QStringLiteral("q?dir/in.txt"));
        tree.file(
            QStringLiteral("ctl\x01"
                           "dir/in.txt"));
        tree.file(
            QStringLiteral("del\x7f"
                           "dir/in.txt"));
        tree.file(QString::fromUtf8("c1\u0085dir/in.txt"));
        // Accented letters are kept on every platform.
        tree.file(QString::fromUtf8("\u00fcn\u00efcode/in.txt"));
        tree.file(QStringLiteral("~tildedir/in.txt"));  // only file names are tested for "~"
        // Names that are not UTF-8: this folder, the file inside it and the top-level file are all
        // kept out, and none of them shows up in reports.lines.
        tree.rawFolder(
            "bad\xff"
            "dir");
        tree.rawFile(
            "bad\xff"
            "dir/in.txt");
        tree.rawFile(
            "bad\xfe"
            ".txt");
        QtFileSystem fs;
        FakeEventLoop loop;
        Reports reports;
        // The rows kept on every platform, written already in code-point order.
        QStringList rows{
            QStringLiteral(".hiddendir/in.txt"), QStringLiteral("folder.txt/inner.txt"),
            QStringLiteral("keep.txt"),          QStringLiteral("link.txt"),
            QStringLiteral("~tildedir/in.txt"),  QString::fromUtf8("\u00fcn\u00efcode/in.txt")};
#ifndef Q_OS_WIN
        // On POSIX a "?", a control code or U+007F to U+009F is an ordinary
        // character of a name: such folders are walked like any other.
        rows << QStringLiteral("q?dir/in.txt")
             << QStringLiteral(
                    "ctl\x01"
                    "dir/in.txt")
             << QStringLiteral(
                    "del\x7f"
                    "dir/in.txt")
             << QString::fromUtf8("c1\u0085dir/in.txt");
        // The names added for POSIX break that order, so the list is sorted again to match
        // relativeSorted.
        rows.sort();
#endif
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"), &reports)),
                 rows);
        // No kept-out name counts as a failure of a statement.
        QVERIFY(reports.lines.isEmpty());
    }

    void hiddenArchiveFilesAloneAreSkipped_data() {
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<bool>("added");
        // Bits as the row names give them: 2 hidden and 32 archive; only the file with exactly 34
        // = 2 + 32 is kept out.
        QTest::newRow("hidden + archive is skipped") << uint(34) << false;
        // 35 is 34 plus 1 for read-only, and the file is added.
        QTest::newRow("read-only + hidden + archive is added") << uint(35) << true;
        // 38 is 34 plus 4 for system, and the file is added.
        QTest::newRow("hidden + system + archive is added") << uint(38) << true;
        QTest::newRow("hidden alone is added") << uint(2) << true;
        QTest::newRow("archive alone is added") << uint(32) << true;
        // 1058 is 34 plus 1024, alias; with that bit too the file is added.
        QTest::newRow("hidden + archive + alias is added") << uint(1058) << true;
    }
    void hiddenArchiveFilesAloneAreSkipped() {
        QFETCH(uint, attributes);
        QFETCH(bool, added);
        FolderTree tree;
        // file returns the full path, used both as the key for the scripted attributes and as the
        // one expected row.
        const QString file = tree.file(QStringLiteral("sub/f.txt"));
        ScriptedFileSystem fs;
        // Only this path gets scripted attributes.
        fs.attributeSets.insert(file, attributes);
        FakeEventLoop loop;
        QCOMPARE(scan(fs, loop, tree.root(), QStringLiteral("txt")),
                 added ? QStringList{file} : QStringList{});
    }

    void hiddenSystemFoldersAreNotEntered_data() {
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<bool>("driveRoot");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("rows");
        // Walked folders relative to the root: "" is the root itself and every other entry ends in
        // '/'; the list is not in sorted order, so the case sorts it.
        const QStringList all = L({"", "hs/", "other/", "hs/below/"});
        // 22 is 16 for a folder plus 2 hidden and 4 system: hs is not entered, so hs/, hs/below/
        // and both their files drop out.
        QTest::newRow("hidden + system folder")
            << uint(22) << false << L({"", "other/"}) << L({"other/o.txt", "top.txt"});
        // Unlike files, adding the alias bit 1024 (1046) still keeps the folder out.
        QTest::newRow("hidden + system + alias folder")
            << uint(1046) << false << L({"", "other/"}) << L({"other/o.txt", "top.txt"});
        // The same bits on a drive root do not stop the walk.
        QTest::newRow("hidden + system drive root is walked")
            << uint(22) << true << all
            << L({"hs/below/b.txt", "hs/h.txt", "other/o.txt", "top.txt"});
        // 18 is a folder that is only hidden: walked.
        QTest::newRow("hidden folder is walked")
            << uint(18) << false << all
            << L({"hs/below/b.txt", "hs/h.txt", "other/o.txt", "top.txt"});
        // 23 adds read-only to 22, and the folder is walked again.
        QTest::newRow("read-only + hidden + system folder is walked")
            << uint(23) << false << all
            << L({"hs/below/b.txt", "hs/h.txt", "other/o.txt", "top.txt"});
    }
    void hiddenSystemFoldersAreNotEntered() {
        QFETCH(uint, attributes);
        QFETCH(bool, driveRoot);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, rows);
        FolderTree tree;
        tree.file(QStringLiteral("top.txt"));
        tree.file(QStringLiteral("hs/h.txt"));
        tree.file(QStringLiteral("hs/below/b.txt"));
        tree.file(QStringLiteral("other/o.txt"));
        ScriptedFileSystem fs;
        fs.attributeSets.insert(tree.path(QStringLiteral("hs")), attributes);
        if (driveRoot)
            fs.driveRoots.insert(tree.path(QStringLiteral("hs")));
        FakeEventLoop loop;
        // The walk and the scan run over the same scripted file system; folders are compared as
        // sorted sets, since order is checked in walkIsBreadthFirst.
        QStringList walked = relativeFolders(tree, walkFrom(fs, loop, tree.root()));
        walked.sort();
        // The expected list is sorted too, since the data does not list it in order.
        folders.sort();
        QCOMPARE(walked, folders);
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"))), rows);
    }

    void chosenHiddenSystemFolderIsScannedButNotEntered_data() {
        QTest::addColumn<bool>("driveRoot");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("not a drive root") << false << L({"top.txt"});
        QTest::newRow("a drive root") << true << L({"sub/s.txt", "top.txt"});
    }
    void chosenHiddenSystemFolderIsScannedButNotEntered() {
        QFETCH(bool, driveRoot);
        QFETCH(QStringList, rows);
        FolderTree tree;
        tree.file(QStringLiteral("top.txt"));
        tree.file(QStringLiteral("sub/s.txt"));
        ScriptedFileSystem fs;
        // The chosen folder itself gets 22, hidden + system: its own files are scanned, but sub is
        // entered only when the root is a drive root.
        fs.attributeSets.insert(tree.root(), 22);
        if (driveRoot)
            fs.driveRoots.insert(tree.root());
        FakeEventLoop loop;
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"))), rows);
    }

    void linkLoopsEndAndOutsideFoldersAreFollowedOnce() {
        FolderTree tree;
        tree.file(QStringLiteral("in/a/file.txt"));
        // Relative links to the parent and to the folder itself: loops that must end.
        tree.link(QStringLiteral("in/a/back"), QStringLiteral(".."));
        tree.link(QStringLiteral("in/a/self"), QStringLiteral("."));
        tree.folder(QStringLiteral("in/a/b"));
        // An absolute link from in/a/b back to in, one more loop.
        tree.link(QStringLiteral("in/a/b/up"), tree.path(QStringLiteral("in")));
        tree.file(QStringLiteral("out/o.txt"));
        tree.file(QStringLiteral("out/sub/s.txt"));
        // A second link to out, deeper than in/first: out must be entered once, through in/first,
        // which the walk meets first in breadth-first order.
        tree.link(QStringLiteral("in/first"), tree.path(QStringLiteral("out")));
        tree.link(QStringLiteral("in/a/second"), tree.path(QStringLiteral("out")));
        QtFileSystem fs;
        FakeEventLoop loop;
        Reports reports;
        // The walk starts at in, not at the tree root, so out lies outside it.
        const QString root = tree.path(QStringLiteral("in"));
        QStringList walked = walkFrom(fs, loop, root, &reports);
        // Cuts in and its separator off each entry, so in/ becomes "" and in/first/sub/ becomes
        // first/sub/.
        for (QString& folder : walked)
            folder = folder.mid(root.size() + 1);
        walked.sort();
        // back, self, up and second are absent: each loop ends, and out with its subfolder sub is
        // entered once, under first.
        QCOMPARE(walked, (L({"", "a/", "a/b/", "first/", "first/sub/"})));
        // relativeSorted works from the tree root, so these rows keep the in/ prefix.
        QCOMPARE(relativeSorted(tree, scan(fs, loop, root, QStringLiteral("txt"), &reports)),
                 (L({"in/a/file.txt", "in/first/o.txt", "in/first/sub/s.txt"})));
        // Ending loops and skipping repeated folders is no failure.
        QVERIFY(reports.lines.isEmpty());
    }

    // One listing whatever order the file system lists the names in: a link
    // to a folder inside the chosen folder is not followed, a link to a folder
    // outside it is followed once, and a loop never repeats.
    void linkedFoldersGiveOneStableListing_data() {
        QTest::addColumn<QStringList>("links");  // link path, then its target, relative
        QTest::addColumn<QStringList>("rows");
        // alias leads to in/deep/x/real inside the chosen folder; although it is met first, it is
        // not followed, so f.txt is a row only under its real path.
        QTest::newRow("link met before the folder it leads to")
            << L({"in/alias", "in/deep/x/real"}) << L({"in/deep/x/real/f.txt", "in/top.txt"});
        // A link back to the chosen folder adds nothing.
        QTest::newRow("link to the chosen folder itself")
            << L({"in/deep/again", "in"}) << L({"in/deep/x/real/f.txt", "in/top.txt"});
        // in/out1 lies one level up from in/deep/out2, so it is met first and o.txt comes only
        // under in/out1.
        QTest::newRow("two links to one folder outside: the first is followed")
            << L({"in/out1", "out", "in/deep/out2", "out"})
            << L({"in/deep/x/real/f.txt", "in/out1/o.txt", "in/top.txt"});
        // out/back leads to out again; the loop ends after one pass.
        QTest::newRow("a loop outside ends where it comes back")
            << L({"in/out1", "out", "out/back", "out"})
            << L({"in/deep/x/real/f.txt", "in/out1/o.txt", "in/top.txt"});
        // out/home leads back to in/deep, which is inside, so it is not followed and f.txt stays a
        // single row.
        QTest::newRow("a link outside leading back inside is not followed")
            << L({"in/out1", "out", "out/home", "in/deep"})
            << L({"in/deep/x/real/f.txt", "in/out1/o.txt", "in/top.txt"});
    }
    void linkedFoldersGiveOneStableListing() {
        QFETCH(QStringList, links);
        QFETCH(QStringList, rows);
        FolderTree tree;
        tree.file(QStringLiteral("in/top.txt"));
        tree.file(QStringLiteral("in/deep/x/real/f.txt"));
        tree.file(QStringLiteral("out/o.txt"));
        // Takes the data as pairs of link and target, with the target made absolute under the tree
        // root; the i + 1 bound would skip an odd last entry.
        for (qsizetype i = 0; i + 1 < links.size(); i += 2)
            tree.link(links.at(i), tree.path(links.at(i + 1)));
        QtFileSystem fs;
        FakeEventLoop loop;
        Reports reports;
        // Rows are relative to the tree root, so the links give names under in/ or not at all.
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.path(QStringLiteral("in")),
                                           QStringLiteral("txt"), &reports)),
                 rows);
        QVERIFY(reports.lines.isEmpty());
    }

    void danglingLinksAreIgnored() {
        FolderTree tree;
        tree.file(QStringLiteral("real.txt"));
        tree.link(QStringLiteral("gone"), tree.path(QStringLiteral("missing-folder")));
        tree.link(QStringLiteral("gone.txt"), tree.path(QStringLiteral("missing.txt")));
        QtFileSystem fs;
        FakeEventLoop loop;
        Reports reports;
        // The dangling folder link is no subfolder: the walk gives only the root, in the '/'-ended
        // form.
        QCOMPARE(walkFrom(fs, loop, tree.root(), &reports), QStringList{tree.root() + u'/'});
        // A star takes every file, yet gone.txt leads nowhere and is not a row.
        QCOMPARE(scan(fs, loop, tree.root(), QStringLiteral("*"), &reports),
                 QStringList{tree.path(QStringLiteral("real.txt"))});
        QVERIFY(reports.lines.isEmpty());
    }

    void foldersThatCannotBeListed_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("rows");
        // Listing b's subfolders fails; with permission denied or path not found, b is dropped
        // whole, so b/b.txt is not a row.
        QTest::newRow("permission denied drops the folder")
            << int(SubfolderListing::Error::PermissionDenied) << L({"a/a.txt", "top.txt"});
        QTest::newRow("path not found drops the folder")
            << int(SubfolderListing::Error::PathNotFound) << L({"a/a.txt", "top.txt"});
        // Any other error keeps b and its own files, but still nothing below it.
        QTest::newRow("another failure keeps its files")
            << int(SubfolderListing::Error::Other) << L({"a/a.txt", "b/b.txt", "top.txt"});
    }
    void foldersThatCannotBeListed() {
        QFETCH(int, error);
        QFETCH(QStringList, rows);
        FolderTree tree;
        tree.file(QStringLiteral("top.txt"));
        tree.file(QStringLiteral("a/a.txt"));
        tree.file(QStringLiteral("b/b.txt"));
        tree.file(QStringLiteral("b/below/never.txt"));
        ScriptedFileSystem fs;
        // Only the subfolder listing of b is scripted to fail; the data's int is cast back to the
        // enum.
        fs.listingErrors.insert(tree.path(QStringLiteral("b")),
                                static_cast<SubfolderListing::Error>(error));
        FakeEventLoop loop;
        Reports reports;
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"), &reports)),
                 rows);
        // In every row b/below is never listed, since a failed listing gives no subfolders.
        QVERIFY(!fs.listed.contains(tree.path(QStringLiteral("b/below"))));
        // None of these listing errors is reported as a failure of a statement.
        QVERIFY(reports.lines.isEmpty());
    }

    void chosenFolderThatCannotBeListedGivesNothing() {
        FolderTree tree;
        tree.file(QStringLiteral("top.txt"));
        ScriptedFileSystem fs;
        // The chosen folder itself cannot be listed: the walk gives an empty list, not even the
        // root, and the scan finds not even top.txt.
        fs.listingErrors.insert(tree.root(), SubfolderListing::Error::PermissionDenied);
        FakeEventLoop loop;
        QCOMPARE(walkFrom(fs, loop, tree.root()), QStringList{});
        QCOMPARE(scan(fs, loop, tree.root(), QStringLiteral("txt")), QStringList{});
    }

    void folderRemovedDuringTheWalkIsSkipped() {
        FolderTree tree;
        tree.file(QStringLiteral("a/a.txt"));
        tree.file(QStringLiteral("b/b.txt"));
        tree.file(QStringLiteral("b/c/c.txt"));
        ScriptedFileSystem fs;
        FakeEventLoop loop;
        // Once the walk has found the subfolders of the top folder, "b" goes away.
        loop.onYield = [&] {
            // Runs on every yield, but removes b once: only after the root has been listed and
            // while b still exists.
            if (fs.listed.contains(tree.root()) && QFileInfo::exists(tree.path(u"b"_s)))
                QDir(tree.path(QStringLiteral("b"))).removeRecursively();
        };
        Reports reports;
        // b and b/c are gone when their turn comes, and the walk skips them.
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"), &reports)),
                 L({"a/a.txt"}));
        // A folder that vanished during the walk is no failure.
        QVERIFY(reports.lines.isEmpty());
    }

    void failureInTheWalkIsReportedAndTheWalkGoesOn() {
        FolderTree tree;
        tree.file(QStringLiteral("a/a.txt"));
        tree.file(QStringLiteral("a/deeper/d.txt"));
        tree.file(QStringLiteral("b/b.txt"));
        ScriptedFileSystem fs;
        // The identity lookup of a is scripted to fail; a and everything below it are still walked
        // and scanned.
        fs.failingIdentity.insert(tree.path(QStringLiteral("a")));
        FakeEventLoop loop;
        Reports reports;
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"), &reports)),
                 (L({"a/a.txt", "a/deeper/d.txt", "b/b.txt"})));
        // Exactly one report, with the number of the walk's own statement.
        QCOMPARE(reports.lines, QList<int>{140});
        // The report names the folder whose lookup failed.
        QVERIFY(reports.descriptions.first().contains(tree.path(QStringLiteral("a"))));
    }

    // A listing that fails is cleared and the walk goes on; what a yield
    // throws while a listing waits (the end of the program, the stop of the
    // scan) is no failure of the listing: it ends the walk there.
    void interruptedListingEndsTheWalk_data() {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<bool>("endsTheWalk");
        // ProgramEnding and CallersStop thrown while a is being listed leave the walk; Failure and
        // std::bad_alloc stay inside it and the walk goes on.
        QTest::newRow("end of the program") << int(Thrown::ProgramEnding) << true;
        QTest::newRow("the caller's stop") << int(Thrown::CallersStop) << true;
        QTest::newRow("failure of the listing") << int(Thrown::Failure) << false;
        QTest::newRow("no memory for the listing") << int(Thrown::NoMemory) << false;
    }
    void interruptedListingEndsTheWalk() {
        QFETCH(int, thrown);
        QFETCH(bool, endsTheWalk);
        FolderTree tree;
        tree.file(QStringLiteral("a/deeper/d.txt"));
        tree.file(QStringLiteral("b/b.txt"));
        ScriptedFileSystem fs;
        // Throws only before a is listed; every other folder lists normally.
        fs.beforeListing = [&](const QString& folder) {
            if (folder != tree.path(QStringLiteral("a")))
                return;
            // thrown is cast back from the data's int to pick what to throw.
            switch (Thrown(thrown)) {
                case Thrown::ProgramEnding:
                    throw ProgramEnding();
                case Thrown::CallersStop:
                    throw CallersStop();
                case Thrown::Failure:
                    throw Failure(QStringLiteral("Input/output error"));
                case Thrown::NoMemory:
                    throw std::bad_alloc();
            }
        };
        FakeEventLoop loop;
        Reports reports;
        bool ended = false;
        QStringList folders;
        // Only the two exceptions that should end the walk are caught here; any other leaving the
        // walk would leave the test function uncaught.
        try {
            folders = walkFrom(fs, loop, tree.root(), &reports);
        } catch (const ProgramEnding&) {
            // ended becomes true only when the exception caught is the one thrown.
            ended = Thrown(thrown) == Thrown::ProgramEnding;
        } catch (const CallersStop&) {
            ended = Thrown(thrown) == Thrown::CallersStop;
        }
        QCOMPARE(ended, endsTheWalk);
        // In every row reports.lines stays empty, whether the walk ended or caught the failure.
        QVERIFY(reports.lines.isEmpty());
        if (endsTheWalk) {
            // a must be the last folder listed: after the interruption no other listing took
            // place.
            QVERIFY2(fs.listed.last() == tree.path(QStringLiteral("a")),
                     "the walk went on after it was interrupted");
            return;
        }
        // "a" stays, as a folder whose listing failed; nothing below it is known.
        QStringList relative = relativeFolders(tree, folders);
        relative.sort();
        // The root, a and b remain; a/deeper never appears, since a's listing failed.
        QCOMPARE(relative, L({"", "a/", "b/"}));
    }

    // A failure in the scan's own statements carries the number the
    // command gave that statement; the scan goes on with the next file.
    void scanFailureCarriesTheCommandsNumber() {
        FolderTree tree;
        tree.file(QStringLiteral("a.txt"));
        tree.file(QStringLiteral("b.txt"));
        ScriptedFileSystem fs;
        // Reading the attributes of a.txt is scripted to fail; the scan reports it and goes on to
        // b.txt.
        fs.failingAttributes.insert(tree.path(QStringLiteral("a.txt")));
        FakeEventLoop loop;
        Reports reports;
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"), &reports)),
                 L({"b.txt"}));
        // One report, with kScanLines.addFile, the number given to the statement that adds a file.
        QCOMPARE(reports.lines, QList<int>{kScanLines.addFile});
        // The description names the file that failed.
        QVERIFY(reports.descriptions.first().contains(tree.path(QStringLiteral("a.txt"))));
    }

    void longPathsAreNotEntered() {
        FolderTree tree;
        // An 18-letter folder name, so a/ plus it is 20 characters below the root.
        const QString longName(18, QLatin1Char('b'));
        const QString tooLongName(60, QLatin1Char('n'));
        tree.file(QStringLiteral("a/a.txt"));
        tree.file(QStringLiteral("a/") + longName + QStringLiteral("/kept.txt"));
        tree.file(QStringLiteral("a/") + longName + QStringLiteral("/c/below.txt"));
        tree.file(tooLongName + QStringLiteral("/ignored.txt"));
        ScriptedFileSystem fs;
        // The limit sits 20 characters past the root's length: the folder a/bbb... is entered and
        // kept.txt added, but neither its subfolder c nor the 60-letter folder is entered;
        // kept.txt is added although its own path is longer than the limit.
        fs.pathLimit = static_cast<int>(tree.root().size()) + 20;
        FakeEventLoop loop;
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), QStringLiteral("txt"))),
                 (QStringList{u"a/a.txt"_s, u"a/"_s + longName + u"/kept.txt"_s}));
    }

    void rowsReachTheListBeforeEveryYieldThatRunsEvents() {
        FolderTree tree;
        // Three folders of four files: 12 rows.
        for (int folder = 0; folder < 3; ++folder) {
            for (int file = 0; file < 4; ++file)
                tree.file(QStringLiteral("f%1/%2.txt").arg(folder).arg(file));
        }
        QtFileSystem fs;
        SourceFileList list;
        FakeEventLoop loop;
        QList<QStringList> seen;
        // Each yield records the rows the list holds at that moment.
        loop.onYield = [&] { seen.append(list.rows()); };
        // {} gives a default-made runner, so failures are not collected here.
        FolderWalk walk{fs, loop, {}};
        AddFolderFiles(walk, {}, kScanLines, tree.root(), QStringLiteral("txt"), list);
        // All 12 files reach the list.
        QCOMPARE(list.Count(), ListCount(12));
        // Whatever runs during a yield finds the rows found so far, in order.
        qsizetype previous = 0;
        for (const QStringList& rows : seen) {
            // Each snapshot is a prefix of the final rows: rows already shown are never reordered
            // or removed.
            QCOMPARE(list.rows().mid(0, rows.size()), rows);
            // Snapshots never shrink.
            QVERIFY(rows.size() >= previous);
            previous = rows.size();
        }
        // At least one yield falls where exactly 6 rows have reached the list.
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(),
                            [](const QStringList& rows) { return rows.size() == 6; }));
    }

    void rowsAreAppendedInBatches() {
        FolderTree tree;
        for (int file = 0; file < 40; ++file)
            tree.file(QStringLiteral("f/%1.txt").arg(file));
        QtFileSystem fs;
        FakeEventLoop everyCall;
        // The reference rows, scanned with a FakeEventLoop.
        const QStringList oneByOne = scan(fs, everyCall, tree.root(), QStringLiteral("txt"));

        SourceFileList list;
        // Counts every rowsInserted signal the list emits.
        QSignalSpy inserts(&list, &SourceFileList::rowsInserted);
        // A yield is due at every 10th question only.
        SlicedEventLoop sliced(10);
        FolderWalk walk{fs, sliced, {}};
        AddFolderFiles(walk, {}, kScanLines, tree.root(), QStringLiteral("txt"), list);
        // Rows and their order do not depend on how often yields are due.
        QCOMPARE(list.rows(), oneByOne);
        // For 40 rows, more than one insert and fewer than 20: rows arrive in batches, neither all
        // at once nor one or two at a time.
        QVERIFY(inserts.count() > 1);
        QVERIFY(inserts.count() < 20);
    }

    void chosenFolderWithTrailingSeparatorGivesCleanRows() {
        FolderTree tree;
        tree.file(QStringLiteral("top.txt"));
        tree.file(QStringLiteral("sub/s.txt"));
        QtFileSystem fs;
        FakeEventLoop loop;
        // The chosen folder is given with a trailing '/', which must not end up doubled in the
        // rows.
        const QStringList rows = scan(fs, loop, tree.root() + u'/', QStringLiteral("txt"));
        QCOMPARE(relativeSorted(tree, rows), (L({"sub/s.txt", "top.txt"})));
        for (const QString& row : rows)
            QVERIFY2(!row.contains(QLatin1String("//")), qPrintable(row));
    }

    void listFolderFilesTakesOpenableFilesOnly() {
        FolderTree tree;
        tree.file(QStringLiteral("a.txt"));
        tree.file(QStringLiteral(".hidden.txt"));
        tree.file(QStringLiteral("~tilde.txt"));
        tree.folder(QStringLiteral("folder.txt"));
        tree.link(QStringLiteral("dangling.txt"), tree.path(QStringLiteral("nowhere")));
        tree.link(QStringLiteral("linked.txt"), tree.path(QStringLiteral("a.txt")));
        tree.rawFile("bad\xff.txt");
        tree.rawFile("bad\xff.log");
        // A named pipe whose name is not UTF-8 and matches *.txt; it is no regular file, so it
        // shows up neither among the names nor among the unusable ones.
        QCOMPARE(::mkfifo((QFile::encodeName(tree.root()) + "/pipe\xff.txt").constData(), 0644), 0);
        QtFileSystem fs;
        int calls = 0;
        QStringList unusable;
        // The pattern in capitals still takes the lower-case names; the callback counts calls, and
        // unusable collects names the list cannot hold.
        QStringList names = ListFolderFiles(
            fs, tree.root(), QStringLiteral("*.TXT"), [&] { ++calls; }, &unusable);
        QCOMPARE(calls, 5);  // the names that are not UTF-8 are not tested as paths
        names.sort();
        // Unlike the scan, ListFolderFiles keeps hidden and "~" names and a link to a file, while
        // the folder and the dangling link are left out.
        QCOMPARE(names, (L({".hidden.txt", "a.txt", "linked.txt", "~tilde.txt"})));
        // Apart, shown with the byte escaped: only the regular file that matches.
        QCOMPARE(unusable, QStringList{u"bad\\xFF.txt"_s});
        // A folder that does not exist gives an empty list.
        QCOMPARE(ListFolderFiles(fs, tree.path(QStringLiteral("missing")), QStringLiteral("*.*")),
                 QStringList{});
    }

    // A file or subfolder whose name no path can hold is not added, and the
    // scan says so once for each, after the rows of the folder it is in; the
    // scan's own rules ("~", the extension) still keep files out unsaid.
    void namesNoPathCanHoldAreReported() {
        FolderTree tree;
        tree.file(u"good.txt"_s);
        tree.rawFile("bad\xff.txt");
        // A "~" name that is not UTF-8 is kept out by the "~" rule and not reported.
        tree.rawFile("~bad\xff.txt");
        // A .log name that is not UTF-8 is kept out by the extension and not reported.
        tree.rawFile("bad\xfe.log");
        // A folder that is not UTF-8 is reported once and not entered, so its in.txt is never
        // seen.
        tree.rawFolder("baddir\xff");
        tree.rawFile("baddir\xff/in.txt");
        tree.file(u"sub/ok.txt"_s);
        // \xc3 followed by '(' is a cut-off sequence, shown as \xC3(.
        tree.rawFile("sub/inner\xc3(.txt");
        QtFileSystem fs;
        FakeEventLoop loop;
        Reports reports;
        SourceFileList list;
        QStringList reported;
        QList<QStringList> rowsAtReport;
        // The walk's fourth argument is called for each name no path can hold; here it records the
        // path and the rows the list held at that moment.
        FolderWalk walk{fs, loop, reports.runner(), [&](const QString& path) {
                            reported.append(path);
                            rowsAtReport.append(list.rows());
                        }};
        AddFolderFiles(walk, reports.runner(), kScanLines, tree.root(), u"txt"_s, list);
        QCOMPARE(list.rows(), (QStringList{tree.path(u"good.txt"_s), tree.path(u"sub/ok.txt"_s)}));
        // Each bad byte shows as \xNN; baddir comes first, found when the root's subfolders are
        // listed, before any file is added.
        QCOMPARE(reported, (QStringList{tree.path(u"baddir\\xFF"_s), tree.path(u"bad\\xFF.txt"_s),
                                        tree.path(u"sub/inner\\xC3(.txt"_s)}));
        // baddir is reported with no rows yet, bad\xFF.txt after good.txt was added, and sub's
        // file after sub/ok.txt was added.
        QCOMPARE(rowsAtReport, (QList<QStringList>{{}, {tree.path(u"good.txt"_s)}, list.rows()}));
        // Reported names are not failures of statements.
        QVERIFY(reports.lines.isEmpty());
    }

    // Names as a message shows them: what is valid UTF-8 as its characters,
    // every other byte as \xNN.
    void namesWithBytesEscaped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("a.txt") << u"a.txt"_s;
        // Valid UTF-8 of two, three and four bytes is shown as its characters.
        QTest::newRow("valid sequences of two, three and four bytes")
            << QByteArray("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80")
            << u"gr\u00fc\u00df \u20ac \U0001F600"_s;
        // \xe9 with no continuation byte after it is escaped.
        QTest::newRow("a Windows-1252 letter") << QByteArray("caf\xe9") << u"caf\\xE9"_s;
        // An overlong form is escaped byte by byte, though its bytes form a whole sequence.
        QTest::newRow("overlong form of /") << QByteArray("\xc0\xaf") << u"\\xC0\\xAF"_s;
        QTest::newRow("three-byte overlong") << QByteArray("\xe0\x80\xaf") << u"\\xE0\\x80\\xAF"_s;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << u"\\xED\\xA0\\x80"_s;
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << u"\\xF4\\x90\\x80\\x80"_s;
        // A sequence cut off at the end escapes its two bytes, but keeps the ASCII before them.
        QTest::newRow("sequence cut off at the end")
            << QByteArray("ab\xe2\x82") << u"ab\\xE2\\x82"_s;
        // The ASCII byte that cuts a sequence off is kept as itself.
        QTest::newRow("sequence cut off by ASCII") << QByteArray("\xc3(") << u"\\xC3("_s;
        // A continuation byte with no lead byte is escaped; its neighbours are kept.
        QTest::newRow("stray continuation byte") << QByteArray(
                                                        "a\x80"
                                                        "b")
                                                 << u"a\\x80b"_s;
    }
    void namesWithBytesEscaped() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(escapedName(bytes), shown);
    }

    // A file the user may not read is still there: the scan lists it (the
    // filter run reports what it cannot read). Run as "nobody" when the
    // administrator runs the tests, whom permissions do not stop.
    void unreadableFilesAreListed() {
        // Run as root, the case runs itself again in a child as nobody and takes that child's
        // result.
        if (::geteuid() == 0) {
            const OtherUserRun child = runAsNobody("unreadableFilesAreListed");
            // Skipped, not failed, when no child can be run as another user.
            if (child.cannotRun)
                QSKIP("running a case as another user needs runuser");
            // The child's output is the failure message.
            QVERIFY2(child.passed, child.output.constData());
            return;
        }
        FolderTree tree;
        tree.file(u"open.txt"_s);
        const QString locked = tree.file(u"locked.txt"_s);
        const QString lockedBelow = tree.file(u"sub/locked.txt"_s);
        for (const QString& path : {locked, lockedBelow})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        QFile probe(locked);
        // Makes sure the file really cannot be read before checking that it is listed.
        QVERIFY2(!probe.open(QIODevice::ReadOnly), "the file should not be readable here");
        QtFileSystem fs;
        // A file that cannot be read is still a file.
        QVERIFY(PathIsFile(fs, locked));
        QStringList names = ListFolderFiles(fs, tree.root(), u"*.txt"_s);
        names.sort();
        QCOMPARE(names, (L({"locked.txt", "open.txt"})));
        FakeEventLoop loop;
        // Both locked files are rows, the one at the top and the one in sub.
        QCOMPARE(relativeSorted(tree, scan(fs, loop, tree.root(), u"txt"_s)),
                 (L({"locked.txt", "open.txt", "sub/locked.txt"})));
    }

    void badSubfolderNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bad");
        // Windows cannot express these in its code page; on POSIX they are
        // ordinary names.
#ifdef Q_OS_WIN
        constexpr bool windowsOnly = true;
#else
        // Marks which names are bad only on Windows; undecodable bytes and lone surrogates are bad
        // on every platform.
        constexpr bool windowsOnly = false;
#endif
        QTest::newRow("plain") << QStringLiteral("Reports 2021") << false;
        QTest::newRow("question mark") << QStringLiteral("what?") << windowsOnly;
        QTest::newRow("control character") << QStringLiteral("a\x01") << windowsOnly;
        QTest::newRow("unit separator 31") << QStringLiteral("a\x1f") << windowsOnly;
        QTest::newRow("delete 127") << QStringLiteral("a\x7f") << windowsOnly;
        QTest::newRow("C1 control 128") << QString(QChar(0x80)) << windowsOnly;
        QTest::newRow("C1 control 159") << QString(QChar(0x9f)) << windowsOnly;
        // 160, just past the C1 range, is fine everywhere.
        QTest::newRow("no-break space 160") << QString(QChar(0xa0)) << false;
        QTest::newRow("accented letters") << QString::fromUtf8("caf\u00e9") << false;
        QTest::newRow("far-east letters") << QString::fromUtf8("\u65e5\u672c") << false;
        // fromUtf8 turns the bad byte into a replacement character, and the name counts as bad.
        QTest::newRow("undecodable byte") << QString::fromUtf8("bad\xff") << true;
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << true;
    }
    void badSubfolderNames() {
        QFETCH(QString, name);
        QFETCH(bool, bad);
        QtFileSystem fs;
        // HasBadNameChars asks the file system, so the answer follows the platform.
        QCOMPARE(HasBadNameChars(fs, name), bad);
    }

    void wildcardMatching_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("extension in another case") << "A.TXT"
                                                   << "*.txt" << true;
        QTest::newRow("longer extension") << "a.txt.bak"
                                          << "*.txt" << false;
        QTest::newRow("two dots") << "a.b.txt"
                                  << "*.txt" << true;
        QTest::newRow("dot-file") << ".txt"
                                  << "*.txt" << true;
        QTest::newRow("shorter extension") << "a.tx"
                                           << "*.txt" << false;
        QTest::newRow("star dot star without dot") << "README"
                                                   << "*.*" << true;
        QTest::newRow("star alone") << "README"
                                    << "*" << true;
        QTest::newRow("question mark") << "a.txt"
                                       << "*.t?t" << true;
        QTest::newRow("question mark needs a character") << "a.tt"
                                                         << "*.t?t" << false;
        QTest::newRow("brackets are plain characters") << "f[1].txt"
                                                       << "*[1].txt" << true;
        QTest::newRow("brackets are not a set") << "f1.txt"
                                                << "*[1].txt" << false;
        QTest::newRow("non-ASCII letters ignore case")
            << QString::fromUtf8("x.\u00c4") << QString::fromUtf8("*.\u00e4") << true;
        QTest::newRow("name dot star takes the bare name") << "read"
                                                           << "read.*" << true;
        QTest::newRow("star in the middle backtracks") << "aXbXc.log"
                                                       << "a*b*c.log" << true;
    }
    void wildcardMatching() {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(matchesWildcard(name, pattern), matches);
    }

    void attributesOnPosix_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("attributes");
        // A plain file gives 32, archive.
        QTest::newRow("file") << "file" << 32;
        // A dot-file adds 2, hidden: 34.
        QTest::newRow("dot-file") << ".file" << 34;
        // A folder gives 16, with or without a trailing separator.
        QTest::newRow("folder") << "folder" << 16;
        QTest::newRow("folder with trailing separator") << "folder/" << 16;
        QTest::newRow("dot-folder") << ".folder" << 18;
        // 1040 is 16 plus 1024: a link to a folder has its target's folder bit and the alias bit.
        QTest::newRow("link to a folder") << "to-folder" << 1040;
        QTest::newRow("link to a folder, trailing separator") << "to-folder/" << 1040;
        // 1056 is 32 plus 1024: a link to a file.
        QTest::newRow("link to a file") << "to-file" << 1056;
        // 1042 is 16 + 2 + 1024: the leading dot of the link's own name makes it hidden.
        QTest::newRow("dot-link to a folder") << ".to-folder" << 1042;
        // A missing path, or one through a file, gives no attributes, shown as -1.
        QTest::newRow("missing") << "missing" << -1;
        QTest::newRow("through a file") << "file/x" << -1;
    }
    void attributesOnPosix() {
        QFETCH(QString, path);
        QFETCH(int, attributes);
        FolderTree tree;
        tree.file(QStringLiteral("file"));
        tree.file(QStringLiteral(".file"));
        tree.folder(QStringLiteral("folder"));
        tree.folder(QStringLiteral(".folder"));
        tree.link(QStringLiteral("to-folder"), tree.path(QStringLiteral("folder")));
        tree.link(QStringLiteral(".to-folder"), tree.path(QStringLiteral("folder")));
        tree.link(QStringLiteral("to-file"), tree.path(QStringLiteral("file")));
        QtFileSystem fs;
        const auto bits = fs.attributes(tree.path(path));
        // attributes returns nothing for a path it cannot look up, which becomes -1 here.
        QCOMPARE(bits ? int(*bits) : -1, attributes);
    }

    void driveRootIsTheRootFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("root") << "/" << true;
        // A doubled separator is still the root.
        QTest::newRow("root with doubled separator") << "//" << true;
        QTest::newRow("a folder") << "/tmp" << false;
        // An empty path is no drive root.
        QTest::newRow("empty") << "" << false;
    }
    void driveRootIsTheRootFolder() {
        QFETCH(QString, path);
        QFETCH(bool, root);
        QtFileSystem fs;
        QCOMPARE(fs.isDriveRoot(path), root);
    }

    void subfolderListingErrors() {
        FolderTree tree;
        tree.file(QStringLiteral("file"));
        tree.folder(QStringLiteral("folder/sub"));
        QtFileSystem fs;
        const SubfolderListing fine = fs.listSubfolders(tree.path(QStringLiteral("folder")));
        // A listing that works has the error None and holds only subfolder names, here sub.
        QCOMPARE(fine.error, SubfolderListing::Error::None);
        QCOMPARE(fine.names, L({"sub"}));
        QCOMPARE(fs.listSubfolders(tree.path(QStringLiteral("missing"))).error,
                 SubfolderListing::Error::PathNotFound);
        // Asking for the subfolders of a file gives PathNotFound, as a missing path does, with a
        // description.
        const SubfolderListing notAFolder = fs.listSubfolders(tree.path(QStringLiteral("file")));
        QCOMPARE(notAFolder.error, SubfolderListing::Error::PathNotFound);
        QVERIFY(!notAFolder.errorDescription.isEmpty());
    }
};

// The test runs with no GUI.
QTEST_GUILESS_MAIN(TestFolderWalk)
#include "test_folder_walk.moc"
