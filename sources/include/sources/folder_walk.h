#pragma once

// The folder walk behind "Add All Text File(s) In Folder" and behind folders
// dropped on the source list: the breadth-first gathering of a folder tree,
// the file listing of each folder and the rules that decide which files
// become rows.

#include "common/failure.h"
#include "platform/platform.h"
#include "sources/source_file_list.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace strandel {

// The walk's own name in the error report ("AddFolder.GetSubDirectories2016").
extern const QString kWalkShortName;

// The services one walk runs on. `report` guards the walk's statements.
// `reportUnusable`, when set, is told the path of each file and subfolder the
// walk finds but cannot add or enter because no path of the program can hold
// its name (shown with the bytes that do not decode escaped, as escapedName
// gives them), once each, under the statement that met it.
struct FolderWalk {
    FileSystem& fileSystem;
    EventLoop& eventLoop;
    StatementRunner report;
    std::function<void(const QString& path)> reportUnusable = {};
};

// Statement numbers of the walk in its own error report (kWalkShortName).
namespace walk_lines {
inline constexpr int kIsFolder = 100;
inline constexpr int kLength = 110;
inline constexpr int kYieldFolder = 120;
inline constexpr int kHiddenSystem = 130;
inline constexpr int kEnterOnce = 140;
inline constexpr int kInsideLink = 145;
inline constexpr int kYieldSubfolder = 150;
inline constexpr int kSubfolder = 160;
inline constexpr int kDropUnlisted = 170;
inline constexpr int kKeepIsFolder = 180;
inline constexpr int kKeepYield = 190;
inline constexpr int kKeep = 200;
}  // namespace walk_lines

// The numbers of the folder scan's statements, given by the command that
// runs it, which numbers its own statements around them.
struct ScanLines {
    int startFolderList = 0;
    int walk = 0;
    int listFiles = 0;
    int addFile = 0;
};

// True when `path` names an existing file, not a folder, that can be opened;
// false on every failure.
bool PathIsFile(FileSystem& fileSystem, const QString& path);

// True when a subfolder name is unusable: a name the file system's encoding
// cannot hold (a name with a byte the encoding could not decode comes back
// with U+FFFD in it); on Windows also a character below 32, from 127 to 159,
// or a "?", which its code page cannot express.
bool HasBadNameChars(FileSystem& fileSystem, const QString& name);

// The names (without the folder) of the files in `folder` that match the
// wildcard `pattern` and pass PathIsFile, in the order the file system lists
// them. Hidden files are included, folders are not. `beforeEachName`, when
// set, runs before each name is tested (the walk yields there). `unusable`,
// when given, receives the matching names that no path can hold, as the
// listing shows them (FileListing::unusable).
QStringList ListFolderFiles(FileSystem& fileSystem, const QString& folder, const QString& pattern,
                            const std::function<void()>& beforeEachName = {},
                            QStringList* unusable = nullptr);

// The folder browser opening at `startFolder`: the chosen folder, or "" on Cancel.
QString BrowseForFolder(Dialogs& dialogs, const QString& prompt, const QString& startFolder);

// Extends `folders` (each entry ending in the separator) breadth-first with
// the folders below them: each entry's subfolders in listing order, their
// subfolders grouped by parent, and so on (only one level with `deeper` off).
// Hidden + system folders (with or without the alias bit) are not entered
// unless they are a drive's root; a path as long as the platform's limit is
// not entered; a subfolder with a bad name is ignored, and one whose name no
// path can hold goes to the walk's reportUnusable; an entry whose
// subfolders cannot be listed for a denied permission or a missing path is
// removed. A link to a folder inside one of the folders the walk began with is
// not followed (that folder is walked at its own path); a link to a folder
// outside is followed once; each real folder is entered once, so a loop ends
// where it comes back and a second path to a folder already entered is
// removed. Yields to the event loop as it goes.
void GetSubDirectories2016(FolderWalk& walk, QStringList& folders, bool deeper);

// The folder scan: walks `folder` and its subfolders and appends, folder by
// folder in walk order and within a folder in listing order, every file that
// matches "*." + `extension`, does not begin with "~", can be opened and is
// not exactly hidden + archive. Rows are cleaned with CleanPath and appended
// in batches; pending rows are handed over before every yield that lets
// events run, and before each matching file whose name no path can hold goes
// to the walk's reportUnusable (under the statement that adds a file).
// `command` guards the scan's statements, numbered as `lines` says.
void AddFolderFiles(FolderWalk& walk, const StatementRunner& command, const ScanLines& lines,
                    const QString& folder, const QString& extension, SourceFileList& list);

}  // namespace strandel
