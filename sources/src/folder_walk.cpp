#include "sources/folder_walk.h"

#include "sources/path_rules.h"

#include <QDir>

#include <set>
#include <utility>
#include <vector>

namespace strandel {

const QString kWalkShortName = QStringLiteral("AddFolder.GetSubDirectories2016");

namespace {

// Hidden + system folders, with and without the alias bit, are not entered.
constexpr std::uint32_t kHiddenSystemFolder = attr::Hidden | attr::System | attr::Folder;
constexpr std::uint32_t kHiddenSystemAlias = kHiddenSystemFolder | attr::Alias;
// Files that are hidden + archive and nothing else are not added.
constexpr std::uint32_t kHiddenArchiveFile = attr::Hidden | attr::Archive;

struct IdentityOrder {
    bool operator()(const FolderIdentity& a, const FolderIdentity& b) const {
        return std::pair(a.device, a.node) < std::pair(b.device, b.node);
    }
};

// One entry of the folder list as the walk sees it.
struct Entry {
    QString path;
    bool chosen = false;  // one of the folders the walk began with
    bool examined = false;
    bool folder = false;
    bool root = false;
    std::uint32_t bits = 0;
    bool removed = false;
};

class Walker {
public:
    Walker(FolderWalk& walk, const QStringList& chosen) : m_walk(walk), m_fs(walk.fileSystem) {
        for (const QString& folder : chosen) {
            step(walk_lines::kInsideLink, [&] {
                if (const auto real = m_fs.realPath(folder))
                    m_chosenReal.append(*real);
            });
        }
    }

    // Examines each entry of one level front to back: decides whether it is
    // entered, lists the subfolders of those that are, and marks the entries
    // that must leave the folder list. Returns the subfolders found.
    QStringList examine(std::vector<Entry>& level) {
        QStringList found;
        for (Entry& entry : level)
            examine(entry, found);
        return found;
    }

    // Whether a folder found below stays in the folder list: it must still be
    // a folder and, unless it is a drive's root, not hidden + system.
    bool keep(const Entry& entry) {
        if (entry.removed)
            return false;
        bool folder = false;
        step(walk_lines::kKeepIsFolder,
             [&] { folder = entry.examined ? entry.folder : isFolder(entry); });
        if (!folder)
            return false;
        step(walk_lines::kKeepYield, [&] { m_walk.eventLoop.yieldIfDue(); });
        bool kept = false;
        step(walk_lines::kKeep, [&] {
            const bool root = entry.examined ? entry.root : m_fs.isDriveRoot(entry.path);
            const std::uint32_t bits =
                entry.examined ? entry.bits : m_fs.attributes(entry.path).value_or(0);
            kept = root || !isHiddenSystem(bits);
        });
        return kept;
    }

private:
    template <typename Statement>
    bool step(int line, Statement&& statement) {
        return runStatement(m_walk.report, line, std::forward<Statement>(statement));
    }

    static bool isHiddenSystem(std::uint32_t bits) {
        return bits == kHiddenSystemFolder || bits == kHiddenSystemAlias;
    }

    bool isFolder(const Entry& entry) { return IsFolder(m_fs, entry.path); }

    void examine(Entry& entry, QStringList& found) {
        const QString& v = entry.path;
        bool enter = false;
        step(walk_lines::kIsFolder, [&] {
            const auto bits = m_fs.attributes(v);
            entry.examined = true;
            entry.bits = bits.value_or(0);
            entry.folder = bits && (*bits & attr::Folder) != 0;
            entry.root = entry.folder && m_fs.isDriveRoot(v);
            enter = entry.folder;
        });
        if (!enter)
            return;
        step(walk_lines::kLength, [&] { enter = v.size() < m_fs.maxPathLength(); });
        if (!enter)
            return;
        step(walk_lines::kYieldFolder, [&] { m_walk.eventLoop.yieldIfDue(); });
        step(walk_lines::kHiddenSystem, [&] { enter = entry.root || !isHiddenSystem(entry.bits); });
        if (!enter)
            return;
        // A link to a folder inside a chosen folder is not followed: that
        // folder is walked at its own path, whichever the listing returns first.
        if (!entry.chosen && (entry.bits & attr::Alias) != 0) {
            step(walk_lines::kInsideLink, [&] {
                const auto real = m_fs.realPath(v);
                if (real && insideChosen(*real)) {
                    enter = false;
                    entry.removed = true;
                }
            });
            if (!enter)
                return;
        }
        // A folder reached a second time (through a link) is neither entered
        // nor scanned again: its files are listed once and a loop ends here.
        step(walk_lines::kEnterOnce, [&] {
            const auto identity = m_fs.folderIdentity(v);
            if (identity && !m_entered.insert(*identity).second) {
                enter = false;
                entry.removed = true;
            }
        });
        if (!enter)
            return;

        // The listing has its own handling: whatever goes wrong is cleared,
        // the names found before the failure are kept and the walk goes on.
        // What a yield throws while the listing waits (the end of the
        // program, the stop of a scan) is no failure and ends the walk.
        SubfolderListing listing;
        try {
            listing = m_fs.listSubfolders(v);
        } catch (const std::exception&) {
            listing.error = SubfolderListing::Error::Other;
        }
        const int longest = m_fs.maxPathLength();
        const QChar separator = QDir::separator();
        for (const QString& s : std::as_const(listing.names)) {
            step(walk_lines::kYieldSubfolder, [&] { m_walk.eventLoop.yieldIfDue(); });
            step(walk_lines::kSubfolder, [&] {
                if (s.size() >= longest || HasBadNameChars(m_fs, s) || s == QLatin1String(".") ||
                    s == QLatin1String(".."))
                    return;
                found.append(v + s + separator);
            });
        }
        // A subfolder that no path can name is not entered, and said so.
        if (m_walk.reportUnusable) {
            for (const QString& s : std::as_const(listing.unusable))
                step(walk_lines::kSubfolder, [&] { m_walk.reportUnusable(CleanPath(v + s)); });
        }
        step(walk_lines::kDropUnlisted, [&] {
            if (listing.error == SubfolderListing::Error::PermissionDenied ||
                listing.error == SubfolderListing::Error::PathNotFound)
                entry.removed = true;
        });
    }

    bool insideChosen(const QString& real) const {
        const QChar separator = QDir::separator();
        for (const QString& chosen : m_chosenReal) {
            const QString base = chosen.endsWith(separator) ? chosen : chosen + separator;
            if (real == chosen || real.startsWith(base))
                return true;
        }
        return false;
    }

    FolderWalk& m_walk;
    FileSystem& m_fs;
    QStringList m_chosenReal;  // the real paths of the folders the walk began with
    std::set<FolderIdentity, IdentityOrder> m_entered;
};

std::vector<Entry> entriesOf(const QStringList& paths) {
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths)
        entries.push_back(Entry{path});
    return entries;
}

// Collects rows and hands them to the list in batches: before every yield
// that lets events run, so that anything that runs meanwhile finds the rows
// in the order they were found, and at the end.
class RowBatch {
public:
    RowBatch(SourceFileList& list, EventLoop& eventLoop) : m_list(list), m_eventLoop(eventLoop) {}
    // Rows found before a failure that left the scan are kept as well.
    ~RowBatch() {
        try {
            flush();
        } catch (...) {
        }
    }

    void add(const QString& row) { m_pending.append(row); }
    void yield() {
        if (!m_eventLoop.isYieldDue())
            return;
        flush();
        m_eventLoop.yieldIfDue();
    }
    void flush() {
        if (m_pending.isEmpty())
            return;
        QStringList rows;
        rows.swap(m_pending);
        m_list.AddBatch(rows);
    }

private:
    SourceFileList& m_list;
    EventLoop& m_eventLoop;
    QStringList m_pending;
};

}  // namespace

bool PathIsFile(FileSystem& fileSystem, const QString& path) {
    return fileSystem.canOpenFile(path);
}

bool HasBadNameChars(FileSystem& fileSystem, const QString& name) {
#ifdef Q_OS_WIN
    // Names the Windows code page cannot express, or that hold control codes.
    for (const QChar c : name) {
        const char16_t value = c.unicode();
        if (value < 32 || (value >= 127 && value <= 159) || value == u'?')
            return true;
    }
#endif
    // On POSIX every other name is an ordinary name and is walked.
    return !fileSystem.isEncodable(name);
}

QStringList ListFolderFiles(FileSystem& fileSystem, const QString& folder, const QString& pattern,
                            const std::function<void()>& beforeEachName, QStringList* unusable) {
    QString base = folder;
    if (!base.endsWith(QDir::separator()))
        base.append(QDir::separator());
    QStringList kept;
    FileListing listing = fileSystem.listFileNames(base, pattern);
    if (unusable != nullptr)
        *unusable = std::move(listing.unusable);
    const QStringList& names = listing.names;
    kept.reserve(names.size());
    for (const QString& name : names) {
        if (beforeEachName)
            beforeEachName();
        if (PathIsFile(fileSystem, base + name))
            kept.append(name);
    }
    return kept;
}

QString BrowseForFolder(Dialogs& dialogs, const QString& prompt, const QString& startFolder) {
    return dialogs.browseForFolder(prompt, startFolder);
}

void GetSubDirectories2016(FolderWalk& walk, QStringList& folders, bool deeper) {
    Walker walker(walk, folders);
    std::vector<Entry> top = entriesOf(folders);
    for (Entry& entry : top)
        entry.chosen = true;
    QStringList found = walker.examine(top);
    QStringList result;
    result.reserve(folders.size());
    for (const Entry& entry : top) {
        if (!entry.removed)
            result.append(entry.path);
    }
    // Level by level: a level's folders are examined (which finds the next
    // level) before they are kept, so the list grows breadth-first.
    while (!found.isEmpty()) {
        std::vector<Entry> level = entriesOf(found);
        found = deeper ? walker.examine(level) : QStringList();
        for (const Entry& entry : level) {
            if (walker.keep(entry))
                result.append(entry.path);
        }
    }
    folders = result;
}

void AddFolderFiles(FolderWalk& walk, const StatementRunner& command, const ScanLines& lines,
                    const QString& folder, const QString& extension, SourceFileList& list) {
    FileSystem& fs = walk.fileSystem;
    const QChar separator = QDir::separator();
    RowBatch rows(list, walk.eventLoop);
    QStringList folders;
    runStatement(command, lines.startFolderList,
                 [&] { folders = QStringList{folder + separator}; });
    runStatement(command, lines.walk, [&] { GetSubDirectories2016(walk, folders, true); });
    const QString pattern = QStringLiteral("*.") + extension;
    for (const QString& entry : std::as_const(folders)) {
        QString current;
        QStringList names;
        QStringList unusable;
        runStatement(command, lines.listFiles, [&] {
            current = entry.chopped(1);
            names = ListFolderFiles(
                fs, current, pattern, [&] { rows.yield(); },
                walk.reportUnusable ? &unusable : nullptr);
        });
        for (const QString& name : std::as_const(names)) {
            runStatement(command, lines.addFile, [&] {
                rows.yield();
                if (name.startsWith(QLatin1Char('~')))
                    return;
                const QString path = current + separator + name;
                if (!PathIsFile(fs, path))
                    return;
                // A file that vanished since it was listed has no attributes
                // and is skipped like one that fails PathIsFile.
                const auto bits = fs.attributes(path);
                if (!bits || *bits == kHiddenArchiveFile)
                    return;
                rows.add(CleanPath(path));
            });
        }
        // After the folder's rows, which are on the list by then: a message
        // lets the window's events run.
        for (const QString& name : std::as_const(unusable)) {
            runStatement(command, lines.addFile, [&] {
                if (name.startsWith(QLatin1Char('~')))
                    return;
                rows.flush();
                walk.reportUnusable(CleanPath(current + separator + name));
            });
        }
    }
    rows.flush();
}

}  // namespace strandel
