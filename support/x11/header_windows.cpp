/*
 * Runs the header's menu, panel and tool tip windows and its clipboard on one X connection. The
 * open functions place and create an X window and wrap it in a SurfaceWindow, which registers with
 * the owner so that events reach it by window id. Events are drained when the connection is
 * readable, after a callback of the bridge and by posted tasks. Copied text stays in memory, is
 * served on request and is offered to a clipboard manager at the end. A SurfaceWindow uses its
 * owner's display and loop, so it must end before the owner.
 */
#include "support/x11/header_windows.h"

#include "support/x11/base/blit.h"
#include "support/x11/base/display.h"
#include "support/x11/base/error_guard.h"
#include "support/x11/base/selection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace zel::issue_ui::x11 {

using zel::x11::ErrorGuard;

// The constructor fills this by position from its list of names, so a new atom must go to the same
// place in both.
struct HeaderWindowsX11::Atoms {
    Atom clipboard, targets, multiple, timestamp, utf8, text, saveTargets, manager, atomPair, stamp,
        saveList, wmProtocols, wmDelete, netName, netType, netDialog, netPopup, role, netActive,
        netFrame, netTooltip;
};

namespace {

// Twenty attempts 0.05 s apart keep trying for a menu's grab for roughly one second.
constexpr int grabAttempts = 20;
constexpr double grabRetrySeconds = 0.05;
// The hand-over blocks the thread that destroys the windows, hence the limit.
constexpr auto handOverLimit = std::chrono::milliseconds(1500);
// A tool tip's gap to the pointer's hot spot, in points: below it clears
// the arrow, above it the tip ends just over the pointer.
constexpr double tipBelowPointer = 20;
constexpr double tipAbovePointer = 4;

// A UTF-8 text as Latin-1, for STRING requests.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            // The lead byte gives the top two bits and the next byte the low six: C3 A9 becomes C0
            // | 29 = E9, and C2 A9 becomes 80 | 29 = A9.
            out += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        } else {
            // A character Latin-1 lacks becomes a single '?'; its continuation bytes are skipped,
            // so the three bytes E2 82 AC leave one mark, not three.
            out += '?';
            while (i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
                ++i;
            }
        }
    }
    return out;
}

} // namespace

// The kind decides how input is taken: a menu grabs pointer and keyboard, a panel asks for the
// focus, a tip does neither.
enum class Kind { menu, panel, tip };

// A surface's size in window pixels at `scale`.
int pixels(double points, double scale) {
    // At least 1, since X refuses a window without width or height. 13 points at scale 1.5 are
    // 19.5 and round to 20.
    return std::max(1, static_cast<int>(std::lround(points * scale)));
}

// One window that shows a surface: the help menu, the report panel or a
// tool tip, drawn at the windows' scale.
class SurfaceWindow final : public HeaderWindow {
public:
    // Takes over the X window, which the destructor destroys; the surface is only referenced and
    // must outlive this object. The scale is read once, so drawing, size and mouse positions stay
    // consistent with each other while the window is open.
    SurfaceWindow(HeaderWindowsX11& owner, Surface& surface, Window window, Kind kind,
                  std::function<void()> closed)
        : owner_(owner), display_(owner.display()), surface_(surface), window_(window),
          menu_(kind == Kind::menu), tip_(kind == Kind::tip), closed_(std::move(closed)),
          scale_(owner.scale()), alive_(std::make_shared<bool>(true)) {
        owner_.add(window_, this);
        width_ = pixels(surface_.width(), scale_);
        height_ = pixels(surface_.shownHeight(), scale_);
        blit_ = std::make_unique<zel::x11::Blit>(display_, window_, width_, height_);
    }

    // A window placed above its anchor grows and shrinks at its top.
    void keepBottomEdge() { keepBottom_ = true; }

    // The order matters. The retry timer is stopped before the object goes, the window is taken
    // out of the owner's table so that events still queued for it find nobody, and the buffer is
    // released before the window it draws on.
    ~SurfaceWindow() override {
        ErrorGuard guard(display_);
        alive_.reset();
        if (grabbed_) {
            XUngrabPointer(display_, CurrentTime);
            XUngrabKeyboard(display_, CurrentTime);
        }
        if (retry_ != 0) {
            owner_.loop().stopTimer(retry_);
        }
        owner_.remove(window_);
        blit_.reset();
        XDestroyWindow(display_, window_);
        XFlush(display_);
    }

    void redraw() override {
        ErrorGuard guard(display_);
        // Goes first because a new height replaces the buffer that paint draws into.
        fitHeight();
        paint();
    }

    // Shows the window and then takes input in the way of its kind. Runs after the constructor has
    // registered the window, so the MapNotify and Expose that follow find it.
    void raise() override {
        ErrorGuard guard(display_);
        XMapRaised(display_, window_);
        if (tip_) {
            XFlush(display_);
            return;
        }
        if (menu_) {
            // The server must have mapped the window before the grab, which fails on a window that
            // is not viewable.
            XSync(display_, False);
            grab(grabAttempts);
            owner_.drainSoon();
            return;
        }
        // Ask a window manager to activate it; without one, focus it once
        // it is viewable.
        XEvent e{};
        // The activation request goes to the root window with the substructure masks, which is
        // where a window manager listens. The 1 in the first data field marks it as coming from an
        // ordinary application.
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = owner_.atoms().netActive;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Setting the focus to a window that is not viewable is an X error, so otherwise the flag
        // leaves it to MapNotify.
        if (zel::x11::viewable(display_, window_)) {
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        } else {
            focusOnMap_ = true;
        }
        // The query for viewability waits for a reply and may have pulled events into Xlib's
        // queue, where the watched descriptor no longer announces them.
        owner_.drainSoon();
    }

    bool grabbed() const { return grabbed_; }

    // The last thing this does may end it (an action or closed()).
    void handle(XEvent& e) {
        // Runs inside processEvents' guard.
        switch (e.type) {
        case Expose:
            // Exposures come in a series that counts down to 0. Since paint redraws the whole
            // window, once at the end of the series is enough.
            if (e.xexpose.count == 0) {
                paint();
            }
            break;
        case MapNotify:
            if (focusOnMap_) {
                // Cleared first, so a later mapping does not take the focus again.
                focusOnMap_ = false;
                XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            }
            paint();
            break;
        case ButtonPress: {
            const XButtonEvent& b = e.xbutton;
            // The menu's pointer grab reports presses anywhere on the screen relative to this
            // window, so one outside shows as a negative position or one past the size.
            const bool inside = b.x >= 0 && b.y >= 0 && b.x < width_ && b.y < height_;
            if (menu_ && !inside) {
                close();
                // The callback may have destroyed this object, so nothing of it may be touched
                // after close().
                return;
            }
            if (b.button == Button1) {
                // The surface works in points: a press at pixel 150 with scale 1.5 arrives there
                // as 100.
                surface_.mouseDown(b.x / scale_, b.y / scale_);
                paint();
            }
            break;
        }
        case MotionNotify: {
            const double x = e.xmotion.x / scale_, y = e.xmotion.y / scale_;
            bool changed = surface_.mouseMoved(x, y);
            // While something is pressed the surface gets each move as a drag and is repainted,
            // even when the hover state did not change.
            if (surface_.pressed() != nullptr) {
                surface_.mouseDragged(x, y);
                changed = true;
            }
            if (changed) {
                paint();
            }
            break;
        }
        case LeaveNotify:
            if (surface_.mouseExited()) {
                paint();
            }
            break;
        case ButtonRelease:
            if (e.xbutton.button == Button1) {
                std::function<void()> act =
                    surface_.mouseUp(e.xbutton.x / scale_, e.xbutton.y / scale_);
                // Painted before the action runs, because the action may end this window; act is a
                // local copy and survives that.
                paint();
                if (act) {
                    act();
                }
                return;
            }
            break;
        case KeyPress: {
            // Index 0 is the key without modifiers, so Shift with Return still counts as Return.
            const KeySym sym = XLookupKeysym(&e.xkey, 0);
            // Escape closes a menu here; in a panel the surface decides what it does.
            if (sym == XK_Escape && menu_) {
                close();
                return;
            }
            std::function<void()> act;
            if (sym == XK_Return || sym == XK_KP_Enter) {
                act = surface_.key(SurfaceKey::returnKey);
            } else if (sym == XK_Escape) {
                act = surface_.key(SurfaceKey::escape);
            }
            if (act) {
                act();
            }
            return;
        }
        case ClientMessage:
            // With this protocol set, a window manager's close button sends a message instead of
            // cutting the connection, and the panel closes through the same callback as a menu.
            if (e.xclient.message_type == owner_.atoms().wmProtocols &&
                static_cast<Atom>(e.xclient.data.l[0]) == owner_.atoms().wmDelete) {
                close();
                return;
            }
            break;
        default:
            break;
        }
    }

private:
    void close() {
        // Called through a local copy: the callback destroys this window and with it closed_,
        // which must not happen to a function that is still running.
        std::function<void()> closed = closed_;
        if (closed) {
            closed(); // ends this window
        }
    }

    // Tries to take pointer and keyboard together. On failure a timer calls this again with one
    // attempt fewer, so the UI thread never waits for the other holder.
    void grab(int attempts) {
        ErrorGuard guard(display_);
        // The False for owner events below makes the pointer's events arrive relative to this
        // window, which the test for a press outside relies on.
        const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        const int pointer = XGrabPointer(display_, window_, False, mask, GrabModeAsync,
                                         GrabModeAsync, None, None, CurrentTime);
        const int keyboard =
            XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        grabbed_ = pointer == GrabSuccess && keyboard == GrabSuccess;
        if (grabbed_ || attempts <= 1) {
            return;
        }
        // Someone else holds a grab for now (a button still down).
        if (pointer == GrabSuccess) {
            // Half a grab is given back before the wait, so the pointer is not held between
            // attempts while the keys go elsewhere.
            XUngrabPointer(display_, CurrentTime);
        }
        if (keyboard == GrabSuccess) {
            XUngrabKeyboard(display_, CurrentTime);
        }
        // The callback holds a weak pointer, so it does nothing once the destructor has begun. It
        // clears retry_ before trying again, since its one-shot timer is spent and grab may store
        // a new one.
        std::weak_ptr<bool> alive = alive_;
        retry_ = owner_.loop().startTimer(grabRetrySeconds, [this, alive, attempts] {
            if (!alive.expired()) {
                retry_ = 0;
                grab(attempts - 1);
            }
        });
    }

    // Follows the surface's shown height.
    void fitHeight() {
        const int h = pixels(surface_.shownHeight(), scale_);
        // The usual case: the height did not change, so the buffer stays and no request is sent.
        if (h == height_) {
            return;
        }
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, window_, &a) == 0) {
            return;
        }
        Window child = None;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        // Growing from 200 to 300 with the top at 780 moves the top to 680, so the bottom edge
        // stays at 980 beside the button.
        if (keepBottom_) {
            y += height_ - h;
        }
        height_ = h;
        // The buffer is tied to the old size, so it is dropped before the resize and made anew for
        // the new one.
        blit_.reset();
        XMoveResizeWindow(display_, window_, x, y, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_));
        blit_ = std::make_unique<zel::x11::Blit>(display_, window_, width_, height_);
    }

    void paint() {
        blit_->paint([this](cairo_t* cr) {
            // The surface draws in points; the scaling here matches the division of mouse
            // positions in handle.
            cairo_scale(cr, scale_, scale_);
            surface_.paint(cr);
        });
    }

    HeaderWindowsX11& owner_;
    Display* display_;
    Surface& surface_;
    Window window_;
    bool menu_, tip_;
    std::function<void()> closed_;
    double scale_;
    int width_ = 0, height_ = 0;
    std::unique_ptr<zel::x11::Blit> blit_;
    bool grabbed_ = false;
    bool focusOnMap_ = false;
    bool keepBottom_ = false;
    // The pending grab timer, 0 when none is running.
    std::uint64_t retry_ = 0;
    // Watched through weak pointers by timer callbacks; the destructor resets it first.
    std::shared_ptr<bool> alive_;
};

// Without a display the object still exists, but the open functions return null and setText
// returns false.
HeaderWindowsX11::HeaderWindowsX11(RunLoopBridge& loop, unsigned long container)
    : loop_(loop), container_(container) {
    display_ = zel::x11::openDisplay();
    if (display_ == nullptr) {
        return;
    }
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "MULTIPLE",
                           "TIMESTAMP",
                           "UTF8_STRING",
                           "TEXT",
                           "SAVE_TARGETS",
                           "CLIPBOARD_MANAGER",
                           "ATOM_PAIR",
                           "ZEL_TIMESTAMP",
                           "ZEL_SAVE_TARGETS",
                           "WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "_NET_WM_NAME",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                           "WM_WINDOW_ROLE",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_FRAME_EXTENTS",
                           "_NET_WM_WINDOW_TYPE_TOOLTIP"};
    constexpr int count = sizeof names / sizeof names[0];
    Atom atoms[count];
    // False creates the names the server does not know yet, so later comparisons work with real
    // atoms. One call fetches them together instead of one round trip per name.
    XInternAtoms(display_, const_cast<char**>(names), count, False, atoms);
    atoms_ = std::make_unique<Atoms>(
        Atoms{atoms[0],  atoms[1],  atoms[2],  atoms[3],  atoms[4],  atoms[5],  atoms[6],
              atoms[7],  atoms[8],  atoms[9],  atoms[10], atoms[11], atoms[12], atoms[13],
              atoms[14], atoms[15], atoms[16], atoms[17], atoms[18], atoms[19], atoms[20]});
    watch_ = loop_.watch(ConnectionNumber(display_), [this] { processEvents(); });
    // A call that waits for a reply can move events from the socket into Xlib's queue, and the
    // descriptor then stays quiet. Draining after each callback of the bridge picks those up.
    loop_.setAfterTurn([this] { processEvents(); });
}

// For calls that come from outside the bridge's callbacks, after which no drain would follow. The
// work is posted, not done here, because a handler may end the window whose method is still
// running.
void HeaderWindowsX11::drainSoon() {
    if (display_ == nullptr) {
        return;
    }
    XFlush(display_);
    std::weak_ptr<bool> alive = alive_;
    loop_.poster()([this, alive] {
        if (!alive.expired()) {
            processEvents();
        }
    });
}

// The bridge's hooks capture this object, so they are removed before anything else is taken down;
// tasks already posted find the weak pointer expired.
HeaderWindowsX11::~HeaderWindowsX11() {
    alive_.reset();
    if (display_ == nullptr) {
        return;
    }
    loop_.setAfterTurn(nullptr);
    if (watch_ != 0) {
        loop_.unwatch(watch_);
    }
    {
        // The inner block ends the guard before XCloseDisplay, because its destructor still waits
        // for replies on the connection.
        ErrorGuard guard(display_);
        handOver();
        if (owner_ != None) {
            XDestroyWindow(display_, owner_);
        }
    }
    XCloseDisplay(display_);
}

Window HeaderWindowsX11::topLevel() {
    const Window top = zel::x11::topLevelOf(display_, container_);
    // When the window tree cannot be read, the editor's own window stands in as the parent.
    return top != None ? top : container_;
}

std::unique_ptr<HeaderWindow> HeaderWindowsX11::openMenu(Surface& surface, Rect anchor,
                                                         std::function<void()> closed) {
    if (display_ == nullptr) {
        return nullptr;
    }
    ErrorGuard guard(display_);
    // Placed for the menu at its tallest, so that it stays on the screen as
    // it grows; shown as tall as the surface shows.
    const int w = pixels(surface.width(), scale_), tallest = pixels(surface.height(), scale_);
    const int h = pixels(surface.shownHeight(), scale_);
    int bx = 0, by = 0;
    if (!containerToRoot(anchor.x + anchor.w / 2, anchor.y + anchor.h, bx, by)) {
        return nullptr;
    }
    const Window root = DefaultRootWindow(display_);
    // The root position of the anchor's top edge, as by is its bottom edge.
    const int topY = by - static_cast<int>(std::lround(anchor.h));
    const zel::x11::Area area = editorWorkArea();
    zel::x11::Area place{bx - w / 2, by, w, tallest};
    // Goes above only when the tallest menu does not fit below but does fit above. Bottom edge
    // 1000, anchor height 20, tallest 300 and area 0 to 1080: 1300 is too far down, 980 - 300 =
    // 680 fits, so the menu goes above.
    const bool above = by + tallest > area.y + area.h && topY - tallest >= area.y;
    if (above) {
        place.y = topY - tallest; // no room below: above the button
    }
    place = zel::x11::keepInside(place, area);
    if (above) {
        // Moves the top down by the height not shown yet, so the bottom edge meets the button: 680
        // + 300 - 200 = 780 for a menu showing 200.
        place.y += tallest - h;
    }
    const int x = place.x, y = place.y;
    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing, moving or focusing the menu. Without a background the
    // server does not clear the window before it is painted, which would flicker.
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            KeyPressMask | StructureNotifyMask;
    const Window window = XCreateWindow(
        display_, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
    if (window == None) {
        return nullptr;
    }
    XStoreName(display_, window, "zel-issue-menu");
    setType(window, atoms_->netPopup);
    XSetTransientForHint(display_, window, topLevel());
    auto menu =
        std::make_unique<SurfaceWindow>(*this, surface, window, Kind::menu, std::move(closed));
    if (above) {
        menu->keepBottomEdge();
    }
    // Registered by now, so the menu can be mapped and take its grab.
    menu->raise();
    return menu;
}

std::unique_ptr<HeaderWindow> HeaderWindowsX11::openPanel(Surface& surface,
                                                          const std::string& title,
                                                          const std::string& role,
                                                          std::function<void()> closed) {
    if (display_ == nullptr) {
        return nullptr;
    }
    ErrorGuard guard(display_);
    const int w = pixels(surface.width(), scale_), h = pixels(surface.height(), scale_);
    const Window root = DefaultRootWindow(display_);
    const Window parent = topLevel();
    // The centre of the editor's window frame.
    XWindowAttributes pa{};
    // The position of the parent's contents in the root window; the frame's borders are taken off
    // below.
    int px = 0, py = 0;
    Window child = None;
    if (XGetWindowAttributes(display_, parent, &pa) == 0 ||
        !XTranslateCoordinates(display_, parent, root, 0, 0, &px, &py, &child)) {
        return nullptr;
    }
    long extents[4] = {0, 0, 0, 0}; // left, right, top, bottom
    {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, parent, atoms_->netFrame, 0, 4, False, XA_CARDINAL, &type,
                               &format, &n, &left, &data) == Success &&
            data != nullptr) {
            // Used only in the expected form of four 32-bit values; otherwise the borders stay 0.
            if (type == XA_CARDINAL && format == 32 && n == 4) {
                const long* v = reinterpret_cast<const long*>(data);
                std::copy(v, v + 4, extents);
            }
            XFree(data);
        }
    }
    // Placed for the editor's window frame and ours, both with the window
    // manager's borders (none without one).
    const int left = static_cast<int>(extents[0]), top = static_cast<int>(extents[2]);
    // With borders of 4 left, right and bottom and 30 on top, contents of 800x600 at 104,130 give
    // a frame of 808x634 at 100,100.
    const zel::x11::Area owner{px - left, py - top, pa.width + left + static_cast<int>(extents[1]),
                               pa.height + top + static_cast<int>(extents[3])};
    const zel::x11::Area place =
        zel::x11::dialogPlace(owner, w + left + static_cast<int>(extents[1]),
                              h + top + static_cast<int>(extents[3]), editorWorkArea());
    // The place is that of the panel's frame; its contents start inside the left and top border.
    const int x = place.x + left, y = place.y + top;

    // No override_redirect here: the panel is an ordinary window that a window manager frames and
    // activates.
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            LeaveWindowMask | KeyPressMask | StructureNotifyMask;
    const Window window = XCreateWindow(display_, root, x, y, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
    if (window == None) {
        return nullptr;
    }
    name(window, title, role);
    XChangeProperty(display_, window, atoms_->role, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(role.data()),
                    static_cast<int>(role.size()));
    setType(window, atoms_->netDialog);
    XSetTransientForHint(display_, window, parent);
    Atom protocols[1] = {atoms_->wmDelete};
    XSetWMProtocols(display_, window, protocols, 1);
    XSizeHints* size = XAllocSizeHints();
    if (size != nullptr) {
        // The position flags ask the window manager to keep the computed place, and equal minimum
        // and maximum sizes stop the user from resizing the panel.
        size->flags = USPosition | PPosition | PMinSize | PMaxSize;
        size->x = x;
        size->y = y;
        size->min_width = size->max_width = w;
        size->min_height = size->max_height = h;
        XSetWMNormalHints(display_, window, size);
        XFree(size);
    }
    takesInput(window, True);
    // Returned unmapped, unlike the menu and the tip: the panel appears when raise is called.
    return std::make_unique<SurfaceWindow>(*this, surface, window, Kind::panel, std::move(closed));
}

std::unique_ptr<HeaderWindow> HeaderWindowsX11::openTip(Surface& surface, const std::string& text,
                                                        double px, double py) {
    if (display_ == nullptr) {
        return nullptr;
    }
    ErrorGuard guard(display_);
    const int w = pixels(surface.width(), scale_), h = pixels(surface.height(), scale_);
    int rx = 0, ry = 0;
    // Turns the pointer position from the editor's window into root pixels; without it there is no
    // place for the tip.
    if (!containerToRoot(px, py, rx, ry)) {
        return nullptr;
    }
    const Window root = DefaultRootWindow(display_);
    // Below the pointer's arrow, centred on it; above it when there is no
    // room below.
    const zel::x11::Area area = editorWorkArea();
    zel::x11::Area place{rx - w / 2, ry + pixels(tipBelowPointer, scale_), w, h};
    // At scale 1, a pointer at 1060 with a tip 24 high would end at 1104 in an area down to 1080,
    // so the tip starts at 1060 - 4 - 24 = 1032.
    if (place.y + h > area.y + area.h) {
        place.y = ry - pixels(tipAbovePointer, scale_) - h;
    }
    place = zel::x11::keepInside(place, area);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    // No button, motion or key events are selected, as a tip does not react to input.
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display_, root, place.x, place.y, static_cast<unsigned>(w),
                      static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
    if (window == None) {
        return nullptr;
    }
    name(window, text, "zel-tool-tip");
    setType(window, atoms_->netTooltip);
    takesInput(window, False);
    XSetTransientForHint(display_, window, topLevel());
    // Without a callback close() does nothing; the tip lives until its holder drops it.
    auto tip = std::make_unique<SurfaceWindow>(*this, surface, window, Kind::tip, nullptr);
    tip->raise();
    return tip;
}

// Sets the title twice, in the old property and as UTF-8 in the newer one, which current window
// managers prefer.
void HeaderWindowsX11::name(Window window, const std::string& title, const std::string& instance) {
    XStoreName(display_, window, title.c_str());
    XChangeProperty(display_, window, atoms_->netName, atoms_->utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // XClassHint wants writable strings, hence the local copies. Xlib has written them to the
    // request when XSetClassHint returns, so they may end with this function.
    std::string name = instance, cls = "ZEL Brennic";
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(display_, window, &hint);
}

// False when the container is gone or on another screen. It makes a round trip that can raise an X
// error, so callers hold a guard.
bool HeaderWindowsX11::containerToRoot(double x, double y, int& rootX, int& rootY) {
    Window child = None;
    return XTranslateCoordinates(display_, container_, DefaultRootWindow(display_),
                                 static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                 &rootX, &rootY, &child) != 0;
}

void HeaderWindowsX11::setType(Window window, Atom type) {
    // Format 32 data is passed as longs, which an Atom is in Xlib.
    XChangeProperty(display_, window, atoms_->netType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
}

void HeaderWindowsX11::takesInput(Window window, Bool input) {
    XWMHints* wm = XAllocWMHints();
    if (wm != nullptr) {
        // The hint tells a window manager whether to give the window the keyboard focus; the panel
        // says yes, the tip no.
        wm->flags = InputHint;
        wm->input = input;
        XSetWMHints(display_, window, wm);
        XFree(wm);
    }
}

zel::x11::Area HeaderWindowsX11::editorWorkArea() {
    XWindowAttributes a{};
    int x = 0, y = 0;
    if (XGetWindowAttributes(display_, container_, &a) == 0 || !containerToRoot(0, 0, x, y)) {
        // With the container unreadable, a single pixel at the root's origin selects the monitor
        // there.
        return zel::x11::workArea(display_, zel::x11::Area{0, 0, 1, 1});
    }
    return zel::x11::workArea(display_, zel::x11::Area{x, y, a.width, a.height});
}

// ------------------------------------------------------------------ events

void HeaderWindowsX11::processEvents() {
    if (display_ == nullptr) {
        return;
    }
    // Covers the handlers too, as they paint and answer other programs' windows, which may vanish
    // at any moment.
    ErrorGuard guard(display_);
    ++depth_;
    // One event is handled before the next is read, so once a handler has closed a window, later
    // events for it no longer find it in the table.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
    --depth_;
}

void HeaderWindowsX11::handle(XEvent& e) {
    switch (e.type) {
    case SelectionRequest:
        answer(e.xselectionrequest);
        return;
    case SelectionClear:
        // Another program has taken the clipboard, so the text is no longer ours to serve and is
        // let go.
        if (e.xselectionclear.window == owner_ &&
            e.xselectionclear.selection == atoms_->clipboard) {
            owns_ = false;
            text_.clear();
        }
        return;
    default:
        break;
    }
    // Events for a window that is already gone are dropped here.
    auto it = windows_.find(e.xany.window);
    if (it != windows_.end()) {
        it->second->handle(e); // may end the window
    }
}

// ------------------------------------------------------------------ clipboard

Time HeaderWindowsX11::serverTime() {
    // A zero-length append yields a PropertyNotify with the server's time.
    XChangeProperty(display_, owner_, atoms_->stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    // Blocks until the notification is there, so owner_ must exist and select property changes.
    // Other events stay queued.
    XWindowEvent(display_, owner_, PropertyChangeMask, &e);
    return e.xproperty.time;
}

bool HeaderWindowsX11::setText(const std::string& text) {
    if (display_ == nullptr) {
        return false;
    }
    ErrorGuard guard(display_);
    if (owner_ == None) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        // A 1x1 window that is never mapped, used to own the selection and receive its events. It
        // is made at the first copy and kept for later ones.
        owner_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0,
                               CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
        if (owner_ == None) {
            return false;
        }
    }
    // A real server time instead of CurrentTime lets answer tell requests from before this copy
    // apart.
    const Time now = serverTime();
    XSetSelectionOwner(display_, atoms_->clipboard, owner_, now);
    // The server may turn the claim down without an error, so the owner is read back before
    // success is reported.
    owns_ = XGetSelectionOwner(display_, atoms_->clipboard) == owner_;
    if (owns_) {
        text_ = text;
        ownedSince_ = now;
    } else {
        text_.clear();
    }
    drainSoon();
    return owns_;
}

// Writes the clipboard in one form to the asking window's property. False means the form is not
// offered and nothing was written, and the caller then refuses it.
bool HeaderWindowsX11::convert(Window requestor, Atom target, Atom property) {
    const Atoms& a = *atoms_;
    if (target == a.targets) {
        // What a program may ask for. MULTIPLE is listed although it is handled in answer, so a
        // MULTIPLE nested inside a MULTIPLE is refused here.
        const Atom list[] = {a.targets, a.multiple, a.timestamp, a.utf8, XA_STRING, a.text};
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 6);
        return true;
    }
    if (target == a.timestamp) {
        // A long, since format 32 data is read as longs even where Time is a different type.
        const long t = static_cast<long>(ownedSince_);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        return true;
    }
    if (target == a.utf8 || target == a.text || target == XA_STRING) {
        // STRING is Latin-1 by convention; the other two forms get the UTF-8 text as it is and are
        // marked as such.
        const std::string data = target == XA_STRING ? latin1(text_) : text_;
        XChangeProperty(display_, requestor, property, target == XA_STRING ? XA_STRING : a.utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        return true;
    }
    return false;
}

void HeaderWindowsX11::answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply = zel::x11::selectionReply(r);
    // A request from before our ownership meant the previous owner's text: with ownership since
    // 5000, time 4990 is refused, while CurrentTime is accepted.
    const bool current = r.time == CurrentTime || r.time >= ownedSince_;
    if (owns_ && r.owner == owner_ && r.selection == atoms_->clipboard && current) {
        // Older programs leave the property empty; the convention is then to use the target's name
        // as the property.
        const Atom property = r.property != None ? r.property : r.target;
        if (r.target == atoms_->multiple) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, left = 0;
            unsigned char* data = nullptr;
            if (r.property != None &&
                XGetWindowProperty(display_, r.requestor, r.property, 0, 1024, False,
                                   AnyPropertyType, &type, &format, &n, &left, &data) == Success &&
                data != nullptr && format == 32) {
                std::vector<Atom> pairs(reinterpret_cast<Atom*>(data),
                                        reinterpret_cast<Atom*>(data) + n);
                // The list alternates target and property. A pair that cannot be converted gets
                // None as its property, and the bound skips an odd atom at the end.
                for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                    if (pairs[i + 1] == None || !convert(r.requestor, pairs[i], pairs[i + 1])) {
                        pairs[i + 1] = None;
                    }
                }
                // Written back so that the requestor sees which of its pairs were served.
                XChangeProperty(display_, r.requestor, r.property, type, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(pairs.data()),
                                static_cast<int>(pairs.size()));
                reply.property = r.property;
            }
            if (data != nullptr) {
                XFree(data);
            }
        } else if (convert(r.requestor, r.target, property)) {
            reply.property = property;
        }
    }
    // Sent for a refusal too, with property None, as the requestor would otherwise wait for its
    // answer.
    zel::x11::sendSelectionReply(display_, reply);
    XFlush(display_);
}

// Asks a clipboard manager to keep the text after this connection closes. Needs text we still own
// and a running manager; the server is asked for the owner again because a SelectionClear may
// still be unread.
void HeaderWindowsX11::handOver() {
    if (!owns_ || owner_ == None || XGetSelectionOwner(display_, atoms_->clipboard) != owner_ ||
        XGetSelectionOwner(display_, atoms_->manager) == None) {
        return;
    }
    const Atom keep[] = {atoms_->utf8, XA_STRING, atoms_->text};
    // Names the forms worth saving, so the manager does not have to ask for TARGETS or TIMESTAMP.
    XChangeProperty(display_, owner_, atoms_->saveList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(keep), 3);
    XConvertSelection(display_, atoms_->manager, atoms_->saveTargets, atoms_->saveList, owner_,
                      serverTime());
    XFlush(display_);
    // Serve the manager until it says it has the text, for a short while.
    const auto end = std::chrono::steady_clock::now() + handOverLimit;
    for (;;) {
        // Emptied before poll, because events already in Xlib's queue would not wake it; XPending
        // also sends what is still buffered.
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == SelectionNotify && e.xselection.requestor == owner_ &&
                e.xselection.selection == atoms_->manager) {
                // The manager's answer ends the wait whether it saved the text or refused.
                return;
            }
            if (e.type == SelectionRequest) {
                answer(e.xselectionrequest);
            } else if (e.type == SelectionClear && e.xselectionclear.window == owner_) {
                // Someone else owns the clipboard now, so answer refuses requests from here on.
                owns_ = false;
            }
        }
        // Worked out anew on each round, so events that keep arriving cannot stretch the wait:
        // after 400 ms, poll gets about 1100.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

} // namespace zel::issue_ui::x11
