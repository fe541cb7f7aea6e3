#pragma once

// Where the main window opens: at its designed size, centred in the screen's
// available area, when that fits; otherwise fitted to the area. Either way the
// window with its frame stays wholly on the screen.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace strandel {

// The window's client geometry for a window of client size `designed` whose
// frame adds `frame` around it, on a screen whose available area is
// `available` (all in device-independent pixels).
QRect placeWindow(QSize designed, QMargins frame, QRect available);

}  // namespace strandel
