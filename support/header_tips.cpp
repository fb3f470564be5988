/*
 * Runs the wait, show and hide cycle of a single tool tip. hover() starts a one-shot timer, and
 * further moves on the same control restart it; when it fires, show() builds a one-label surface
 * and opens a window on it. Leaving or interrupting stops the timer and hides the tip.
 */
#include "support/header_tips.h"

#include <cmath>

namespace zel::issue_ui {

namespace {

// The menu's text face, with room around the text.
constexpr Font tipFont{12, FontStyle::regular};
constexpr double tipPadding = 8;
constexpr double tipHeight = 22;

} // namespace

void ToolTips::hover(int target, const std::string& text, double x, double y) {
    if (target == target_) {
        if (!shown() && !interrupted_) {
            // Still moving: the rest starts again here.
            x_ = x;
            y_ = y;
            wait();
        }
        return;
    }
    // Read before hide() clears the window, as it decides whether the new tip opens at once or
    // waits.
    const bool wasShown = shown();
    target_ = target;
    text_ = text;
    interrupted_ = false;
    x_ = x;
    y_ = y;
    stopTimer();
    hide();
    if (wasShown) {
        show();
        return;
    }
    wait();
}

void ToolTips::wait() {
    stopTimer();
    std::weak_ptr<bool> alive = alive_;
    timer_ = loop_.startTimer(restSeconds, [this, alive] {
        // The task may still run after this object has ended, so the weak pointer is checked
        // before any member is touched.
        if (!alive.expired()) {
            timer_ = 0;
            show();
        }
    });
}

void ToolTips::leave() {
    stopTimer();
    hide();
    target_ = -1;
    interrupted_ = false;
}

void ToolTips::interrupt() {
    stopTimer();
    hide();
    interrupted_ = target_ >= 0;
}

void ToolTips::show() {
    if (target_ < 0 || text_.empty()) {
        return;
    }
    const double width = std::ceil(textWidth(text_, tipFont) + 2 * tipPadding);
    auto surface = std::make_unique<Surface>(width, tipHeight, true);
    Widget label;
    label.kind = WidgetKind::label;
    label.frame = Rect{0, 0, width, tipHeight};
    label.text = text_;
    label.font = tipFont;
    label.align = Align::centre;
    surface->add(std::move(label));
    window_ = windows_.openTip(*surface, text_, x_, y_);
    if (window_) {
        surface_ = std::move(surface);
    }
}

void ToolTips::hide() {
    // The window was opened on the surface, so it goes first.
    window_.reset();
    surface_.reset();
}

void ToolTips::stopTimer() {
    if (timer_ != 0) {
        loop_.stopTimer(timer_);
        timer_ = 0;
    }
}

} // namespace zel::issue_ui
