/*
 * Works out where a window may be placed, in root-window pixels. workArea picks the monitor that
 * shares most pixels with the target and trims it to the window manager's work area. The callers
 * pass that rectangle on to keepInside or dialogPlace, which are plain arithmetic and make no X
 * calls.
 */
#include "support/x11/base/screen.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel::x11 {

namespace {

long overlap(const Area& a, const Area& b) {
    const long w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const long h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    // Both sides must be positive: for rectangles apart in x and in y, two negative lengths would
    // multiply to a positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

// The monitors XRandR 1.5 reports, empty without them.
std::vector<Area> monitors(Display* d, Window root) {
    std::vector<Area> out;
    int event = 0, error = 0, major = 0, minor = 0;
    // 105 stands for version 1.5, the first with monitor queries: 1.4 gives 104 and is turned
    // away.
    if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) ||
        major * 100 + minor < 105) {
        return out;
    }
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &count);
    if (list == nullptr) {
        return out;
    }
    for (int i = 0; i < count; ++i) {
        if (list[i].width > 0 && list[i].height > 0) {
            out.push_back(Area{list[i].x, list[i].y, list[i].width, list[i].height});
        }
    }
    XRRFreeMonitors(list);
    return out;
}

// The window manager's work area of the current desktop, if it sets one.
bool netWorkArea(Display* d, Window root, Area& area) {
    const Atom workarea = XInternAtom(d, "_NET_WORKAREA", True);
    if (workarea == None) {
        return false;
    }
    long desktop = 0;
    const Atom current = XInternAtom(d, "_NET_CURRENT_DESKTOP", True);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    if (current != None &&
        XGetWindowProperty(d, root, current, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32 && n == 1) {
            // Xlib hands over format 32 data as an array of long, even where long has 64 bits.
            desktop = *reinterpret_cast<const long*>(data);
        }
        XFree(data);
        data = nullptr;
    }
    bool found = false;
    // The property holds four values per desktop and the offset counts 32-bit units, so desktop 2
    // starts at 8.
    if (XGetWindowProperty(d, root, workarea, desktop * 4, 4, False, XA_CARDINAL, &type, &format,
                           &n, &left, &data) == Success &&
        data != nullptr) {
        if (format == 32 && n == 4) {
            const long* v = reinterpret_cast<const long*>(data);
            area = Area{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                        static_cast<int>(v[3])};
            found = area.w > 0 && area.h > 0;
        }
        XFree(data);
    }
    return found;
}

} // namespace

Area workArea(Display* d, Area target) {
    const Window root = DefaultRootWindow(d);
    Area area{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    // Starting below zero lets the first monitor win even when the target touches none of them; on
    // a tie the earlier one stays.
    long best = -1;
    for (const Area& m : monitors(d, root)) {
        const long shared = overlap(m, target);
        if (shared > best) {
            best = shared;
            area = m;
        }
    }
    Area net;
    if (netWorkArea(d, root, net)) {
        const int x0 = std::max(area.x, net.x), y0 = std::max(area.y, net.y);
        const int x1 = std::min(area.x + area.w, net.x + net.w);
        const int y1 = std::min(area.y + area.h, net.y + net.h);
        // The work area may span several monitors, so only its common part with the chosen one
        // counts. Monitor 1920,0 1920x1080 and work area 0,0 3840x1050 give 1920,0 1920x1050.
        // Without a common part the monitor stays untrimmed.
        if (x1 > x0 && y1 > y0) {
            area = Area{x0, y0, x1 - x0, y1 - y0};
        }
    }
    return area;
}

Area keepInside(Area window, Area area) {
    // The maximum is applied last, so the top-left corner wins for a window that is too large:
    // 2000 wide in an area 0 to 1920 gives min(x, -80), then 0.
    window.x = std::max(std::min(window.x, area.x + area.w - window.w), area.x);
    window.y = std::max(std::min(window.y, area.y + area.h - window.h), area.y);
    return window;
}

Area dialogPlace(Area owner, int width, int height, Area area) {
    const int centreX = static_cast<int>(std::lround(owner.x + owner.w / 2.0 - width / 2.0));
    const int centreY = static_cast<int>(std::lround(owner.y + owner.h / 2.0 - height / 2.0));
    const Area centred{centreX, centreY, width, height};
    const Area kept = keepInside(centred, area);
    if (kept.x == centred.x && kept.y == centred.y) {
        return kept;
    }
    const Area candidates[] = {
        kept,
        keepInside(Area{owner.x + owner.w, centreY, width, height}, area),
        keepInside(Area{centreX, owner.y + owner.h, width, height}, area),
        keepInside(Area{owner.x - width, centreY, width, height}, area),
        keepInside(Area{centreX, owner.y - height, width, height}, area),
    };
    const Area* best = &candidates[0];
    for (const Area& c : candidates) {
        // The strict comparison keeps the earlier place on a tie. Owner 0,0 300x200 with a 400x300
        // dialog: the centred place moves to 0,0 and covers 60000 pixels, the right one at 300,0
        // covers none and stays the choice.
        if (overlap(c, owner) < overlap(*best, owner)) {
            best = &c;
        }
    }
    return *best;
}

} // namespace zel::x11
