/*
 * Opens an X connection with a short retry and answers questions about windows. windowExists asks
 * through XCB, where an error comes back with the reply. The viewable and topLevelOf checks use
 * Xlib calls, whose errors go to the process's handler, so their callers need an ErrorGuard.
 */
#include "support/x11/base/display.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zel::x11 {

namespace {

constexpr int connectAttempts = 10;
constexpr auto connectRetry = std::chrono::milliseconds(10);

} // namespace

Display* openDisplay() {
    for (int attempt = 1;; ++attempt) {
        if (Display* d = XOpenDisplay(nullptr)) {
            return d;
        }
        // The last failure returns without sleeping, so ten attempts wait nine times, about 90 ms.
        if (attempt == connectAttempts) {
            return nullptr;
        }
        std::this_thread::sleep_for(connectRetry);
    }
}

bool windowExists(Display* display, unsigned long window) {
    // X ids have 32 bits; a larger value would be cut by the cast below and could name another
    // window.
    if (display == nullptr || window == 0 || window > 0xFFFFFFFFul) {
        return false;
    }
    xcb_connection_t* c = XGetXCBConnection(display);
    xcb_generic_error_t* error = nullptr;
    const auto cookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(window));
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(c, cookie, &error);
    const bool exists = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return exists;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable;
}

Window topLevelOf(Display* display, Window window) {
    // The limit ends the climb even if the tree keeps changing meanwhile.
    for (int depth = 0; depth < 64 && window != None; ++depth) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
            return None;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == None || parent == root) {
            return window;
        }
        window = parent;
    }
    return None;
}

} // namespace zel::x11
