// Shared pieces of the X11 editor tests: the display check, a counted owner
// object, screenshot saving and knob geometry in window pixels.
#pragma once

// gtest before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "tests/common/screenshot.h"
#include "tests/xhost/x_host.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace zel::oneknob::test {

// Skips the calling test when there is no display to open windows on.
#define ZEL_NEED_DISPLAY()                                                                         \
    do {                                                                                           \
        const char* d = std::getenv("DISPLAY");                                                    \
        if (d == nullptr || *d == '\0') {                                                          \
            GTEST_SKIP() << "DISPLAY is not set";                                                  \
        }                                                                                          \
    } while (0)

inline std::unique_ptr<xhost::XHost> openHost() {
    auto x = xhost::XHost::open();
    EXPECT_TRUE(x) << "cannot open the display";
    return x;
}

inline std::string shotPath(const std::string& name) {
    return zel::test::shotPath(ZEL_TEST_SHOTS, name);
}

// A point of the knob view's 262 x 221 design space in the pixels of an
// editor `width` wide and `height` high (header strip on top).
struct Pixel {
    int x, y;
};
inline Pixel designPoint(double x, double y, int width = 157, int height = 150) {
    const double top = (width / 157.0) * 17;
    const double knobHeight = height - top;
    return {static_cast<int>(x * width / 262.0 + 0.5),
            static_cast<int>(top + y * knobHeight / 221.0 + 0.5)};
}

} // namespace zel::oneknob::test
