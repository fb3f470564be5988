// The strip at the top of the editor window where the header bar lives: the
// plug-in view's handle on the header bar (support/header_bar.h) and the
// X11 services it runs on.
#pragma once

#include "editor/knob_platform.h"
#include "editor/knob_view.h"
#include "support/x11/header_host.h"
#include "vst3/view.h"

#include <cairo.h>

#include <functional>
#include <memory>

namespace zel::oneknob {

class HeaderStrip final : public KnobHeader {
public:
    // The header's height for an editor `width` wide: 17 at the base width 157.
    static double heightFor(double width) { return (width / 157) * 17; }

    // The bar at the top of `container` on the editor's run-loop bridge (which
    // outlives the strip); `redraw` repaints the editor.
    HeaderStrip(zel::x11::RunLoopBridge& loop, unsigned long container, double width, double height,
                issues::Format format, std::function<void()> redraw)
        : header_(std::make_unique<issue_ui::x11::EditorHeader>(loop, container, width, height,
                                                                format, std::move(redraw))) {}

    void setHistoryTarget(KnobView* target) {
        target_ = target;
        if (target == nullptr) {
            bar().setHistoryTarget(nullptr, nullptr);
            return;
        }
        bar().setHistoryTarget([target] { target->undoEdit(); }, [target] { target->redoEdit(); });
    }
    KnobView* historyTarget() const { return target_; }
    void setFrameSize(double width, double height) { bar().setFrameSize(width, height); }
    // Closes menus and panels before the editor goes away.
    void dismiss() {
        setHistoryTarget(nullptr);
        bar().dismiss();
    }

    void paint(cairo_t* context) const { header_->bar().paint(context); }
    // Mouse input in the strip, in editor points.
    void mouseDown(double x, double y) { bar().mouseDown(x, y); }
    void mouseUp(double x, double y) { bar().mouseUp(x, y); }
    // Pointer motion without a button (tool tips), and the pointer leaving.
    void mouseMoved(double x, double y) { bar().mouseMoved(x, y); }
    void mouseExited() { bar().mouseExited(); }
    void hideTip() { bar().hideTip(); }
    void setContentScale(double scale) { header_->setContentScale(scale); }

    // KnobHeader
    bool dismissMenuIfShown() override { return bar().dismissMenuIfShown(); }
    void syncUndo(bool undoEnabled, bool redoEnabled, long focus, long pressed) override {
        bar().syncUndo(undoEnabled, redoEnabled, focus, pressed);
    }
    void showReport() override { bar().showReport(); }
    void showMenu() override { bar().showMenu(); }

    bool undoEnabled() const { return header_->bar().undoEnabled(); }
    bool redoEnabled() const { return header_->bar().redoEnabled(); }
    long focus() const { return header_->bar().historyFocus(); }
    long pressed() const { return header_->bar().historyPress(); }

    issue_ui::HeaderBar& bar() { return header_->bar(); }
    issue_ui::x11::EditorHeader& services() { return *header_; }

private:
    std::unique_ptr<issue_ui::x11::EditorHeader> header_;
    KnobView* target_ = nullptr;
};

} // namespace zel::oneknob
