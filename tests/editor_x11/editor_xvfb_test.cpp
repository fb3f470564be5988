// The built bundle's editor in real X windows through the test host: it is
// loaded, created and attached as a Linux host does it, then driven with
// XTest input and checked on screenshots (saved for people to look at).
// gtest before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "tests/editor_x11/x11_fixture.h"
#include "tests/xhost/editor_host.h"
#include "vst3/controller.h"
#include "vst3/ustring.h"

#include <X11/keysym.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zel::oneknob::test {
namespace {

using namespace zel::vst;

class EditorXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZEL_NEED_DISPLAY();
        x = openHost();
        ASSERT_TRUE(x);
        std::string error;
        module = testhost::Module::load(ZEL_TEST_BUNDLE, &error);
        ASSERT_TRUE(module) << error;
        editor = open(20, 20);
        ASSERT_TRUE(editor);
    }
    void TearDown() override {
        second.reset();
        editor.reset();
        module.reset();
    }
    std::unique_ptr<xhost::EditorHost> open(int at, int top) {
        std::string error;
        auto e = xhost::EditorHost::open(*x, *module, at, top, &error);
        EXPECT_TRUE(e) << error;
        if (e) {
            EXPECT_EQ(e->attach(), kResultOk);
        }
        return e;
    }
    // Runs the host's loop until the editor's amount is `value`.
    bool waitForAmount(xhost::EditorHost& e, double value) {
        return e.frame().runUntil([&] { return std::fabs(e.amount() - value) < 1e-9; }, 3000);
    }
    // Runs the loop until the editor's window holds the X keyboard focus (a
    // click gives it; keys typed before would go elsewhere).
    bool waitForFocus(xhost::EditorHost& e) {
        return e.frame().runUntil(
            [&] {
                const Window focus = x->inputFocus();
                return focus != 0 && focus == e.editorWindow();
            },
            3000);
    }
    // Screenshots until one shows what `shown` looks for (the last one either way).
    template <class Shown> xhost::Image waitForPicture(xhost::EditorHost& e, Shown shown) {
        xhost::Image shot;
        e.frame().runUntil(
            [&] {
                shot = x->capture(e.window());
                return shown(shot);
            },
            3000);
        return shot;
    }
    std::string amountText(xhost::EditorHost& e) {
        String128 text{};
        e.plugin().controller()->getParamStringByValue(1, e.amount(), text);
        return utf16ToUtf8(text, 128);
    }
    // The knob and the value box are lettered with the knob's own colours:
    // many of them inside the knob, a plain fill nowhere there.
    static void expectKnobDrawn(const xhost::Image& shot, int width, int height) {
        const Pixel knob = designPoint(133, 129, width, height);
        const int r = width * 40 / 262;
        EXPECT_GT(shot.colours(knob.x - r, knob.y - r, 2 * r, 2 * r), 50);
        const Pixel corner = designPoint(2, 2, width, height);
        EXPECT_NE(shot.at(corner.x, corner.y), 0x303030u); // not the host's background
    }

    std::unique_ptr<xhost::XHost> x;
    std::unique_ptr<testhost::Module> module;
    std::unique_ptr<xhost::EditorHost> editor, second;
};

TEST_F(EditorXvfbTest, OpensAt157By150WithTheKnobDrawn) {
    const Window w = editor->editorWindow();
    ASSERT_NE(w, 0u);
    EXPECT_EQ(x->windowSize(w), std::make_pair(157, 150));
    EXPECT_TRUE(x->viewable(w));
    const xhost::Image shot = editor->capture();
    ASSERT_EQ(shot.width, 157);
    ASSERT_EQ(shot.height, 150);
    ASSERT_TRUE(shot.savePng(shotPath("editor_157x150")));
    expectKnobDrawn(shot, 157, 150);
    // The header bar on top: its fill, logotype and icons.
    EXPECT_GT(shot.colours(0, 0, 157, 16), 5);
    EXPECT_GT(shot.colours(0, 17, 157, 133), 50);
}

TEST_F(EditorXvfbTest, DragOf90PixelsUpTurnsTheAmountToFullWithOneUndoStep) {
    ASSERT_DOUBLE_EQ(editor->amount(), 0.5);
    const Pixel knob = designPoint(133, 129);
    x->drag(editor->window(), knob.x, knob.y, knob.y - 90);
    ASSERT_TRUE(waitForAmount(*editor, 1.0)) << editor->amount();
    ASSERT_TRUE(waitForFocus(*editor));
    ASSERT_TRUE(editor->capture().savePng(shotPath("editor_after_drag")));

    // Tab twice reaches the undo button; Return presses it: one step back to
    // the start, and a second press finds nothing more to undo.
    x->key(XK_Tab);
    x->key(XK_Tab);
    x->key(XK_Return);
    ASSERT_TRUE(waitForAmount(*editor, 0.5)) << editor->amount();
    x->key(XK_Return);
    editor->settle();
    EXPECT_DOUBLE_EQ(editor->amount(), 0.5);
    // Redo brings it back.
    x->key(XK_Tab);
    x->key(XK_Return);
    EXPECT_TRUE(waitForAmount(*editor, 1.0)) << editor->amount();
}

TEST_F(EditorXvfbTest, DoubleClickOnTheValueThenTyping25AndReturnSetsPlus25) {
    const Pixel value = designPoint(133, 192);
    x->doubleClick(editor->window(), value.x, value.y);
    ASSERT_TRUE(waitForFocus(*editor));
    editor->settle();
    ASSERT_TRUE(editor->capture().savePng(shotPath("editor_entry_open")));
    x->type("25");
    editor->settle();
    ASSERT_TRUE(editor->capture().savePng(shotPath("editor_entry_typed")));
    x->key(XK_Return);
    ASSERT_TRUE(waitForAmount(*editor, 0.625)) << editor->amount();
    EXPECT_EQ(amountText(*editor), "+25");
    ASSERT_TRUE(editor->capture().savePng(shotPath("editor_plus25")));
}

TEST_F(EditorXvfbTest, TabMovesTheFocusRing) {
    const Pixel knob = designPoint(133, 129);
    x->click(editor->window(), knob.x, knob.y);
    ASSERT_TRUE(waitForFocus(*editor));
    editor->settle();
    const xhost::Image clicked = editor->capture();
    const Pixel power = designPoint(194, 151);
    const int side = 46 * 157 / 262 + 1;
    const auto aroundPower = [&](const xhost::Image& shot) {
        return clicked.differences(shot, power.x, power.y, side, side);
    };
    x->key(XK_Tab); // to the power button
    const xhost::Image onPower =
        waitForPicture(*editor, [&](const xhost::Image& shot) { return aroundPower(shot) > 0; });
    ASSERT_TRUE(onPower.savePng(shotPath("editor_focus_power")));
    EXPECT_GT(aroundPower(onPower), 0);
    x->key(XK_Tab); // on to the header's undo button: the ring leaves the knob area
    const xhost::Image onUndo =
        waitForPicture(*editor, [&](const xhost::Image& shot) { return aroundPower(shot) == 0; });
    EXPECT_EQ(aroundPower(onUndo), 0);
    x->key(XK_Tab); // redo
    x->key(XK_Tab); // help, the last in the bar
    const auto aroundHelp = [&](const xhost::Image& shot) {
        return clicked.differences(shot, 157 - 19, 0, 19, 17);
    };
    const xhost::Image onHelp =
        waitForPicture(*editor, [&](const xhost::Image& shot) { return aroundHelp(shot) > 0; });
    ASSERT_TRUE(onHelp.savePng(shotPath("editor_focus_help")));
    EXPECT_GT(aroundHelp(onHelp), 0);
    x->key(XK_Tab); // round to the knob
    const auto knobArea = [&](const xhost::Image& shot) {
        return clicked.differences(shot, 0, 17, 157, 133);
    };
    const xhost::Image onKnob =
        waitForPicture(*editor, [&](const xhost::Image& shot) { return knobArea(shot) > 0; });
    ASSERT_TRUE(onKnob.savePng(shotPath("editor_focus_knob")));
    EXPECT_GT(knobArea(onKnob), 0);
    EXPECT_EQ(aroundPower(onKnob), 0);
    EXPECT_DOUBLE_EQ(editor->amount(), 0.5);
}

TEST_F(EditorXvfbTest, TheWheelChangesTheAmount) {
    const Pixel knob = designPoint(133, 129);
    x->wheel(editor->window(), knob.x, knob.y, true);
    ASSERT_TRUE(waitForAmount(*editor, 0.51)) << editor->amount();
    x->wheel(editor->window(), knob.x, knob.y, false);
    x->wheel(editor->window(), knob.x, knob.y, false);
    EXPECT_TRUE(waitForAmount(*editor, 0.49)) << editor->amount();
    // Not over the knob: nothing.
    x->wheel(editor->window(), 5, 140, true);
    editor->settle();
    EXPECT_NEAR(editor->amount(), 0.49, 1e-9);
}

TEST_F(EditorXvfbTest, ContentScale2GivesA314By300Editor) {
    auto scale = queryInterfaceOf<IPlugViewContentScaleSupport>(editor->view());
    ASSERT_TRUE(scale);
    ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultOk);
    EXPECT_EQ(editor->frame().resizeCount(), 1u);
    editor->settle();
    EXPECT_EQ(x->windowSize(editor->editorWindow()), std::make_pair(314, 300));
    const xhost::Image shot = editor->capture();
    ASSERT_EQ(shot.width, 314);
    ASSERT_EQ(shot.height, 300);
    ASSERT_TRUE(shot.savePng(shotPath("editor_314x300")));
    expectKnobDrawn(shot, 314, 300);
    EXPECT_GT(shot.colours(0, 0, 314, 33), 5);
    // Input lands at the scaled positions.
    const Pixel knob = designPoint(133, 129, 314, 300);
    x->wheel(editor->window(), knob.x, knob.y, true);
    EXPECT_TRUE(waitForAmount(*editor, 0.51)) << editor->amount();
}

TEST_F(EditorXvfbTest, RemoveAndAttachAgain) {
    ASSERT_NE(editor->editorWindow(), 0u);
    EXPECT_EQ(editor->frame().timerCount(), 1u);
    // The container's display; the header's own display and its posted tasks.
    EXPECT_EQ(editor->frame().eventHandlerCount(), 3u);
    ASSERT_EQ(editor->remove(), kResultOk);
    EXPECT_EQ(editor->editorWindow(), 0u);
    EXPECT_EQ(editor->frame().timerCount(), 0u);
    EXPECT_EQ(editor->frame().eventHandlerCount(), 0u);
    ASSERT_EQ(editor->attach(), kResultOk);
    ASSERT_NE(editor->editorWindow(), 0u);
    EXPECT_EQ(x->windowSize(editor->editorWindow()), std::make_pair(157, 150));
    const xhost::Image shot = editor->capture();
    expectKnobDrawn(shot, 157, 150);
    const Pixel knob = designPoint(133, 129);
    x->wheel(editor->window(), knob.x, knob.y, true);
    EXPECT_TRUE(waitForAmount(*editor, 0.51)) << editor->amount();
}

TEST_F(EditorXvfbTest, TwoInstancesEditorsSideBySide) {
    second = open(200, 20);
    ASSERT_TRUE(second);
    ASSERT_NE(second->editorWindow(), 0u);
    const Pixel knob = designPoint(133, 129);
    x->drag(second->window(), knob.x, knob.y, knob.y - 90);
    ASSERT_TRUE(waitForAmount(*second, 1.0)) << second->amount();
    editor->settle();
    EXPECT_DOUBLE_EQ(editor->amount(), 0.5);
    x->wheel(editor->window(), knob.x, knob.y, false);
    ASSERT_TRUE(waitForAmount(*editor, 0.49)) << editor->amount();
    EXPECT_DOUBLE_EQ(second->amount(), 1.0);
    const xhost::Image a = editor->capture();
    const xhost::Image b = second->capture();
    ASSERT_TRUE(a.savePng(shotPath("editor_pair_first")));
    ASSERT_TRUE(b.savePng(shotPath("editor_pair_second")));
    expectKnobDrawn(a, 157, 150);
    expectKnobDrawn(b, 157, 150);
    EXPECT_GT(a.differences(b, 0, 17, 157, 133), 0); // different knob positions
}

TEST(XhostProgram, OpensTheEditorAndSavesAScreenshot) {
    ZEL_NEED_DISPLAY();
    const std::string shot = shotPath("xhost_program_scale2");
    std::filesystem::remove(shot);
    const std::string command = std::string("'") + ZEL_XHOST_PROGRAM +
                                "' --seconds 0.3 --scale 2 --screenshot '" + shot + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The PNG header holds the size.
    std::ifstream file(shot, std::ios::binary);
    char header[24] = {};
    ASSERT_TRUE(file.read(header, sizeof header));
    const auto word = [&](int at) {
        return (static_cast<unsigned char>(header[at]) << 24) |
               (static_cast<unsigned char>(header[at + 1]) << 16) |
               (static_cast<unsigned char>(header[at + 2]) << 8) |
               static_cast<unsigned char>(header[at + 3]);
    };
    EXPECT_EQ(word(16), 314);
    EXPECT_EQ(word(20), 300);
}

} // namespace
} // namespace zel::oneknob::test
