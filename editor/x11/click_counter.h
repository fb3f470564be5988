// Counts multiple clicks from the X timestamps and positions of presses.
#pragma once

#include <X11/Xlib.h>

namespace zel::oneknob::x11 {

class ClickCounter {
public:
    static constexpr Time interval = 400; // ms between presses of one multi-click
    static constexpr int slop = 4;        // pixels the pointer may move meanwhile

    // The click count of this press: 1, 2, 3, ...
    int press(unsigned button, Time time, int x, int y);
    void reset() { count_ = 0; }

private:
    unsigned button_ = 0;
    Time time_ = 0;
    int x_ = 0, y_ = 0;
    int count_ = 0;
};

} // namespace zel::oneknob::x11
