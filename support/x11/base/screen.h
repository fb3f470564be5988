// Where on the screen our own windows may go: the work area of the monitor
// an editor is on, and the least move that keeps a window inside it.
#pragma once

#include <X11/Xlib.h>

namespace zel::x11 {

// A rectangle in root-window pixels.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

// The work area of the monitor that holds most of `target`: the XRandR
// monitors where the server has them, else the whole root window, trimmed
// to the window manager's _NET_WORKAREA when one is set.
Area workArea(Display* display, Area target);

// `window` moved as little as needed to lie inside `area`; a window larger
// than the area keeps its top-left corner inside.
Area keepInside(Area window, Area area);

} // namespace zel::x11
