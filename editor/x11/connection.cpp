/*
 * Opens the display and prepares what the windows on it share, the atoms and the keyboard
 * translator, before handing the connection out; a display that cannot be opened yields null, so a
 * constructed object holds an open one.
 */
#include "editor/x11/connection.h"

#include "support/x11/base/display.h"

#include <X11/XKBlib.h>

namespace zel::oneknob::x11 {

std::unique_ptr<Connection> Connection::open() {
    Display* display = zel::x11::openDisplay();
    if (display == nullptr) {
        return nullptr;
    }
    // The constructor is private, so make_unique could not call it.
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
    // The keyboard works on this display, and as a member it would otherwise be destroyed only
    // after this body had closed it.
    keyboard_.reset();
    XCloseDisplay(display_);
}

bool Connection::windowExists(unsigned long window) {
    return zel::x11::windowExists(display_, window);
}

} // namespace zel::oneknob::x11
