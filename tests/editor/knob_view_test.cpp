#include "fakes.h"
#include "support/focus_ring.h"
#include "tests/common/stored_picture.h"

#include <cairo.h>

using namespace zel::oneknob;
using namespace zel::oneknob::test;

TEST_F(ViewTest, CreationStartsPollingAndHoldsTheOwner) {
    EXPECT_TRUE(platform.timerRunning);
    // 0.04 seconds means 25 polls a second.
    EXPECT_DOUBLE_EQ(platform.timerInterval, 0.04);
    EXPECT_EQ(owner.refs, 1);
    EXPECT_EQ(view->focused(), -1);
    EXPECT_EQ(view->painted(), -1);
    // Destroying the view gives back what creation took: the owner reference and the timer.
    view.reset();
    EXPECT_EQ(owner.refs, 0);
    EXPECT_FALSE(platform.timerRunning);
}

TEST(KnobViewCreate, FailsWithoutArtwork) {
    FakeClient client;
    FakePlatform platform;
    FakeOwner owner;
    // A failed create returns null and must leave nothing behind, neither a reference on the owner
    // nor a running timer.
    EXPECT_FALSE(KnobView::create(platform, 262, 221, &client, &owner, "/nonexistent"));
    EXPECT_EQ(owner.refs, 0);
    EXPECT_FALSE(platform.timerRunning);
}

// A press on the knob starts a drag in the view only. The effect hears nothing until the pointer
// leaves the dead zone, so a plain click leaves no empty gesture and no undo entry.
TEST_F(ViewTest, ClickWithoutMovementOpensNoGesture) {
    view->mouseDown(133, 129, 1, 0);
    EXPECT_TRUE(view->dragging());
    view->mouseDragged(133, 128, 0); // inside the dead zone
    view->mouseUp(133, 128, 0);
    EXPECT_TRUE(client.log.empty());
    EXPECT_EQ(client.amountValue, 0.5);
    EXPECT_TRUE(view->undoHistory().empty());
    EXPECT_EQ(view->focused(), 0);
    EXPECT_FALSE(view->keyboardFocus()); // a click focuses without the ring
    EXPECT_EQ(view->firstResponder(), Responder::view);
}

TEST_F(ViewTest, DragUpNinetyUnitsReachesTheTop) {
    view->mouseDown(133, 150, 1, 0);
    // One move of 90 units is half of the 180-unit range, which takes 0.5 to exactly 1.0.
    view->mouseDragged(133, 60, 0);
    view->mouseUp(133, 60, 0);
    EXPECT_EQ(client.amountValue, 1.0);
    EXPECT_EQ(client.count("begin 1"), 1);
    EXPECT_EQ(client.count("end 1"), 1);
    ASSERT_EQ(view->undoHistory().size(), 1u);
    // Kind 0 is the amount, 0.5 the value to restore, 1.0 the value that must still be there for
    // an undo to apply, and 7 the amount revision.
    EXPECT_EQ(view->undoHistory()[0], (History{0, 0.5, 1.0, 7}));
    EXPECT_FALSE(client.open);
    // In unit steps the sum comes to the same within rounding.
    client.amountValue = 0.5;
    // Here 90 moves add 1 / 180 each. Their rounding errors add up, hence the tolerance that the
    // single move above does not need.
    drag(150, 60);
    EXPECT_NEAR(client.amountValue, 1.0, 1e-12);
    EXPECT_EQ(view->undoHistory().size(), 2u);
}

TEST_F(ViewTest, ShiftDragIsTenTimesFiner) {
    drag(150, 60, shiftModifier);
    // With Shift 90 units are worth 90 / 1800 = 0.05.
    EXPECT_NEAR(client.amountValue, 0.55, 1e-12);
    // Without Shift the same distance is worth 0.5, taken off because y grows downward: 0.55 - 0.5
    // = 0.05.
    drag(129, 219); // downward lowers
    EXPECT_NEAR(client.amountValue, 0.05, 1e-12);
}

TEST_F(ViewTest, DeadZoneCountsFromThePress) {
    view->mouseDown(133, 129, 1, 0);
    view->mouseDragged(133, 128, 0);
    EXPECT_TRUE(client.log.empty());
    // This move is one unit from the last, so a distance taken between moves would stay in the
    // dead zone. Once open, the gesture applies the full 2 units, including the one held back
    // before.
    view->mouseDragged(133, 127, 0); // 2 units from the press: the gesture starts
    EXPECT_TRUE(client.open);
    EXPECT_NEAR(client.amountValue, 0.5 + 2 / 180.0, 1e-12);
    view->mouseUp(133, 127, 0);
}

TEST_F(ViewTest, DoubleClickAndCommandClickReset) {
    struct Case {
        double x, y;
        int clicks;
        unsigned modifiers;
        bool opens;
    };
    const Case cases[] = {
        {133, 190, 2, 0, true},                // value text: entry field
        {133, 110, 2, 0, false},               // knob: reset
        {133, 110, 1, commandModifier, false}, // Command-click
        {133, 190, 1, controlModifier, false}, // Control-click on the value text
        {133, 190, 2, controlModifier, false},
    };
    for (const Case& c : cases) {
        // Puts the amount away from 0.5, so that a reset has something to change in each case.
        client.amountValue = 0.8;
        const std::size_t before = view->undoHistory().size();
        view->mouseDown(c.x, c.y, c.clicks, c.modifiers);
        view->mouseUp(c.x, c.y, c.modifiers);
        if (c.opens) {
            EXPECT_TRUE(view->entry());
            EXPECT_EQ(client.amountValue, 0.8);
            // The field has to be closed here, or the press of the next case would meet an open
            // one.
            view->closeEntry(false, false);
        } else {
            EXPECT_FALSE(view->entry());
            EXPECT_EQ(client.amountValue, 0.5);
            // A reset is one undo step, whichever click caused it.
            EXPECT_EQ(view->undoHistory().size(), before + 1);
        }
    }
    // At exactly 0.5 nothing is written or recorded.
    client.log.clear();
    const std::size_t before = view->undoHistory().size();
    // A reset that finds 0.5 already set opens no gesture, so the effect sees no begin and the
    // stack does not grow.
    view->mouseDown(133, 110, 2, 0);
    view->mouseUp(133, 110, 0);
    EXPECT_TRUE(client.log.empty());
    EXPECT_EQ(view->undoHistory().size(), before);
}

// The press only arms the button, and the release decides. Leaving the button clears powerInside
// but keeps it armed, so coming back before the release still toggles.
TEST_F(ViewTest, PowerPressDragOffDoesNotToggle) {
    view->mouseDown(217, 167, 1, 0);
    EXPECT_TRUE(view->powerArmed());
    EXPECT_TRUE(view->powerInside());
    view->mouseDragged(150, 60, 0);
    EXPECT_FALSE(view->powerInside());
    view->mouseUp(150, 60, 0);
    EXPECT_FALSE(client.bypass);
    EXPECT_TRUE(client.log.empty());
    EXPECT_FALSE(view->powerArmed());

    view->mouseDown(217, 167, 1, 0);
    view->mouseDragged(150, 60, 0);
    view->mouseDragged(220, 170, 0);
    EXPECT_TRUE(view->powerInside());
    view->mouseUp(220, 170, 0);
    EXPECT_TRUE(client.bypass);
    EXPECT_EQ(client.log, (std::vector<std::string>{"begin 0", "perform 0", "end 0"}));
    ASSERT_EQ(view->undoHistory().size(), 1u);
    // Kind 1 is the power switch. Bypass is stored as a number, 0.0 to restore and 1.0 expected
    // now, with the bypass revision 3.
    EXPECT_EQ(view->undoHistory()[0], (History{1, 0.0, 1.0, 3}));
}

TEST_F(ViewTest, WheelSteps) {
    EXPECT_TRUE(view->scrollWheel(133, 129, 1, 0));
    EXPECT_NEAR(client.amountValue, 0.51, 1e-12);
    // The value text takes the wheel like the knob does. Two notches down with Shift are 2 *
    // 0.001, so 0.51 becomes 0.508.
    EXPECT_TRUE(view->scrollWheel(133, 190, -2, shiftModifier));
    EXPECT_NEAR(client.amountValue, 0.508, 1e-12);
    // Each wheel event is an undo step of its own, however many notches it carries.
    EXPECT_EQ(view->undoHistory().size(), 2u);
    EXPECT_FALSE(view->scrollWheel(217, 167, 1, 0)); // power button
    EXPECT_FALSE(view->scrollWheel(10, 10, 1, 0));   // outside
    // A delta of zero, NaN or infinity is refused before it can touch the amount, which the last
    // check confirms.
    EXPECT_FALSE(view->scrollWheel(133, 129, 0, 0));
    EXPECT_FALSE(view->scrollWheel(133, 129, std::nan(""), 0));
    EXPECT_FALSE(view->scrollWheel(133, 129, INFINITY, 0));
    EXPECT_NEAR(client.amountValue, 0.508, 1e-12);
}

// hostWheel gets no position, so keyboard focus decides: it works with the focus on the knob and
// is refused without focus or on the power button. Two notches give 0.5 + 0.02.
TEST_F(ViewTest, HostWheelNeedsKeyboardFocusOnTheKnob) {
    EXPECT_FALSE(view->hostWheel(1));
    focusKnob();
    EXPECT_TRUE(view->hostWheel(2));
    EXPECT_NEAR(client.amountValue, 0.52, 1e-12);
    EXPECT_FALSE(view->hostWheel(0));
    EXPECT_FALSE(view->hostWheel(std::nan("")));
    view->handleKey(keyTab, false, true); // power button
    EXPECT_FALSE(view->hostWheel(1));
}

TEST_F(ViewTest, FocusFromTheHost) {
    view->hostFocus(true);
    EXPECT_TRUE(view->keyboardFocus());
    EXPECT_EQ(view->focused(), 0);
    EXPECT_EQ(platform.responder, Responder::view);
    // A gesture open when focus leaves is ended.
    holdDrag();
    EXPECT_TRUE(client.open);
    // Losing the window ends the drag but keeps its value, so the drag becomes one undo entry.
    // Escape would have rolled it back.
    view->windowResigned();
    EXPECT_FALSE(client.open);
    EXPECT_FALSE(view->keyboardFocus());
    EXPECT_EQ(view->undoHistory().size(), 1u);
}

TEST_F(ViewTest, PollingRepaintsOnOutsideChanges) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 262, 221);
    cairo_t* cr = cairo_create(s);
    // No paint has happened yet, so painted() is -1 and differs from the amount. That makes the
    // first poll ask for a redraw.
    view->syncHost();
    const int first = platform.redraws;
    EXPECT_GT(first, 0); // painted is -1 at creation
    // paint records the amount it drew. Later polls compare against that, so an unchanged effect
    // causes no further redraw.
    view->paint(cr);
    EXPECT_EQ(view->painted(), 0.5);
    const int settled = platform.redraws;
    view->syncHost();
    EXPECT_EQ(platform.redraws, settled);
    client.hostAmount(0.75);
    view->syncHost();
    EXPECT_EQ(platform.redraws, settled + 1);
    // Painting again brings the drawn amount up to 0.75, so the next poll has only the bypass
    // change to report.
    view->paint(cr);
    client.hostBypass(true);
    view->syncHost();
    EXPECT_EQ(platform.redraws, settled + 2);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// After detach the view may outlive its effect, so it closes the open gesture first and then
// refuses input. Keys, text and wheel return false, even with the keyboard focus set beforehand.
TEST_F(ViewTest, DetachMakesEverythingInert) {
    focusKnob();
    holdDrag();
    ASSERT_TRUE(client.open);
    view->detach();
    EXPECT_FALSE(client.open); // the effect's gesture is closed
    EXPECT_TRUE(view->undoHistory().empty());
    EXPECT_FALSE(platform.timerRunning);
    EXPECT_TRUE(platform.removed);
    EXPECT_FALSE(view->hostWheel(1));
    EXPECT_FALSE(view->hostText(U'1', 0, 0));
    EXPECT_FALSE(view->handleKey(keyUp, false, true));
    EXPECT_FALSE(view->handleKey(keyF1, false, true));
    // A second detach is allowed, and value() falls back to 0.
    view->detach();
    EXPECT_EQ(view->value(), 0);
}

// value() limits what it reads to 0 through 1, so 1.7 reads 1.0 and -3 reads 0.0. NaN has no place
// in that range and reads as 0.0.
TEST_F(ViewTest, OutOfRangeAmountsReadClamped) {
    client.amountValue = 1.7;
    EXPECT_EQ(view->value(), 1.0);
    client.amountValue = -3;
    EXPECT_EQ(view->value(), 0.0);
    client.amountValue = std::nan("");
    EXPECT_EQ(view->value(), 0.0);
    // Values that are not finite never reach the effect.
    ASSERT_TRUE(view->beginAmount());
    view->setAmount(INFINITY);
    view->endAmount();
    EXPECT_EQ(client.count("perform 1"), 0);
}

namespace {

// True when the 0xAARRGGBB pixel is the focus colour, within a little
// antialiasing.
bool focusInk(std::uint32_t pixel) {
    const std::uint32_t want = zel::issue_ui::focusColour;
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((pixel >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 6) {
            return false;
        }
    }
    return true;
}

// How large a picture of the knob view is: `scale` times the editor's base
// size (157 x 133 pixels), as the editor draws it at that content scale.
struct EditorScale {
    double scale;
};

// The knob view drawn into a picture, by default at 4 pixels per design unit.
struct Picture {
    explicit Picture(KnobView& view, int perUnit = 4)
        : Picture(view, 262 * perUnit, 221 * perUnit) {}
    Picture(KnobView& view, EditorScale s)
        : Picture(view, static_cast<int>(std::lround(157 * s.scale)),
                  static_cast<int>(std::lround(133 * s.scale))) {}
    Picture(KnobView& view, int width, int height) : w(width), h(height) {
        view.setFrameSize(w, h);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(surface);
        view.paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    ~Picture() { cairo_surface_destroy(surface); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // The pixel at a point of the design space.
    std::uint32_t at(double dx, double dy) const {
        const auto* data = cairo_image_surface_get_data(surface);
        const int x = int(dx * w / 262), y = int(dy * h / 221);
        return reinterpret_cast<const std::uint32_t*>(
            data + y * cairo_image_surface_get_stride(surface))[x];
    }
    // True when a pixel within one of the point's is of the focus colour.
    bool inkNear(double dx, double dy) const {
        const double px = 262.0 / w, py = 221.0 / h; // design units per pixel
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                if (focusInk(at(dx + i * px, dy + j * py))) {
                    return true;
                }
            }
        }
        return false;
    }
    // How many pixels are of the focus colour.
    int ink() const {
        int n = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    cairo_image_surface_get_data(surface) +
                    y * cairo_image_surface_get_stride(surface));
                n += focusInk(row[x]) ? 1 : 0;
            }
        }
        return n;
    }
    int w, h;
    cairo_surface_t* surface;
};

} // namespace

// The knob and the power button show the one focus ring, solid and at least
// two pixels wide, at every content scale; it clears the lit arc and the
// power label's plate.
TEST_F(ViewTest, FocusRingIsSolidAtEveryScale) {
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        view->hostFocus(false);
        const Picture plain(*view, EditorScale{scale});
        EXPECT_EQ(plain.ink(), 0);
        focusKnob();
        const Picture knob(*view, EditorScale{scale});
        // The ring, radius 54.25 about (133, 129), is solid at its left,
        // top and right, and open at the bottom, where the value's plate is.
        EXPECT_TRUE(knob.inkNear(133 + 54.25, 129));
        EXPECT_TRUE(knob.inkNear(133 - 54.25, 129));
        EXPECT_TRUE(knob.inkNear(133, 129 - 54.25));
        EXPECT_EQ(knob.at(133, 129 + 54.25), plain.at(133, 129 + 54.25));
        EXPECT_EQ(knob.at(98.7, 181.6), plain.at(98.7, 181.6)); // the plate's corners
        EXPECT_EQ(knob.at(167.1, 181.6), plain.at(167.1, 181.6));
        // Two pixels wide at the base size, and wider with the scale: along
        // its 316 degrees all but the antialiased edge pixels are solid.
        const double width = std::round(2 * scale);
        const double length = 2 * 3.14159265358979 * 54.25 * (157 * scale / 262) * 316 / 360;
        EXPECT_GT(knob.ink(), 0.8 * length * (width - 1));
        EXPECT_LT(knob.ink(), 1.2 * length * width);
        // Nothing else changed: the arc at 48 units and the knob's centre.
        EXPECT_EQ(knob.at(133 + 48, 129), plain.at(133 + 48, 129));
        EXPECT_EQ(knob.at(133, 129), plain.at(133, 129));

        view->handleKey(keyTab, false, true);
        const Picture power(*view, EditorScale{scale});
        EXPECT_TRUE(power.inkNear(197.8, 173));                        // left edge
        EXPECT_TRUE(power.inkNear(197.8 + 38.4, 173));                 // right edge
        EXPECT_TRUE(power.inkNear(217, 150));                          // top
        EXPECT_TRUE(power.inkNear(217, 150 + 45.9));                   // bottom, below the plate
        EXPECT_EQ(power.at(217, 187.5 + 5), plain.at(217, 187.5 + 5)); // the plate's edge
        EXPECT_EQ(power.at(133 + 54.25, 129), plain.at(133 + 54.25, 129));
        view->handleKey(keyTab, true, true);
    }
}

TEST_F(ViewTest, OpenEntryHidesTheLettering) {
    const Picture shown(*view);
    view->openEntry();
    ASSERT_TRUE(view->entry());
    const Picture hidden(*view);
    int differ = 0;
    // Samples a row through the value text at y 192, inside the field's frame, which runs from 181
    // to 204. The 132 samples are half a unit apart.
    for (double x = 100; x < 166; x += 0.5) {
        differ += shown.at(x, 192) != hidden.at(x, 192);
    }
    EXPECT_GT(differ, 20);
}

TEST_F(ViewTest, PressedLampShowsWhileArmed) {
    const Picture up(*view);
    // The picture left the view at 1048 by 884 points. The press below is given in design units,
    // so it would miss the button at that size.
    view->setFrameSize(262, 221);
    view->mouseDown(217, 167, 1, 0);
    // Taking this picture resizes the view with the button held, so the armed state has to survive
    // setFrameSize.
    const Picture down(*view);
    int differ = 0;
    // 28 by 30 samples over the lamp, 840 in all, of which more than 100 must change.
    for (double x = 210; x < 224; x += 0.5) {
        for (double y = 160; y < 175; y += 0.5) {
            differ += up.at(x, y) != down.at(x, y);
        }
    }
    EXPECT_GT(differ, 100);
    // Released away from the button, so the press ends without a toggle.
    view->mouseUp(100, 20, 0);
}

// The knob view as the editor draws it at 1x and 2x (157 x 133 pixels times
// the scale), in each state worth a look: the focus ring on the knob and on
// the pressed power button, the value field opened, typed into and holding
// a long entry, and a refused entry's sign.
TEST_F(ViewTest, DrawsTheStoredViewStates) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const auto matches = [&](const std::string& state) {
            const Picture picture(*view, EditorScale{static_cast<double>(scale)});
            return zel::test::matchesStoredPicture(
                picture.surface, ZEL_TEST_PICTURES, ZEL_TEST_RENDERS,
                "view_" + state + "_" + std::to_string(scale) + "x.png");
        };
        client.amountValue = 0.7;
        focusKnob();
        EXPECT_TRUE(matches("focus_knob"));
        view->handleKey(keyTab, false, true);
        view->handleKey(keySpace, false, true);
        EXPECT_TRUE(matches("focus_power_pressed"));
        view->handleKey(keyEscape, false, true);
        view->openEntry();
        EXPECT_TRUE(matches("entry_open"));
        type("-12");
        EXPECT_TRUE(matches("entry_typed"));
        type(".345678");
        EXPECT_TRUE(matches("entry_long"));
        view->closeEntry(false, false);
        view->openEntry();
        type("abc");
        press(xkReturn);
        EXPECT_TRUE(matches("entry_refused"));
        for (int poll = 0; poll < KnobView::refusedPolls; ++poll) {
            view->syncHost();
        }
        view->hostFocus(false);
    }
}
