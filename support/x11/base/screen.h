// Where on the screen our own windows may go: the work area of the monitor
// an editor is on, the least move that keeps a window inside it, and where
// a dialog goes for its window.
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

// Where a dialog `width` x `height` goes for the window `owner` (both frames
// included): centred on it when that lies inside `area`. Else, as near a
// screen's corner a window sits without a window manager, of the places
// centred on it and beside it (right, below, left, above; each kept inside
// `area`) the first that covers least of it.
Area dialogPlace(Area owner, int width, int height, Area area);

} // namespace zel::x11
