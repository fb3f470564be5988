/*
 * Connects to an X display and plays the user and host against it: it makes windows, injects input
 * through XTest and reads back window state. Injected events carry no target window, so the server
 * delivers them by pointer position or keyboard focus, which is why the click, drag and wheel
 * helpers move the pointer first. Calls that change something end in XSync, so the server has
 * processed the request on return, though other clients may not have reacted yet.
 */
#include "tests/xhost/x_host.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace zel::xhost {

std::unique_ptr<XHost> XHost::open() {
    // A busy server may turn a connection away for a moment; try a few times.
    Display* d = nullptr;
    // Twenty attempts with 50 ms between them sleep for at most 950 ms in total.
    for (int attempt = 0; attempt < 20 && d == nullptr; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        d = XOpenDisplay(nullptr);
    }
    if (d == nullptr) {
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // All pointer and key input depends on XTest, so a server without it counts as a failure. No
    // XHost owns the connection yet, so it is closed here.
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return nullptr;
    }
    // The constructor is private, which rules out make_unique; from here on the destructor closes
    // the connection.
    return std::unique_ptr<XHost>(new XHost(d));
}

XHost::~XHost() {
    XCloseDisplay(display_);
}

Window XHost::createWindow(int x, int y, int width, int height, const std::string& title) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes a{};
    a.background_pixel = 0x303030;
    // Queues map, resize and destroy events of this window on this connection, where drain()
    // discards them.
    a.event_mask = StructureNotifyMask;
    a.override_redirect = False;
    const Window w =
        XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &a);
    XStoreName(display_, w, title.c_str());
    XMapWindow(display_, w);
    // The window must exist on the server before its ID is handed to another connection. A window
    // manager may still delay the mapping, so viewable() can be false at first.
    XSync(display_, False);
    return w;
}

void XHost::resizeWindow(Window window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

void XHost::destroyWindow(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

std::vector<Window> XHost::children(Window window) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree(display_, window, &root, &parent, &list, &count) != 0) {
        // Without children the list is null and the count 0, which gives an empty range. After a
        // failed query the result stays empty.
        result.assign(list, list + count);
        if (list != nullptr) {
            XFree(list);
        }
    }
    return result;
}

std::pair<int, int> XHost::windowSize(Window window) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window, &a) == 0) {
        return {0, 0};
    }
    return {a.width, a.height};
}

bool XHost::viewable(Window window) {
    XWindowAttributes a{};
    // A mapped window inside an unmapped parent is not IsViewable, so this needs the whole chain
    // of ancestors mapped.
    return XGetWindowAttributes(display_, window, &a) != 0 && a.map_state == IsViewable;
}

Window XHost::inputFocus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

void XHost::moveTo(Window window, int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    // XTest takes root coordinates: for a window whose origin is at (100, 50), the point (10, 20)
    // becomes (110, 70). Asking on each call keeps this right after the window moves.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
    XSync(display_, False);
}

// Acts wherever the pointer is, and the button stays down until release() is called with the same
// number.
void XHost::press(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void XHost::release(unsigned button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void XHost::click(Window window, int x, int y, unsigned button) {
    moveTo(window, x, y);
    press(button);
    release(button);
}

void XHost::doubleClick(Window window, int x, int y) {
    click(window, x, y);
    click(window, x, y);
}

void XHost::drag(Window window, int x, int y0, int y1) {
    moveTo(window, x, y0);
    press(1);
    const int step = y1 > y0 ? 3 : -3;
    // From 10 to 20 this visits 13, 16 and 19, and the move after the loop lands exactly on 20.
    // With y0 equal to y1 the loop does not run.
    for (int y = y0 + step; step > 0 ? y < y1 : y > y1; y += step) {
        moveTo(window, x, y);
    }
    moveTo(window, x, y1);
    release(1);
}

void XHost::wheel(Window window, int x, int y, bool up) {
    moveTo(window, x, y);
    // X reports the wheel as buttons, 4 for up and 5 for down; one press and release is one notch.
    press(up ? 4 : 5);
    release(up ? 4 : 5);
}

void XHost::key(unsigned long keysym, bool shift) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
    // A keysym that no key produces is skipped before Shift goes down, so Shift cannot be left
    // held.
    if (code == 0) {
        return;
    }
    if (shift) {
        XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift) {
        XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
    }
    XSync(display_, False);
}

void XHost::type(const std::string& text) {
    for (char c : text) {
        const auto keysym = static_cast<unsigned long>(static_cast<unsigned char>(c));
        // Printable ASCII characters equal their keysyms. For 'A' the key's unshifted level gives
        // 'a', which differs, so Shift is held.
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        // Characters on the shifted level of their key need Shift.
        const bool shift = code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
        key(keysym, shift);
    }
}

Image XHost::capture(Window window) {
    return test::grab(display_, window);
}

void XHost::drain() {
    // XNextEvent blocks on an empty queue, so XPending is asked before each read.
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
    }
}

} // namespace zel::xhost
