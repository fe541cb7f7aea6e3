#pragma once

// The results list's context menu: the object names its entries are found by,
// and the numbers of the statements of its commands (as app_core's
// statement_lines.h numbers those of the buttons; a number never changes once
// given).

namespace strandel {

namespace results_menu {
inline constexpr char kMenu[] = "ResultsMenu";
inline constexpr char kShowOrigins[] = "ShowOrigins";
inline constexpr char kShowInContext[] = "ShowInContext";
inline constexpr char kCopyWithOrigins[] = "CopyWithOrigins";
}  // namespace results_menu

// Form1.ShowOrigins_Click: "Show File and Line"
namespace show_origins_lines {
inline constexpr int kShow = 100;
inline constexpr int kSave = 110;
}  // namespace show_origins_lines

// Form1.CopyWithOrigins_Click: "Copy Results with File and Line"
namespace copy_origins_lines {
inline constexpr int kHourglass = 100;
inline constexpr int kCopy = 110;
inline constexpr int kCopied = 120;
inline constexpr int kDefaultPointer = 130;
}  // namespace copy_origins_lines

}  // namespace strandel
