#include "editor/x11/connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace zel::oneknob::x11 {

namespace {

// Errors seen while some trap is in place. The editor runs on the host's UI
// thread only, so a plain counter does.
int trappedErrors = 0;

int countError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

} // namespace

std::unique_ptr<Connection> Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display) {
    atoms_.xembed = XInternAtom(display_, "_XEMBED", False);
    atoms_.xembedInfo = XInternAtom(display_, "_XEMBED_INFO", False);
    atoms_.clipboard = XInternAtom(display_, "CLIPBOARD", False);
    atoms_.targets = XInternAtom(display_, "TARGETS", False);
    atoms_.utf8String = XInternAtom(display_, "UTF8_STRING", False);
    atoms_.selection = XInternAtom(display_, "ZEL_BRENNIC_SELECTION", False);
    keyboard_ = std::make_unique<Keyboard>(display_);
    // A held key repeats as presses only, as the view's key machine expects.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
}

Connection::~Connection() {
    keyboard_.reset();
    XCloseDisplay(display_);
}

bool Connection::windowExists(unsigned long window) {
    if (window == 0 || window > 0xFFFFFFFFul) {
        return false;
    }
    // A checked request on the XCB side of the connection: a missing window
    // comes back as an error reply, never through Xlib's error handler.
    xcb_connection_t* c = XGetXCBConnection(display_);
    xcb_generic_error_t* error = nullptr;
    const auto cookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(window));
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(c, cookie, &error);
    const bool exists = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return exists;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(countError);
    errorsBefore_ = trappedErrors;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
}

bool ErrorTrap::failed() {
    XSync(display_, False);
    return trappedErrors != errorsBefore_;
}

} // namespace zel::oneknob::x11
