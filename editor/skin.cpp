/*
 * Draws the one-knob editor with cairo: the base artwork, the value arc, a knob relit for its
 * current angle, the amount as stroked glyphs, and the power button with its label. A successful
 * load comes before painting, since it fills the images, glyph paths, colour tables and light map
 * that the drawing steps read. Paint then turns the amount into two angles and layers the parts
 * from back to front. Relighting the knob is the costly step, so its result is cached by angle and
 * reused until the angle changes. Artwork parts use art pixels, while text and the power button
 * use design units.
 */
#include "editor/skin.h"

#include "editor/amount_text.h"
#include "support/header_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel::oneknob::skin {

namespace {

constexpr double pi = 3.14159265358979323846;
// The point the knob turns about, in art pixels; the arc's wedge has its tip here too.
constexpr double pivotX = 490.5;
constexpr double pivotY = 478;
constexpr int rotorSize = 352;
// The part of the artwork the relit knob covers, with the pivot near its middle: 314 + 176 = 490
// and 302 + 176 = 478. Its sides must equal rotorSize, so that one buffer pixel matches one art
// pixel.
constexpr Rect rotorWindow{314, 302, 352, 352};
constexpr int artWidth = 966;
constexpr int artHeight = 814;

// Indexes into images_, which load fills in the order of artworkNames, so both orders must change
// together.
enum Image { base, rotor, lighting, arc, amberOff, amberOn, pose, studio };

// Recovers the plain channel from cairo's alpha-multiplied one, rounding to nearest: c 64 at alpha
// 128 gives (16320 + 64) / 128 = 128. Zero alpha holds no colour and would divide by zero; the cap
// covers a channel larger than its alpha.
int unpremultiply(int c, int a) {
    if (a == 0) {
        return 0;
    }
    return std::min(255, (c * 255 + a / 2) / a);
}

int premultiply(int v, int a) {
    return (v * a + 127) / 255;
}

// Round half away from zero.
long roundAway(double x) {
    return std::lround(x);
}

void setColour(cairo_t* context, double r, double g, double b, double a = 255) {
    cairo_set_source_rgba(context, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

void addStop(cairo_pattern_t* pattern, double at, double r, double g, double b, double a) {
    cairo_pattern_add_color_stop_rgba(pattern, at, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

// Linear search that returns the first match. On a miss it returns null and leaves index unset, so
// callers must test the pointer before using index.
const Glyph* findGlyph(char32_t c, std::size_t& index) {
    for (std::size_t i = 0; i < alphabetSize; ++i) {
        if (alphabet[i].character == c) {
            index = i;
            return &alphabet[i];
        }
    }
    return nullptr;
}

// The power label's plate, inside its rim, in design units (the base art).
constexpr double labelPlateTop = 182.3, labelPlateBottom = 192.6;
// Glyphs stand from y 1 to 11.6 in glyph units.
constexpr double glyphHeight = 10.6;
// The label keeps this much plate above and below it, in pixels.
constexpr double labelMarginPixels = 1;

} // namespace

// The values are positional and must follow the field order of LetteringStyle. Ink is not given
// here; paint overrides it for a refused value.
LetteringStyle letteringStyle(bool small) {
    if (small) {
        return {0.8, 1.35, 0.0, 0.0, 1.55};
    }
    return {1.1, 0.55, -0.1045, 1.1, 1.65};
}

// Stretches the whole image over rect, whatever its pixel size. The image must not be null, so
// callers test first; a zero size is skipped because the scale divides by it.
void drawImage(cairo_t* context, cairo_surface_t* image, Rect rect) {
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    if (w <= 0 || h <= 0) {
        return;
    }
    cairo_save(context);
    cairo_translate(context, rect.x, rect.y);
    cairo_scale(context, rect.width / w, rect.height / h);
    cairo_set_source_surface(context, image, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the source is chosen.
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    cairo_paint(context);
    cairo_restore(context);
}

// Maps amount 0 to 1 onto -135 to 135 degrees, symmetric about 0.5, passing through pivot degrees
// at 0.7 (s = 0.4). Amounts outside the range are clamped, and a non-finite one reads as 0.5,
// which is 0 degrees. With pivot 54 both segments have slope 135, so the curve is a straight line;
// a smaller pivot turns more slowly near the middle and faster towards the ends.
double calibratedAngle(double amount, double pivot) {
    if (!std::isfinite(amount)) {
        amount = 0.5;
    }
    const double s = amount < 0 ? -1.0 : 2 * std::min(amount, 1.0) - 1;
    const double a = std::fabs(s);
    const double d0 = pivot / 0.4;
    const double d1 = (135 - pivot) / 0.6;
    const double m0 = 1.4 * d0 - 0.4 * d1;
    // The slope at the joint is a weighted harmonic mean of the two segment slopes. Both cubic
    // pieces use it, so the angle's speed does not jump at 0.4.
    const double m1 = 3 / (1.6 / d0 + 1.4 / d1);
    const double m2 = 1.6 * d1 - 0.6 * d0;
    double start, length, y0, y1, s0, s1;
    if (a <= 0.4) {
        start = 0;
        length = 0.4;
        y0 = 0;
        y1 = pivot;
        s0 = m0;
        s1 = m1;
    } else {
        start = 0.4;
        length = 0.6;
        y0 = pivot;
        y1 = 135;
        s0 = m1;
        s1 = m2;
    }
    const double t = (a - start) / length;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double angle = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * length * s0 +
                         (3 * t2 - 2 * t3) * y1 + (t3 - t2) * length * s1;
    return s < 0 ? -angle : angle;
}

// NaN compares unequal to any angle, so no cached rotor can match before the first one is
// rendered.
Skin::Skin() : rotorAngle_(std::nan("")) {}

Skin::~Skin() {
    for (cairo_surface_t* image : images_) {
        if (image) {
            cairo_surface_destroy(image);
        }
    }
    if (rotorImage_) {
        cairo_surface_destroy(rotorImage_);
    }
}

// Returns false at the first image, size, glyph or bitmap that fails. Images stored before that
// stay in images_ and are released by the destructor.
bool Skin::load(const std::string& bundle) {
    const std::string folder = bundle + "/Contents/Resources/ZELArtwork/";
    for (std::size_t i = 0; i < artworkNames.size(); ++i) {
        const std::string file = folder + artworkNames[i] + ".png";
        cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return false;
        }
        images_[i] = image;
    }
    // The rotor, lighting and pose layers are later read at the same pixel index, so they must
    // share one grid. The two lamp images are not checked, as drawImage scales them to the button.
    for (int i : {base, rotor, lighting, arc, pose}) {
        if (cairo_image_surface_get_width(images_[i]) != artWidth ||
            cairo_image_surface_get_height(images_[i]) != artHeight) {
            return false;
        }
    }
    if (cairo_image_surface_get_width(images_[studio]) != 128 ||
        cairo_image_surface_get_height(images_[studio]) != 128) {
        return false;
    }
    for (std::size_t i = 0; i < alphabetSize; ++i) {
        std::optional<Path> path = glyphPath(alphabet[i].path);
        if (!path) {
            return false;
        }
        glyphs_[i] = std::move(*path);
    }
    // Converts an sRGB byte to linear light, because the shading sums and products in drawRotor
    // are only right on linear values.
    for (int k = 0; k < 256; ++k) {
        const double c = k / 255.0;
        decode_[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    // The inverse table, from linear light in steps of 1/4096 back to an sRGB byte. It has 4097
    // entries so that full light, index 4096, is valid; index 2048 (0.5) gives 188.
    for (int i = 0; i <= 4096; ++i) {
        const double x = i / 4096.0;
        const double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
        encode_[i] = static_cast<std::uint8_t>(roundAway(255 * v));
    }
    std::vector<std::uint8_t> pixels;
    cairo_t* probe = bitmap(pixels, 128);
    if (!probe) {
        return false;
    }
    drawImage(probe, images_[studio], {0, 0, 128, 128});
    cairo_surface_flush(cairo_get_target(probe));
    cairo_destroy(probe);
    // The light map is kept as linear floats in red, green, blue, alpha order. Colours are scaled
    // to 0 to 4, so reflections can be brighter than white before drawRotor clamps them; alpha
    // stays 0 to 1.
    studio_.assign(128 * 128 * 4, 0.0f);
    for (int p = 0; p < 128 * 128; ++p) {
        const std::uint8_t* px = &pixels[p * 4];
        const int a = px[3];
        // Memory order is blue, green, red, alpha.
        studio_[p * 4 + 0] = static_cast<float>(decode_[unpremultiply(px[2], a)] * 4);
        studio_[p * 4 + 1] = static_cast<float>(decode_[unpremultiply(px[1], a)] * 4);
        studio_[p * 4 + 2] = static_cast<float>(decode_[unpremultiply(px[0], a)] * 4);
        studio_[p * 4 + 3] = static_cast<float>(a / 255.0);
    }
    return true;
}

// Clears buffer to size by size transparent pixels and returns a context drawing straight into it,
// or null on failure. The caller destroys the context and must not resize the buffer while it
// lives. Rows have to be packed, since callers index pixels as p * 4.
cairo_t* Skin::bitmap(std::vector<std::uint8_t>& buffer, int size) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, size);
    if (stride != size * 4) {
        return nullptr;
    }
    buffer.assign(static_cast<std::size_t>(size) * size * 4, 0);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, size, size, stride);
    cairo_t* context = cairo_create(surface);
    // The context holds its own reference, so destroying the context later also frees the surface.
    cairo_surface_destroy(surface);
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context);
        return nullptr;
    }
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    return context;
}

// Blends the four nearest light map texels for a direction with x and y in -1 to 1, clamping
// anything beyond. An x of 0 lands on column 63.5, halfway between texels 63 and 64. Without a
// loaded map the result is all zeros.
std::array<double, 4> Skin::sampleStudio(double x, double y) const {
    std::array<double, 4> out{};
    if (studio_.empty()) {
        return out;
    }
    const double column = std::clamp((x + 1) / 2, 0.0, 1.0) * 127;
    const double row = std::clamp((y + 1) / 2, 0.0, 1.0) * 127;
    // Capped at 126 so the right-hand neighbour exists; at the far edge the fraction becomes 1 and
    // selects texel 127 exactly.
    const int cx = std::min(static_cast<int>(column), 126);
    const int cy = std::min(static_cast<int>(row), 126);
    const double fx = column - cx;
    const double fy = row - cy;
    const float* p00 = &studio_[(cy * 128 + cx) * 4];
    const float* p01 = p00 + 4;
    const float* p10 = p00 + 128 * 4;
    const float* p11 = p10 + 4;
    for (int c = 0; c < 4; ++c) {
        const double top = p00[c] + (p01[c] - p00[c]) * fx;
        const double bottom = p10[c] + (p11[c] - p10[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
    return out;
}

void Skin::paint(cairo_t* context, double amount, bool on, bool showValue, bool pressed,
                 bool refused) {
    cairo_save(context);
    cairo_save(context);
    // From here to the inner restore, coordinates are art pixels; 966 by 814 of them fill 262 by
    // 221 design units. The pivot's x of 490.5 lands at about 133, the x on which the value text
    // is centred.
    cairo_scale(context, static_cast<float>(262.0 / 966.0), static_cast<float>(221.0 / 814.0));
    if (images_[base]) {
        drawImage(context, images_[base], {0, 0, artWidth, artHeight});
    }
    // Arc and rotor use different pivots, so they agree at amounts 0, 0.5 and 1 but differ
    // between: at 0.7 the arc stands at 54 degrees and the rotor at 44.7673.
    drawArc(context, calibratedAngle(amount, 54));
    drawRotor(context, calibratedAngle(amount, 44.7673));
    cairo_restore(context);
    if (showValue) {
        char32_t text[64];
        formatAmount(amount, text, 64);
        LetteringStyle style = letteringStyle(false);
        if (refused) {
            style.ink = refusedInk;
        }
        lettering(context, text, 133, 192, style);
    }
    power(context, on, pressed);
    cairo_restore(context);
}

// Reveals the arc artwork through a wedge that starts straight up and opens clockwise for positive
// degrees. The radius of 1200 reaches past the farthest corner of the artwork, about 685 away, so
// the wedge's curved edge does not show. An angle near zero has no wedge to draw.
void Skin::drawArc(cairo_t* context, double degrees) {
    if (std::fabs(degrees) < 1e-8 || !images_[arc]) {
        return;
    }
    cairo_save(context);
    cairo_new_path(context);
    cairo_move_to(context, pivotX, pivotY);
    const double from = -90 * pi / 180;
    const double to = (degrees - 90) * pi / 180;
    if (degrees > 0) {
        cairo_arc(context, pivotX, pivotY, 1200, from, to);
    } else {
        // cairo_arc would add a full turn to an end angle below the start and sweep the other way
        // round: for -90 degrees it would reveal 270 instead of 90.
        cairo_arc_negative(context, pivotX, pivotY, 1200, from, to);
    }
    cairo_close_path(context);
    cairo_clip(context);
    drawImage(context, images_[arc], {0, 0, artWidth, artHeight});
    cairo_restore(context);
}

// Renders the knob at this angle, or redraws the cached image if the angle is exactly the same.
// The cache is in art pixels, so it does not depend on the window's scale. If a step fails nothing
// is drawn, and the previous image and its angle stay paired.
void Skin::drawRotor(cairo_t* context, double degrees) {
    if (rotorImage_ && degrees == rotorAngle_) {
        drawImage(context, rotorImage_, rotorWindow);
        return;
    }
    if (!images_[rotor] || !images_[lighting] || !images_[pose]) {
        return;
    }
    const std::array<std::pair<int, std::vector<std::uint8_t>*>, 3> layers = {
        std::pair{int(rotor), &rotorBuffer_}, std::pair{int(lighting), &lightingBuffer_},
        std::pair{int(pose), &poseBuffer_}};
    for (const auto& [image, buffer] : layers) {
        cairo_t* layer = bitmap(*buffer, rotorSize);
        if (!layer) {
            return;
        }
        // Cairo applies the last transform first: the pivot moves to the origin, the layer turns,
        // then the pivot lands at (176.5, 176) inside the window.
        cairo_translate(layer, pivotX - rotorWindow.x, pivotY - rotorWindow.y);
        cairo_rotate(layer, degrees * pi / 180);
        cairo_translate(layer, -pivotX, -pivotY);
        drawImage(layer, images_[image], {0, 0, artWidth, artHeight});
        cairo_surface_flush(cairo_get_target(layer));
        cairo_destroy(layer);
    }

    const double theta = degrees * pi / 180;
    const double sine = std::sin(theta);
    const double cosine = std::cos(theta);
    const int count = rotorSize * rotorSize;
    for (int p = 0; p < count; ++p) {
        std::uint8_t* px = &rotorBuffer_[p * 4];
        const int alpha = px[3];
        if (alpha == 0) {
            continue;
        }
        const std::uint8_t* lp = &lightingBuffer_[p * 4];
        double x = 0, y = 0;
        if (lp[3] != 0) {
            // Red, green and blue hold a direction's x, y and z, with bytes 0 to 255 mapped to -1
            // to 1. Uncovered pixels and vectors too short to normalise keep x and y at 0, the
            // middle of the light map.
            const double nx = unpremultiply(lp[2], lp[3]) / 127.5 - 1;
            const double ny = unpremultiply(lp[1], lp[3]) / 127.5 - 1;
            const double nz = unpremultiply(lp[0], lp[3]) / 127.5 - 1;
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (length >= 1e-6) {
                x = nx / length;
                y = ny / length;
            }
        }
        // Rotating the layer moved its pixels but not the directions stored in them, so these are
        // turned by the same angle. At 90 degrees (1, 0) becomes (0, 1). The light map itself
        // stays fixed, so the highlights do not turn with the knob.
        const double u = cosine * x - sine * y;
        const double v = sine * x + cosine * y;
        const std::array<double, 4> light = sampleStudio(u, v);
        const std::uint8_t* pp = &poseBuffer_[p * 4];
        double shade = 1, gloss = 0;
        if (pp[3] != 0) {
            shade = unpremultiply(pp[0], pp[3]) / 255.0;
            gloss = unpremultiply(pp[1], pp[3]) / 255.0;
        }
        // Channels in memory: blue 0, green 1, red 2; light holds red, green, blue.
        for (int c = 0; c < 3; ++c) {
            const double baseLinear = decode_[unpremultiply(px[c], alpha)];
            // Gloss adds the reflected light colour, the light map's alpha scales the knob's own
            // colour, and shade darkens both. The clamp also keeps the encode_ index within 0 to
            // 4096.
            double out = shade * (gloss * light[2 - c] + baseLinear * light[3]);
            out = std::clamp(out, 0.0, 1.0);
            px[c] = static_cast<std::uint8_t>(premultiply(encode_[roundAway(out * 4096)], alpha));
        }
    }

    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rotorSize, rotorSize);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    cairo_surface_flush(image);
    const int stride = cairo_image_surface_get_stride(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    for (int row = 0; row < rotorSize; ++row) {
        // Copied by row because cairo may pad the image's rows, while the buffer's are packed.
        // Writing pixels directly needs the flush before and the mark_dirty after.
        std::memcpy(data + row * stride, &rotorBuffer_[row * rotorSize * 4], rotorSize * 4);
    }
    cairo_surface_mark_dirty(image);
    if (rotorImage_) {
        cairo_surface_destroy(rotorImage_);
    }
    // Image and angle are replaced together, once the new image is complete, so the test at the
    // top can trust the pair.
    rotorImage_ = image;
    rotorAngle_ = degrees;
    drawImage(context, rotorImage_, rotorWindow);
}

// Width in glyph units, before scaling. Characters without a glyph add neither advance nor gap,
// and gaps fall between glyphs, so three glyphs have two. Lettering skips the same characters,
// which keeps the text centred.
double Skin::letteringWidth(const char32_t* text, const LetteringStyle& style) {
    double width = 0;
    int found = 0;
    for (const char32_t* c = text; c && *c; ++c) {
        std::size_t index;
        if (const Glyph* g = findGlyph(*c, index)) {
            width += g->advance;
            ++found;
        }
    }
    if (found >= 2) {
        width += (found - 1) * style.gap;
    }
    return width;
}

void Skin::lettering(cairo_t* context, const char32_t* text, double centreX, double centreY,
                     const LetteringStyle& style) {
    if (!text) {
        return;
    }
    const double width = letteringWidth(text, style);
    cairo_save(context);
    cairo_matrix_t m;
    // Maps glyph units to design units: x is scaled, shifted by slant times y and moved so the
    // text is centred, and glyph height 6 lands on centreY. Strokes are drawn under this matrix,
    // so the visible line width is lineWidth times scale.
    cairo_matrix_init(&m, style.scale, 0, style.slant, style.scale,
                      centreX - width * style.scale / 2 + style.offset, centreY - 6 * style.scale);
    cairo_transform(context, &m);
    issue_ui::setColour(context, style.ink);
    cairo_set_line_width(context, style.lineWidth);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    for (const char32_t* c = text; *c; ++c) {
        std::size_t index;
        const Glyph* g = findGlyph(*c, index);
        if (!g) {
            continue;
        }
        cairo_new_path(context);
        glyphs_[index].addTo(context);
        cairo_stroke(context);
        cairo_translate(context, g->advance + style.gap, 0);
    }
    cairo_restore(context);
}

// Paints from back to front: glow when on, face, rim, lamp image, then the label.
void Skin::power(cairo_t* context, bool on, bool pressed) {
    constexpr double cx = 217, cy = 167.5, radius = 12.5;
    if (on) {
        // Fully transparent from 0.73 of the radius, about 15 units out, so painting without a
        // clip leaves the rest of the editor alone. The opaque face covers the inner 12.5, leaving
        // the glow visible as a thin ring.
        cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, 20.5);
        if (cairo_pattern_status(glow) == CAIRO_STATUS_SUCCESS) {
            addStop(glow, 0, 255, 189, 81, 166);
            addStop(glow, 0.12, 255, 189, 81, 166);
            addStop(glow, 0.38, 244, 162, 31, 71);
            addStop(glow, 0.56, 234, 161, 48, 21);
            addStop(glow, 0.73, 234, 161, 48, 0);
            addStop(glow, 1, 234, 161, 48, 0);
            cairo_save(context);
            cairo_set_source(context, glow);
            cairo_paint(context);
            cairo_restore(context);
        }
        cairo_pattern_destroy(glow);
    }
    // The gradient's axis is centred on the button and about 34.8 long, so the 25-wide disc shows
    // roughly its 0.14 to 0.86 range.
    cairo_pattern_t* face = cairo_pattern_create_linear(207.0145470158735, 153.23929522430265,
                                                        226.9854529841265, 181.76070477569735);
    if (cairo_pattern_status(face) == CAIRO_STATUS_SUCCESS) {
        addStop(face, 0, 162, 139, 82, 255);
        addStop(face, 0.35, 73, 59, 37, 255);
        addStop(face, 0.62, 27, 34, 29, 255);
        addStop(face, 1, 165, 144, 90, 255);
        cairo_save(context);
        cairo_new_path(context);
        cairo_arc(context, cx, cy, radius, 0, 2 * pi);
        cairo_clip(context);
        cairo_set_source(context, face);
        cairo_paint(context);
        cairo_restore(context);
    }
    cairo_pattern_destroy(face);

    cairo_save(context);
    cairo_new_path(context);
    cairo_arc(context, cx, cy, radius, 0, 2 * pi);
    setColour(context, 68, 61, 43);
    cairo_set_line_width(context, 1);
    cairo_stroke(context);
    cairo_restore(context);

    const double size = pressed ? 23.28 : 24;
    cairo_surface_t* lamp = images_[on ? amberOn : amberOff];
    if (lamp) {
        drawImage(context, lamp,
                  {cx - size / 2, cy - size / 2 + (pressed ? 0.6 : 0.0), size, size});
    }
    // Drawn small, the label would fill its plate edge to edge: it shrinks
    // to keep a pixel of plate above and below, its strokes as wide as ever.
    LetteringStyle label = letteringStyle(true);
    double dx = 0, dy = 1;
    cairo_user_to_device_distance(context, &dx, &dy);
    // Device pixels per design unit, measured as a length so that it also holds under rotation.
    const double pixels = std::hypot(dx, dy);
    if (pixels > 0) {
        const double stroke = label.lineWidth * label.scale;
        const double room = labelPlateBottom - labelPlateTop - 2 * labelMarginPixels / pixels;
        const double fit = (room - stroke) / glyphHeight;
        // With scale 0.8 and line width 1.35, one pixel per unit leaves room 8.3 and gives a fit
        // of about 0.68, so the label shrinks; at three pixels the fit is about 0.81 and nothing
        // changes. At very small sizes the fit turns negative and the normal scale is kept.
        if (fit < label.scale && fit > 0) {
            label.scale = fit;
            label.lineWidth = stroke / fit;
        }
    }
    lettering(context, on ? U"ON" : U"OFF", 217, 187.5, label);
}

} // namespace zel::oneknob::skin
