// The header bar in the built bundle's editor, opened by the X11 test host as
// a Linux host opens it: the help menu under its button, the report panel on
// F1, both closing with the editor.
#include <gtest/gtest.h>

#include "tests/xhost/editor_host.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>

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
        editor = xhost::EditorHost::open(*x, *module, 300, 200, &error);
        ASSERT_TRUE(editor) << error;
        ASSERT_EQ(editor->attach(), kResultOk);
        // Twice the base size, so the bar is 34 pixels high.
        auto scale = queryInterfaceOf<IPlugViewContentScaleSupport>(editor->view());
        ASSERT_TRUE(scale);
        ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultOk);
        editor->settle();
    }
    void TearDown() override {
        editor.reset();
        module.reset();
    }
    bool waitFor(const std::function<bool()>& done) { return editor->frame().runUntil(done, 3000); }

    std::unique_ptr<xhost::XHost> x;
    std::unique_ptr<testhost::Module> module;
    std::unique_ptr<xhost::EditorHost> editor;
};

TEST_F(EditorHeaderTest, HelpMenuUnderTheButtonClosesOnAClickOutside) {
    Display* d = x->display();
    const Place host = placeOf(d, editor->window());
    ASSERT_EQ(host.w, 314);
    // The help button: (W - 36, 4, 28, 26) in design units, s = 1.
    x->click(editor->window(), 314 - 36 + 14, 4 + 13);
    ASSERT_TRUE(waitFor([&] { return topLevelNamed(d, "zel-issue-menu") != None; }));
    editor->settle();
    const Place menu = placeOf(d, topLevelNamed(d, "zel-issue-menu"));
    EXPECT_EQ(menu.w, 222);
    EXPECT_EQ(menu.h, 215);
    EXPECT_EQ(menu.x, host.x + 314 - 36 + 14 - 111);
    EXPECT_EQ(menu.y, host.y + 4 + 26);
    saveScreen(d, host.x - 20, host.y - 20, 400, 420, "editor-help-menu");

    // A click on the knob only closes the menu.
    const double amount = editor->amount();
    x->click(editor->window(), 157, 150);
    EXPECT_TRUE(waitFor([&] { return topLevelNamed(d, "zel-issue-menu") == None; }));
    editor->settle();
    EXPECT_DOUBLE_EQ(editor->amount(), amount);

    // Removing the editor closes an open menu.
    x->click(editor->window(), 314 - 36 + 14, 4 + 13);
    ASSERT_TRUE(waitFor([&] { return topLevelNamed(d, "zel-issue-menu") != None; }));
    ASSERT_EQ(editor->remove(), kResultOk);
    x->sync();
    EXPECT_EQ(topLevelNamed(d, "zel-issue-menu"), None);
}

TEST_F(EditorHeaderTest, F1OpensTheReportPanelCentredOnTheHostWindow) {
    Display* d = x->display();
    const Place host = placeOf(d, editor->window());
    // The knob takes the keyboard with a click.
    x->click(editor->window(), 157, 150);
    ASSERT_TRUE(waitFor([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return focus != 0 && focus == editor->editorWindow();
    }));
    x->key(XK_F1);
    ASSERT_TRUE(waitFor([&] { return topLevelNamed(d, "Report an issue") != None; }));
    editor->settle();
    const Window panel = topLevelNamed(d, "Report an issue");
    const Place p = placeOf(d, panel);
    EXPECT_EQ(p.w, 424);
    EXPECT_EQ(p.h, 252);
    EXPECT_EQ(p.x, host.x + host.w / 2 - 212);
    EXPECT_EQ(p.y, host.y + host.h / 2 - 126);
    Window transientFor = None;
    XGetTransientForHint(d, panel, &transientFor);
    EXPECT_EQ(transientFor, editor->window());
    saveScreen(d, p.x - 10, p.y - 10, 444, 272, "editor-report-panel");

    // Escape closes it.
    x->key(XK_Escape);
    EXPECT_TRUE(waitFor([&] { return topLevelNamed(d, "Report an issue") == None; }));

    // Removing the editor closes an open panel.
    x->click(editor->window(), 157, 150);
    x->key(XK_F1);
    ASSERT_TRUE(waitFor([&] { return topLevelNamed(d, "Report an issue") != None; }));
    ASSERT_EQ(editor->remove(), kResultOk);
    x->sync();
    EXPECT_EQ(topLevelNamed(d, "Report an issue"), None);
}

} // namespace
} // namespace zel::issue_ui::test

// Fontconfig's configuration and cairo's font caches live for the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\n";
}
