/*
 * Draws a window's controls with cairo and turns mouse and key input into the actions to run. The
 * surface owns the controls, and painting walks them in the order they were added, handing each to
 * a helper for its kind with a light or dark palette. Input goes through one hit test, whose
 * result is kept as the hovered or pressed control; painting reads both to choose the lit and
 * pressed colours. A click spans mouseDown, any drags and mouseUp, and ends in activate, which
 * hands the action back to the caller instead of running it.
 */
#include "support/header_widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::issue_ui {

namespace {

constexpr double pi = std::numbers::pi;

// Both palettes below fill these members by position, so a colour added or moved here must be
// added or moved at the same place in each.
struct Palette {
    std::uint32_t background, frame, text, secondary, disabled, button, buttonEdge, buttonPressed,
        defaultFill, defaultPressed, defaultText, separator, field, fieldEdge, check, buttonHover,
        defaultHover;
};

// The panel's light look and the menu's dark one.
constexpr Palette lightPalette{0xECECEC, 0xB9B9B9, 0x1F1F1F, 0x737373, 0xA6A6A6, 0xFFFFFF,
                               0xC2C2C2, 0xDADADA, 0x2D7CF6, 0x1E63D0, 0xFFFFFF, 0xD0D0D0,
                               0xFFFFFF, 0xB3B3B3, 0x2D7CF6, 0xE4EEFC, 0x4A8FF8};
constexpr Palette darkPalette{0x2C3031, 0x4A5354, 0xE8ECEB, 0xA0A9A8, 0x6F7978, 0x4A5253,
                              0x5C6667, 0x626D6E, 0x2F6FD6, 0x2459AE, 0xFFFFFF, 0x4A5354,
                              0x1E2122, 0x4A5354, 0x2F6FD6, 0x687576, 0x3F7FE6};

// faceName returns views of string literals, so data() ends in a null byte as cairo requires.
void selectFont(cairo_t* cr, const Font& font) {
    cairo_select_font_face(cr, faceName(font.style).data(), CAIRO_FONT_SLANT_NORMAL,
                           font.style == FontStyle::bold ? CAIRO_FONT_WEIGHT_BOLD
                                                         : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.size);
}

// One line of text in the box, vertically centred, left or centred.
void drawText(cairo_t* cr, const std::string& text, const Font& font, Rect box, Align align,
              std::uint32_t colour) {
    if (text.empty()) {
        return;
    }
    selectFont(cr, font);
    cairo_text_extents_t te;
    cairo_text_extents(cr, text.c_str(), &te);
    // DejaVu Sans runs wider than the layout's font: shrink what would not fit.
    const double room = box.w - 4;
    // Scales the size by the overrun: an advance of 125 in a room of 100 gives 0.97 * 100 / 125 =
    // 0.776, so size 13 becomes about 10.1. The text is then measured again because centring needs
    // the new advance. A box 4 points wide or less leaves no room and skips this, as the factor
    // would be zero or negative.
    if (te.x_advance > room && room > 0) {
        // A little spare: hinted glyphs may end past the advance.
        cairo_set_font_size(cr, font.size * 0.97 * room / te.x_advance);
        cairo_text_extents(cr, text.c_str(), &te);
    }
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    double x = box.x + 2;
    if (align == Align::centre) {
        x = box.x + (box.w - te.x_advance) / 2;
    }
    // Centres the font's full height, not this text's own ink, so labels in equal boxes share a
    // baseline. With a height of 20, ascent 12 and descent 3 it lies 2.5 + 12 = 14.5 below the
    // top.
    const double baseline = box.y + (box.h - (fe.ascent + fe.descent)) / 2 + fe.ascent;
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_clip(cr);
    setColour(cr, colour);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

// Splits at CR, LF or CR LF, the pair counting as one break. Empty text gives one empty line, and
// a break at the end gives an empty last line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    lines.push_back(current);
    return lines;
}

void paintButton(cairo_t* cr, const Widget& w, Rect f, bool pressed, bool lit, const Palette& p) {
    // The bezel sits inside the frame like a rounded push button's.
    const double bh = std::min(f.h - 6, 22.0);
    const Rect bezel{f.x + 6, f.y + (f.h - bh) / 2 - 0.5, f.w - 12, bh};
    // A disabled default button loses its accent and is drawn like a plain one with greyed text.
    const bool prominent = w.isDefault && w.enabled;
    std::uint32_t fill = prominent ? (pressed ? p.defaultPressed
                                      : lit   ? p.defaultHover
                                              : p.defaultFill)
                                   : (pressed ? p.buttonPressed
                                      : lit   ? p.buttonHover
                                              : p.button);
    // Half a point in on each side, so the one point outline stays inside the bezel.
    roundedRect(cr, Rect{bezel.x + 0.5, bezel.y + 0.5, bezel.w - 1, bezel.h - 1}, 5);
    setColour(cr, fill);
    // Keeps the path so that the stroke below outlines the same shape.
    cairo_fill_preserve(cr);
    setColour(cr, prominent ? p.defaultPressed : p.buttonEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const std::uint32_t text = !w.enabled ? p.disabled : prominent ? p.defaultText : p.text;
    drawText(cr, w.text, w.font, bezel, Align::centre, text);
}

void paintCheckBox(cairo_t* cr, const Widget& w, Rect f, bool pressed, bool lit, const Palette& p) {
    const double size = 14;
    const Rect box{f.x + 2, f.y + (f.h - size) / 2, size, size};
    roundedRect(cr, Rect{box.x + 0.5, box.y + 0.5, box.w - 1, box.h - 1}, 3);
    if (w.on) {
        setColour(cr, pressed ? p.defaultPressed : p.check);
        cairo_fill_preserve(cr);
        setColour(cr, p.defaultPressed);
    } else {
        setColour(cr, pressed ? p.buttonPressed : lit ? p.buttonHover : p.button);
        cairo_fill_preserve(cr);
        setColour(cr, p.buttonEdge);
    }
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (w.on) {
        cairo_save(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr, 1.8);
        setColour(cr, p.defaultText);
        cairo_move_to(cr, box.x + 3.5, box.y + 7.5);
        cairo_line_to(cr, box.x + 6, box.y + 10.5);
        cairo_line_to(cr, box.x + 10.5, box.y + 3.5);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    // The text box starts 21 points into the frame (2 + 14 + 5) and is 21 narrower than it, so it
    // ends at the frame's right edge.
    drawText(cr, w.text, w.font, Rect{box.x + size + 5, f.y, f.w - size - 7, f.h}, Align::left,
             w.enabled ? p.text : p.disabled);
}

void paintDetails(cairo_t* cr, const Widget& w, Rect f, const Palette& p) {
    cairo_rectangle(cr, f.x + 0.5, f.y + 0.5, f.w - 1, f.h - 1);
    setColour(cr, p.field);
    cairo_fill_preserve(cr);
    setColour(cr, p.fieldEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    selectFont(cr, w.font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_save(cr);
    cairo_rectangle(cr, f.x + 1, f.y + 1, f.w - 2, f.h - 2);
    cairo_clip(cr);
    setColour(cr, p.text);
    // Draws at most three lines at the font's own size; unlike drawText nothing shrinks, and the
    // clip cuts what is too long.
    const std::vector<std::string> lines = linesOf(w.text);
    double baseline = f.y + 3 + fe.ascent;
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        cairo_move_to(cr, f.x + 4, baseline);
        cairo_show_text(cr, lines[i].c_str());
        baseline += fe.height;
    }
    cairo_restore(cr);
}

} // namespace

// Measures with selectFont, as drawText does, so the result is the advance before any shrinking.
// Cairo needs a context to measure text, hence the one pixel surface on which nothing is drawn.
double textWidth(const std::string& text, const Font& font) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    selectFont(cr, font);
    cairo_text_extents_t te;
    cairo_text_extents(cr, text.c_str(), &te);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return te.x_advance;
}

std::string_view faceName(FontStyle style) {
    return style == FontStyle::mono ? "DejaVu Sans Mono" : "DejaVu Sans";
}

// Splits the bytes from the top down: 0x2D7CF6 gives 45, 124 and 246, each divided by 255.
void setColour(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

void line(cairo_t* cr, double x1, double y1, double x2, double y2, std::uint32_t rgb,
          double width) {
    cairo_save(cr);
    setColour(cr, rgb);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // cairo_save does not cover the path, so a path the caller has begun is dropped here; colour,
    // width and cap come back with the restore.
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void roundedRect(cairo_t* cr, Rect r, double radius) {
    // Limits the radius to half the shorter side, so opposite corners cannot overlap: 8 in a box
    // 10 high becomes 5.
    radius = std::min({radius, r.w / 2, r.h / 2});
    // Without a new sub-path the first arc would be joined by a line to the current point, such as
    // the one left by cairo_show_text. The arcs run clockwise from the top right, and cairo joins
    // them with the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, pi / 2);
    cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, pi / 2, pi);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void Surface::setShownHeight(double height) {
    // Keeps at least one point shown and never more than the full height.
    shownHeight_ = std::clamp(height, 1.0, height_);
    if (hovered_ != nullptr && viewFrame(*hovered_).y >= shownHeight_) {
        hovered_ = nullptr;
    }
}

Widget& Surface::add(Widget widget) {
    // Each control has its own allocation, so growing the vector moves only pointers; references,
    // pressed_ and hovered_ stay valid.
    widgets_.push_back(std::make_unique<Widget>(std::move(widget)));
    return *widgets_.back();
}

Widget* Surface::find(std::string_view name) {
    // Unnamed controls have an empty name, so an empty search would otherwise return the first of
    // them.
    if (name.empty()) {
        return nullptr;
    }
    for (auto& w : widgets_) {
        if (w->name == name) {
            return w.get();
        }
    }
    return nullptr;
}

// Flips y using the full height, not the shown one, so controls keep their place when less is
// shown. In a height of 200, a frame at y 20 and 30 high has its top at 150.
Rect Surface::viewFrame(const Widget& w) const {
    return Rect{w.frame.x, height_ - w.frame.y - w.frame.h, w.frame.w, w.frame.h};
}

void Surface::paint(cairo_t* cr) const {
    const Palette& p = dark_ ? darkPalette : lightPalette;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width_, shownHeight_);
    // Preserving the path lets the fill below paint the background over the same rectangle.
    cairo_clip_preserve(cr);
    setColour(cr, p.background);
    cairo_fill(cr);
    for (const auto& item : widgets_) {
        const Widget& w = *item;
        if (w.hidden) {
            continue;
        }
        const Rect f = viewFrame(w);
        if (f.y >= shownHeight_) {
            continue;
        }
        const bool down = pressed_ == &w && pressInside_;
        // While a control is held, no other lights up, and the held one does so only with the
        // pointer inside it.
        const bool lit = hovered_ == &w && w.enabled && (pressed_ == nullptr || down);
        switch (w.kind) {
        case WidgetKind::label:
            drawText(cr, w.text, w.font, f, w.align,
                     w.ownColour   ? w.colour
                     : w.secondary ? p.secondary
                                   : p.text);
            break;
        case WidgetKind::button:
            paintButton(cr, w, f, down, lit, p);
            break;
        case WidgetKind::checkBox:
            paintCheckBox(cr, w, f, down, lit, p);
            break;
        case WidgetKind::separator:
            cairo_rectangle(cr, f.x, f.y, f.w, std::max(f.h, 1.0));
            setColour(cr, p.separator);
            cairo_fill(cr);
            break;
        case WidgetKind::details:
            paintDetails(cr, w, f, p);
            break;
        }
    }
    // The menu's frame, round what it shows.
    if (dark_) {
        cairo_rectangle(cr, 0.5, 0.5, width_ - 1, shownHeight_ - 1);
        setColour(cr, p.frame);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// Where clickable controls overlap, the one added first wins.
Widget* Surface::hit(double x, double y) {
    for (auto& w : widgets_) {
        const bool clickable = w->kind == WidgetKind::button || w->kind == WidgetKind::checkBox;
        if (clickable && !w->hidden && w->enabled && y < shownHeight_ &&
            viewFrame(*w).contains(x, y)) {
            return w.get();
        }
    }
    return nullptr;
}

bool Surface::mouseMoved(double x, double y) {
    Widget* now = hit(x, y);
    const bool changed = now != hovered_;
    hovered_ = now;
    return changed;
}

bool Surface::mouseExited() {
    const bool changed = hovered_ != nullptr;
    hovered_ = nullptr;
    return changed;
}

void Surface::mouseDown(double x, double y) {
    pressed_ = hit(x, y);
    pressInside_ = pressed_ != nullptr;
}

// The press survives leaving the control: coming back before release shows it pressed again.
void Surface::mouseDragged(double x, double y) {
    if (pressed_ != nullptr) {
        pressInside_ = viewFrame(*pressed_).contains(x, y);
    }
}

std::function<void()> Surface::mouseUp(double x, double y) {
    Widget* w = pressed_;
    // Clears the press before anything is returned, so it ends even when the release lies outside
    // and gives no action.
    pressed_ = nullptr;
    pressInside_ = false;
    if (w == nullptr || !viewFrame(*w).contains(x, y)) {
        return {};
    }
    return activate(*w);
}

std::function<void()> Surface::key(SurfaceKey key) {
    for (auto& w : widgets_) {
        if (w->kind == WidgetKind::button && ((key == SurfaceKey::returnKey && w->isDefault) ||
                                              (key == SurfaceKey::escape && w->isCancel))) {
            // The first matching button ends the search, even if activate then returns nothing
            // because it is hidden or disabled.
            return activate(*w);
        }
    }
    return {};
}

std::function<void()> Surface::activate(Widget& w) {
    if (w.hidden || !w.enabled) {
        return {};
    }
    if (w.kind == WidgetKind::checkBox) {
        // Flips before the action is handed out, so the action finds the new state.
        w.on = !w.on;
    }
    // Returns a copy, which the caller can still run if the control is destroyed meanwhile.
    return w.action;
}

} // namespace zel::issue_ui
