#pragma once

// The boundary between the program's logic and the services of the desktop:
// dialogs and messages, clipboard, file system, shell, event loop, random
// numbers and the program's own folder. The main window receives one
// `Platform` with every service injected; the program runs on the Qt
// implementations (qt_platform.h, qt_file_system.h), the tests on fakes.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace strandel {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Warning };
enum class MessageAnswer { Ok, Yes, No };

// Settings of an open or save dialog, set by the command before every showing.
struct FileDialogRequest {
    QString fileName;
    QString title;
    QString filter;  // "Description|pattern|Description|pattern|"
};

// The open dialog's answer: the full path of each chosen file, in the
// dialog's order (none on Cancel), or `tooMany` when the dialog could not take
// the selection.
struct OpenFilesAnswer {
    QStringList paths;
    bool tooMany = false;
};

// Modal messages, input boxes and the file and folder dialogs. Every call
// blocks until the user has answered.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message box; `text` may hold CR (13) and CR LF line breaks.
    virtual MessageAnswer message(const QString& text, const QString& caption,
                                  MessageButtons buttons, MessageIcon icon) = 0;
    // An input box with OK and Cancel; the typed text, or "" on Cancel.
    virtual QString inputBox(const QString& prompt, const QString& caption,
                             const QString& defaultText) = 0;
    // The open dialog: the files chosen, or too many to take.
    virtual OpenFilesAnswer openFiles(const FileDialogRequest& request) = 0;
    // The save dialog: the chosen path exactly as typed, or "" on Cancel. It
    // asks no overwrite question and adds no extension.
    virtual QString saveFile(const FileDialogRequest& request) = 0;
    // The folder browser opening at `startFolder`: the chosen folder, or "".
    virtual QString browseForFolder(const QString& prompt, const QString& startFolder) = 0;
};

// The system clipboard. Each call is one attempt; false when it failed (for
// example while another program holds the clipboard).
class Clipboard {
public:
    virtual ~Clipboard() = default;

    virtual bool clear() = 0;
    // Puts `text` on the clipboard as plain text.
    virtual bool setText(const QString& text) = 0;
};

// File attribute bits, as the folder walk tests them.
namespace attr {
inline constexpr std::uint32_t ReadOnly = 1;
inline constexpr std::uint32_t Hidden = 2;
inline constexpr std::uint32_t System = 4;
inline constexpr std::uint32_t Folder = 16;
inline constexpr std::uint32_t Archive = 32;
inline constexpr std::uint32_t Alias = 1024;
}  // namespace attr

// Identity of a real folder (device and inode on POSIX), so that a walk can
// tell when a link leads back to a folder it has already entered.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// Outcome of listing the direct subfolders of a folder.
struct SubfolderListing {
    enum class Error { None, PermissionDenied, PathNotFound, Other };
    QStringList names;  // in the order the file system returns them
    // The subfolders whose names no path of the program can hold (bytes the
    // file system's encoding cannot decode), each shown as escapedName gives
    // it, in listing order.
    QStringList unusable;
    Error error = Error::None;
    QString errorDescription;
};

// Outcome of listing the files of a folder: the names, and apart from them
// the names no path of the program can hold, each shown as escapedName gives
// it; both in listing order.
struct FileListing {
    QStringList names;
    QStringList unusable;
    friend bool operator==(const FileListing&, const FileListing&) = default;
};

// Queries of the file system. None of them throws: a failed query gives an
// empty answer.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The attribute set of `path` (attr:: bits), or nothing when it cannot be read.
    virtual std::optional<std::uint32_t> attributes(const QString& path) = 0;
    // The time of last change, or nothing when it cannot be read.
    virtual std::optional<QDateTime> lastModified(const QString& path) = 0;
    // True when `path` is an existing file (not a folder) that can be opened
    // with no access to its content asked for: whether the user may read or
    // write it does not matter.
    virtual bool canOpenFile(const QString& path) = 0;
    // True when every character of `name` can be held by the file system's encoding.
    virtual bool isEncodable(const QString& name) = 0;
    // The entries of `folder` that are not folders and match the wildcard
    // `pattern` (ignoring letter case), in listing order. This and
    // listSubfolders keep the entries whose names the file system's encoding
    // cannot hold, which no path could name, apart from the others.
    virtual FileListing listFileNames(const QString& folder, const QString& pattern) = 0;
    // Names of the direct subfolders of `folder`, in listing order.
    virtual SubfolderListing listSubfolders(const QString& folder) = 0;
    // The identity of the real folder that `path` leads to.
    virtual std::optional<FolderIdentity> folderIdentity(const QString& path) = 0;
    // The absolute path that `path` names with every link followed, or
    // nothing when it leads nowhere.
    virtual std::optional<QString> realPath(const QString& path) = 0;
    // True for the root of a drive ("/" on POSIX).
    virtual bool isDriveRoot(const QString& path) = 0;
    // The longest path the platform accepts, in characters.
    virtual int maxPathLength() = 0;
};

// Opening things with the desktop's handlers.
class Shell {
public:
    virtual ~Shell() = default;

    // Opens a folder in the desktop's file manager; false when that failed.
    virtual bool openFolder(const QString& folder) = 0;
    // Opens a web address with the desktop's URL handler; false when that failed.
    virtual bool openUrl(const QString& url) = 0;
};

// The window's event loop, seen from a command that works for a long time.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Lets pending window events (repaint, input) run when the last yield is
    // long enough ago; cheap enough to call once per row.
    virtual void yieldIfDue() = 0;
    // True when the next yieldIfDue() would let events run. A command that
    // collects rows in batches hands them over first, so that whatever runs
    // during the yield sees them in place.
    virtual bool isYieldDue() { return true; }
};

// Thrown by a yield once the program is ending. It unwinds the command that
// yielded up to the window event it runs in, so that no command goes on, or
// reaches its completion message, after the window has closed, and whatever
// the command holds (a temporary file, worker threads) is released on the way
// out. It is no failure: error reports let it pass.
class ProgramEnding {};

// The random generator behind the maker's page draw.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    virtual void seedFromTime() = 0;
    // A fraction in [0, 1).
    virtual double nextFraction() = 0;
};

// Facts about the running program and its end.
class ProgramEnvironment {
public:
    virtual ~ProgramEnvironment() = default;

    // The folder that holds the program file, without a trailing separator.
    virtual QString programFolder() = 0;
    // Ends the program at once: the main loop returns as soon as the event
    // being handled is done, and the program goes through its normal shutdown,
    // which hands the clipboard to the desktop's clipboard manager.
    virtual void endProgram() = 0;
};

// Every platform service, injected into the main window.
struct Platform {
    Dialogs& dialogs;
    Clipboard& clipboard;
    FileSystem& fileSystem;
    Shell& shell;
    EventLoop& eventLoop;
    RandomSource& random;
    ProgramEnvironment& environment;
};

}  // namespace strandel
