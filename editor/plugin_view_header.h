// The strip at the top of the editor window where the header bar lives: it
// keeps the undo and redo looks the knob view sends and paints a plain bar
// until the header's own drawing and menu take its place.
#pragma once

#include "editor/knob_platform.h"

#include <cairo.h>

namespace zel::oneknob {

class KnobView;

class HeaderStrip final : public KnobHeader {
public:
    // The header's height for an editor `width` wide: 17 at the base width 157.
    static double heightFor(double width) { return (width / 157) * 17; }

    void setHistoryTarget(KnobView* target) { target_ = target; }
    KnobView* historyTarget() const { return target_; }
    void setFrameSize(double width, double height) {
        width_ = width;
        height_ = height;
    }
    // Closes menus and panels before the editor goes away.
    void dismiss() { target_ = nullptr; }

    void paint(cairo_t* context) const {
        cairo_save(context);
        cairo_rectangle(context, 0, 0, width_, height_);
        cairo_set_source_rgb(context, 0.102, 0.106, 0.114);
        cairo_fill(context);
        cairo_restore(context);
    }

    // KnobHeader
    bool dismissMenuIfShown() override { return false; }
    void syncUndo(bool undoEnabled, bool redoEnabled, long focus, long pressed) override {
        undoEnabled_ = undoEnabled;
        redoEnabled_ = redoEnabled;
        focus_ = focus;
        pressed_ = pressed;
    }
    void showReport() override {}

    bool undoEnabled() const { return undoEnabled_; }
    bool redoEnabled() const { return redoEnabled_; }
    long focus() const { return focus_; }
    long pressed() const { return pressed_; }

private:
    KnobView* target_ = nullptr;
    double width_ = 0, height_ = 0;
    bool undoEnabled_ = false, redoEnabled_ = false;
    long focus_ = -1, pressed_ = 0;
};

} // namespace zel::oneknob
