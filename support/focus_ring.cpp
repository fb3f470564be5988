/*
 * Draws focus outlines in device pixels. Both shapes convert their geometry with the caller's
 * transform first, then switch to the identity matrix, so line width and edges no longer depend on
 * the user scale.
 */
#include "support/focus_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::issue_ui {

namespace {

// Device pixels per user unit.
double pixelsPerUnit(cairo_t* cr) {
    double ux = 1, uy = 0;
    // Measures the x direction only, so the result fits both axes only under a uniform scale.
    cairo_user_to_device_distance(cr, &ux, &uy);
    return std::hypot(ux, uy);
}

// The ring's width in whole device pixels.
double ringWidth(cairo_t* cr, double baseScale) {
    // At baseScale 1 and 1.5 pixels per unit this gives 3 pixels; at 0.2 the rounded 0 is raised
    // to 1.
    return std::max(1.0, std::round(focusWidthAtBase * pixelsPerUnit(cr) / baseScale));
}

} // namespace

void strokeRing(cairo_t* cr, Rect r, double radius, double baseScale, std::uint32_t colour) {
    // Written as negated comparisons so that NaN is turned away too.
    if (!(baseScale > 0) || !(r.w > 0) || !(r.h > 0)) {
        return;
    }
    double x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    const double width = ringWidth(cr, baseScale);
    // The ring's edges on pixel boundaries.
    const auto snap = [width](double v) { return std::round(v - width / 2) + width / 2; };
    // Width 3 and an edge at 10.3 give a centre line at 10.5, covering pixels 9 to 12 exactly. Min
    // and max keep the corners ordered if the transform flips an axis.
    const double left = snap(std::min(x0, x1)), top = snap(std::min(y0, y1));
    const double right = snap(std::max(x0, x1)), bottom = snap(std::max(y0, y1));
    const double deviceRadius = radius * pixelsPerUnit(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    // cairo_save does not cover the path, so the caller's current path is lost here.
    cairo_new_path(cr);
    roundedRect(cr, Rect{left, top, right - left, bottom - top}, deviceRadius);
    setColour(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void strokeFocusRing(cairo_t* cr, Rect r, double radius, double baseScale) {
    strokeRing(cr, r, radius, baseScale, focusColour);
}

void strokeFocusArc(cairo_t* cr, double x, double y, double radius, double fromDegrees,
                    double toDegrees, double baseScale) {
    if (!(baseScale > 0) || !(radius > 0)) {
        return;
    }
    cairo_user_to_device(cr, &x, &y);
    const double width = ringWidth(cr, baseScale);
    const double deviceRadius = radius * pixelsPerUnit(cr);
    constexpr double toRadians = std::numbers::pi / 180;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    // If the end angle is smaller, cairo adds full turns: 300 to 30 is drawn as 300 to 390.
    cairo_arc(cr, x, y, deviceRadius, fromDegrees * toRadians, toDegrees * toRadians);
    setColour(cr, focusColour);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace zel::issue_ui
