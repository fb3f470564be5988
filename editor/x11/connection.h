// One X display connection of an open editor: the socket the host's run loop
// watches, the atoms the editor uses and the keyboard map. Requests go under
// the shared error guard (a vanished window must not end the host).
#pragma once

#include "editor/x11/keyboard.h"
#include "support/x11/base/error_guard.h"

#include <X11/Xlib.h>

#include <memory>

namespace zel::oneknob::x11 {

using zel::x11::ErrorGuard;

struct Atoms {
    Atom xembed = None, xembedInfo = None, clipboard = None, targets = None, utf8String = None,
         selection = None;
};

class Connection {
public:
    // Opens the display named by DISPLAY; null when there is none.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    int fd() const { return ConnectionNumber(display_); }
    const Atoms& atoms() const { return atoms_; }
    Keyboard& keyboard() { return *keyboard_; }

    // True when the window exists on this display (asked without any risk of
    // an X error reaching the host's handler).
    bool windowExists(unsigned long window);

private:
    explicit Connection(Display* display);

    Display* display_;
    Atoms atoms_;
    std::unique_ptr<Keyboard> keyboard_;
};

} // namespace zel::oneknob::x11
