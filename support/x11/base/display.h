// Opening our own X display connection, and asking after a window without
// any risk of an X error reaching the host's handler.
#pragma once

#include <X11/Xlib.h>

namespace zel::x11 {

// The display named by DISPLAY, null when there is none. A busy server may
// refuse a connection for a moment (EAGAIN on connect), so this tries a few
// times.
Display* openDisplay();

// True when the window exists on the display (a checked request on the XCB
// side of the connection: a missing window comes back as an error reply).
bool windowExists(Display* display, unsigned long window);

// True when the window and all its ancestors are mapped, so it can take
// the input focus.
bool viewable(Display* display, Window window);

// The window's ancestor that is a child of the root (the window itself for
// a top-level), None when the window tree cannot be read.
Window topLevelOf(Display* display, Window window);

} // namespace zel::x11
