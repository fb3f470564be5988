// gtest and the fakes first: Xlib's macros (None, Bool) would break them.
#include <gtest/gtest.h>

#include "tests/header/header_fakes.h"
#include "tests/support/https_fixture.h"

#include "poll_run_loop.h"
#include "support/header_bar.h"
#include "support/x11/base/error_guard.h"
#include "support/x11/base/run_loop.h"
#include "support/x11/base/screen.h"
#include "support/x11/header_windows.h"
#include "tests/common/screenshot.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace zel::test {
namespace {

using issue_ui::x11::HeaderWindowsX11;
using zel::x11::RunLoopBridge;

// Threads below open displays of their own.
const bool xThreads = XInitThreads() != 0;

// The host's corner is at root (100, 100) and the editor sits at (40, 30) inside it, so the
// container's origin is root (140, 130). It covers root x 140 to 453 and y 130 to 429, and its top
// 34 rows are the bar.
constexpr int hostX = 100, hostY = 100, hostW = 600, hostH = 400;
constexpr int editorX = 40, editorY = 30, editorW = 314, editorH = 300, barH = 34;

// The server may refuse a connection for a moment when busy.
Display* openDisplay() {
    // 50 tries with 20 ms between them wait about a second in all; null means that every try
    // failed.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (Display* d = XOpenDisplay(nullptr)) {
            return d;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

// Saves part of the screen as a PNG for people to look at.
void screenshot(Display* d, int x, int y, int w, int h, const std::string& name) {
    // The root window is the source, so x and y are root coordinates.
    zel::test::grab(d, DefaultRootWindow(d), x, y, w, h)
        .savePng(zel::test::shotPath(ZEL_SCREENSHOT_DIR, name));
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

Geometry geometryOf(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    // The attributes give a position relative to the parent, which need not be the root, so only
    // the size is taken from them. The position comes from translating the window's own origin to
    // root coordinates.
    Geometry g{0, 0, a.width, a.height};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    return g;
}

// The viewable top-level window with that name, or None.
Window findWindow(Display* d, const char* name) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    // Only direct children of the root are looked at. XQueryTree lists them from bottom to top and
    // the loop doesn't stop at a match, so with two windows of the same name the upper one is
    // returned.
    for (unsigned i = 0; i < n; ++i) {
        char* title = nullptr;
        XWindowAttributes a{};
        // An unmapped window is passed over even if it still exists, which lets the tests take
        // None as "no longer shown". The name is fetched last because it is allocated and has to
        // be freed.
        if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
            XFetchName(d, children[i], &title) != 0 && title != nullptr) {
            if (std::string(title) == name) {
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

// An editor in a host window: the bar painted at the top of the container,
// the container's clicks handed to the bar, the bar's windows on X11.
class XRig : public HeaderView {
public:
    explicit XRig(UpdateCheckFactory checks = {}) {
        host_ = openDisplay();
        // The destructor doesn't run when a constructor throws, so this check comes before
        // anything is created that would need releasing.
        if (host_ == nullptr) {
            throw std::runtime_error("cannot open the display");
        }
        Display* d = host_;
        XSetWindowAttributes a{};
        a.background_pixel = 0x3A3F44;
        top_ = XCreateWindow(d, DefaultRootWindow(d), hostX, hostY, hostW, hostH, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel, &a);
        XStoreName(d, top_, "test host");
        // The struct is used again, but CWEventMask makes the server read only the event mask from
        // it. The container therefore has no background of its own, and paint() has to cover all
        // of it.
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
        container_ = XCreateWindow(d, top_, editorX, editorY, editorW, editorH, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWEventMask, &a);
        // The child is mapped first, so it appears together with the host window rather than after
        // it.
        XMapWindow(d, container_);
        XMapWindow(d, top_);
        // HeaderWindowsX11 gets the container's id but not this connection. The sync makes sure
        // that the server has created and mapped the window before anyone else uses the id.
        XSync(d, False);
        surface_ = cairo_xlib_surface_create(d, container_, DefaultVisual(d, DefaultScreen(d)),
                                             editorW, editorH);
        // Each object is built on the one before: the bridge on the loop, the windows on the
        // bridge, the bar on both. The destructor takes them down in the opposite order.
        loop = vst::owned<PollRunLoop>();
        bridge = std::make_unique<RunLoopBridge>(loop.get());
        windows = std::make_unique<HeaderWindowsX11>(*bridge, container_);
        // The rig itself is the bar's HeaderView, so the bar asks for repaints through redraw().
        // Without a factory from the test, the update checks come from checks_.
        bar = std::make_unique<HeaderBar>(
            editorW, barH, issues::Product::brennic, "2.0.0", issues::Format::vst3,
            HeaderServices{*this, *bridge, *windows, *windows, launcher,
                           checks ? checks : checks_.factory(), [] { return true; }});
        // pumpHost() is called from this hook alone, so clicks reach the bar, and repaints happen,
        // only while a test turns the loop.
        loop->afterTurn = [this] { pumpHost(); };
        paint();
    }

    ~XRig() {
        // The hook captures this, so it goes first, before the objects that pumpHost() uses.
        loop->afterTurn = nullptr;
        if (bar) {
            bar->dismiss();
        }
        // The bar is released here by hand because checks_ is declared after it: left to member
        // destruction, checks_ would go before the bar that was given its factory.
        bar.reset();
        windows.reset();
        bridge.reset();
        // The surface draws on the container through this display, so it goes before the window
        // and the connection. Destroying the top window destroys the container with it.
        cairo_surface_destroy(surface_);
        XDestroyWindow(host_, top_);
        XCloseDisplay(host_);
    }

    // Only marks the bar as stale. The next pumpHost() paints, so several requests within one turn
    // cost one paint.
    void redraw() override { dirty_ = true; }
    bool inWindow() override { return true; }

    Display* host() const { return host_; }
    Window top() const { return top_; }

    // Root coordinates of a point of the bar or of a surface's control.
    std::pair<int, int> barPoint(double x, double y) const {
        // The bar starts at the container's origin, so bar point (300, 17) becomes root (100 + 40
        // + 300, 100 + 30 + 17) = (440, 147). Fractions are cut off.
        return {hostX + editorX + static_cast<int>(x), hostY + editorY + static_cast<int>(y)};
    }
    // Input, then turns until `done` holds (a short while without one).
    using Done = std::function<bool()>;
    bool settle(const Done& done) {
        // Without a condition the result is true whatever happened, so the caller has to check the
        // effect itself. With one, false means that it didn't hold within 3 seconds.
        if (!done) {
            loop->runFor(0.15);
            return true;
        }
        return loop->runUntil(done, 3);
    }
    bool click(int x, int y, const Done& done = {}) {
        // XTest input passes through the server like that of a real mouse: it goes to whatever
        // window lies under the pointer, or to a client that has grabbed it. The coordinates are
        // therefore root coordinates, and the flush sends the requests before the loop turns.
        XTestFakeMotionEvent(host_, -1, x, y, 0);
        XTestFakeButtonEvent(host_, 1, True, 0);
        XTestFakeButtonEvent(host_, 1, False, 0);
        XFlush(host_);
        return settle(done);
    }
    bool clickHelp(const Done& done) {
        const Rect h = bar->buttonFrame(HeaderBar::Button::help);
        auto [x, y] = barPoint(h.x + h.w / 2, h.y + h.h / 2);
        return click(x, y, done);
    }
    bool clickControl(Window window, Surface& surface, const char* name, const Done& done = {}) {
        const Geometry g = geometryOf(host_, window);
        // The control's frame is relative to its surface, so the window's root position is added
        // to reach its centre. The name must exist in the surface, as the result of find() is
        // dereferenced unchecked.
        const Rect f = surface.viewFrame(*surface.find(name));
        return click(g.x + static_cast<int>(f.x + f.w / 2), g.y + static_cast<int>(f.y + f.h / 2),
                     done);
    }
    bool key(KeySym sym, const Done& done) {
        // The server takes key codes, not symbols, so the symbol is looked up in the current
        // keyboard mapping. No window is named: the key goes where the keyboard focus or a grab
        // sends it.
        const KeyCode code = XKeysymToKeycode(host_, sym);
        XTestFakeKeyEvent(host_, code, True, 0);
        XTestFakeKeyEvent(host_, code, False, 0);
        XFlush(host_);
        return settle(done);
    }
    bool menuShown() const { return bar->menuShown(); }

    vst::IPtr<PollRunLoop> loop;
    std::unique_ptr<RunLoopBridge> bridge;
    std::unique_ptr<HeaderWindowsX11> windows;
    FakeLauncher launcher;
    std::unique_ptr<HeaderBar> bar;

private:
    void pumpHost() {
        // Empties the whole queue before painting, so a burst of exposures ends in a single paint.
        while (XPending(host_) > 0) {
            XEvent e;
            XNextEvent(host_, &e);
            if (e.xany.window != container_ || !bar) {
                continue;
            }
            // Presses count only in the bar's rows, y 0 to 33, but releases count anywhere. A
            // press in the bar that is dragged off it still gets its mouseUp(), since X reports
            // the release to the window that took the press.
            if (e.type == Expose) {
                dirty_ = true;
            } else if (e.type == ButtonPress && e.xbutton.button == Button1 && e.xbutton.y < barH) {
                bar->mouseDown(e.xbutton.x, e.xbutton.y);
            } else if (e.type == ButtonRelease && e.xbutton.button == Button1) {
                bar->mouseUp(e.xbutton.x, e.xbutton.y);
            }
        }
        if (dirty_) {
            paint();
        }
    }
    void paint() {
        // Cleared before the bar paints, so a redraw() called during painting is kept for the next
        // turn instead of being lost.
        dirty_ = false;
        cairo_t* cr = cairo_create(surface_);
        cairo_set_source_rgb(cr, 0.075, 0.078, 0.082);
        cairo_paint(cr);
        if (bar) {
            bar->paint(cr);
        }
        cairo_destroy(cr);
        // Two buffers have to be emptied: cairo's pending drawing goes to Xlib, then Xlib's
        // requests go to the server. Without the second, the picture could stay unsent while a
        // test takes its screenshot.
        cairo_surface_flush(surface_);
        XFlush(host_);
    }

    Display* host_ = nullptr;
    Window top_ = None, container_ = None;
    cairo_surface_t* surface_ = nullptr;
    bool dirty_ = true;
    FakeChecks checks_;
};

class HeaderX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // Machines without a display skip these tests instead of failing them. Looking at the
        // variable first also spares them the second of retries in openDisplay().
        if (!haveDisplay()) {
            GTEST_SKIP() << "no X display (DISPLAY is not set)";
        }
        Display* probe = openDisplay();
        if (probe == nullptr) {
            GTEST_SKIP() << "cannot open the X display";
        }
        XCloseDisplay(probe);
        // XInitThreads() has to come before other Xlib calls, so it runs while the file's
        // constants are initialised; its result can only be reported here.
        ASSERT_TRUE(xThreads);
    }
};

TEST_F(HeaderX11, MenuOpensUnderTheButtonAndClosesOnAClickOutside) {
    XRig rig;
    rig.loop->runFor(0.1);
    screenshot(rig.host(), hostX + editorX, hostY + editorY, editorW, barH, "header-bar");
    ASSERT_TRUE(rig.clickHelp([&] { return rig.menuShown(); }));
    // menuShown() is the bar's own state. The extra turns give the window time to be mapped and
    // drawn before it is looked up and measured.
    rig.loop->runFor(0.1);
    const Window menu = findWindow(rig.host(), "zel-issue-menu");
    ASSERT_NE(menu, None);
    const Geometry g = geometryOf(rig.host(), menu);
    const Rect h = rig.bar->buttonFrame(HeaderBar::Button::help);
    // The middle of the button's lower edge. The menu hangs from this point: its top touches it,
    // and with a width of 222 its left edge lies 111 to the left.
    auto [bx, by] = rig.barPoint(h.x + h.w / 2, h.y + h.h);
    EXPECT_EQ(g.w, 222);
    EXPECT_EQ(g.h, 156); // down to "Check for updates"
    EXPECT_EQ(g.x, bx - 111);
    EXPECT_EQ(g.y, by);
    XWindowAttributes a{};
    XGetWindowAttributes(rig.host(), menu, &a);
    // Override-redirect keeps a window manager from moving or framing the menu, which the exact
    // position above relies on.
    EXPECT_TRUE(a.override_redirect);
    screenshot(rig.host(), hostX, hostY, hostW, hostH, "help-menu");

    // The pointer lights the button it rests on, and lets go of it outside.
    const Rect guide = rig.bar->menu()->viewFrame(*rig.bar->menu()->find("zel-issue-guide"));
    // Set inside the wait's condition, so the comparison afterwards uses the very widget that
    // ended the wait.
    const Widget* hovered = nullptr;
    XTestFakeMotionEvent(rig.host(), -1, g.x + static_cast<int>(guide.x + guide.w / 2),
                         g.y + static_cast<int>(guide.y + guide.h / 2), 0);
    XFlush(rig.host());
    EXPECT_TRUE(
        rig.loop->runUntil([&] { return (hovered = rig.bar->menu()->hovered()) != nullptr; }, 5));
    EXPECT_EQ(hovered, rig.bar->menu()->find("zel-issue-guide"));
    screenshot(rig.host(), hostX, hostY, hostW, hostH, "help-menu-hover");
    XTestFakeMotionEvent(rig.host(), -1, g.x + g.w + 40, g.y + 10, 0);
    XFlush(rig.host());
    EXPECT_TRUE(rig.loop->runUntil([&] { return rig.bar->menu()->hovered() == nullptr; }, 5));

    // In the host window, outside the menu.
    EXPECT_TRUE(rig.click(hostX + 60, hostY + hostH - 40, [&] { return !rig.menuShown(); }));
    EXPECT_EQ(findWindow(rig.host(), "zel-issue-menu"), None);

    // The help button toggles; Escape closes.
    ASSERT_TRUE(rig.clickHelp([&] { return rig.menuShown(); }));
    EXPECT_TRUE(rig.clickHelp([&] { return !rig.menuShown(); }));
    ASSERT_TRUE(rig.clickHelp([&] { return rig.menuShown(); }));
    rig.loop->runFor(0.1);
    EXPECT_TRUE(rig.key(XK_Escape, [&] { return !rig.menuShown(); }));
}

TEST_F(HeaderX11, UpdateCheckAgainstTheLocalServer) {
    ManifestServer server;
    if (!server.ready()) {
        GTEST_SKIP() << "no local HTTPS server";
    }
    XRig rig(issue_ui::updateChecksOf(server.url("/v3"), server.trustFile()));
    ASSERT_TRUE(rig.clickHelp([&] { return rig.menuShown(); }));
    rig.loop->runFor(0.1);
    const Window menu = findWindow(rig.host(), "zel-issue-menu");
    ASSERT_NE(menu, None);
    // The wait is in two steps. checking() is also false before the click has been handled, so
    // waiting for that alone could end at once; a generation above zero shows that the click has
    // taken effect.
    ASSERT_TRUE(rig.clickControl(menu, *rig.bar->menu(), "zel-issue-check-updates",
                                 [&] { return rig.bar->updateGeneration() > 0; }));
    EXPECT_TRUE(rig.loop->runUntil([&] { return !rig.bar->checking(); }, 8));
    ASSERT_TRUE(rig.bar->menuShown());
    EXPECT_EQ(rig.bar->menu()->find("zel-issue-update-status")->text, "You\u2019re up to date.");
    rig.loop->runFor(0.1);
    // The menu grew down to the status line.
    EXPECT_EQ(geometryOf(rig.host(), menu).h, 215 - 41 + 8);
    screenshot(rig.host(), hostX, hostY, hostW, hostH, "help-menu-up-to-date");
}

TEST_F(HeaderX11, NewerReleaseShowsDownload) {
    ManifestServer server;
    if (!server.ready()) {
        GTEST_SKIP() << "no local HTTPS server";
    }
    XRig rig(issue_ui::updateChecksOf(server.url("/v2"), server.trustFile()));
    ASSERT_TRUE(rig.clickHelp([&] { return rig.menuShown(); }));
    rig.loop->runFor(0.1);
    const Window menu = findWindow(rig.host(), "zel-issue-menu");
    ASSERT_NE(menu, None);
    ASSERT_TRUE(rig.clickControl(menu, *rig.bar->menu(), "zel-issue-check-updates",
                                 [&] { return rig.bar->updateGeneration() > 0; }));
    EXPECT_TRUE(rig.loop->runUntil([&] { return !rig.bar->checking(); }, 8));
    ASSERT_TRUE(rig.bar->menuShown());
    EXPECT_FALSE(rig.bar->menu()->find("zel-issue-update-download")->hidden);
    rig.loop->runFor(0.1);
    EXPECT_EQ(geometryOf(rig.host(), menu).h, 215); // down to the Download button
    screenshot(rig.host(), hostX, hostY, hostW, hostH, "help-menu-new-version");
    // The geometry is read again inside clickControl(), so the click meets the button at its place
    // in the grown menu.
    EXPECT_TRUE(rig.clickControl(menu, *rig.bar->menu(), "zel-issue-update-download",
                                 [&] { return !rig.launcher.opened.empty(); }));
    ASSERT_EQ(rig.launcher.opened.size(), 1u);
    EXPECT_TRUE(rig.bar->menuShown());
}

// Reads the CLIPBOARD with xclip while the loop serves it.
std::optional<std::string> readClipboard(XRig& rig, const char* target) {
    // The clipboard's owner lives in this process and answers only while the loop turns. A plain
    // blocking read would hang, with xclip waiting for the owner and the owner for the read, so
    // the pipe is drained between turns. The result is empty if the pipe or xclip can't be
    // started, if xclip fails, or if it takes more than 5 seconds.
    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char a0[] = "xclip", a1[] = "-selection", a2[] = "clipboard", a3[] = "-o", a4[] = "-t";
    std::string t = target;
    // posix_spawnp wants writable strings, hence the arrays and the copy of the target. The null
    // ends the list.
    char* argv[] = {a0, a1, a2, a3, a4, t.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "xclip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the last read loop would never see the end
    // of the data.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    int status = 0;
    bool exited = false;
    rig.loop->runUntil(
        [&] {
            pollfd p{out[0], POLLIN, 0};
            // A timeout of 0 keeps the poll from holding up the loop. Reading as data comes also
            // keeps a long text from filling the pipe and blocking xclip.
            while (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
                char buf[512];
                const ssize_t n = read(out[0], buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                text.append(buf, static_cast<std::size_t>(n));
            }
            // WNOHANG returns 0 while xclip still runs, so the loop goes on turning; at its exit
            // the same call collects the status.
            exited = waitpid(pid, &status, WNOHANG) == pid;
            return exited;
        },
        5);
    // After the kill the child is still waited for, so no zombie is left. Its status then says
    // "ended by a signal", which the check below turns into an empty result.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buf[512];
    ssize_t n;
    // Picks up what xclip wrote between the last poll and its exit. The read ends by itself, since
    // both the child and the parent have let go of the write end.
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

TEST_F(HeaderX11, PanelOpensCentredAndCopiesToTheClipboard) {
    XRig rig;
    rig.bar->showReport();
    rig.loop->runFor(0.1);
    const Window panel = findWindow(rig.host(), "Report an issue");
    ASSERT_NE(panel, None);
    const Geometry g = geometryOf(rig.host(), panel);
    EXPECT_EQ(g.w, 424);
    EXPECT_EQ(g.h, 252);
    // Centred on the host window, not on the editor: 100 + 300 - 212 = 188 across and 100 + 200 -
    // 126 = 174 down, half the panel's 424 by 252 being 212 by 126.
    EXPECT_EQ(g.x, hostX + hostW / 2 - 212);
    EXPECT_EQ(g.y, hostY + hostH / 2 - 126);
    Window transientFor = None;
    XGetTransientForHint(rig.host(), panel, &transientFor);
    // The windows object was given only the container, so it has to find the top-level window
    // above it by itself.
    EXPECT_EQ(transientFor, rig.top());
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(rig.host(), panel, &hint), 0);
    EXPECT_STREQ(hint.res_name, "zel-issue-panel");
    XFree(hint.res_name);
    XFree(hint.res_class);

    Surface& s = *rig.bar->report();
    // No condition is passed, so the loop turns for 0.15 s; a copy made in spite of the disabled
    // button would have time to show in the next check.
    rig.clickControl(panel, s, "zel-copy-details"); // disabled
    EXPECT_FALSE(rig.windows->ownsClipboard());
    EXPECT_TRUE(
        rig.clickControl(panel, s, "zel-copy-allow", [&] { return s.find("zel-copy-allow")->on; }));
    EXPECT_TRUE(rig.clickControl(panel, s, "zel-copy-details",
                                 [&] { return rig.windows->ownsClipboard(); }));
    EXPECT_EQ(s.find("zel-issue-status")->text, "Copied. Paste only where you choose.");
    EXPECT_TRUE(rig.windows->ownsClipboard());
    rig.loop->runFor(0.1);
    screenshot(rig.host(), hostX, hostY, hostW, hostH, "report-panel");

    // Built from the same product, version and format that XRig gives its bar, so the clipboard
    // has to match it byte for byte.
    const std::string details =
        issues::context(issues::Product::brennic, "2.0.0", issues::Format::vst3);
    EXPECT_EQ(readClipboard(rig, "UTF8_STRING"), std::optional<std::string>(details));
    EXPECT_EQ(readClipboard(rig, "STRING"), std::optional<std::string>(details));
    // xclip prints this target as a list of atom names, so the names are looked for in the text.
    const auto targets = readClipboard(rig, "TARGETS");
    ASSERT_TRUE(targets.has_value());
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"}) {
        EXPECT_NE(targets->find(t), std::string::npos) << t;
    }
}

TEST_F(HeaderX11, PanelKeysAndWindowManagerClose) {
    XRig rig;
    rig.bar->showReport();
    rig.loop->runFor(0.1);
    Window panel = findWindow(rig.host(), "Report an issue");
    ASSERT_NE(panel, None);
    // The fake still records the address in opened but reports failure, so one key press covers
    // both the address and the message shown when no browser starts.
    rig.launcher.works = false;
    EXPECT_TRUE(rig.key(XK_Return, [&] { return !rig.launcher.opened.empty(); }));
    ASSERT_EQ(rig.launcher.opened.size(), 1u);
    EXPECT_EQ(rig.launcher.opened[0],
              issues::privateForm(issues::Product::brennic, "2.0.0", issues::Format::vst3));
    EXPECT_EQ(rig.bar->report()->find("zel-issue-status")->text,
              "No browser opened. You can open email instead.");
    EXPECT_TRUE(rig.key(XK_Escape, [&] { return !rig.bar->reportShown(); }));
    EXPECT_EQ(findWindow(rig.host(), "Report an issue"), None);

    // The window manager's close button.
    rig.bar->showReport();
    rig.loop->runFor(0.1);
    panel = findWindow(rig.host(), "Report an issue");
    ASSERT_NE(panel, None);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = panel;
    e.xclient.message_type = XInternAtom(rig.host(), "WM_PROTOCOLS", False);
    // Format 32 means that the data is read as longs, with the protocol's atom in the first one.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(rig.host(), "WM_DELETE_WINDOW", False));
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events it selected. A window manager sends its close request in the same
    // way.
    XSendEvent(rig.host(), panel, False, NoEventMask, &e);
    XFlush(rig.host());
    EXPECT_TRUE(rig.loop->runUntil([&] { return !rig.bar->reportShown(); }, 2));
}

// A clipboard manager that takes the text on SAVE_TARGETS.
class FakeManager {
public:
    FakeManager() {
        thread_ = std::thread([this] { run(); });
        // Returns only once the thread owns the manager selection, so a rig made afterwards is
        // sure to find a manager.
        while (!ready_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~FakeManager() {
        // The thread looks at the flag at least every 20 ms while it is idle, so the join is
        // short.
        stop_.store(true);
        thread_.join();
    }
    std::string saved() {
        // The tests read the text while the thread is still running, so both sides take the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return saved_;
    }
    bool asked() const { return asked_.load(); }

private:
    void run() {
        Display* d = openDisplay();
        const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
        const Atom save = XInternAtom(d, "SAVE_TARGETS", False);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        const Atom into = XInternAtom(d, "ZEL_TEST_SAVED", False);
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, manager, w, CurrentTime);
        // The sync comes before ready_ is set: by then the server has handled the ownership
        // request, not merely been sent it.
        XSync(d, False);
        ready_.store(true);
        while (!stop_.load()) {
            // Xlib may already hold events that it has read from the socket, and poll wouldn't
            // report those. The queue is therefore asked first, and the socket is waited on only
            // when it is empty.
            if (XPending(d) == 0) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != SelectionRequest || e.xselectionrequest.target != save) {
                continue;
            }
            asked_.store(true);
            const XSelectionRequestEvent r = e.xselectionrequest;
            // The manager asks for the text while the program that sent SAVE_TARGETS waits for its
            // answer, so that program must keep serving clipboard requests during its wait.
            XConvertSelection(d, clipboard, utf8, into, w, r.time);
            XEvent n;
            // Takes only the SelectionNotify out of the queue; other events stay there for the
            // outer loop.
            XIfEvent(
                d, &n,
                [](Display*, XEvent* ev, XPointer) -> Bool { return ev->type == SelectionNotify; },
                nullptr);
            // None means that the owner refused the conversion, so there is nothing to read.
            if (n.xselection.property != None) {
                Atom type;
                int format;
                unsigned long count, left;
                unsigned char* data = nullptr;
                // The length counts 32-bit units, so up to 16384 bytes are read. True deletes the
                // property once it has been read to its end.
                XGetWindowProperty(d, w, into, 0, 4096, True, AnyPropertyType, &type, &format,
                                   &count, &left, &data);
                if (data != nullptr) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    saved_.assign(reinterpret_cast<char*>(data), count);
                    XFree(data);
                }
            }
            // The answer repeats the fields of the request, which is how the asker recognises it.
            // It goes out after saved_ is set, so whoever waits for it can rely on the text being
            // stored, and it is sent even when nothing was saved.
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.property = r.property;
            reply.xselection.time = r.time;
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false}, asked_{false};
    std::mutex mutex_;
    std::string saved_;
};

TEST_F(HeaderX11, ClosingHandsTheCopyToTheClipboardManager) {
    // Declared outside the block so that it outlives the rig: the copy is handed over while the
    // rig is being destroyed, and the manager must still be running then.
    FakeManager manager;
    {
        XRig rig;
        rig.bar->showReport();
        rig.loop->runFor(0.1);
        Surface& s = *rig.bar->report();
        // Sets the switch and calls the bar directly instead of clicking, as this test is about
        // closing and not about input.
        s.find("zel-copy-allow")->on = true;
        rig.bar->changeConsent();
        rig.bar->copyDetails();
        ASSERT_TRUE(rig.windows->ownsClipboard());
    } // the editor closes
    EXPECT_TRUE(manager.asked());
    EXPECT_EQ(manager.saved(),
              issues::context(issues::Product::brennic, "2.0.0", issues::Format::vst3));
}

TEST_F(HeaderX11, NoClipboardManagerNoWait) {
    XRig rig;
    rig.bar->showReport();
    Surface& s = *rig.bar->report();
    s.find("zel-copy-allow")->on = true;
    rig.bar->changeConsent();
    rig.bar->copyDetails();
    EXPECT_TRUE(rig.windows->ownsClipboard());
    // Another program takes the clipboard: ours is gone.
    Display* other = openDisplay();
    const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    // The server tells the former owner of its loss by an event, so ownsClipboard() turns false
    // only after our loop has run.
    XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), w, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(rig.loop->runUntil([&] { return !rig.windows->ownsClipboard(); }, 2));
    XDestroyWindow(other, w);
    XCloseDisplay(other);
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// Xlib takes a plain function pointer as error handler, which can't capture anything, so the count
// is a global.
int forwarded = 0;
int countForwarded(Display*, XErrorEvent*) {
    ++forwarded;
    return 0;
}

TEST_F(HeaderX11, ErrorGuardKeepsOwnErrorsAndForwardsOthers) {
    Display* ours = openDisplay();
    Display* theirs = openDisplay();
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    // Installed before the guard, so this is the handler that the guard finds and has to pass
    // other connections' errors to. It also replaces Xlib's default handler, which would end the
    // process.
    auto* before = XSetErrorHandler(&countForwarded);
    forwarded = 0;
    {
        zel::x11::ErrorGuard guard(ours, zel::x11::ErrorGuard::Start::settled);
        EXPECT_FALSE(guard.failed());
        XMapWindow(ours, 0x7FFFFFF0); // no such window: BadWindow, kept quiet
        // Mapping has no reply, so its error arrives only when the sync makes a round trip. Each
        // request here is synced before the count or the guard is looked at.
        XSync(ours, False);
        EXPECT_TRUE(guard.failed());
        XMapWindow(theirs, 0x7FFFFFF0); // another connection's error goes on
        XSync(theirs, False);
    }
    // One error from each connection occurred under the guard, and only the one from theirs may be
    // counted.
    EXPECT_EQ(forwarded, 1);
    XMapWindow(theirs, 0x7FFFFFF0); // the previous handler is back
    XSync(theirs, False);
    EXPECT_EQ(forwarded, 2);
    XSetErrorHandler(before);
    XCloseDisplay(ours);
    XCloseDisplay(theirs);
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// A dialog goes centred on its window; where the screen's edge leaves no
// room for that (a window in a corner, as without a window manager), beside
// it, where it covers least of it.
TEST(DialogPlace, CentredWhereItFitsElseBeside) {
    using zel::x11::Area;
    const Area screen{0, 0, 1280, 1024};
    struct Case {
        const char* name;
        Area owner, placed;
    };
    // Centring halves the difference in size and drops the fraction: 400 + (157 - 424) / 2 = 400 -
    // 133 = 267. At the top-left corner that would give x = -133, off the screen, so the dialog
    // goes to x = 157, the window's right edge. At the top-right it goes below, with x held at
    // 1280 - 424 = 856; at the bottom-left y is held at 1024 - 252 = 772.
    const Case cases[] = {
        {"mid-screen: centred", {400, 300, 157, 175}, {267, 262, 424, 252}},
        {"large window at the corner: centred", {0, 0, 600, 500}, {88, 124, 424, 252}},
        {"small window at the top-left: right of it", {0, 0, 157, 175}, {157, 0, 424, 252}},
        {"at the top-right: below it", {1123, 0, 157, 175}, {856, 175, 424, 252}},
        {"at the bottom-left: right of it", {0, 849, 157, 175}, {157, 772, 424, 252}},
        {"wide window at the top: below it", {0, 0, 1280, 150}, {428, 150, 424, 252}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Area p = zel::x11::dialogPlace(c.owner, 424, 252, screen);
        EXPECT_EQ(p.x, c.placed.x);
        EXPECT_EQ(p.y, c.placed.y);
        EXPECT_EQ(p.w, 424);
        EXPECT_EQ(p.h, 252);
    }
}

// The least move that keeps a window inside a work area.
TEST(KeepInside, MovesAsLittleAsNeeded) {
    using zel::x11::Area;
    const Area area{100, 50, 800, 600};
    struct Case {
        const char* name;
        Area window, placed;
    };
    // The area spans x 100 to 900 and y 50 to 650. A window of 222 by 215 can thus start at x =
    // 900 - 222 = 678 and y = 650 - 215 = 435 at most. One larger than the area keeps its size and
    // is set to the top-left corner, so it runs over the right and bottom edges.
    const Case cases[] = {
        {"inside stays", {200, 100, 222, 215}, {200, 100, 222, 215}},
        {"off the left", {40, 100, 222, 215}, {100, 100, 222, 215}},
        {"off the top", {200, -31, 222, 215}, {200, 50, 222, 215}},
        {"off the right", {800, 100, 222, 215}, {678, 100, 222, 215}},
        {"off the bottom", {200, 500, 222, 215}, {200, 435, 222, 215}},
        {"off a corner", {-114, -31, 424, 252}, {100, 50, 424, 252}},
        {"larger than the area", {0, 0, 900, 700}, {100, 50, 900, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Area got = zel::x11::keepInside(c.window, area);
        EXPECT_EQ(got.x, c.placed.x);
        EXPECT_EQ(got.y, c.placed.y);
        EXPECT_EQ(got.w, c.placed.w);
        EXPECT_EQ(got.h, c.placed.h);
    }
}

} // namespace
} // namespace zel::test
