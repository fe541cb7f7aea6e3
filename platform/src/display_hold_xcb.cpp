// DisplayHold on libxcb, the library Qt's X11 platform connects with.

#include "platform/display_hold.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace strandel {

namespace {

// How long a display that drops the connection is tried again, and how often.
// Only a display that answers and keeps resetting costs the wait; one that is
// not there at all costs it too before Qt says so.
constexpr auto kPatience = std::chrono::seconds(3);
constexpr auto kRetryAfter = std::chrono::milliseconds(10);

// The value of Qt's option `name` ("-name value" or "--name value"), if given.
std::optional<QByteArray> optionValue(const QByteArrayList& arguments, const char* name) {
    std::optional<QByteArray> value;
    const QByteArray single = QByteArray("-") + name;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        QByteArray argument = arguments.at(i);
        if (argument.startsWith("--"))
            argument.remove(0, 1);
        if (argument == single)
            value = arguments.at(i + 1);
    }
    return value;
}

// Whether a connection is set up: the server answered its setup, and a
// round trip after it went through (a reset closes it after the setup too).
bool isSetUp(xcb_connection_t* connection) {
    if (xcb_connection_has_error(connection) != 0)
        return false;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    std::free(reply);
    return reply != nullptr && xcb_connection_has_error(connection) == 0;
}

}  // namespace

std::optional<QByteArray> x11DisplayFor(
    const QByteArrayList& qtArguments,
    const std::function<QByteArray(const char* name)>& environment) {
    // Qt's order: its default, the session's type, QT_QPA_PLATFORM, then the
    // -platform option; a list names the platforms to try in order.
    QByteArray platform = "xcb";
    const QByteArray session = environment("XDG_SESSION_TYPE");
    if (session == "wayland") {
        const QByteArray desktop = environment("XDG_CURRENT_DESKTOP").toLower() +
                                   environment("XDG_SESSION_DESKTOP").toLower();
        if (!desktop.contains("gnome"))
            platform = "wayland";
    }
    if (const QByteArray named = environment("QT_QPA_PLATFORM"); !named.isEmpty())
        platform = named;
    if (const std::optional<QByteArray> named = optionValue(qtArguments, "platform"))
        platform = *named;
    QByteArray first = platform.split(';').value(0);
    first = first.left(first.indexOf(':') < 0 ? first.size() : first.indexOf(':')).trimmed();
    if (first != "xcb")
        return std::nullopt;
    QByteArray display = optionValue(qtArguments, "display").value_or(environment("DISPLAY"));
    if (display.isEmpty())
        return std::nullopt;
    return display;
}

DisplayHold::DisplayHold(const QByteArrayList& qtArguments) {
    const std::optional<QByteArray> display =
        x11DisplayFor(qtArguments, [](const char* name) { return qgetenv(name); });
    if (!display)
        return;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        xcb_connection_t* connection = xcb_connect(display->constData(), nullptr);
        if (isSetUp(connection)) {
            m_connection = connection;
            return;
        }
        const int error = xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        // A name that cannot be read or a screen that does not exist stays so;
        // Qt says why.
        if (error != XCB_CONN_ERROR || std::chrono::steady_clock::now() >= giveUp)
            return;
        std::this_thread::sleep_for(kRetryAfter);
    }
}

DisplayHold::~DisplayHold() {
    release();
}

void DisplayHold::release() {
    if (m_connection != nullptr)
        xcb_disconnect(static_cast<xcb_connection_t*>(m_connection));
    m_connection = nullptr;
}

}  // namespace strandel
