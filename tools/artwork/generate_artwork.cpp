// Draws the knob artwork: the face, the rotor cap with its normal and material
// maps, the lit value ring, the two lamps and the studio light probe. The
// output is deterministic; the build writes it into the plug-in bundle.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr double pi = 3.14159265358979323846;
// The base, rotor, lighting, arc and pose images share this size and the pivot below, so a pixel
// in one lines up with the same pixel in the others.
constexpr int artW = 966;
constexpr int artH = 814;
constexpr double px = 490.5; // knob pivot
constexpr double py = 478;

// Knob cap radii, in art pixels from the pivot.
constexpr double faceR = 122;
// The four radii must keep rising outward: the if-chains in drawRotor, drawLighting and drawPose
// test them in this order and treat whatever is left as the rim.
constexpr double chamferR = 134;
constexpr double knurlR = 158;
constexpr double capR = 166;

// Colour with alpha kept separate. Shaders may return values outside 0..1, as fill clamps them
// before packing.
struct Rgba {
    double r, g, b, a;
};

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}
// S-shaped ramp from 0 at a to 1 at b, flat at both ends; a quarter of the way gives 0.156, the
// middle 0.5. a and b must differ, since their distance is the divisor.
double smooth(double a, double b, double x) {
    const double u = clamp01((x - a) / (b - a));
    return u * u * (3 - 2 * u);
}
double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// Small deterministic hash noise in 0..1.
double hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so the same inputs give the same noise on each run,
    // which the deterministic output depends on. The low 24 bits become the fraction, both ends
    // included.
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffff) / double(0xffffff);
}

// Fills an ARGB32 surface pixel by pixel from straight (not premultiplied)
// colour in 0..1.
void fill(cairo_surface_t* surface, const std::function<Rgba(double, double)>& shader) {
    // Cairo must finish pending drawing before the pixels are touched directly, and must be told
    // afterwards that they changed.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    // Rows are stepped by the stride in bytes, which cairo may pad beyond four bytes per pixel.
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            // Shaders are sampled at pixel centres, so the first pixel is asked for at (0.5, 0.5).
            const Rgba c = shader(x + 0.5, y + 0.5);
            const double a = clamp01(c.a);
            // Cairo's ARGB32 holds premultiplied colour. A channel of 0.5 at alpha 0.5 becomes
            // 0.25 * 255 = 63.75, stored as 64, beside an alpha of 128. Clamping v first keeps a
            // channel from exceeding its alpha.
            const auto q = [a](double v) {
                return static_cast<std::uint32_t>(std::lround(clamp01(v) * a * 255));
            };
            row[x] = (static_cast<std::uint32_t>(std::lround(a * 255)) << 24) | (q(c.r) << 16) |
                     (q(c.g) << 8) | q(c.b);
        }
    }
    cairo_surface_mark_dirty(surface);
}

void rgb(cairo_t* cr, int r, int g, int b, double a = 1) {
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a);
}

// Four quarter arcs run clockwise from the top right corner, and cairo joins them with the
// straight sides. The new sub-path stops a line being drawn from an earlier current point. r
// should not exceed half the shorter side.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 1.5 * pi);
    cairo_close_path(cr);
}

// Angle of a point about the pivot: 0 straight up, clockwise positive.
double knobAngle(double x, double y) {
    // The swapped arguments turn the zero direction from right to up, and the minus undoes cairo's
    // downward y. A point right of the pivot gives pi/2; the jump between pi and -pi lies straight
    // down.
    return std::atan2(x - px, -(y - py));
}

// ---------------------------------------------------------------- base face

// A cream engraved plate with a soft recess shadow.
void plate(cairo_t* cr, double x, double y, double w, double h, double r) {
    // recess shadow
    for (int i = 6; i >= 1; --i) {
        // The largest shape comes first and each layer adds 5% black, so the shadow deepens toward
        // the plate: one layer at the outer edge, six next to the plate, about 26% in total. The
        // shift of 2 drops it downward.
        roundedRect(cr, x - i, y - i + 2, w + 2 * i, h + 2 * i, r + i);
        rgb(cr, 0, 0, 0, 0.05);
        cairo_fill(cr);
    }
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(g, 0, 236 / 255.0, 232 / 255.0, 214 / 255.0);
    cairo_pattern_add_color_stop_rgb(g, 1, 212 / 255.0, 207 / 255.0, 186 / 255.0);
    roundedRect(cr, x, y, w, h, r);
    cairo_set_source(cr, g);
    // Keeps the path, so the outline stroke below follows the same edge. The source holds its own
    // reference to the gradient, which may therefore be destroyed right after the fill.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    rgb(cr, 120, 114, 96);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    roundedRect(cr, x + 3, y + 3, w - 6, h - 6, r - 2);
    rgb(cr, 255, 255, 245, 0.55);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

// slot is the angle of the first groove in radians; the second is cut at right angles to it.
// Different angles at the four corners keep the screws from looking copied.
void screw(cairo_t* cr, double x, double y, double slot) {
    // The bright inner circle sits up and left of the centre, which makes the head look lit from
    // there.
    cairo_pattern_t* g = cairo_pattern_create_radial(x - 5, y - 6, 2, x, y, 18);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.86, 0.86, 0.84);
    cairo_pattern_add_color_stop_rgb(g, 0.7, 0.52, 0.53, 0.52);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.30, 0.31, 0.30);
    cairo_arc(cr, x, y + 2, 19, 0, 2 * pi);
    rgb(cr, 0, 0, 0, 0.35);
    cairo_fill(cr);
    cairo_arc(cr, x, y, 17, 0, 2 * pi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 5);
    rgb(cr, 40, 42, 40);
    for (double a : {slot, slot + pi / 2}) {
        cairo_move_to(cr, x - 10 * std::cos(a), y - 10 * std::sin(a));
        cairo_line_to(cr, x + 10 * std::cos(a), y + 10 * std::sin(a));
    }
    cairo_stroke(cr);
}

// Paints back to front, so the order of the blocks matters: the well covers the panel, the groove
// covers the well, and the knob's shadow falls over both. The surface stays with the caller.
void drawBase(cairo_surface_t* s) {
    // Brushed, painted steel panel.
    fill(s, [](double x, double y) {
        const double t = y / artH;
        double v = mix(0.255, 0.185, t);
        // horizontal brushing
        const double streak = hash(0, static_cast<std::uint32_t>(y), 7) - 0.5;
        const double grain = hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 3);
        v += streak * 0.018 + (grain - 0.5) * 0.014;
        // a soft top light
        const double dx = (x - artW * 0.45) / artW, dy = (y + 200.0) / artH;
        // The light is centred 200 pixels above the image, so its peak of 0.05 is not reached; the
        // brightest point on the top edge gains about 0.046.
        v += 0.05 * std::exp(-(dx * dx * 3 + dy * dy * 1.5));
        return Rgba{v * 0.93, v * 1.04, v * 1.0, 1};
    });
    cairo_t* cr = cairo_create(s);

    // Panel bevel.
    cairo_set_line_width(cr, 6);
    rgb(cr, 255, 255, 255, 0.10);
    cairo_move_to(cr, 3, artH - 3);
    cairo_line_to(cr, 3, 3);
    cairo_line_to(cr, artW - 3, 3);
    cairo_stroke(cr);
    rgb(cr, 0, 0, 0, 0.35);
    cairo_move_to(cr, artW - 3, 3);
    cairo_line_to(cr, artW - 3, artH - 3);
    cairo_line_to(cr, 3, artH - 3);
    cairo_stroke(cr);

    screw(cr, 36, 36, 0.4);
    screw(cr, artW - 36, 36, 1.1);
    screw(cr, 36, artH - 36, 0.8);
    screw(cr, artW - 36, artH - 36, 0.2);

    // Scale around the knob: 21 ticks over -135..+135 degrees, major every fifth.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i <= 20; ++i) {
        // i = 0, 10 and 20 give -135, 0 and 135 degrees. The major ticks fall at -135, -67.5, 0,
        // 67.5 and 135.
        const double deg = -135 + i * 13.5;
        const bool major = i % 5 == 0;
        const double a = deg * pi / 180;
        const double r0 = major ? 212 : 216, r1 = major ? 238 : 230;
        cairo_set_line_width(cr, major ? 7 : 4.5);
        // Sine for x and negative cosine for y, because the angle starts at the top and runs
        // clockwise. This is the inverse of knobAngle.
        const double sx = std::sin(a), sy = -std::cos(a);
        // The dark copy goes 2 pixels lower and first, so the light tick covers most of it and
        // leaves a shadow edge.
        cairo_move_to(cr, px + r0 * sx, py + r0 * sy + 2);
        cairo_line_to(cr, px + r1 * sx, py + r1 * sy + 2);
        rgb(cr, 0, 0, 0, 0.45);
        cairo_stroke(cr);
        cairo_move_to(cr, px + r0 * sx, py + r0 * sy);
        cairo_line_to(cr, px + r1 * sx, py + r1 * sy);
        rgb(cr, 222, 216, 194, major ? 0.95 : 0.7);
        cairo_stroke(cr);
    }
    // Minus and plus marks at the ends of the scale, a dot over the middle.
    cairo_set_line_width(cr, 7);
    // Both come out at about +185, so the marks lie below the pivot, minus on the left and plus on
    // the right. The plus's upright runs from -4 to +24, centred on the bar at +10.
    const double ex = 262 * std::sin(135 * pi / 180), ey = -262 * std::cos(135 * pi / 180);
    cairo_move_to(cr, px - ex - 14, py + ey + 10);
    cairo_line_to(cr, px - ex + 14, py + ey + 10);
    cairo_move_to(cr, px + ex - 14, py + ey + 10);
    cairo_line_to(cr, px + ex + 14, py + ey + 10);
    cairo_move_to(cr, px + ex, py + ey - 4);
    cairo_line_to(cr, px + ex, py + ey + 24);
    rgb(cr, 222, 216, 194, 0.9);
    cairo_stroke(cr);
    cairo_arc(cr, px, py - 258, 6, 0, 2 * pi);
    rgb(cr, 240, 176, 72, 0.95);
    cairo_fill(cr);

    // The well the knob sits in, with the unlit value ring groove.
    cairo_pattern_t* well = cairo_pattern_create_radial(px, py, 150, px, py, 206);
    // Inside radius 150 the gradient keeps this first colour. The disc ends at 204, clear of the
    // ticks, which start at 212.
    cairo_pattern_add_color_stop_rgba(well, 0, 0.04, 0.05, 0.05, 1);
    cairo_pattern_add_color_stop_rgba(well, 0.8, 0.09, 0.10, 0.10, 1);
    cairo_pattern_add_color_stop_rgba(well, 1, 0.16, 0.18, 0.17, 1);
    cairo_arc(cr, px, py, 204, 0, 2 * pi);
    cairo_set_source(cr, well);
    cairo_fill(cr);
    cairo_pattern_destroy(well);
    // bevel of the well: dark at the top, lit at the bottom (it is recessed)
    cairo_pattern_t* lip = cairo_pattern_create_linear(0, py - 206, 0, py + 206);
    cairo_pattern_add_color_stop_rgba(lip, 0, 0, 0, 0, 0.6);
    cairo_pattern_add_color_stop_rgba(lip, 1, 1, 1, 1, 0.22);
    cairo_arc(cr, px, py, 204, 0, 2 * pi);
    cairo_set_line_width(cr, 4);
    cairo_set_source(cr, lip);
    cairo_stroke(cr);
    cairo_pattern_destroy(lip);
    // groove
    cairo_arc(cr, px, py, 186, 0, 2 * pi);
    // At radius 186 this covers 179 to 193, outside the cap's 166. drawArc centres the lit ring on
    // the same 186, so the two radii have to change together.
    cairo_set_line_width(cr, 14);
    rgb(cr, 44, 33, 20);
    cairo_stroke(cr);
    cairo_arc(cr, px, py, 186, 0, 2 * pi);
    cairo_set_line_width(cr, 6);
    rgb(cr, 70, 52, 28);
    cairo_stroke(cr);
    // the knob's shadow on the well floor
    cairo_pattern_t* shadow =
        cairo_pattern_create_radial(px + 6, py + 16, 120, px + 6, py + 16, 184);
    // The shadow is offset down and right and ends 184 from its own centre, so it also dims the
    // lower groove: directly below the pivot about 18% black is left there.
    cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.85);
    cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
    cairo_arc(cr, px + 6, py + 16, 184, 0, 2 * pi);
    cairo_set_source(cr, shadow);
    cairo_fill(cr);
    cairo_pattern_destroy(shadow);

    // Power button bezel at design (217, 167.5).
    const double bx = 217 * 966.0 / 262, by = 167.5 * 814.0 / 221;
    cairo_arc(cr, bx, by + 3, 56, 0, 2 * pi);
    rgb(cr, 0, 0, 0, 0.4);
    cairo_fill(cr);
    cairo_pattern_t* ring = cairo_pattern_create_linear(bx - 40, by - 56, bx + 40, by + 56);
    cairo_pattern_add_color_stop_rgb(ring, 0, 0.80, 0.80, 0.77);
    cairo_pattern_add_color_stop_rgb(ring, 0.5, 0.36, 0.37, 0.36);
    cairo_pattern_add_color_stop_rgb(ring, 1, 0.70, 0.70, 0.67);
    cairo_arc(cr, bx, by, 54, 0, 2 * pi);
    cairo_set_source(cr, ring);
    cairo_fill(cr);
    cairo_pattern_destroy(ring);
    // Covers the ring's middle and leaves a metal rim 6 pixels wide.
    cairo_arc(cr, bx, by, 48, 0, 2 * pi);
    rgb(cr, 16, 18, 17);
    cairo_fill(cr);

    // Light plates under the value and the power label (lettered in dark).
    plate(cr, 98 * 966.0 / 262 + 4, 181 * 814.0 / 221 + 4, 70 * 966.0 / 262 - 8,
          23 * 814.0 / 221 - 8, 12);
    // Centred on the button in x and on design height 187.5 in y: half of 120 and half of 42 are
    // subtracted.
    plate(cr, bx - 60, 187.5 * 814.0 / 221 - 21, 120, 42, 10);

    // Engraved legend, top left: the product name over its purpose.
    const auto engrave = [&](const char* text, double x, double y, double size, double spacing) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, size);
        double pen = x;
        for (const char* c = text; *c; ++c) {
            // Letters are drawn one at a time so that spacing can be added between them. Each byte
            // becomes its own string, so the text must be ASCII.
            const char glyph[2] = {*c, 0};
            cairo_text_extents_t e;
            cairo_text_extents(cr, glyph, &e);
            cairo_move_to(cr, pen, y + 1.5);
            rgb(cr, 0, 0, 0, 0.55);
            cairo_show_text(cr, glyph);
            cairo_move_to(cr, pen, y);
            rgb(cr, 222, 216, 194, 0.85);
            cairo_show_text(cr, glyph);
            // Uses the advance rather than the inked width, which would be zero for the space in
            // the second line.
            pen += e.x_advance + spacing;
        }
    };
    // The face is shown at about a sixth of its size at the smallest editor,
    // so the letters are large enough there: caps of about 7.5 and 5.5
    // pixels, both lines clear of the scale around the knob.
    engrave("BRENNIC", 76, 128, 64, 6);
    engrave("VOCAL REPAIR", 78, 190, 46, 3);
    cairo_set_line_width(cr, 6);
    rgb(cr, 240, 176, 72, 0.9);
    cairo_move_to(cr, 80, 212);
    cairo_line_to(cr, 180, 212);
    cairo_stroke(cr);
    cairo_destroy(cr);
}

// ---------------------------------------------------------------- rotor

struct Cap {
    double r, phi; // radius from the pivot, knob angle
    bool pointer;  // inside the engraved pointer
    // Distance to the nearest side of the slot, positive inside and negative outside.
    double pointerEdge;
};

// Shared by the rotor, lighting and pose shaders, so the slot and the rings fall on the same
// pixels in the three maps.
Cap capAt(double x, double y) {
    Cap c;
    c.r = std::hypot(x - px, y - py);
    c.phi = knobAngle(x, y);
    // pointer: a slot along the upward radius from r 46 to r 116, 12 wide
    const double along = -(y - py);
    const double across = std::fabs(x - px);
    c.pointer = along > 46 && along < 116 && across < 6.5;
    // A point 3 right of the axis and 60 above the pivot gives min(3.5, 14, 56) = 3.5. The shaders
    // use this depth to soften or shade the slot's border.
    c.pointerEdge = std::min({6.5 - across, along - 46, 116 - along});
    return c;
}

// Must be a whole number, or the wave would not meet itself straight below the pivot, where the
// angle jumps from pi to -pi. One ridge spans 6.67 degrees.
constexpr int ridges = 54;

double knurlWave(double phi) {
    return std::sin(phi * ridges);
}

void drawRotor(cairo_surface_t* s) {
    fill(s, [](double x, double y) {
        const Cap c = capAt(x, y);
        // Opaque up to radius 164.8 and fully clear from 166.8, which smooths the cap's outline
        // over two pixels.
        const double alpha = 1 - smooth(capR - 1.2, capR + 0.8, c.r);
        if (alpha <= 0) {
            return Rgba{0, 0, 0, 0};
        }
        double v;
        if (c.r < faceR) {
            // spun aluminium face with faint concentric rings
            v = 0.72 + 0.010 * std::sin(c.r * 0.9) +
                0.015 * (hash(std::uint32_t(c.r * 4), 0, 9) - 0.5);
        } else if (c.r < chamferR) {
            v = 0.82;
        } else if (c.r < knurlR) {
            const double k = knurlWave(c.phi);
            // The shared wave swings this between 0.32 in the grooves and 0.56 on the ridges.
            // drawPose takes its knurl shade from the same wave.
            v = 0.44 + 0.12 * k;
        } else {
            v = mix(0.40, 0.22, smooth(knurlR, capR, c.r));
        }
        Rgba out{v, v * 1.005, v * 1.02, alpha};
        if (c.pointer) {
            // Fades the dark slot in over its first 1.5 pixels, so its border is not jagged.
            const double t = smooth(0, 1.5, c.pointerEdge);
            out.r = mix(out.r, 0.10, t);
            out.g = mix(out.g, 0.11, t);
            out.b = mix(out.b, 0.11, t);
        }
        return out;
    });
}

// Builds a surface normal per pixel from two tilts, one outward from the pivot and one clockwise
// around it, then packs x, y and z into red, green and blue.
void drawLighting(cairo_surface_t* s) {
    fill(s, [](double x, double y) {
        const Cap c = capAt(x, y);
        // The limit of 167 lies just beyond the 166.8 where the rotor turns clear, so each visible
        // rotor pixel has a normal.
        if (c.r > capR + 1) {
            return Rgba{0.5, 0.5, 1, 0};
        }
        // The pivot has no outward direction; zero there avoids the division and leaves the normal
        // facing the viewer.
        const double ux = c.r > 0 ? (x - px) / c.r : 0; // outward unit vector
        const double uy = c.r > 0 ? (y - py) / c.r : 0;
        double radial = 0, tangential = 0;
        if (c.r < faceR) {
            // The tilt grows from 0 at the pivot to about 0.3 at the edge, a slight dome. The
            // ripple has the same period as the rings in drawRotor.
            radial = 0.3 * c.r / faceR + 0.015 * std::sin(c.r * 0.9);
        } else if (c.r < chamferR) {
            radial = mix(0.35, 0.75, (c.r - faceR) / (chamferR - faceR));
        } else if (c.r < knurlR) {
            radial = 0.25;
            // A quarter period out of step with knurlWave: no sideways tilt where the wave peaks
            // or bottoms, and the full 0.65 halfway between.
            tangential = 0.65 * std::cos(c.phi * ridges);
        } else {
            radial = mix(0.5, 0.9, smooth(knurlR, capR, c.r));
        }
        if (c.pointer && c.pointerEdge < 2.5) {
            // the slot walls face inward
            const double across = x - px;
            // On the upward radius clockwise means right, so the right half gets a leftward tilt
            // and the left half a rightward one.
            tangential += across > 0 ? -0.5 : 0.5;
        }
        // tangent (clockwise) direction: (-uy, ux)
        double nx = radial * ux + tangential * -uy;
        double ny = radial * uy + tangential * ux;
        double len2 = nx * nx + ny * ny;
        // Keeps z at 0.2 or more and the square root below real. The steepest tilt set above, 0.9
        // at the rim, squares to 0.81 and passes unchanged; larger values would be shortened.
        if (len2 > 0.96) {
            const double k = std::sqrt(0.96 / len2);
            nx *= k;
            ny *= k;
            len2 = 0.96;
        }
        const double nz = std::sqrt(1 - len2);
        // Maps -1..1 to 0..1, so a flat spot is (0.5, 0.5, 1). Alpha is 1 because fill multiplies
        // by it, and a fractional edge would scale the stored normal.
        return Rgba{(nx + 1) / 2, (ny + 1) / 2, (nz + 1) / 2, 1};
    });
}

// Green carries gloss and blue shade; red stays 0. The regions match those of drawRotor and the
// cut-off that of drawLighting.
void drawPose(cairo_surface_t* s) {
    fill(s, [](double x, double y) {
        const Cap c = capAt(x, y);
        if (c.r > capR + 1) {
            return Rgba{0, 0, 0, 0};
        }
        double shade = 1, gloss = 0.42;
        if (c.r < faceR) {
            gloss = 0.45 + 0.03 * std::sin(c.r * 0.9);
            shade = 1 - 0.25 * smooth(faceR - 6, faceR, c.r); // shadow at the chamfer's foot
        } else if (c.r < chamferR) {
            gloss = 0.75;
        } else if (c.r < knurlR) {
            const double k = knurlWave(c.phi);
            gloss = 0.35;
            shade = 0.72 + 0.28 * k;
        } else {
            gloss = 0.2;
            shade = mix(0.8, 0.35, smooth(knurlR, capR, c.r));
        }
        // Replaces the face values instead of blending with them: the slot is nearly matt, with a
        // darker band 1.5 pixels wide along its border.
        if (c.pointer) {
            gloss = 0.08;
            shade = c.pointerEdge < 1.5 ? 0.6 : 1;
        }
        return Rgba{0, gloss, shade, 1};
    });
}

// ---------------------------------------------------------------- arc

void drawArc(cairo_surface_t* s) {
    // Lights the full circle; nothing here limits it to the 270 degrees of the scale.
    fill(s, [](double x, double y) {
        const double r = std::hypot(x - px, y - py);
        const double d = std::fabs(r - 186);
        const double core = 1 - smooth(3.5, 6.5, d);
        // A bell curve 9 pixels wide: at d = 9 it has fallen from 0.55 to about 0.33. Taking the
        // larger of core and glow, not their sum, keeps the core's alpha at 1 or less.
        const double glow = std::exp(-d * d / (2 * 9.0 * 9.0)) * 0.55;
        const double a = std::max(core, glow);
        // Less than about one step of 255, so the faint tail is cut. The glow ends some 28 pixels
        // from the ring's centre line.
        if (a < 0.004) {
            return Rgba{0, 0, 0, 0};
        }
        const double hot = core;
        return Rgba{1.0, mix(0.62, 0.86, hot), mix(0.18, 0.55, hot), a};
    });
}

// ---------------------------------------------------------------- lamps

constexpr int lampSize = 96;

void drawLamp(cairo_surface_t* s, bool on) {
    fill(s, [on](double x, double y) {
        const double c = lampSize / 2.0;
        // Scaled so that 1 is the middle of an image edge. The radii below are fractions of that
        // half size: the lens at 0.34 is about 16 pixels.
        const double dx = (x - c) / c, dy = (y - c) / c;
        const double r = std::hypot(dx, dy);
        const double lensR = 0.34, bezelR = 0.44;
        Rgba out{0, 0, 0, 0};
        if (on) {
            // halo on the button face
            const double halo = std::exp(-std::pow(std::max(0.0, r - lensR) / 0.22, 2)) * 0.55;
            // The extra fade reaches zero at r = 1, so the square image does not cut the halo off
            // visibly.
            out = Rgba{1.0, 0.70, 0.25, halo * (1 - smooth(0.9, 1.0, r))};
        }
        if (r < bezelR + 0.02) {
            // bezel ring (dark chrome)
            const double a = 1 - smooth(bezelR - 0.01, bezelR + 0.02, r);
            // Up and left dx + dy is negative, which brightens the ring there and darkens the
            // opposite side.
            const double lit = 0.5 - 0.35 * (dx + dy);
            // Blends over what is already there. The larger alpha wins, so the bezel's soft edge
            // does not punch a hole in the halo; the lens below does the same over the bezel.
            out = Rgba{mix(out.r, 0.25 + 0.4 * lit, a), mix(out.g, 0.24 + 0.4 * lit, a),
                       mix(out.b, 0.22 + 0.38 * lit, a), std::max(out.a, a)};
        }
        if (r < lensR + 0.02) {
            const double a = 1 - smooth(lensR - 0.015, lensR + 0.015, r);
            Rgba lens;
            if (on) {
                const double t = clamp01(r / lensR);
                lens = Rgba{1.0, mix(0.93, 0.62, t), mix(0.70, 0.16, t), 1};
            } else {
                const double t = clamp01(r / lensR);
                lens = Rgba{mix(0.36, 0.20, t), mix(0.22, 0.11, t), mix(0.08, 0.04, t), 1};
            }
            // specular glint, upper left
            const double gx = dx + 0.12, gy = dy + 0.14;
            const double glint = std::exp(-(gx * gx + gy * gy) / 0.006) * (on ? 0.5 : 0.75);
            lens.r = mix(lens.r, 1, glint);
            lens.g = mix(lens.g, 1, glint);
            lens.b = mix(lens.b, 0.95, glint);
            out = Rgba{mix(out.r, lens.r, a), mix(out.g, lens.g, a), mix(out.b, lens.b, a),
                       std::max(out.a, a)};
        }
        return out;
    });
}

// ---------------------------------------------------------------- studio

// Light probe looked up by the surface normal's x and y (-1..1 over the
// image): reflected colour in RGB (soft boxes), diffuse level in alpha.
void drawStudio(cairo_surface_t* s) {
    fill(s, [](double x, double y) {
        // 64 is half the 128 pixels main gives this image; the two have to change together.
        const double nx = x / 64.0 - 1, ny = y / 64.0 - 1;
        // Corners lie outside the unit disc. Capping at 1 makes z zero there instead of the root
        // of a negative number.
        const double len2 = std::min(1.0, nx * nx + ny * ny);
        const double nz = std::sqrt(1 - len2);
        // key light from the upper left, fill from the right
        const double lx = -0.42, ly = -0.62, lz = 0.66;
        const double lambert = std::max(0.0, nx * lx + ny * ly + nz * lz);
        // Runs from 0.42 facing away from the light to 1; the strongest light would reach about
        // 1.04 and is clamped.
        const double diffuse = clamp01(0.42 + 0.62 * lambert);
        // room reflection: darker below, a little light above
        double r = 0.16 - 0.08 * ny, g = r, b = r * 1.06;
        // Adds one soft-edged rectangle: centre, half width, half height, edge softness, strength
        // and tint.
        const auto box = [&](double cx, double cy, double hw, double hh, double soft, double k,
                             double tr, double tg, double tb) {
            const double ex = std::fabs(nx - cx) - hw, ey = std::fabs(ny - cy) - hh;
            // Negative inside the box, 0 on its border, where the light has half its strength. The
            // middle of the first box gives -0.15, past its softness of 0.1, so it gets the full
            // 0.95.
            const double d = std::max(ex, ey);
            const double w = (1 - smooth(-soft, soft, d)) * k;
            r += w * tr;
            g += w * tg;
            b += w * tb;
        };
        box(-0.3, -0.42, 0.3, 0.15, 0.1, 0.95, 1.0, 0.98, 0.94);   // overhead soft box
        box(-0.12, -0.18, 0.2, 0.14, 0.2, 0.3, 1.0, 0.99, 0.96);   // broad sheen on the cap
        box(0.62, -0.05, 0.07, 0.34, 0.07, 0.55, 0.92, 0.96, 1.0); // strip light
        box(0.0, 0.78, 0.5, 0.08, 0.12, 0.10, 1.0, 0.8, 0.55);     // warm bounce below
        // Overlapping boxes can add up past 1, hence the caps. Alpha stays at 0.42 or more, so the
        // colour survives being premultiplied here and divided out again when cairo writes the
        // PNG.
        return Rgba{std::min(r, 1.0), std::min(g, 1.0), std::min(b, 1.0), diffuse};
    });
}

// Takes over the surface and destroys it whether or not the write succeeds, so callers must not
// use it afterwards. The directory has to exist already.
bool save(cairo_surface_t* s, const std::string& dir, const char* name) {
    const std::string file = dir + "/" + name + ".png";
    const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
    if (!ok) {
        std::fprintf(stderr, "zel_artwork: cannot write %s\n", file.c_str());
    }
    cairo_surface_destroy(s);
    return ok;
}

cairo_surface_t* surface(int w, int h) {
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

} // namespace

// Fontconfig's one-time configuration load keeps a few blocks that the leak
// checker of sanitizer builds reports at exit; they are the library's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zel_artwork OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    cairo_surface_t* s = surface(artW, artH);
    drawBase(s);
    // save comes before ok in the condition, so after one failure the remaining images are still
    // written and the exit code still ends up 1.
    ok = save(s, dir, "base") && ok;
    s = surface(artW, artH);
    drawRotor(s);
    ok = save(s, dir, "rotor") && ok;
    s = surface(artW, artH);
    drawLighting(s);
    ok = save(s, dir, "lighting") && ok;
    s = surface(artW, artH);
    drawArc(s);
    ok = save(s, dir, "arc") && ok;
    s = surface(lampSize, lampSize);
    drawLamp(s, false);
    ok = save(s, dir, "amber-off") && ok;
    s = surface(lampSize, lampSize);
    drawLamp(s, true);
    ok = save(s, dir, "amber-on") && ok;
    s = surface(artW, artH);
    drawPose(s);
    ok = save(s, dir, "pose") && ok;
    s = surface(128, 128);
    drawStudio(s);
    ok = save(s, dir, "studio") && ok;
    return ok ? 0 : 1;
}
