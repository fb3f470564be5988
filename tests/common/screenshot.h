// Screenshots for the X11 tests: pixels read from a window or the screen
// with XGetImage, compared in place and saved as PNG through cairo.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zel::test {

// Pixels as 0xRRGGBB, row by row.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    bool savePng(const std::string& path) const {
        if (width <= 0 || height <= 0) {
            return false;
        }
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < height; ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            std::copy_n(&pixels[static_cast<std::size_t>(y) * width], width, row);
        }
        cairo_surface_mark_dirty(s);
        const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        return ok;
    }

    // Pixels of the rectangle that differ from `other` (same size required).
    int differences(const Screenshot& other, int x0, int y0, int w, int h) const {
        if (other.width != width || other.height != height) {
            return w * h;
        }
        int n = 0;
        for (int y = y0; y < y0 + h && y < height; ++y) {
            for (int x = x0; x < x0 + w && x < width; ++x) {
                n += at(x, y) != other.at(x, y) ? 1 : 0;
            }
        }
        return n;
    }

    // Distinct colours in the rectangle (a plain fill has one).
    int colours(int x0, int y0, int w, int h) const {
        std::set<std::uint32_t> seen;
        for (int y = y0; y < y0 + h && y < height; ++y) {
            for (int x = x0; x < x0 + w && x < width; ++x) {
                seen.insert(at(x, y));
            }
        }
        return static_cast<int>(seen.size());
    }
};

// The part of `drawable` at (x, y), w x h, cut to the drawable's size; empty
// when it cannot be read.
inline Screenshot grab(Display* display, Drawable drawable, int x, int y, int w, int h) {
    Screenshot shot;
    XSync(display, False);
    Window root = None;
    int dx = 0, dy = 0;
    unsigned dw = 0, dh = 0, border = 0, depth = 0;
    if (XGetGeometry(display, drawable, &root, &dx, &dy, &dw, &dh, &border, &depth) == 0) {
        return shot;
    }
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, static_cast<int>(dw)),
              y1 = std::min(y + h, static_cast<int>(dh));
    if (x1 <= x0 || y1 <= y0) {
        return shot;
    }
    XImage* image = XGetImage(display, drawable, x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return shot;
    }
    shot.width = x1 - x0;
    shot.height = y1 - y0;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    for (int row = 0; row < shot.height; ++row) {
        for (int col = 0; col < shot.width; ++col) {
            shot.pixels[static_cast<std::size_t>(row) * shot.width + col] =
                static_cast<std::uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu;
        }
    }
    XDestroyImage(image);
    return shot;
}

// The whole of a window.
inline Screenshot grab(Display* display, Window window) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) {
        return {};
    }
    return grab(display, window, 0, 0, a.width, a.height);
}

// `folder`/`name`.png, with the folder made when missing.
inline std::string shotPath(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    return folder + "/" + name + ".png";
}

} // namespace zel::test
