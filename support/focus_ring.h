// The editor's one look of keyboard focus, shared by the knob view and the
// header bar: a solid ring in the focus colour, two pixels wide at the
// editor's base size and as much wider as the editor is drawn larger, laid
// on whole device pixels.
#pragma once

#include "support/header_widgets.h"

#include <cairo.h>

#include <cstdint>

namespace zel::issue_ui {

inline constexpr std::uint32_t focusColour = 0x3FD6E8;
inline constexpr double focusWidthAtBase = 2;

// Strokes a ring of the focus ring's width in `colour` along the rounded
// rectangle `r` of the current user space. `baseScale` is the pixels per
// user unit when the editor has its base size at content scale 1. The user
// space must not rotate or skew.
void strokeRing(cairo_t* context, Rect r, double radius, double baseScale, std::uint32_t colour);
// The focus ring along a rounded rectangle.
void strokeFocusRing(cairo_t* context, Rect r, double radius, double baseScale);
// The focus ring along the arc about (x, y) of `radius` from `fromDegrees`
// clockwise to `toDegrees` (0 points along x, 90 along y), round-ended.
void strokeFocusArc(cairo_t* context, double x, double y, double radius, double fromDegrees,
                    double toDegrees, double baseScale);

} // namespace zel::issue_ui
