#pragma once

// An X server resets when its last client leaves (the default of Xorg and
// Xvfb), and a connection that is still being set up at that moment is
// dropped. Next to a client that connects and leaves again and again (a panel,
// a window manager's helper, a test driver looking for windows), the window's
// own connection would fail now and then, and the program would find "no
// display" on a display that answers. While a DisplayHold lives, it holds a
// connection of its own to the display Qt is about to open, made again until
// it is set up, so the display cannot reset while Qt connects.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <optional>

namespace strandel {

// The X display that Qt's application object opens for `qtArguments` (the
// program's name first, then Qt's own options) and the environment read by
// `environment`, or nothing when it opens another platform (Wayland,
// offscreen, ...) or no display is named. An empty name stands for $DISPLAY.
std::optional<QByteArray> x11DisplayFor(
    const QByteArrayList& qtArguments,
    const std::function<QByteArray(const char* name)>& environment);

class DisplayHold {
public:
    // Holds the display Qt opens for `qtArguments` and the process's
    // environment, if it opens one that answers within three seconds.
    explicit DisplayHold(const QByteArrayList& qtArguments);
    ~DisplayHold();
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;

    // Whether a connection is held.
    bool holds() const { return m_connection != nullptr; }
    // Lets the connection go; Qt's own connection keeps the display from then on.
    void release();

private:
    void* m_connection = nullptr;
};

}  // namespace strandel
