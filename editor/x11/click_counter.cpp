#include "editor/x11/click_counter.h"

#include <cstdlib>

namespace zel::oneknob::x11 {

int ClickCounter::press(unsigned button, Time time, int x, int y) {
    // X timestamps are 32-bit milliseconds that wrap; unsigned subtraction
    // keeps the difference right across the wrap.
    const unsigned long elapsed = (static_cast<unsigned long>(time) - time_) & 0xFFFFFFFFul;
    const bool continues = count_ > 0 && button == button_ && elapsed <= interval &&
                           std::abs(x - x_) <= slop && std::abs(y - y_) <= slop;
    count_ = continues ? count_ + 1 : 1;
    button_ = button;
    time_ = time;
    x_ = x;
    y_ = y;
    return count_;
}

} // namespace zel::oneknob::x11
