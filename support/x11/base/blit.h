// A window's double buffer: everything is drawn into an image surface, then
// copied onto the window in one operation, so nothing flickers.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <functional>

namespace zel::x11 {

class Blit {
public:
    // For `window` (its visual is asked for); ok() tells whether it worked.
    Blit(Display* display, Window window, int width, int height);
    ~Blit();
    Blit(const Blit&) = delete;
    Blit& operator=(const Blit&) = delete;

    bool ok() const { return front_ != nullptr && back_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Draws the whole window (pixels, y down) with `draw` and shows it.
    void paint(const std::function<void(cairo_t*)>& draw);

private:
    void release();

    Display* display_;
    int width_, height_;
    cairo_surface_t* front_ = nullptr;
    cairo_surface_t* back_ = nullptr;
};

} // namespace zel::x11
