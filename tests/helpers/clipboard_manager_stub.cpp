// A clipboard manager in miniature, for tests on a virtual X display: it owns
// the CLIPBOARD_MANAGER selection and answers SAVE_TARGETS as a desktop's
// clipboard manager does, by fetching the clipboard's text from the program
// that is about to exit. Each saved text is printed on one line as
// "saved <hex of its UTF-8 bytes>"; "ready" is printed once the selection is
// owned. Ends when its display goes away.

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Waits up to five seconds for the SelectionNotify that answers our request;
// other events that arrive meanwhile are dropped (nothing else is expected).
Reply<xcb_generic_event_t> waitForNotify(xcb_connection_t* connection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            Reply<xcb_generic_event_t> owned(event, &std::free);
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                return owned;
        }
        if (xcb_connection_has_error(connection))
            break;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&descriptor, 1, 100);
    }
    return {nullptr, &std::free};
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

}  // namespace

int main() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);

    const xcb_atom_t manager = atom(connection, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = atom(connection, "SAVE_TARGETS");
    const xcb_atom_t clipboard = atom(connection, "CLIPBOARD");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t store = atom(connection, "STRANDEL_STUB_TEXT");

    xcb_set_selection_owner(connection, window, manager, XCB_CURRENT_TIME);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager),
                                      nullptr),
        &std::free);
    if (!owner || owner->owner != window) {
        std::fprintf(stderr, "cannot own CLIPBOARD_MANAGER\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* raw = xcb_wait_for_event(connection)) {
        Reply<xcb_generic_event_t> event(raw, &std::free);
        if ((raw->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            continue;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(raw);
        xcb_atom_t answered = XCB_ATOM_NONE;
        if (request->selection == manager && request->target == saveTargets) {
            // Fetch the text from the clipboard's owner, which serves it while
            // it waits for this answer.
            xcb_convert_selection(connection, window, clipboard, utf8, store, request->time);
            xcb_flush(connection);
            const Reply<xcb_generic_event_t> notify = waitForNotify(connection);
            const auto* reply = reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get());
            if (reply != nullptr && reply->property != static_cast<xcb_atom_t>(XCB_ATOM_NONE)) {
                Reply<xcb_get_property_reply_t> property(
                    xcb_get_property_reply(connection,
                                           xcb_get_property(connection, 1, window, store,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
                                           nullptr),
                    &std::free);
                if (property) {
                    const std::string text(
                        static_cast<const char*>(xcb_get_property_value(property.get())),
                        static_cast<size_t>(xcb_get_property_value_length(property.get())));
                    std::printf("saved %s\n", hex(text).c_str());
                    std::fflush(stdout);
                    answered = request->property != static_cast<xcb_atom_t>(XCB_ATOM_NONE)
                                   ? request->property
                                   : request->target;
                }
            }
        }
        xcb_selection_notify_event_t answer{};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request->time;
        answer.requestor = request->requestor;
        answer.selection = request->selection;
        answer.target = request->target;
        answer.property = answered;
        xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&answer));
        xcb_flush(connection);
    }
    xcb_disconnect(connection);
    return 0;
}
