// The header bar's tool tips on a fake clock: the rest before a tip, the
// switch between buttons while one shows, and what hides it.
#include "header_fakes.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using Button = HeaderBar::Button;

struct TipRig : BarRig {
    TipRig() : BarRig("2.0.0", 314, 34) {}
    // Moves the pointer to a button's centre.
    void hover(Button b) {
        const Rect f = bar->buttonFrame(b);
        bar->mouseMoved(f.x + f.w / 2, f.y + f.h / 2);
    }
    // Rests on a button until its tip shows.
    void showTip(Button b) {
        hover(b);
        loop.advance(0.7);
    }
    // The text of the tip window that is open, "" when none is.
    std::string shown() const {
        for (const auto& tip : windows.tips) {
            if (tip->open) {
                return tip->title;
            }
        }
        return {};
    }
};

TEST(ToolTips, ShowAfterTheRestWithTheButtonsTexts) {
    struct Case {
        Button button;
        const char* text;
    };
    for (const Case& c : {Case{Button::help, "Plug-in help"}, Case{Button::undo, "Undo"},
                          Case{Button::redo, "Redo"}}) {
        SCOPED_TRACE(c.text);
        TipRig rig;
        rig.hover(c.button);
        rig.loop.advance(0.55, 0.05);
        EXPECT_EQ(rig.shown(), "");
        rig.loop.advance(0.1, 0.05);
        EXPECT_EQ(rig.shown(), c.text);
        EXPECT_TRUE(rig.bar->tips().shown());
    }
}

TEST(ToolTips, MotionOnTheButtonStartsTheRestAgain) {
    TipRig rig;
    rig.hover(Button::help);
    rig.loop.advance(0.4);
    const Rect f = rig.bar->buttonFrame(Button::help);
    rig.bar->mouseMoved(f.x + 2, f.y + 2);
    rig.loop.advance(0.4);
    EXPECT_EQ(rig.shown(), "");
    rig.loop.advance(0.25);
    EXPECT_EQ(rig.shown(), "Plug-in help");
}

TEST(ToolTips, SwitchAtOnceBetweenButtonsAndHideOnLeave) {
    TipRig rig;
    rig.showTip(Button::help);
    ASSERT_EQ(rig.shown(), "Plug-in help");
    rig.hover(Button::redo);
    EXPECT_EQ(rig.shown(), "Redo");
    // The gap between two buttons keeps the tip.
    const Rect redo = rig.bar->buttonFrame(Button::redo);
    rig.bar->mouseMoved(redo.x - 2, redo.y + redo.h / 2);
    EXPECT_EQ(rig.shown(), "Redo");
    rig.hover(Button::undo);
    EXPECT_EQ(rig.shown(), "Undo");
    // Off the buttons: gone, and the next button waits for a rest again.
    rig.bar->mouseMoved(10, 17);
    EXPECT_EQ(rig.shown(), "");
    rig.hover(Button::help);
    EXPECT_EQ(rig.shown(), "");
    rig.loop.advance(0.7);
    EXPECT_EQ(rig.shown(), "Plug-in help");
    rig.bar->mouseExited();
    EXPECT_EQ(rig.shown(), "");
    EXPECT_EQ(rig.loop.timers(), 0u);
}

TEST(ToolTips, PressKeyOrScrollHidesUntilThePointerMovesOn) {
    for (const bool press : {true, false}) {
        SCOPED_TRACE(press ? "press" : "key or scroll");
        TipRig rig;
        rig.showTip(Button::undo);
        ASSERT_EQ(rig.shown(), "Undo");
        if (press) {
            const Rect f = rig.bar->buttonFrame(Button::undo);
            rig.bar->mouseDown(f.x + 1, f.y + 1);
            rig.bar->mouseUp(f.x + 1, f.y + 1);
        } else {
            rig.bar->hideTip();
        }
        EXPECT_EQ(rig.shown(), "");
        rig.hover(Button::undo);
        rig.loop.advance(1.0);
        EXPECT_EQ(rig.shown(), "");
        rig.hover(Button::redo);
        rig.loop.advance(0.7);
        EXPECT_EQ(rig.shown(), "Redo");
    }
}

TEST(ToolTips, DismissHidesAndStopsTheRest) {
    TipRig rig;
    rig.showTip(Button::help);
    ASSERT_EQ(rig.shown(), "Plug-in help");
    rig.bar->dismiss();
    EXPECT_EQ(rig.shown(), "");
    rig.hover(Button::undo);
    rig.bar.reset();
    EXPECT_EQ(rig.loop.timers(), 0u);
    EXPECT_EQ(rig.shown(), "");
}

} // namespace
} // namespace zel::test
