// The small cairo controls of the help menu and the report panel (labels,
// buttons, a check box, a separator, a bordered text field) and the surface
// that holds, draws and clicks them.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::issue_ui {

// A rectangle in points.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    bool operator==(const Rect&) const = default;
};

enum class WidgetKind { label, button, checkBox, separator, details };
// Regular and bold are DejaVu Sans (bold also stands for semibold), mono is
// DejaVu Sans Mono.
enum class FontStyle { regular, bold, mono };
enum class Align { left, centre };

struct Font {
    double size = 13;
    FontStyle style = FontStyle::regular;
};

// The face names the controls draw with.
std::string_view faceName(FontStyle style);

struct Widget {
    WidgetKind kind = WidgetKind::label;
    std::string name; // accessibility identifier, may be empty
    Rect frame;       // y grows upwards from the surface's bottom edge
    std::string text;
    Font font;
    Align align = Align::left;
    bool secondary = false;   // secondary label colour
    std::uint32_t colour = 0; // 0xRRGGBB, used when ownColour is set
    bool ownColour = false;
    bool enabled = true;
    bool hidden = false;
    bool on = false;        // check box state
    bool isDefault = false; // the window's default button (Return)
    bool isCancel = false;  // the button Escape presses
    std::function<void()> action;
};

// Keys the surfaces understand.
enum class SurfaceKey { returnKey, escape };

// A window's controls. Coordinates of drawing and input are points with y
// growing downwards from the top-left corner.
class Surface {
public:
    Surface(double width, double height, bool dark) : width_(width), height_(height), dark_(dark) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    double width() const { return width_; }
    double height() const { return height_; }
    bool dark() const { return dark_; }
    // The window shows the top of the surface this tall (all of it unless
    // set); controls below it are neither drawn nor hit.
    double shownHeight() const { return shownHeight_; }
    void setShownHeight(double height);

    // Adds a control; the reference stays valid while the surface lives.
    Widget& add(Widget widget);
    // The control with that accessibility identifier, or null.
    Widget* find(std::string_view name);
    const std::vector<std::unique_ptr<Widget>>& widgets() const { return widgets_; }

    // A control's frame in top-left coordinates.
    Rect viewFrame(const Widget& widget) const;

    void paint(cairo_t* context) const;

    // Mouse input. The returned action (possibly empty) is to be run by the
    // caller as its very last step: it may end the surface and its window.
    // mouseMoved follows the pointer without a button down (hover); true
    // when the hovered control changed. mouseExited ends the hover.
    bool mouseMoved(double x, double y);
    bool mouseExited();
    void mouseDown(double x, double y);
    void mouseDragged(double x, double y);
    [[nodiscard]] std::function<void()> mouseUp(double x, double y);
    [[nodiscard]] std::function<void()> key(SurfaceKey key);
    // What a click on the control does: flips a check box, then its action.
    // Nothing for a hidden or disabled control.
    [[nodiscard]] std::function<void()> activate(Widget& widget);

    // The control drawn pressed (the mouse went down in it), or null.
    const Widget* pressed() const { return pressed_; }
    // The button or check box under the pointer, drawn lit, or null.
    const Widget* hovered() const { return hovered_; }

private:
    Widget* hit(double x, double y);

    double width_, height_;
    double shownHeight_ = height_;
    bool dark_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    Widget* pressed_ = nullptr;
    bool pressInside_ = false;
    Widget* hovered_ = nullptr;
};

// The advance of one line of `text` in `font`.
double textWidth(const std::string& text, const Font& font);
// Strokes one segment with round caps in an opaque 0xRRGGBB colour.
void line(cairo_t* context, double x1, double y1, double x2, double y2, std::uint32_t rgb,
          double width);
// Sets an opaque 0xRRGGBB source colour.
void setColour(cairo_t* context, std::uint32_t rgb);
// Adds a rounded rectangle path.
void roundedRect(cairo_t* context, Rect r, double radius);

} // namespace zel::issue_ui
