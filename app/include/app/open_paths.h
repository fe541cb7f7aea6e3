#pragma once

// The paths of the command line, handed to the window once it is shown.

#include <QStringList>

namespace strandel {

class Form1;

// Adds the paths to the window's source list exactly as a drop of the same
// paths adds them: files unchanged, folders walked, in order.
void OpenPaths(Form1& window, const QStringList& paths);

}  // namespace strandel
