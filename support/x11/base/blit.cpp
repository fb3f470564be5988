/*
 * Pairs a cairo surface on the window with an RGB24 image of the same size; paint lets the
 * callback fill the image, then copies it to the window. After construction either both surfaces
 * exist or neither does, and paint does nothing in the second case.
 */
#include "support/x11/base/blit.h"

#include <cairo-xlib.h>

namespace zel::x11 {

Blit::Blit(Display* display, Window window, int width, int height)
    : display_(display), width_(width), height_(height) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window, &a) == 0) {
        return;
    }
    front_ = cairo_xlib_surface_create(display_, window, a.visual, width_, height_);
    back_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    // Cairo reports failure through a surface's status, not a null pointer, so both are asked;
    // releasing both makes ok() false.
    if (cairo_surface_status(front_) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(back_) != CAIRO_STATUS_SUCCESS) {
        release();
    }
}

Blit::~Blit() {
    release();
}

void Blit::release() {
    if (front_ != nullptr) {
        cairo_surface_finish(front_);
        cairo_surface_destroy(front_);
        front_ = nullptr;
    }
    if (back_ != nullptr) {
        cairo_surface_destroy(back_);
        back_ = nullptr;
    }
}

void Blit::paint(const std::function<void(cairo_t*)>& draw) {
    if (!ok()) {
        return;
    }
    cairo_t* cr = cairo_create(back_);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(back_);
    cr = cairo_create(front_);
    // Replaces the window's pixels instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, back_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(front_);
    XFlush(display_);
}

} // namespace zel::x11
