// The header bar in the built bundle's editor, opened by the X11 test host as
// a Linux host opens it: the help menu under its button, the report panel on
// F1, both at the content scale and on the screen, the buttons' tool tips,
// all closing with the editor.
#include <gtest/gtest.h>

#include "tests/xhost/editor_host.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zel::issue_ui::test {
namespace {

using namespace zel::vst;

struct Place {
    int x = 0, y = 0, w = 0, h = 0;
};

Place placeOf(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    Place p{0, 0, a.width, a.height};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

// The viewable top-level window of that name, or None.
Window topLevelNamed(Display* d, const std::string& name) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        char* title = nullptr;
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
            XFetchName(d, children[i], &title) != 0 && title != nullptr) {
            if (name == title) {
                found = children[i];
            }
            XFree(title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Saves part of the screen as a PNG for people to look at.
void saveScreen(Display* d, int x, int y, int w, int h, const std::string& name) {
    zel::test::grab(d, DefaultRootWindow(d), x, y, w, h)
        .savePng(zel::test::shotPath(ZEL_SCREENSHOT_DIR, name));
}

struct Point {
    int x = 0, y = 0;
};

// A point of the bar's 34-unit design space in editor pixels at `scale`
// (the bar is 17 * scale pixels high, so one unit is scale / 2 pixels).
Point barPoint(double x, double y, double scale) {
    const double s = scale / 2;
    return {static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))};
}

int scaled(double points, double scale) {
    return static_cast<int>(std::lround(points * scale));
}

bool insideScreen(Display* d, const Place& p) {
    return p.x >= 0 && p.y >= 0 && p.x + p.w <= DisplayWidth(d, DefaultScreen(d)) &&
           p.y + p.h <= DisplayHeight(d, DefaultScreen(d));
}

std::string scaleName(double scale) {
    return scale == 1 ? "1" : scale == 1.5 ? "1.5" : "2";
}

class EditorHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (d == nullptr || *d == '\0') {
            GTEST_SKIP() << "DISPLAY is not set";
        }
        x = xhost::XHost::open();
        ASSERT_TRUE(x) << "cannot open the display";
        std::string error;
        module = testhost::Module::load(ZEL_TEST_BUNDLE, &error);
        ASSERT_TRUE(module) << error;
    }
    void TearDown() override {
        editor.reset();
        module.reset();
    }
    // An editor in a host window at (x0, y0) of the root, at `scale`.
    void open(int x0, int y0, double scale) {
        std::string error;
        editor.reset();
        editor = xhost::EditorHost::open(*x, *module, x0, y0, &error);
        ASSERT_TRUE(editor) << error;
        ASSERT_EQ(editor->attach(), kResultOk);
        auto support = queryInterfaceOf<IPlugViewContentScaleSupport>(editor->view());
        ASSERT_TRUE(support);
        ASSERT_EQ(support->setContentScaleFactor(static_cast<float>(scale)), kResultOk);
        editor->settle();
        this->scale = scale;
        width = static_cast<int>(std::lround(157 * scale));
        height = static_cast<int>(std::lround(150 * scale));
        ASSERT_EQ(placeOf(x->display(), editor->window()).w, width);
    }
    bool waitFor(const std::function<bool()>& done, int ms = 3000) {
        return editor->frame().runUntil(done, ms);
    }
    Window named(const std::string& name) { return topLevelNamed(x->display(), name); }
    // The help button's centre, in editor pixels.
    Point help() const { return barPoint((width * 2 / scale) - 36 + 14, 4 + 13, scale); }
    Point undo() const { return barPoint((width * 2 / scale) - 100 + 14, 4 + 13, scale); }
    Point redo() const { return barPoint((width * 2 / scale) - 68 + 14, 4 + 13, scale); }
    Place openMenu() {
        x->click(editor->window(), help().x, help().y);
        EXPECT_TRUE(waitFor([&] { return named("zel-issue-menu") != None; }));
        editor->settle();
        return placeOf(x->display(), named("zel-issue-menu"));
    }
    bool focused(Window w) {
        const Window focus = x->inputFocus();
        return focus != 0 && focus == w;
    }
    Place openPanel() {
        // The knob takes the keyboard with a click. The focus goes elsewhere
        // first, so that the wait sees this click's focus and not an earlier
        // one, whose request could still be on its way and arrive after the
        // panel's.
        XSetInputFocus(x->display(), PointerRoot, RevertToPointerRoot, CurrentTime);
        x->sync();
        x->click(editor->window(), width / 2, height / 2 + height / 8);
        EXPECT_TRUE(waitFor([&] { return focused(editor->editorWindow()); }));
        x->key(XK_F1);
        EXPECT_TRUE(waitFor([&] { return named("Report an issue") != None; }));
        // The panel takes the keyboard once its map has come back.
        EXPECT_TRUE(waitFor([&] { return focused(named("Report an issue")); }));
        editor->settle();
        return placeOf(x->display(), named("Report an issue"));
    }

    std::unique_ptr<xhost::XHost> x;
    std::unique_ptr<testhost::Module> module;
    std::unique_ptr<xhost::EditorHost> editor;
    double scale = 1;
    int width = 157, height = 150;
};

TEST_F(EditorHeaderTest, HelpMenuUnderTheButtonClosesOnAClickOutside) {
    open(300, 200, 1);
    Display* d = x->display();
    const Place host = placeOf(d, editor->window());
    const Place menu = openMenu();
    EXPECT_EQ(menu.w, 222);
    EXPECT_EQ(menu.h, 156); // down to "Check for updates"
    // The button is (W - 36, 4, 28, 26) in design units, half a pixel each.
    EXPECT_EQ(menu.x, host.x + 146 - 111);
    EXPECT_EQ(menu.y, host.y + 15);

    // A click on the knob, left of the menu, only closes the menu.
    const double amount = editor->amount();
    x->click(editor->window(), 15, 100);
    EXPECT_TRUE(waitFor([&] { return named("zel-issue-menu") == None; }));
    editor->settle();
    EXPECT_DOUBLE_EQ(editor->amount(), amount);

    // Removing the editor closes an open menu.
    openMenu();
    ASSERT_EQ(editor->remove(), kResultOk);
    x->sync();
    EXPECT_EQ(named("zel-issue-menu"), None);
}

TEST_F(EditorHeaderTest, F1OpensTheReportPanelCentredOnTheHostWindow) {
    open(300, 200, 2);
    Display* d = x->display();
    const Place host = placeOf(d, editor->window());
    const Place p = openPanel();
    EXPECT_EQ(p.w, 848);
    EXPECT_EQ(p.h, 504);
    EXPECT_EQ(p.x, host.x + host.w / 2 - 424);
    EXPECT_EQ(p.y, host.y + host.h / 2 - 252);
    Window transientFor = None;
    XGetTransientForHint(d, named("Report an issue"), &transientFor);
    EXPECT_EQ(transientFor, editor->window());

    // Escape closes it.
    x->key(XK_Escape);
    EXPECT_TRUE(waitFor([&] { return named("Report an issue") == None; }));

    // Removing the editor closes an open panel.
    openPanel();
    ASSERT_EQ(editor->remove(), kResultOk);
    x->sync();
    EXPECT_EQ(named("Report an issue"), None);
}

// The menu and the panel follow the content scale: sizes, drawing and the
// places a click hits.
TEST_F(EditorHeaderTest, MenuAndPanelAtEachContentScale) {
    for (const double s : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(s);
        open(200, 150, s);
        Display* d = x->display();
        const Place menu = openMenu();
        EXPECT_EQ(menu.w, scaled(222, s));
        EXPECT_EQ(menu.h, scaled(156, s));
        saveScreen(d, menu.x, menu.y, menu.w, menu.h, "help-menu-scale-" + scaleName(s));
        // "Report an issue…" at (11, 97, 200, 27), y up from the bottom.
        x->click(named("zel-issue-menu"), scaled(111, s), scaled(215 - 97 - 13.5, s));
        ASSERT_TRUE(waitFor([&] { return named("Report an issue") != None; }));
        editor->settle();
        EXPECT_EQ(named("zel-issue-menu"), None);
        const Place panel = placeOf(d, named("Report an issue"));
        EXPECT_EQ(panel.w, scaled(424, s));
        EXPECT_EQ(panel.h, scaled(252, s));
        saveScreen(d, panel.x, panel.y, panel.w, panel.h, "report-panel-scale-" + scaleName(s));
        // "Close" at (339, 39, 68, 28).
        x->click(named("Report an issue"), scaled(373, s), scaled(252 - 39 - 14, s));
        EXPECT_TRUE(waitFor([&] { return named("Report an issue") == None; }));
    }
}

// From each corner of the screen the menu and the panel stay on it; at the
// bottom the menu opens above its button.
TEST_F(EditorHeaderTest, MenuAndPanelStayOnTheScreenFromEachCorner) {
    Display* d = x->display();
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    struct Corner {
        const char* name;
        bool right, bottom;
    };
    const Corner corners[] = {{"top-left", false, false},
                              {"top-right", true, false},
                              {"bottom-left", false, true},
                              {"bottom-right", true, true}};
    for (const Corner& corner : corners) {
        SCOPED_TRACE(corner.name);
        open(corner.right ? sw - 314 : 0, corner.bottom ? sh - 300 : 0, 2);
        const Place host = placeOf(d, editor->window());
        const Place menu = openMenu();
        EXPECT_TRUE(insideScreen(d, menu));
        if (corner.bottom) {
            EXPECT_LE(menu.y + menu.h, host.y + 4);
        } else {
            EXPECT_EQ(menu.y, host.y + 30);
        }
        saveScreen(d, 0, 0, sw, sh, std::string("corner-") + corner.name + "-menu");
        x->key(XK_Escape);
        ASSERT_TRUE(waitFor([&] { return named("zel-issue-menu") == None; }));
        const Place panel = openPanel();
        EXPECT_TRUE(insideScreen(d, panel));
        // It cannot be centred on the host's window there: it goes beside it.
        const bool covers = panel.x < host.x + host.w && host.x < panel.x + panel.w &&
                            panel.y < host.y + host.h && host.y < panel.y + panel.h;
        EXPECT_FALSE(covers);
        saveScreen(d, 0, 0, sw, sh, std::string("corner-") + corner.name + "-panel");
        x->key(XK_Escape);
        ASSERT_TRUE(waitFor([&] { return named("Report an issue") == None; }));
    }
}

// The buttons' tool tips: after a rest, below the pointer and on the screen;
// switching at once between the buttons, hiding on leave and on a press.
TEST_F(EditorHeaderTest, ToolTipsAfterARestSwitchAndHide) {
    for (const double s : {1.0, 2.0}) {
        SCOPED_TRACE(s);
        open(400, 300, s);
        Display* d = x->display();
        x->moveTo(editor->window(), help().x, help().y);
        editor->settle(300);
        EXPECT_EQ(named("Plug-in help"), None) << "shown before the rest";
        ASSERT_TRUE(waitFor([&] { return named("Plug-in help") != None; }, 2000));
        const Place host = placeOf(d, editor->window());
        Place tip = placeOf(d, named("Plug-in help"));
        EXPECT_TRUE(insideScreen(d, tip));
        EXPECT_GT(tip.y, host.y + help().y);
        XWindowAttributes a{};
        XGetWindowAttributes(d, named("Plug-in help"), &a);
        EXPECT_TRUE(a.override_redirect);
        saveScreen(d, tip.x - 40, host.y, tip.w + 80, tip.y + tip.h + 10 - host.y,
                   "tip-plug-in-help-scale-" + scaleName(s));

        // Shown once, the next button's tip follows without a rest.
        x->moveTo(editor->window(), undo().x, undo().y);
        EXPECT_TRUE(waitFor([&] { return named("Undo") != None; }, 200));
        EXPECT_EQ(named("Plug-in help"), None);
        tip = placeOf(d, named("Undo"));
        saveScreen(d, tip.x - 40, host.y, tip.w + 80, tip.y + tip.h + 10 - host.y,
                   "tip-undo-scale-" + scaleName(s));
        x->moveTo(editor->window(), redo().x, redo().y);
        EXPECT_TRUE(waitFor([&] { return named("Redo") != None; }, 200));
        tip = placeOf(d, named("Redo"));
        saveScreen(d, tip.x - 40, host.y, tip.w + 80, tip.y + tip.h + 10 - host.y,
                   "tip-redo-scale-" + scaleName(s));

        // Leaving the bar hides it.
        x->moveTo(editor->window(), width / 2, height / 2);
        EXPECT_TRUE(waitFor([&] { return named("Redo") == None; }, 300));

        // A press hides it and keeps it away while the pointer stays.
        x->moveTo(editor->window(), undo().x, undo().y);
        ASSERT_TRUE(waitFor([&] { return named("Undo") != None; }, 2000));
        x->press(1);
        x->release(1);
        EXPECT_TRUE(waitFor([&] { return named("Undo") == None; }, 300));
        editor->settle(900);
        EXPECT_EQ(named("Undo"), None);

        // Closing the editor takes a shown tip with it.
        x->moveTo(editor->window(), help().x, help().y);
        ASSERT_TRUE(waitFor([&] { return named("Plug-in help") != None; }, 2000));
        ASSERT_EQ(editor->remove(), kResultOk);
        x->sync();
        EXPECT_EQ(named("Plug-in help"), None);
        x->moveTo(DefaultRootWindow(d), 0, 0);
    }
}

// Near the bottom-right corner the tip goes above the pointer, on screen.
TEST_F(EditorHeaderTest, ToolTipStaysOnTheScreenInTheCorner) {
    Display* d = x->display();
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    open(sw - 157, sh - 17, 1);
    x->moveTo(editor->window(), help().x, help().y);
    ASSERT_TRUE(waitFor([&] { return named("Plug-in help") != None; }, 2000));
    const Place tip = placeOf(d, named("Plug-in help"));
    EXPECT_TRUE(insideScreen(d, tip));
    EXPECT_LE(tip.y + tip.h, sh - 17 + help().y);
    saveScreen(d, sw - 300, sh - 100, 300, 100, "tip-corner-bottom-right");
    x->moveTo(DefaultRootWindow(d), 0, 0);
}

} // namespace
} // namespace zel::issue_ui::test

// Fontconfig's configuration and cairo's font caches live for the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\n";
}
