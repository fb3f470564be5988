// XHost: the test host's side of the X display: top-level windows to embed
// editors in, input through XTest, the window tree, and screenshots read
// with XGetImage and saved as PNG through cairo.
#pragma once

#include "tests/common/screenshot.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::xhost {

using Image = test::Screenshot;

class XHost {
public:
    // Null when no display can be opened.
    static std::unique_ptr<XHost> open();
    ~XHost();
    XHost(const XHost&) = delete;
    XHost& operator=(const XHost&) = delete;

    Display* display() const { return display_; }

    // A mapped top-level window at (x, y) of the root.
    Window createWindow(int x, int y, int width, int height, const std::string& title);
    void resizeWindow(Window window, int width, int height);
    void destroyWindow(Window window);
    std::vector<Window> children(Window window);
    // Size of a window, {0, 0} when it does not exist.
    std::pair<int, int> windowSize(Window window);
    bool viewable(Window window);
    // The window holding the keyboard focus (None, or PointerRoot).
    Window inputFocus();

    // XTest input at positions in `window`'s coordinates.
    void moveTo(Window window, int x, int y);
    void press(unsigned button);
    void release(unsigned button);
    void click(Window window, int x, int y, unsigned button = 1);
    void doubleClick(Window window, int x, int y);
    // A press at (x, y0), motion in small steps to (x, y1), a release.
    void drag(Window window, int x, int y0, int y1);
    void wheel(Window window, int x, int y, bool up);
    // Presses and releases the key of `keysym` (with Shift when asked).
    void key(unsigned long keysym, bool shift = false);
    // Types ASCII text key by key.
    void type(const std::string& text);

    Image capture(Window window);
    // Handles (and drops) the events of the host's own windows.
    void drain();
    void sync() { XSync(display_, False); }

private:
    explicit XHost(Display* display) : display_(display) {}
    Display* display_;
};

} // namespace zel::xhost
