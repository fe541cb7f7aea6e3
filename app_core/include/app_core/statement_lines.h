#pragma once

// The numbers of the window's guarded statements, one namespace per
// procedure. The error report names the procedure and the number of the
// statement that failed, so a number never changes once given; tests name the
// statement they expect a report from with these constants.

namespace strandel {

// Form1.Form_Load
namespace load_lines {
inline constexpr int kAppearance = 100;
inline constexpr int kCaption = 110;
inline constexpr int kIcon = 120;
inline constexpr int kApplicationTitle = 130;
inline constexpr int kHandPointer = 140;
inline constexpr int kMakersPage = 150;
inline constexpr int kReadSnapshot = 160;
inline constexpr int kRecordSamples = 170;
inline constexpr int kSourceColumn = 180;
inline constexpr int kResultsColumn = 190;
}  // namespace load_lines

// Form1.PushButton1_Click: "Add Text File(s)"
namespace add_lines {
inline constexpr int kRequest = 100;
inline constexpr int kOpenDialog = 110;
inline constexpr int kTooMany = 115;
inline constexpr int kAddOne = 120;
inline constexpr int kAddEach = 130;
}  // namespace add_lines

// Form1.PushButton2_Click: "Start Filtering"
namespace filter_lines {
inline constexpr int kNoFiles = 100;
inline constexpr int kHourglass = 110;
inline constexpr int kRule = 120;
inline constexpr int kClearResults = 130;
// Starting the run, a file that cannot be read, no room left for rows.
inline constexpr int kRead = 140;
inline constexpr int kAppendRows = 150;
inline constexpr int kDefaultPointer = 160;
inline constexpr int kDone = 170;
}  // namespace filter_lines

// The folder scan's statements inside the command that runs it: "Add All
// Text File(s) In Folder" and a drop that holds a folder.
namespace scan_lines {
inline constexpr int kStartFolderList = 170;
inline constexpr int kWalk = 180;
inline constexpr int kListFiles = 190;
inline constexpr int kAddFile = 200;
}  // namespace scan_lines

// Form1.PushButton3_Click: "Add All Text File(s) In Folder"; statements 170
// to 200 are the folder scan's own (scan_lines).
namespace scan_command_lines {
inline constexpr int kReadExtension = 100;
inline constexpr int kAskExtension = 110;
inline constexpr int kSaveExtension = 120;
inline constexpr int kReadLastFolder = 130;
inline constexpr int kBrowse = 140;
inline constexpr int kSaveLastFolder = 150;
inline constexpr int kHourglass = 160;
inline constexpr int kDefaultPointer = 210;
}  // namespace scan_command_lines

// Form1.PushButton4_Click: "Save Results As New Text File"
namespace save_lines {
inline constexpr int kSaveDialog = 100;
inline constexpr int kLookAtTarget = 105;
inline constexpr int kConfirm = 110;
inline constexpr int kHourglass = 120;
inline constexpr int kOpen = 130;
inline constexpr int kWrite = 140;
inline constexpr int kCommit = 150;
inline constexpr int kDone = 160;
inline constexpr int kDefaultPointer = 170;
}  // namespace save_lines

// Form1.PushButton5_Click and Form1.PushButton6_Click: "Clear List"
namespace clear_lines {
inline constexpr int kClear = 100;
}  // namespace clear_lines

// Form1.PushButton8_Click: "Load Sample/Example Files"
namespace samples_lines {
inline constexpr int kLoad = 100;
}  // namespace samples_lines

// Form1.PushButton18_Click: "Copy Results To Clipboard"
namespace copy_lines {
inline constexpr int kHourglass = 100;
inline constexpr int kCopy = 110;
inline constexpr int kCopied = 120;
inline constexpr int kDefaultPointer = 130;
}  // namespace copy_lines

// Form1.PushButton19_Click and Form1.PushButton20_Click: the pruning commands
namespace prune_lines {
inline constexpr int kAskText = 100;
inline constexpr int kHourglass = 110;
inline constexpr int kNoResults = 120;
inline constexpr int kRemove = 130;
inline constexpr int kDefaultPointer = 140;
}  // namespace prune_lines

// Form1.PushButton22_Click: "Help"
namespace help_lines {
inline constexpr int kHelp = 100;
}  // namespace help_lines

// Form1.ListView1_OLEDragDrop; a dropped folder is scanned with statements
// 170 to 200 (scan_lines).
namespace drop_lines {
inline constexpr int kBadName = 90;
inline constexpr int kLookAtPath = 100;
inline constexpr int kTakeFile = 110;
inline constexpr int kAddFiles = 120;
}  // namespace drop_lines

}  // namespace strandel
