// The X11 layer on its own and the editor's focus and run-loop paths: click
// counting from X timestamps, pointer events in order, XEmbed and X focus
// changes, the clipboard, and the run loop of the factory's host context.
#include <gtest/gtest.h>

#include "editor/knob_view.h"
#include "editor/plugin_view.h"
#include "editor/plugin_view_probe.h"
#include "editor/x11/click_counter.h"
#include "editor/x11/embed_window.h"
#include "tests/editor/fakes.h"
#include "tests/editor_x11/x11_fixture.h"
#include "tests/host/plug_frame.h"
#include "tests/xhost/host_frame.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel::oneknob::test {
namespace {

using namespace zel::vst;

// One counter takes the whole table, so each expected count depends on the rows above it, and a
// new row can change the counts below. Gaps of 300 and 350 still count and 450 does not, so the
// time limit lies somewhere between 350 and 450. The last press comes 0x140, or 320, after
// 0xFFFFFF00 when the difference is taken in 32 bits; a plain subtraction in a 64-bit unsigned
// long would give a huge gap and a count of 1.
TEST(ClickCounter, CountsPressesCloseInTimeAndPlace) {
    struct Press {
        unsigned button;
        unsigned long time;
        int x, y;
        int count;
    };
    const Press presses[] = {
        {1, 1000, 10, 10, 1}, {1, 1300, 11, 12, 2},
        {1, 1650, 10, 10, 3}, // a triple click
        {1, 2100, 10, 10, 1}, // too late
        {1, 2200, 30, 10, 1}, // too far
        {3, 2300, 30, 10, 1}, // other button
        {1, 2400, 30, 10, 1}, {1, 0xFFFFFF00ul, 5, 5, 1},
        {1, 0x40, 5, 5, 2}, // across the 32-bit wrap
    };
    x11::ClickCounter counter;
    for (const Press& p : presses) {
        EXPECT_EQ(counter.press(p.button, p.time, p.x, p.y), p.count) << p.time;
    }
}

// Writes down the pointer events the container window hands on.
class PointerLog final : public x11::WindowHandler {
public:
    void paint(cairo_t*) override {}
    void mouseDown(double, double, int, unsigned) override { log("down"); }
    void mouseDragged(double, double, unsigned) override { log("drag"); }
    void mouseUp(double, double, unsigned) override { log("up"); }
    void wheel(double, double, double, unsigned) override {}
    void keyDown(std::uint32_t, char32_t, unsigned) override {}
    void keyUp(std::uint32_t, unsigned) override {}
    void focusChanged(x11::Focus) override {}
    void mouseMoved(double, double) override { log("move"); }
    void mouseExited() override { log("exit"); }

    std::vector<std::string> events;

private:
    // Repeats in a row become one entry, because the number of motion events that arrive for a
    // pointer move depends on timing. A press followed by two drags is kept as down, drag.
    void log(const char* what) {
        if (events.empty() || events.back() != what) {
            events.emplace_back(what);
        }
    }
};

// Motion without a button is its own event, a drag stays after its press,
// and leaving the window ends the hover.
TEST(EmbedWindowPointer, MotionDragAndLeaveInOrder) {
    ZEL_NEED_DISPLAY();
    auto x = openHost();
    ASSERT_TRUE(x);
    const Window parent = x->createWindow(400, 10, 157, 150, "pointer test");
    auto connection = x11::Connection::open();
    ASSERT_TRUE(connection);
    PointerLog log;
    auto window = x11::EmbedWindow::create(*connection, parent, 157, 150, log);
    ASSERT_TRUE(window);
    // The window is created on the editor's connection, while the pointer moves go out on the
    // host's. The server promises no order between two connections, so both are synced first;
    // otherwise a move could be handled before the window exists.
    XSync(connection->display(), False);
    x->sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    x->moveTo(parent, 20, 20);
    x->moveTo(parent, 30, 30);
    x->press(1);
    x->moveTo(parent, 30, 60);
    x->moveTo(parent, 30, 90);
    x->release(1);
    x->moveTo(parent, 40, 90);
    x->moveTo(parent, 300, 90); // outside the window
    // There is no run loop in this test, so the events are pulled by hand with processEvents().
    // The wait stops once the exit is logged and gives up after 20 rounds of 20 ms, about 400 ms;
    // the comparison below then shows what did arrive.
    for (int i = 0; i < 20 && (log.events.empty() || log.events.back() != "exit"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        window->processEvents();
        x->drain();
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{"move", "down", "drag", "up", "move", "exit"}));
    // The window was created on this connection and inside this parent, so it goes first, then the
    // connection, then the parent.
    window.reset();
    connection.reset();
    x->destroyWindow(parent);
}

class EmbeddedEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp() at this point. gtest then leaves out the test body but still
        // runs TearDown(), with x and view null.
        ZEL_NEED_DISPLAY();
        x = openHost();
        ASSERT_TRUE(x);
        parent = x->createWindow(400, 10, 157, 150, "embedded editor test");
        frame = owned<xhost::HostFrame>(nullptr, [this] { x->drain(); });
        owner = owned<FObject>();
        view = IPtr<IPlugView>::adopt(makeKnobView(client, owner.get(), ZEL_TEST_BUNDLE));
        ASSERT_TRUE(view);
    }
    // Detaches the view while its parent window still exists, then takes the frame away, drops the
    // reference and destroys the parent. Some tests have called removed() themselves by then, so
    // the view gets that call twice.
    void TearDown() override {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
        }
        view = nullptr;
        if (x) {
            x->destroyWindow(parent);
        }
    }
    // The frame is set before attached(), because the editor looks for its run loop while
    // attaching and refuses when it finds none. knob and container are fetched anew on each call,
    // since a second attach brings a new container window.
    void attach() {
        view->setFrame(frame.get());
        // The pointer argument carries the X window id itself, not the address of a variable.
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        knob = attachedView(view.get()).knob;
        ASSERT_NE(knob, nullptr);
        container = attachedView(view.get()).container;
        frame->runFor(50);
    }
    void sendXembed(long message) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = container;
        e.xclient.message_type = XInternAtom(x->display(), "_XEMBED", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = message;
        // With an empty event mask and no propagation, the server delivers the event to the client
        // that created the container. That is how a message sent on the host's connection reaches
        // the editor's.
        XSendEvent(x->display(), container, False, NoEventMask, &e);
        x->sync();
    }

    // A press on `at` and a move up: the drag's gesture is open.
    bool startDrag(Pixel at) {
        x->moveTo(parent, at.x, at.y);
        x->press(1);
        x->moveTo(parent, at.x, at.y - 20);
        return frame->runUntil([&] { return knob->editing(); }, 3000);
    }

    FakeClient client;
    std::unique_ptr<xhost::XHost> x;
    Window parent = 0, container = 0;
    IPtr<xhost::HostFrame> frame;
    IPtr<FObject> owner;
    IPtr<IPlugView> view;
    KnobView* knob = nullptr;
};

TEST_F(EmbeddedEditorTest, XembedFocusMessagesMoveTheKeyboardFocus) {
    attach();
    EXPECT_FALSE(knob->keyboardFocus());
    sendXembed(4); // XEMBED_FOCUS_IN
    // The editor handles its X events only while the frame's loop runs, so the test waits through
    // the frame instead of checking straight after the send.
    ASSERT_TRUE(frame->runUntil([&] { return knob->keyboardFocus(); }, 3000));
    EXPECT_EQ(knob->focused(), 0);
    sendXembed(5); // XEMBED_FOCUS_OUT
    EXPECT_TRUE(frame->runUntil([&] { return !knob->keyboardFocus(); }, 3000));
}

TEST_F(EmbeddedEditorTest, LosingTheXFocusEndsTheDragAndTheRing) {
    attach();
    const Window elsewhere = x->createWindow(0, 300, 100, 100, "another program");
    const Pixel centre = designPoint(133, 129);
    ASSERT_TRUE(startDrag(centre));
    // The keyboard goes to another program's window.
    XSetInputFocus(x->display(), elsewhere, RevertToParent, CurrentTime);
    x->sync();
    EXPECT_TRUE(frame->runUntil([&] { return !knob->editing(); }, 3000));
    x->release(1);
    frame->runFor(50);
    EXPECT_EQ(client.count("begin 1"), 1);
    EXPECT_EQ(client.count("end 1"), 1);
    EXPECT_EQ(x->inputFocus(), elsewhere);
    x->destroyWindow(elsewhere);
}

// A host (or its window manager) that answers a click in the editor by
// focusing its own top-level neither ends the drag nor keeps the keyboard.
TEST_F(EmbeddedEditorTest, TheHostFocusingItsOwnWindowAfterAClickGivesTheKeyboardBack) {
    attach();
    const Pixel centre = designPoint(133, 129);
    ASSERT_TRUE(startDrag(centre));
    XSetInputFocus(x->display(), parent, RevertToParent, CurrentTime);
    x->sync();
    EXPECT_TRUE(frame->runUntil([&] { return x->inputFocus() == container; }, 3000));
    x->moveTo(parent, centre.x, centre.y - 40);
    frame->runFor(100);
    EXPECT_TRUE(knob->editing());
    x->release(1);
    ASSERT_TRUE(frame->runUntil([&] { return !knob->editing(); }, 3000));
    EXPECT_EQ(client.count("begin 1"), 1);
    EXPECT_EQ(client.count("end 1"), 1);
    EXPECT_GT(client.amountValue, 0.6);
}

// A field opened through a host that forwards keys takes the keyboard, so
// every key reaches it straight from the display, and gives it back when it
// closes.
TEST_F(EmbeddedEditorTest, AnOpenFieldHoldsTheKeyboardAndGivesItBack) {
    attach();
    XSetInputFocus(x->display(), parent, RevertToParent, CurrentTime);
    x->sync();
    ASSERT_EQ(view->onFocus(true), kResultOk);
    ASSERT_EQ(view->onKeyDown(0, 4, 0), kResultTrue); // the host's Return
    ASSERT_NE(knob->entry(), nullptr);
    EXPECT_EQ(x->inputFocus(), container);
    x->type("25");
    ASSERT_TRUE(frame->runUntil(
        [&] { return knob->entry() != nullptr && knob->entry()->text() == "25"; }, 3000));
    x->key(XK_Return);
    ASSERT_TRUE(frame->runUntil([&] { return knob->entry() == nullptr; }, 3000));
    EXPECT_DOUBLE_EQ(client.amountValue, 0.625);
    EXPECT_EQ(x->inputFocus(), parent);
}

// The editor's background colour.
constexpr std::uint32_t background = 0x131314;

// A host area wider or taller than the editor (a toolbar above it, an
// enlarged window) is painted with the editor's background, at every size
// the host gives, and the window never shrinks below the editor.
TEST_F(EmbeddedEditorTest, TheWindowCoversTheHostsWholeArea) {
    x->resizeWindow(parent, 438, 150);
    attach();
    EXPECT_EQ(x->windowSize(container), std::make_pair(438, 150));
    const struct { int width, height; } sizes[] = {{438, 150}, {500, 260}, {200, 400}, {157, 150}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        x->resizeWindow(parent, size.width, size.height);
        ASSERT_TRUE(frame->runUntil(
            [&] { return x->windowSize(container) == std::make_pair(size.width, size.height); },
            3000));
        frame->runFor(50);
        const xhost::Image shot = x->capture(parent);
        ASSERT_EQ(shot.width, size.width);
        if (size.width > 157) {
            EXPECT_EQ(shot.colours(157, 0, size.width - 157, size.height), 1);
            EXPECT_EQ(shot.at(size.width - 1, 0), background);
        }
        if (size.height > 150) {
            EXPECT_EQ(shot.colours(0, 150, size.width, size.height - 150), 1);
            EXPECT_EQ(shot.at(0, size.height - 1), background);
        }
    }
    x->resizeWindow(parent, 100, 90);
    frame->runFor(100);
    EXPECT_EQ(x->windowSize(container), std::make_pair(157, 150));
}

// An embedder that sizes the editor's window itself gets it painted whole,
// and reads the editor's own size from its size hints.
TEST_F(EmbeddedEditorTest, AnEmbedderSizingTheWindowGetsItPaintedWhole) {
    x->resizeWindow(parent, 400, 375);
    attach();
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(x->display(), container, &hints, &supplied), 0);
    EXPECT_EQ(hints.flags & (PMinSize | PBaseSize), PMinSize | PBaseSize);
    EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(157, 150));
    EXPECT_EQ(std::make_pair(hints.base_width, hints.base_height), std::make_pair(157, 150));
    EXPECT_FALSE(hints.flags & PMaxSize);
    XResizeWindow(x->display(), container, 300, 280);
    x->sync();
    frame->runFor(100);
    const xhost::Image shot = x->capture(container);
    ASSERT_EQ(std::make_pair(shot.width, shot.height), std::make_pair(300, 280));
    EXPECT_EQ(shot.colours(157, 0, 143, 280), 1);
    EXPECT_EQ(shot.colours(0, 150, 300, 130), 1);
    EXPECT_EQ(shot.at(299, 279), background);
}

TEST_F(EmbeddedEditorTest, CopiedEntryTextIsServedOnTheClipboard) {
    attach();
    const Pixel value = designPoint(133, 192);
    x->doubleClick(parent, value.x, value.y);
    ASSERT_TRUE(frame->runUntil([&] { return knob->entry() != nullptr; }, 3000));
    {
        // Ctrl+A, Ctrl+C in the field.
        const KeyCode control = XKeysymToKeycode(x->display(), XK_Control_L);
        for (KeySym letter : {XK_a, XK_c}) {
            XTestFakeKeyEvent(x->display(), control, True, CurrentTime);
            XTestFakeKeyEvent(x->display(), XKeysymToKeycode(x->display(), letter), True,
                              CurrentTime);
            XTestFakeKeyEvent(x->display(), XKeysymToKeycode(x->display(), letter), False,
                              CurrentTime);
            XTestFakeKeyEvent(x->display(), control, False, CurrentTime);
        }
        x->sync();
    }
    // Another client asks for the text (the host's own events are drained).
    auto reader = xhost::XHost::open();
    ASSERT_TRUE(reader);
    Display* d = reader->display();
    const Window requestor = reader->createWindow(0, 0, 10, 10, "clipboard reader");
    // Atoms and window ids belong to the server, so the reader's connection can compare the
    // selection owner with the container directly. Waiting for that match makes sure Ctrl+C has
    // been handled before the text is requested.
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    ASSERT_TRUE(
        frame->runUntil([&] { return XGetSelectionOwner(d, clipboard) == container; }, 3000));
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom property = XInternAtom(d, "ZEL_TEST_PASTE", False);
    XConvertSelection(d, clipboard, utf8, property, requestor, CurrentTime);
    reader->sync();
    XEvent notify{};
    bool answered = false;
    frame->runUntil(
        [&] {
            // The editor answers the request from the frame's loop, so a blocking wait on the
            // reader's connection would stall both sides. XSync brings in what has arrived, and
            // the check then takes the reply off the queue; answered stays true because the same
            // event cannot be found twice.
            XSync(d, False);
            answered = answered || XCheckTypedWindowEvent(d, requestor, SelectionNotify, &notify);
            return answered;
        },
        3000);
    ASSERT_TRUE(answered);
    // An owner that refuses the conversion replies with the property None, so this check comes
    // before the property is read.
    ASSERT_EQ(notify.xselection.property, property);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    // The length 64 counts 32-bit units, enough for 256 bytes, and True deletes the property after
    // the read. Xlib allocates data, which is why XFree follows.
    ASSERT_EQ(XGetWindowProperty(d, requestor, property, 0, 64, True, AnyPropertyType, &type,
                                 &format, &count, &rest, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "Auto");
    XFree(data);
}

TEST_F(EmbeddedEditorTest, TheFactoryHostContextServesWhenTheFrameHasNoRunLoop) {
    auto bare = owned<testhost::RecordingPlugFrame>(false);
    // This frame offers no run loop, so the first attach fails. The same view must then attach
    // once the factory's host context is set, so a refused attach may not leave it half open.
    view->setFrame(bare.get());
    const auto attachNow = [&] {
        return view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID);
    };
    EXPECT_EQ(attachNow(), kResultFalse);
    setFactoryHostContext(static_cast<IPlugFrame*>(frame.get()));
    EXPECT_EQ(attachNow(), kResultOk);
    EXPECT_EQ(frame->timerCount(), 1u);
    EXPECT_EQ(frame->eventHandlerCount(), 3u); // with the header's display and tasks
    view->removed();
    EXPECT_EQ(frame->timerCount(), 0u);
    // The context is shared by the whole factory, so it is cleared before other tests run. The
    // count of 1 then proves that neither the factory nor the view kept a reference to the frame.
    setFactoryHostContext(nullptr);
    EXPECT_EQ(frame->getRefCount(), 1u);
}

TEST_F(EmbeddedEditorTest, HostKeysReachTheKnobThroughThePlugView) {
    attach();
    ASSERT_EQ(view->onFocus(true), kResultOk);
    EXPECT_EQ(view->onKeyDown(0, 12, 0), kResultTrue); // the host's up arrow
    EXPECT_DOUBLE_EQ(client.amountValue, 0.51);
    EXPECT_EQ(view->onKeyDown(0, 12, 1), kResultTrue); // with Shift: a fine step
    EXPECT_DOUBLE_EQ(client.amountValue, 0.511);
    // kResultFalse tells the host that the editor did not use the key, leaving the host free to
    // act on it.
    EXPECT_EQ(view->onKeyUp(0, 12, 0), kResultFalse);
    EXPECT_EQ(view->onKeyDown(u'q', 0, 0), kResultFalse);
    ASSERT_EQ(view->onFocus(false), kResultOk);
    EXPECT_FALSE(knob->keyboardFocus());
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse); // the wheel needs the keyboard focus
}

TEST_F(EmbeddedEditorTest, AParentDestroyedUnderTheEditorEndsNothingButTheWindow) {
    attach();
    // Destroying an X window destroys its children too, so the container goes with the parent
    // while the view still counts as attached. Requests on it now raise X errors, and Xlib's
    // default error handler would end the process.
    x->destroyWindow(parent);
    parent = x->createWindow(400, 10, 157, 150, "replacement");
    // Timers and events keep coming; drawing and teardown meet a missing window.
    view->onWheel(1.0f);
    frame->runFor(150);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame->timerCount(), 0u);
    EXPECT_EQ(frame->eventHandlerCount(), 0u);
    // And it attaches to the new parent.
    attach();
    EXPECT_EQ(x->children(parent).size(), 1u);
}

// A host that closes and releases the editor from inside an edit it receives.
class ClosingClient final : public KnobClient {
public:
    FakeClient inner;
    IPlugView* view = nullptr;

    double amount() override { return inner.amount(); }
    void beginKnobEdit() override { inner.beginKnobEdit(); }
    // Records the value, then closes the editor from inside the editor's own call. The pointer is
    // cleared by the exchange before removed() runs, so a nested or later edit cannot close the
    // view again. The caller must reach endKnobEdit() without relying on the released view.
    void setKnobAmount(double value) override {
        inner.setKnobAmount(value);
        if (IPlugView* v = std::exchange(view, nullptr)) {
            v->removed();
            v->setFrame(nullptr);
            v->release();
        }
    }
    void endKnobEdit() override { inner.endKnobEdit(); }
    bool bypassed() override { return inner.bypassed(); }
    void beginPowerEdit() override { inner.beginPowerEdit(); }
    void setPowerBypass(bool on) override { inner.setPowerBypass(on); }
    void endPowerEdit() override { inner.endPowerEdit(); }
    std::uint64_t historyRevision(bool power) override { return inner.historyRevision(power); }
    bool setHistoryValue(bool power, double expected, std::uint64_t revision,
                         double value) override {
        return inner.setHistoryValue(power, expected, revision, value);
    }
};

TEST(EditorClosedFromAnEdit, EndsCleanlyAfterTheCall) {
    ZEL_NEED_DISPLAY();
    auto x = openHost();
    ASSERT_TRUE(x);
    const Window parent = x->createWindow(400, 10, 157, 150, "closing host");
    auto frame = owned<xhost::HostFrame>(nullptr, [&] { x->drain(); });
    auto owner = owned<FObject>();
    ClosingClient client;
    // A plain pointer is kept here because the client gives up the reference with its release().
    // After the wheel call below, view must not be used again.
    IPlugView* view = makeKnobView(client, owner.get(), ZEL_TEST_BUNDLE);
    ASSERT_NE(view, nullptr);
    client.view = view;
    view->setFrame(frame.get());
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    ASSERT_EQ(view->onFocus(true), kResultOk);
    // The wheel edit reaches the client, which lets the view go meanwhile.
    view->onWheel(1.0f);
    EXPECT_EQ(client.view, nullptr);
    EXPECT_DOUBLE_EQ(client.inner.amountValue, 0.51);
    EXPECT_EQ(client.inner.count("end 1"), 1);
    x->sync();
    EXPECT_TRUE(x->children(parent).empty());
    EXPECT_EQ(frame->timerCount(), 0u);
    // The view held a reference to its owner. A count of 1 means it has been given back, so
    // nothing keeps the closed view's share alive.
    EXPECT_EQ(owner->getRefCount(), 1u);
    x->destroyWindow(parent);
}

} // namespace
} // namespace zel::oneknob::test
