#include "header_fakes.h"
#include "support/focus_ring.h"
#include "tests/common/stored_picture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace zel::test {
namespace {

using Button = HeaderBar::Button;
using zel::test::matchesStoredPicture;

std::uint32_t pixel(cairo_surface_t* s, int x, int y) {
    // Cairo may still hold pending drawing, so the surface is flushed before its memory is read.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::uint32_t v;
    // Rows are stride bytes apart, which may exceed four bytes per pixel times the width. The mask
    // then drops the top byte, which RGB24 leaves unused, giving 0xRRGGBB.
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return v & 0xFFFFFF;
}

TEST(HeaderBar, ButtonFramesAt400By17) {
    // The layout is 34 units high, so height 17 gives a scale of 0.5 and a width W of 800 units.
    // Undo, redo and help start at W - 100, W - 68 and W - 36: 700, 732 and 764 units, or 350, 366
    // and 382 pixels.
    BarRig rig("2.0.0", 400, 17);
    EXPECT_EQ(rig.bar->buttonFrame(Button::undo), (Rect{350, 2, 14, 13}));
    EXPECT_EQ(rig.bar->buttonFrame(Button::redo), (Rect{366, 2, 14, 13}));
    EXPECT_EQ(rig.bar->buttonFrame(Button::help), (Rect{382, 2, 14, 13}));
    // At the editor's base size (W = 314).
    rig.bar->setFrameSize(157, 17);
    EXPECT_EQ(rig.bar->buttonFrame(Button::help), (Rect{139, 2, 14, 13}));
}

TEST(HeaderBar, ZeroHeightDrawsNothingAndKeepsButtons) {
    BarRig rig("2.0.0", 400, 17);
    rig.bar->setFrameSize(400, 0);
    // The frame from height 17 is kept, so a bar squeezed to nothing for a while still has usable
    // button positions.
    EXPECT_EQ(rig.bar->buttonFrame(Button::help), (Rect{382, 2, 14, 13}));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 17);
    cairo_t* cr = cairo_create(s);
    // Magenta marks the surface, so anything the bar painted at a sampled point would show up as
    // another colour.
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_paint(cr);
    rig.bar->paint(cr);
    for (int x = 0; x < 400; x += 7) {
        for (int y = 0; y < 17; y += 3) {
            ASSERT_EQ(pixel(s, x, y), 0xFF00FFu);
        }
    }
    // A fresh bar of zero height has no buttons at all.
    BarRig flat("2.0.0", 400, 0);
    EXPECT_EQ(flat.bar->buttonFrame(Button::undo), (Rect{}));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

TEST(HeaderBar, DrawsBackgroundLogoAndIcons) {
    BarRig rig("2.0.0", 628, 68); // s = 2, W = 314
    // The last two arguments are the focused and the pressed button: 2 stands for undo, 3 for redo
    // and -1 for neither.
    rig.bar->syncUndo(true, false, -1, 2);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 628, 68);
    cairo_t* cr = cairo_create(s);
    rig.bar->paint(cr);
    // Design units to pixels: the centre of a stroke lands on a pixel edge.
    auto at = [&](double x, double y) {
        // Scale 2 turns units into pixels and the cast cuts the fraction off: (0.2, 10) reads
        // pixel (0, 20), and y = 14.2 reads row 28.
        return pixel(s, static_cast<int>(x * 2), static_cast<int>(y * 2));
    };
    EXPECT_EQ(at(80, 20), 0x24292Au);             // fill
    EXPECT_EQ(at(0.2, 10), 0x434C4Du);            // frame
    EXPECT_EQ(at(62, 17), 0x596160u);             // separator
    EXPECT_EQ(at(24, 12), 0x04D7E4u);             // first letter's top stroke
    EXPECT_EQ(at(36, 12), 0xFFC04Bu);             // second letter's top arm
    EXPECT_EQ(at(50, 23), 0xEF3299u);             // third letter's foot
    EXPECT_EQ(at(214 + 3, 4 + 22), 0x394546u);    // the pressed undo box
    EXPECT_EQ(at(214 + 7 + 4, 14.2), 0xD5DFDDu);  // undo shaft, enabled
    EXPECT_EQ(at(246 + 7 + 10, 14.2), 0x64706Fu); // redo shaft, disabled
    EXPECT_EQ(at(246 + 3, 4 + 22), 0x24292Au);    // no pressed look when disabled
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// At the base size (half a pixel per unit) the help icon sits on the pixel
// grid: the question mark's pixels are whole and in the icon colour, the gap
// above its dot clear, the circle's stroke a full pixel.
TEST(HeaderBar, HelpIconIsCrispAtTheBaseSize) {
    BarRig rig("2.0.0", 157, 17);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 157, 17);
    cairo_t* cr = cairo_create(s);
    rig.bar->paint(cr);
    // Help button at (W - 36) * s = 139; the circle's centre at (146.5, 8.5).
    EXPECT_EQ(pixel(s, 146, 10), 0xD5DFDDu); // the dot
    EXPECT_NE(pixel(s, 146, 9), 0xD5DFDDu);  // the gap above it
    EXPECT_EQ(pixel(s, 145, 6), 0xD5DFDDu);  // the hook's top
    // The circle's top and bottom, nearly full on their curve.
    for (const int y : {4, 12}) {
        const std::uint32_t p = pixel(s, 146, y);
        // Compares the green byte, which is 0xDF in the full icon colour, so 0xD0 allows slight
        // blending on the curve.
        EXPECT_GE((p >> 8) & 0xFF, 0xD0u) << y;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

TEST(HeaderBar, SyncUndoRedrawsOnlyOnChange) {
    BarRig rig;
    EXPECT_FALSE(rig.bar->undoEnabled());
    EXPECT_FALSE(rig.bar->redoEnabled());
    const int before = rig.view.redraws;
    // Both buttons were already disabled, so the new focus alone has to cause this redraw. The
    // same call again must cause none.
    rig.bar->syncUndo(false, false, 2, -1);
    EXPECT_EQ(rig.view.redraws, before + 1);
    EXPECT_EQ(rig.bar->historyFocus(), 2);
    rig.bar->syncUndo(false, false, 2, -1);
    EXPECT_EQ(rig.view.redraws, before + 1);
    struct Change {
        bool undo, redo;
        long focus, pressed;
    };
    // Each row differs from the one before in a single argument, starting from (false, false, 2,
    // -1), so each of the four is shown to trigger a redraw by itself.
    const Change changes[] = {
        {true, false, 2, -1}, {true, true, 2, -1}, {true, true, 3, -1}, {true, true, 3, 3}};
    int expected = before + 1;
    for (const Change& c : changes) {
        rig.bar->syncUndo(c.undo, c.redo, c.focus, c.pressed);
        EXPECT_EQ(rig.view.redraws, ++expected);
    }
}

// The buttons take the knob view's focus ring: undo (2), redo (3) and help
// (4), disabled or not, and a held key's pressed look; 34 pixels high is the
// bar at content scale 2.
TEST(HeaderBar, FocusRingOnEachButton) {
    struct Case {
        long focus;
        double x; // the button's left edge, in design units
    };
    const double w = 314;
    const Case cases[] = {{2, w - 100}, {3, w - 68}, {4, w - 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        BarRig rig("2.0.0", 314, 34);
        rig.bar->syncUndo(false, false, c.focus, -1);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 314, 34);
        cairo_t* cr = cairo_create(s);
        rig.bar->paint(cr);
        // The ring runs along the button's box inset by one unit, four
        // pixels wide at this scale: solid across its left edge.
        const int left = static_cast<int>(c.x + 1);
        for (int x = left - 2; x < left + 2; ++x) {
            EXPECT_EQ(pixel(s, x, 17), zel::issue_ui::focusColour) << x;
        }
        EXPECT_EQ(pixel(s, left + 2, 17), 0x24292Au);
        for (const Case& other : cases) {
            if (other.focus != c.focus) {
                EXPECT_EQ(pixel(s, static_cast<int>(other.x + 1), 17), 0x24292Au);
            }
        }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}

TEST(HeaderBar, HeldKeyPressesTheHelpButton) {
    BarRig rig("2.0.0", 314, 34);
    const auto fill = [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 314, 34);
        cairo_t* cr = cairo_create(s);
        rig.bar->paint(cr);
        const std::uint32_t p = pixel(s, 314 - 36 + 4, 8); // inside the box, off the icon
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return p;
    };
    EXPECT_EQ(fill(), 0x24292Au);
    rig.bar->syncUndo(false, false, 4, 4);
    EXPECT_EQ(fill(), 0x394546u);
}

TEST(HeaderBar, HistoryButtonsAct) {
    BarRig rig("2.0.0", 400, 17);
    int undos = 0, redos = 0;
    rig.bar->setHistoryTarget([&] { ++undos; }, [&] { ++redos; });
    const Rect u = rig.bar->buttonFrame(Button::undo), r = rig.bar->buttonFrame(Button::redo);
    // Offsets of 5 pixels fall well inside the 14 by 13 button frames.
    rig.bar->mouseDown(u.x + 5, u.y + 5);
    rig.bar->mouseUp(u.x + 5, u.y + 5);
    EXPECT_EQ(undos, 0); // disabled
    rig.bar->syncUndo(true, true, -1, -1);
    rig.bar->mouseDown(u.x + 5, u.y + 5);
    rig.bar->mouseUp(u.x + 5, u.y + 5);
    // Pressed on redo and released over undo, neither button may act, so the counts stay at 1 and
    // 0.
    rig.bar->mouseDown(r.x + 5, r.y + 5);
    rig.bar->mouseUp(u.x + 5, u.y + 5); // released elsewhere
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(redos, 0);
}

TEST(HeaderBar, HelpButtonTogglesAFreshMenu) {
    BarRig rig("2.0.0", 400, 17);
    const Rect h = rig.bar->buttonFrame(Button::help);
    rig.bar->mouseDown(h.x + 1, h.y + 1);
    rig.bar->mouseUp(h.x + 1, h.y + 1);
    ASSERT_TRUE(rig.bar->menuShown());
    ASSERT_EQ(rig.windows.menus.size(), 1u);
    EXPECT_EQ(rig.windows.menus[0]->anchor, h);
    EXPECT_EQ(rig.bar->menu()->width(), 222);
    EXPECT_EQ(rig.bar->menu()->height(), 215);
    EXPECT_EQ(rig.bar->menu()->shownHeight(), 156); // down to "Check for updates"
    EXPECT_TRUE(rig.bar->menu()->dark());
}

// The menu shows down to its lowest control that shows, 8 below it: no
// blank room waits for the update status and the Download button.
TEST(HeaderBar, MenuShowsDownToItsLowestControl) {
    struct Step {
        const char* name;
        int status; // the check's answer, or -1 to open the menu afresh
        double shown;
    };
    const Step steps[] = {
        {"opened", -1, 156},
        {"could not check", updates::checkFailed, 215 - 41 + 8},
        {"up to date", updates::upToDate, 215 - 41 + 8},
        {"a new version", updates::updateAvailable, 215},
        {"opened again", -1, 156},
    };
    BarRig rig;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.status < 0) {
            if (rig.bar->menuShown()) {
                rig.bar->showMenu();
            }
            rig.bar->showMenu();
        } else {
            rig.clickMenu("zel-issue-check-updates");
            EXPECT_EQ(rig.bar->menu()->shownHeight(), 156); // "Checking…": no status yet
            const int redraws = rig.windows.menus.back()->redraws;
            rig.checks.answer(step.status);
            rig.loop.turn();
            EXPECT_GT(rig.windows.menus.back()->redraws, redraws);
        }
        ASSERT_TRUE(rig.bar->menuShown());
        EXPECT_EQ(rig.bar->menu()->shownHeight(), step.shown);
    }
}

// The menu's buttons light up under the pointer; a disabled one does not,
// and nothing below the shown height is hit.
TEST(HeaderBar, MenuButtonsLightUnderThePointer) {
    BarRig rig;
    rig.bar->showMenu();
    Surface& menu = *rig.bar->menu();
    const auto centreOf = [&](const char* name) {
        const Rect f = menu.viewFrame(rig.menuWidget(name));
        return std::pair{f.x + f.w / 2, f.y + f.h / 2};
    };
    const auto fillAt = [&](double x, double y) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 222, 215);
        cairo_t* cr = cairo_create(s);
        menu.paint(cr);
        cairo_destroy(cr);
        // Left of the text, inside the bezel.
        const std::uint32_t p = pixel(s, static_cast<int>(x) - 80, static_cast<int>(y));
        cairo_surface_destroy(s);
        return p;
    };
    const auto [gx, gy] = centreOf("zel-issue-guide");
    const std::uint32_t idle = fillAt(gx, gy);
    EXPECT_TRUE(menu.mouseMoved(gx, gy));
    EXPECT_EQ(menu.hovered(), &rig.menuWidget("zel-issue-guide"));
    const std::uint32_t lit = fillAt(gx, gy);
    EXPECT_NE(lit, idle);
    EXPECT_FALSE(menu.mouseMoved(gx + 1, gy)); // the same control
    const auto [rx, ry] = centreOf("zel-issue-report");
    EXPECT_TRUE(menu.mouseMoved(rx, ry));
    EXPECT_EQ(fillAt(gx, gy), idle);
    EXPECT_EQ(fillAt(rx, ry), lit);
    EXPECT_TRUE(menu.mouseExited());
    EXPECT_EQ(menu.hovered(), nullptr);
    EXPECT_EQ(fillAt(rx, ry), idle);

    // While it checks, "Check for updates" is disabled and stays unlit.
    rig.clickMenu("zel-issue-check-updates");
    const auto [cx, cy] = centreOf("zel-issue-check-updates");
    menu.mouseMoved(cx, cy);
    EXPECT_EQ(menu.hovered(), nullptr);
    // The Download button, once shown, is hit; hidden below the shown height it is not.
    const auto [dx, dy] = centreOf("zel-issue-update-download");
    menu.mouseMoved(dx, dy);
    EXPECT_EQ(menu.hovered(), nullptr);
    rig.checks.answer(updates::updateAvailable);
    rig.loop.turn();
    menu.mouseMoved(dx, dy);
    EXPECT_EQ(menu.hovered(), &rig.menuWidget("zel-issue-update-download"));
}

TEST(HeaderBar, MenuRebuiltIdleOnEachOpening) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    rig.checks.answer(updates::updateAvailable);
    // The answer reaches the menu by way of the event loop, so a turn has to run before the
    // widgets are looked at.
    rig.loop.turn();
    EXPECT_FALSE(rig.menuWidget("zel-issue-update-download").hidden);
    EXPECT_FALSE(rig.menuWidget("zel-issue-update-status").text.empty());
    const int redraws = rig.view.redraws;
    rig.bar->showMenu(); // closes
    EXPECT_FALSE(rig.bar->menuShown());
    EXPECT_FALSE(rig.windows.menus[0]->open);
    EXPECT_GT(rig.view.redraws, redraws);
    rig.bar->showMenu();
    ASSERT_TRUE(rig.bar->menuShown());
    // The fake keeps closed menus in its list, so a count of 2 shows that reopening built a second
    // menu and did not reuse the first.
    EXPECT_EQ(rig.windows.menus.size(), 2u);
    EXPECT_TRUE(rig.menuWidget("zel-issue-update-status").text.empty());
    EXPECT_TRUE(rig.menuWidget("zel-issue-update-download").hidden);
    EXPECT_EQ(rig.menuWidget("zel-issue-check-updates").text, "Check for updates");
    EXPECT_TRUE(rig.menuWidget("zel-issue-check-updates").enabled);
}

TEST(HeaderBar, MenuLayout) {
    BarRig rig;
    rig.bar->showMenu();
    struct Row {
        const char* name;
        Rect frame;
        const char* text;
    };
    // Each frame is centred in the 222-pixel menu: x = 11 with width 200 leaves 11 on the right as
    // well. The three action rows are 27 high and 30 apart. The status and download rows have
    // their place from the start, though they are empty or hidden until a check is answered.
    const Row rows[] = {
        {"zel-issue-menu-meta", {13, 165, 196, 16}, "Version 2.0.0  \u00B7  VST3"},
        {"zel-issue-guide", {11, 127, 200, 27}, "User guide"},
        {"zel-issue-report", {11, 97, 200, 27}, "Report an issue\u2026"},
        {"zel-issue-check-updates", {11, 67, 200, 27}, "Check for updates"},
        {"zel-issue-update-status", {8, 41, 206, 20}, ""},
        {"zel-issue-update-download", {11, 8, 200, 27}, "Download"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Widget& w = rig.menuWidget(r.name);
        EXPECT_EQ(w.frame, r.frame);
        EXPECT_EQ(w.text, r.text);
    }
    // The title is found by position, so it has to stay the first widget.
    EXPECT_EQ(rig.bar->menu()->widgets()[0]->text, "ZEL Brennic");
    EXPECT_EQ(rig.bar->menu()->widgets()[0]->font.size, 14);
    EXPECT_TRUE(rig.menuWidget("zel-issue-menu-meta").secondary);
    EXPECT_EQ(rig.menuWidget("zel-issue-update-status").align, Align::centre);
}

TEST(HeaderBar, MetaLabelVersions) {
    struct Case {
        const char* version;
        issues::Format format;
        const char* meta;
    };
    const Case cases[] = {
        {"2.0", issues::Format::vst3, "Version unknown  \u00B7  VST3"},
        {"2.0.0", issues::Format::au, "Version 2.0.0  \u00B7  AU"},
        {"", issues::Format::vst3, "Version unknown  \u00B7  VST3"},
        {"2.0.0", issues::Format::lv2, "Version 2.0.0  \u00B7  LV2"},
    };
    for (const Case& c : cases) {
        BarRig rig(c.version, 157, 17, c.format);
        rig.bar->showMenu();
        EXPECT_EQ(rig.menuWidget("zel-issue-menu-meta").text, c.meta);
    }
}

TEST(HeaderBar, NoWindowNoMenuNoPanel) {
    BarRig rig;
    // Without a window there is nothing to attach to, so both calls must do nothing and not even
    // create a menu.
    rig.view.window = false;
    rig.bar->showMenu();
    rig.bar->showReport();
    EXPECT_FALSE(rig.bar->menuShown());
    EXPECT_FALSE(rig.bar->reportShown());
    EXPECT_TRUE(rig.windows.menus.empty());
}

TEST(HeaderBar, DismissMenuIfShown) {
    BarRig rig;
    EXPECT_FALSE(rig.bar->dismissMenuIfShown());
    rig.bar->showMenu();
    const int redraws = rig.view.redraws;
    EXPECT_TRUE(rig.bar->dismissMenuIfShown());
    EXPECT_FALSE(rig.bar->menuShown());
    EXPECT_GT(rig.view.redraws, redraws);
    // The result says whether a menu was really closed, so a second call returns false.
    EXPECT_FALSE(rig.bar->dismissMenuIfShown());
}

TEST(HeaderBar, MenuClosedByItselfCancelsTheCheck) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    ASSERT_TRUE(rig.bar->checking());
    // Copied out so that it can still be called after this menu has ended and another has opened.
    auto closed = rig.windows.menus[0]->closed;
    const int redraws = rig.view.redraws;
    closed(); // a click outside
    EXPECT_FALSE(rig.bar->menuShown());
    EXPECT_FALSE(rig.bar->checking());
    EXPECT_EQ(rig.checks.cancelled, 1);
    EXPECT_GT(rig.view.redraws, redraws);
    closed(); // a stale close of the old menu does nothing
    rig.bar->showMenu();
    auto stale = closed;
    // The callback belongs to the first menu while the second is open. If it did not check which
    // menu it speaks for, it would close the wrong one.
    stale();
    EXPECT_TRUE(rig.bar->menuShown());
}

TEST(HeaderBar, GuideOpensTheProductPageAndClosesTheMenu) {
    BarRig rig;
    rig.bar->showMenu();
    rig.launcher.works = false;
    rig.clickMenu("zel-issue-guide");
    EXPECT_TRUE(rig.bar->menuShown()); // nothing opened it: the menu stays
    rig.launcher.works = true;
    rig.clickMenu("zel-issue-guide");
    EXPECT_FALSE(rig.bar->menuShown());
    // The failed attempt is recorded too, so the one that worked is entry 1.
    ASSERT_EQ(rig.launcher.opened.size(), 2u);
    EXPECT_EQ(rig.launcher.opened[1], issues::productPage(issues::Product::brennic));
    // The expected ending is 18 characters long, which is where the 18 comes from.
    EXPECT_EQ(rig.launcher.opened[1].substr(rig.launcher.opened[1].size() - 18),
              "/#/plugins/brennic");
}

TEST(HeaderBar, LateGuideAnswerLeavesALaterMenu) {
    BarRig rig;
    rig.launcher.hold = true;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-guide");
    rig.bar->showMenu(); // closed
    rig.bar->showMenu(); // a new menu
    // The first menu's link succeeds only now. Success normally closes the menu, but the one open
    // at this point did not ask for it and must stay.
    rig.launcher.held[0](true);
    EXPECT_TRUE(rig.bar->menuShown());
}

TEST(HeaderBar, DismissEndsEverything) {
    BarRig rig;
    rig.bar->showReport();
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    rig.bar->dismiss();
    EXPECT_FALSE(rig.bar->menuShown());
    EXPECT_FALSE(rig.bar->reportShown());
    EXPECT_FALSE(rig.bar->checking());
    EXPECT_EQ(rig.checks.cancelled, 1);
    // A timer left running could call into the bar after it has been dismissed.
    EXPECT_EQ(rig.loop.timers(), 0u);
}

TEST(HeaderBar, DestroyedBarIgnoresAnswers) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    // Copied first, so the answer can be delivered after the bar that asked for it has been
    // destroyed.
    auto done = rig.checks.last->done;
    rig.bar.reset();
    done(updates::upToDate); // must not touch the ended bar
    // Runs the loop onward so that work queued or timed by the late answer also comes due. There
    // is no explicit check: the test passes if nothing reaches the destroyed bar and crashes.
    rig.loop.advance(6);
}

// The bar and the menu as the editor draws them at 1x and 2x: the focus
// ring on undo and on help, the menu fitted to its controls, a button lit
// under the pointer, and the menu grown for a new version.
TEST(HeaderBar, DrawsTheStoredBarAndMenu) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        // Built by appending: GCC 12 at -O3 warns falsely on "a" + b + "c".
        const auto pictureName = [&](const std::string& name) {
            std::string full = name;
            full += '_';
            full += std::to_string(scale);
            full += "x.png";
            return full;
        };
        BarRig rig("2.0.0", 157 * scale, 17 * scale);
        const auto barMatches = [&](const std::string& name) {
            cairo_surface_t* s =
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 157 * scale, 17 * scale);
            cairo_t* cr = cairo_create(s);
            rig.bar->paint(cr);
            cairo_destroy(cr);
            const auto result =
                matchesStoredPicture(s, ZEL_TEST_PICTURES, ZEL_TEST_RENDERS, pictureName(name));
            cairo_surface_destroy(s);
            return result;
        };
        rig.bar->syncUndo(true, false, 2, -1);
        EXPECT_TRUE(barMatches("bar_focus_undo"));
        rig.bar->syncUndo(true, false, 4, -1);
        EXPECT_TRUE(barMatches("bar_focus_help"));

        rig.bar->showMenu();
        Surface& menu = *rig.bar->menu();
        const auto menuMatches = [&](const std::string& name) {
            const int w = static_cast<int>(std::lround(menu.width() * scale));
            const int h = static_cast<int>(std::lround(menu.shownHeight() * scale));
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(s);
            cairo_scale(cr, scale, scale);
            menu.paint(cr);
            cairo_destroy(cr);
            const auto result =
                matchesStoredPicture(s, ZEL_TEST_PICTURES, ZEL_TEST_RENDERS, pictureName(name));
            cairo_surface_destroy(s);
            return result;
        };
        EXPECT_TRUE(menuMatches("menu"));
        const Rect guide = menu.viewFrame(rig.menuWidget("zel-issue-guide"));
        menu.mouseMoved(guide.x + guide.w / 2, guide.y + guide.h / 2);
        EXPECT_TRUE(menuMatches("menu_hover"));
        menu.mouseExited();
        rig.clickMenu("zel-issue-check-updates");
        rig.checks.answer(updates::updateAvailable);
        rig.loop.turn();
        EXPECT_TRUE(menuMatches("menu_new_version"));
    }
}

} // namespace
} // namespace zel::test
