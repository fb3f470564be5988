// The plug-in view through IPlugView, made directly by makeKnobView with a
// fake effect: platform types, sizes, forwarded calls before attachment,
// attachment rules, run-loop registration, scaling and teardown.
// gtest before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "editor/knob_view.h"
#include "editor/plugin_view.h"
#include "editor/plugin_view_header.h"
#include "editor/plugin_view_probe.h"
#include "tests/editor/fakes.h"
#include "tests/editor_x11/x11_fixture.h"
#include "tests/host/plug_frame.h"
#include "tests/xhost/host_frame.h"

#include <cmath>
#include <limits>
#include <thread>

namespace zel::oneknob::test {
namespace {

using namespace zel::vst;

// Each test starts with a view that is made but not attached. Only tests that call openParent need
// an X display, so the others also run without one.
class PluginViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = owned<FObject>();
        // makeKnobView returns a view that already carries one reference; adopt takes that over
        // without adding another, so clearing the pointer destroys the view.
        view = IPtr<IPlugView>::adopt(makeKnobView(client, owner.get(), ZEL_TEST_BUNDLE));
        ASSERT_TRUE(view);
    }
    void TearDown() override {
        // The view goes first, while its parent window still exists, so that it can take down its
        // own windows inside it.
        view = nullptr;
        // Both stay empty in tests that never opened a parent.
        if (x && parent != 0) {
            x->destroyWindow(parent);
        }
    }
    // A host window to attach to, with a recording frame.
    bool openParent(bool runLoop = true) {
        x = openHost();
        if (!x) {
            return false;
        }
        // The same size as the unscaled editor.
        parent = x->createWindow(10, 10, 157, 150, "plugin view test");
        frame = owned<testhost::RecordingPlugFrame>(runLoop);
        // The run loop is reached through the frame, so the frame has to be set before attached()
        // is called. The fixture keeps its own reference to the frame for the checks after
        // removal.
        view->setFrame(frame.get());
        return true;
    }
    tresult attach() {
        // The X window ID itself travels as the pointer's value; it is not the address of a
        // variable.
        return view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID);
    }

    // Declared before the view and so destroyed after it, because the view holds on to this
    // client.
    FakeClient client;
    IPtr<FObject> owner;
    IPtr<IPlugView> view;
    std::unique_ptr<xhost::XHost> x;
    Window parent = 0;
    IPtr<testhost::RecordingPlugFrame> frame;
};

TEST(MakeKnobView, NeedsAnOwnerAndHoldsItUntilTheEnd) {
    FakeClient client;
    EXPECT_EQ(makeKnobView(client, nullptr), nullptr);
    EXPECT_EQ(makeKnobView(client, nullptr, ZEL_TEST_BUNDLE), nullptr);
    auto owner = owned<FObject>();
    IPlugView* view = makeKnobView(client, owner.get());
    ASSERT_NE(view, nullptr);
    // One reference is the test's own and one the view's. Releasing the view must give back
    // exactly that one.
    EXPECT_EQ(owner->getRefCount(), 2u);
    view->release();
    EXPECT_EQ(owner->getRefCount(), 1u);
}

TEST_F(PluginViewTest, AnswersOnlyForX11EmbedWindows) {
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    // The type is compared exactly: another case or a trailing space is already a different type.
    for (const char* type : {"NSView", "HWND", "", "x11embedwindowid", "X11EmbedWindowID "}) {
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
    }
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    auto scale = queryInterfaceOf<IPlugViewContentScaleSupport>(view.get());
    EXPECT_TRUE(scale);
}

TEST_F(PluginViewTest, FixedSizeAndItsConstraint) {
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultOk);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 157);
    EXPECT_EQ(r.bottom, 150);
    EXPECT_EQ(view->canResize(), kResultFalse);
    // The top left corner is kept and the far edges are rewritten: 10 + 157 = 167 and 20 + 150 =
    // 170. The call corrects the rectangle and answers kResultOk instead of refusing it.
    ViewRect c{10, 20, 500, 500};
    ASSERT_EQ(view->checkSizeConstraint(&c), kResultOk);
    EXPECT_EQ(c.left, 10);
    EXPECT_EQ(c.top, 20);
    EXPECT_EQ(c.right, 167);
    EXPECT_EQ(c.bottom, 170);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
}

TEST_F(PluginViewTest, OnSizeKeepsTheAspectWithinLimits) {
    struct Case {
        int32 w, h;
        tresult answer;
    };
    // The shape is 157 to 150 with a pixel of slack: 157 x 151 passes and 157 x 152 does not, and
    // 314 x 290 is ten short of 300. The limits are about half and four times the base size, so 78
    // x 75 and 628 x 600 pass, while 628 x 601 is over the height limit even though its shape is
    // close enough.
    const Case cases[] = {
        {314, 300, kResultOk},    {314, 290, kResultFalse}, {77, 74, kResultFalse},
        {629, 601, kResultFalse}, {157, 151, kResultOk},    {78, 75, kResultOk},
        {628, 600, kResultOk},    {157, 152, kResultFalse}, {628, 601, kResultFalse},
    };
    // All cases run on one view, so the size is read anew each time: a refused call must leave the
    // size of the last accepted one.
    for (const Case& c : cases) {
        ViewRect before{};
        view->getSize(&before);
        // An origin away from zero shows that width and height are taken from the differences of
        // the edges.
        ViewRect r{5, 7, 5 + c.w, 7 + c.h};
        EXPECT_EQ(view->onSize(&r), c.answer) << c.w << " x " << c.h;
        ViewRect after{};
        view->getSize(&after);
        if (c.answer == kResultOk) {
            EXPECT_EQ(after.getWidth(), c.w);
            EXPECT_EQ(after.getHeight(), c.h);
        } else {
            EXPECT_EQ(after.getWidth(), before.getWidth());
            EXPECT_EQ(after.getHeight(), before.getHeight());
        }
    }
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
}

TEST_F(PluginViewTest, ForwardedCallsBeforeAttachAreNotHandled) {
    EXPECT_EQ(view->onFocus(true), kResultFalse);
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), kResultFalse);
    // removed() without an earlier attach still answers kResultOk, so a host may call it at any
    // time.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(client.log.empty());
}

TEST_F(PluginViewTest, AttachRefusesBadParentsAndTypes) {
    // Comes before the display check because a null parent can be tried without a display.
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    ZEL_NEED_DISPLAY();
    ASSERT_TRUE(openParent());
    void* p = reinterpret_cast<void*>(parent);
    EXPECT_EQ(view->attached(p, "NSView"), kResultFalse);
    EXPECT_EQ(view->attached(p, nullptr), kResultFalse);
    // A window ID that names no window on the display.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x7ffffffful), kPlatformTypeX11EmbedWindowID),
              kResultFalse);
    // From a thread other than the one that made the view.
    tresult fromThread = kResultOk;
    // Parent and type are both valid here, which leaves the calling thread as the only reason to
    // refuse.
    std::thread t([&] { fromThread = attach(); });
    t.join();
    EXPECT_EQ(fromThread, kResultFalse);
    // None of the refusals above may leave a window, timer or handler behind.
    EXPECT_TRUE(x->children(parent).empty());
    EXPECT_EQ(frame->timerCount(), 0u);
    EXPECT_EQ(frame->eventHandlerCount(), 0u);
}

TEST_F(PluginViewTest, AHostWithoutRunLoopKeepsTheEditorClosed) {
    ZEL_NEED_DISPLAY();
    ASSERT_TRUE(openParent(false));
    EXPECT_EQ(attach(), kResultFalse);
    EXPECT_TRUE(x->children(parent).empty());
    // No knob view remains after a refused attach, so the focus call below is answered as it was
    // before attaching.
    EXPECT_EQ(attachedView(view.get()).knob, nullptr);
    EXPECT_EQ(view->onFocus(true), kResultFalse);
}

TEST_F(PluginViewTest, AttachBuildsTheContainerAndRegistersWithTheRunLoop) {
    ZEL_NEED_DISPLAY();
    ASSERT_TRUE(openParent());
    ASSERT_EQ(attach(), kResultOk);
    const auto children = x->children(parent);
    // ASSERT, because the lines below index the first child.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], attachedView(view.get()).container);
    EXPECT_EQ(x->windowSize(children[0]), std::make_pair(157, 150));
    // The container's display; the header's own display and its posted tasks.
    EXPECT_EQ(frame->eventHandlerCount(), 3u);
    ASSERT_EQ(frame->timerCount(), 1u);
    KnobView* knob = attachedView(view.get()).knob;
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->width(), 157);
    // The header strip takes 17 of the 150 pixels, which leaves 133 for the knob.
    EXPECT_EQ(knob->height(), 133);
    // The container announces itself as an XEmbed client.
    Atom info = XInternAtom(x->display(), "_XEMBED_INFO", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    // The property is its own type and holds two values under the XEmbed protocol, a version and
    // flags. Xlib allocates the data, so it is freed after the count is checked.
    ASSERT_EQ(XGetWindowProperty(x->display(), children[0], info, 0, 2, False, info, &type, &format,
                                 &count, &rest, &data),
              Success);
    EXPECT_EQ(count, 2u);
    XFree(data);

    // A second attach changes nothing.
    EXPECT_EQ(attach(), kResultFalse);
    EXPECT_EQ(x->children(parent).size(), 1u);
    EXPECT_EQ(attachedView(view.get()).knob, knob);

    // Forwarded calls now reach the knob view.
    EXPECT_EQ(view->onFocus(true), kResultOk);
    EXPECT_TRUE(knob->keyboardFocus());
    // The effect receives the change through the client: a wheel distance of 2 brings the amount
    // to 0.52.
    EXPECT_EQ(view->onWheel(2.0f), kResultTrue);
    EXPECT_DOUBLE_EQ(client.amountValue, 0.52);
    // A key event that carries no key is reported as not handled, which leaves it to the host.
    EXPECT_EQ(view->onKeyDown(0, 0, 0), kResultFalse);
    // Runs the registered timer once while the view is attached, before the teardown is checked.
    frame->fireTimers();

    EXPECT_EQ(view->removed(), kResultOk);
    x->sync();
    EXPECT_TRUE(x->children(parent).empty());
    EXPECT_EQ(frame->timerCount(), 0u);
    EXPECT_EQ(frame->eventHandlerCount(), 0u);
    EXPECT_EQ(attachedView(view.get()).knob, nullptr);
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
    // Every edit begun on parameter 1 must also have been ended, or the host would be left with an
    // open gesture.
    EXPECT_EQ(client.count("begin 1"), client.count("end 1"));

    // And again.
    ASSERT_EQ(attach(), kResultOk);
    EXPECT_EQ(x->children(parent).size(), 1u);
    EXPECT_EQ(frame->timerCount(), 1u);
}

TEST_F(PluginViewTest, ReleasingAnAttachedViewRemovesItsWindows) {
    ZEL_NEED_DISPLAY();
    ASSERT_TRUE(openParent());
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_EQ(x->children(parent).size(), 1u);
    // The frame is taken away and the view dropped without a call to removed(). Destroying the
    // view must still close its window and unregister from the run loop, even with no frame set.
    view->setFrame(nullptr);
    view = nullptr;
    x->sync();
    EXPECT_TRUE(x->children(parent).empty());
    EXPECT_EQ(frame->timerCount(), 0u);
    EXPECT_EQ(frame->eventHandlerCount(), 0u);
    // Only the fixture's reference is left, which shows that the view was really destroyed.
    EXPECT_EQ(owner->getRefCount(), 1u);
}

TEST_F(PluginViewTest, ContentScaleAsksTheFrameAndLaysOutAgain) {
    ZEL_NEED_DISPLAY();
    ASSERT_TRUE(openParent());
    ASSERT_EQ(attach(), kResultOk);
    auto scale = queryInterfaceOf<IPlugViewContentScaleSupport>(view.get());
    ASSERT_TRUE(scale);
    // Factors just outside 1 to 4 are refused. NaN is listed on its own because it compares false
    // with everything and could slip past a plain range check.
    for (float bad : {0.5f, 0.99f, 4.01f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(scale->setContentScaleFactor(bad), kResultFalse) << bad;
    }
    // A refused factor must not reach the host as a resize request.
    EXPECT_TRUE(frame->resizeRequests().empty());
    ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultOk);
    ASSERT_EQ(frame->resizeRequests().size(), 1u);
    EXPECT_EQ(frame->resizeRequests()[0].getWidth(), 314);
    EXPECT_EQ(frame->resizeRequests()[0].getHeight(), 300);
    ViewRect r{};
    view->getSize(&r);
    EXPECT_EQ(r.getWidth(), 314);
    EXPECT_EQ(r.getHeight(), 300);
    x->sync();
    EXPECT_EQ(x->windowSize(attachedView(view.get()).container), std::make_pair(314, 300));
    // The header grows with the scale: 300 - 34 = 266.
    EXPECT_EQ(attachedView(view.get()).knob->height(), 266);
    // The upper limit itself is accepted and gives the largest size onSize allows.
    ASSERT_EQ(scale->setContentScaleFactor(4.0f), kResultOk);
    view->getSize(&r);
    EXPECT_EQ(r.getWidth(), 628);
    EXPECT_EQ(r.getHeight(), 600);
}

TEST_F(PluginViewTest, ContentScaleBeforeAFrameAppliesTheSizeItself) {
    auto scale = queryInterfaceOf<IPlugViewContentScaleSupport>(view.get());
    ASSERT_TRUE(scale);
    // With no frame to ask, the view takes the new size directly: 157 * 1.5 = 235.5 becomes 236,
    // and 150 * 1.5 is 225.
    ASSERT_EQ(scale->setContentScaleFactor(1.5f), kResultOk);
    ViewRect r{};
    view->getSize(&r);
    EXPECT_EQ(r.getWidth(), 236);
    EXPECT_EQ(r.getHeight(), 225);
}

TEST_F(PluginViewTest, MissingArtworkKeepsTheEditorClosed) {
    ZEL_NEED_DISPLAY();
    ASSERT_TRUE(openParent());
    // Replaces the fixture's view, so the frame has to be set again on the new one. Making the
    // view succeeds without artwork; the refusal comes only at attach.
    view = IPtr<IPlugView>::adopt(makeKnobView(client, owner.get(), "/nonexistent/bundle"));
    ASSERT_TRUE(view);
    view->setFrame(frame.get());
    EXPECT_EQ(attach(), kResultFalse);
    x->sync();
    EXPECT_TRUE(x->children(parent).empty());
    EXPECT_EQ(frame->timerCount(), 0u);
    EXPECT_EQ(frame->eventHandlerCount(), 0u);
    EXPECT_EQ(view->onFocus(true), kResultFalse);
}

TEST(HeaderStrip, TakesTheTopStripOfTheEditor) {
    // The strip scales with the editor's width, so doubling 157 to 314 doubles its height from 17
    // to 34.
    EXPECT_DOUBLE_EQ(HeaderStrip::heightFor(157), 17);
    EXPECT_DOUBLE_EQ(HeaderStrip::heightFor(314), 34);
}

} // namespace
} // namespace zel::oneknob::test
