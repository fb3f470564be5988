/*
 * Keeps an editor window as a child of a host's X11 window and turns the events X sends for it
 * into calls on a WindowHandler. A factory builds, sizes and maps the window under an error guard.
 * After that the owner alternates between draining events, which may set the dirty flag, and
 * painting, which clears it. The window's size is the larger of the editor's and the host area's
 * on each axis, and the back buffer is remade whenever that size changes. Focus handling and the
 * clipboard share the time of the latest button or key event and ask the server who the current
 * holder is.
 */
#include "editor/x11/embed_window.h"

#include "support/x11/base/display.h"
#include "support/x11/base/selection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zel::oneknob::x11 {

namespace {

// XEmbed messages and flags.
constexpr long xembedFocusIn = 4;
constexpr long xembedFocusOut = 5;
constexpr long xembedVersion = 0;
constexpr long xembedMapped = 1;

// Translates X state masks to the view's own bits: Shift with Mod4 held gives 1 | 4 = 5. Bits such
// as Caps Lock or held buttons are dropped, so they can't upset a comparison of modifiers.
unsigned modifiersOf(unsigned state) {
    unsigned m = 0;
    if (state & ShiftMask) {
        m |= shiftBit;
    }
    if (state & ControlMask) {
        m |= controlBit;
    }
    if (state & Mod4Mask) {
        m |= commandBit;
    }
    return m;
}

// How often the focus a click gave is taken back from the host's own
// answer to that click (a window manager focusing the host's top-level,
// the host's toolkit then focusing its own focus window).
constexpr int reclaimsPerClick = 3;

// Focus requests go out at once: one left in the buffer would land after
// the focus moved on (to a panel the same event opened).
void focusOn(Display* d, Window w, Time time) {
    // X answers a focus request for a window that is not viewable with a BadMatch error, so such a
    // request is never sent.
    if (zel::x11::viewable(d, w)) {
        XSetInputFocus(d, w, RevertToParent, time);
        XFlush(d);
    }
}

// Grabs send focus events of their own modes without the focus really moving, and NotifyInferior
// means it moved between this window and a child. Neither should reach the view as a gain or loss.
bool countsAsFocusChange(const XFocusChangeEvent& e) {
    return (e.mode == NotifyNormal || e.mode == NotifyWhileGrabbed) && e.detail != NotifyInferior &&
           e.detail != NotifyPointer;
}

} // namespace

std::unique_ptr<EmbedWindow> EmbedWindow::create(Connection& connection, unsigned long parent,
                                                 int width, int height, WindowHandler& handler) {
    Display* d = connection.display();
    // X refuses a window with a zero side, so both are at least 1.
    width = std::max(width, 1);
    height = std::max(height, 1);
    ErrorGuard trap(d, ErrorGuard::Start::settled);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None; // no server-side clearing: no flicker
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                            FocusChangeMask | StructureNotifyMask;
    // The host's area may be larger than the editor (a toolbar above it, a
    // window the user enlarged): the window covers it all, so no old
    // pixels show beside the editor.
    Window root = None;
    int x = 0, y = 0;
    unsigned areaWidth = 0, areaHeight = 0, border = 0, depth = 0;
    // A zero return means the parent's geometry is unknown; with the area at 0 x 0 the maximum
    // below falls back to the editor's size. Otherwise each axis is chosen alone: an editor of 300
    // x 250 in an area of 500 x 200 gets a window of 500 x 250.
    if (XGetGeometry(d, parent, &root, &x, &y, &areaWidth, &areaHeight, &border, &depth) == 0) {
        areaWidth = areaHeight = 0;
    }
    const Window w = XCreateWindow(
        d, parent, 0, 0, static_cast<unsigned>(std::max(width, static_cast<int>(areaWidth))),
        static_cast<unsigned>(std::max(height, static_cast<int>(areaHeight))), 0, CopyFromParent,
        InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
    if (trap.failed() || w == None) {
        return nullptr;
    }
    // Its size changes reach this connection: the window follows them.
    XSelectInput(d, parent, StructureNotifyMask);
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so the
    // element type must stay long.
    const long info[2] = {xembedVersion, xembedMapped};
    XChangeProperty(d, w, connection.atoms().xembedInfo, connection.atoms().xembedInfo, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(info), 2);
    XStoreName(d, w, "ZEL Brennic");
    std::unique_ptr<EmbedWindow> window(
        new EmbedWindow(connection, w, parent, width, height, handler));
    // The constructor starts with the editor's size as the window's size; these lines bring the
    // fields in line with the window just created. They must run before makeSurfaces, which reads
    // width_ and height_.
    window->areaWidth_ = static_cast<int>(areaWidth);
    window->areaHeight_ = static_cast<int>(areaHeight);
    window->width_ = std::max(width, window->areaWidth_);
    window->height_ = std::max(height, window->areaHeight_);
    window->setSizeHints();
    // From here on the EmbedWindow owns the X window, so an early return destroys it through the
    // destructor.
    if (!window->makeSurfaces()) {
        return nullptr;
    }
    XMapWindow(d, w);
    if (trap.failed()) {
        return nullptr;
    }
    return window;
}

EmbedWindow::EmbedWindow(Connection& connection, Window window, Window parent, int width,
                         int height, WindowHandler& handler)
    : connection_(connection), display_(connection.display()), window_(window), parent_(parent),
      width_(width), height_(height), contentWidth_(width), contentHeight_(height),
      handler_(handler) {}

EmbedWindow::~EmbedWindow() {
    ErrorGuard trap(display_, ErrorGuard::Start::settled);
    // The surfaces draw into the window, so they go before it does.
    blit_.reset();
    // The server is asked as well, because another client may have taken the clipboard while its
    // SelectionClear still waits unread; that client's ownership must stay.
    if (ownsClipboard_ && XGetSelectionOwner(display_, connection_.atoms().clipboard) == window_) {
        XSetSelectionOwner(display_, connection_.atoms().clipboard, None, lastTime_);
    }
    // The parent belongs to the host and outlives this window, so only the event selection made in
    // create is undone.
    XSelectInput(display_, parent_, NoEventMask);
    XDestroyWindow(display_, window_);
}

// Builds the back buffer for the current width_ and height_. On failure blit_ stays empty and
// paintIfNeeded does nothing until a later size change tries again.
bool EmbedWindow::makeSurfaces() {
    blit_ = std::make_unique<zel::x11::Blit>(display_, window_, width_, height_);
    if (!blit_->ok()) {
        blit_.reset();
        return false;
    }
    dirty_ = true;
    return true;
}

// Changes the editor's size only. With a host area of 500 x 400, going from 300 x 250 to 360 x 300
// updates the hints but leaves the window at 500 x 400.
void EmbedWindow::resize(int width, int height) {
    contentWidth_ = std::max(width, 1);
    contentHeight_ = std::max(height, 1);
    setSizeHints();
    fit();
}

void EmbedWindow::fit() {
    const int width = std::max(contentWidth_, areaWidth_);
    const int height = std::max(contentHeight_, areaHeight_);
    if (width == width_ && height == height_) {
        return;
    }
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The new size is adopted without waiting for the server; the ConfigureNotify that follows
    // carries the same size and ends at adopt's first test.
    adopt(width, height);
}

void EmbedWindow::adopt(int width, int height) {
    if (width == width_ && height == height_) {
        return;
    }
    width_ = width;
    height_ = height;
    blit_.reset();
    makeSurfaces();
}

void EmbedWindow::setSizeHints() {
    // The editor's own size, for embedders that size themselves from it.
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = contentWidth_;
    hints.min_height = hints.base_height = contentHeight_;
    XSetWMNormalHints(display_, window_, &hints);
}

void EmbedWindow::paintIfNeeded() {
    if (!dirty_ || !blit_) {
        return;
    }
    // Cleared before the handler draws, so an invalidate() made during painting survives to the
    // next turn.
    dirty_ = false;
    blit_->paint([this](cairo_t* cr) { handler_.paint(cr); });
}

void EmbedWindow::processEvents() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MotionNotify) {
            // Only the latest position of a run of motion matters; motion
            // after a press or release stays behind it.
            XEvent next;
            while (XPending(display_) > 0) {
                XPeekEvent(display_, &next);
                // Peeking leaves the event that ends the run in the queue. For motion A, motion B,
                // press, motion C, the handler gets B, the press, then C.
                if (next.type != MotionNotify || next.xany.window != event.xany.window) {
                    break;
                }
                XNextEvent(display_, &event);
            }
        }
        handle(event);
    }
}

void EmbedWindow::handle(XEvent& e) {
    // A keyboard change is not tied to this window, so it is dealt with before the window test
    // below. Xlib's cached map is refreshed as well as the editor's own.
    if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        connection_.keyboard().reload();
        return;
    }
    // The parent's events also have to be caught before the window test, which would drop them.
    if (e.type == ConfigureNotify && e.xconfigure.window == parent_) {
        areaWidth_ = e.xconfigure.width;
        areaHeight_ = e.xconfigure.height;
        fit();
        return;
    }
    if (e.xany.window != window_) {
        return;
    }
    switch (e.type) {
    case ConfigureNotify:
        // The embedder may size the window itself.
        if (e.xconfigure.event == window_) {
            // Only the records and surfaces follow here; sending a resize back would contest the
            // size the embedder chose.
            adopt(std::max(e.xconfigure.width, 1), std::max(e.xconfigure.height, 1));
        }
        break;
    case Expose:
        // The count says how many Expose events of the same batch still follow, so one repaint
        // covers them all.
        if (e.xexpose.count == 0) {
            dirty_ = true;
        }
        break;
    case ButtonPress: {
        const XButtonEvent& b = e.xbutton;
        lastTime_ = b.time;
        const unsigned m = modifiersOf(b.state);
        // X reports wheel notches as presses of buttons 4 and 5. They neither take the focus nor
        // count as clicks.
        if (b.button == Button4 || b.button == Button5) {
            handler_.wheel(b.x, b.y, b.button == Button4 ? 1.0 : -1.0, m);
        } else if (b.button == Button1) {
            takeFocus(b.time);
            reclaims_ = reclaimsPerClick;
            buttonDown_ = true;
            handler_.mouseDown(b.x, b.y, clicks_.press(b.button, b.time, b.x, b.y), m);
        }
        break;
    }
    case ButtonRelease:
        lastTime_ = e.xbutton.time;
        // A release counts only after a press seen here, so the handler gets each mouseUp after
        // its mouseDown.
        if (e.xbutton.button == Button1 && buttonDown_) {
            buttonDown_ = false;
            handler_.mouseUp(e.xbutton.x, e.xbutton.y, modifiersOf(e.xbutton.state));
        }
        break;
    case MotionNotify:
        // Motion is a drag only when both the recorded press and the event's own state say the
        // button is down. If the press is recorded but the state lacks the button, the motion is
        // dropped.
        if (buttonDown_ && (e.xmotion.state & Button1Mask)) {
            handler_.mouseDragged(e.xmotion.x, e.xmotion.y, modifiersOf(e.xmotion.state));
        } else if (!buttonDown_) {
            handler_.mouseMoved(e.xmotion.x, e.xmotion.y);
        }
        break;
    case LeaveNotify:
        // NotifyInferior means the pointer went into a child window, which still lies inside this
        // one.
        if (e.xcrossing.detail != NotifyInferior) {
            handler_.mouseExited();
        }
        break;
    case UnmapNotify:
    case DestroyNotify:
        handler_.mouseExited();
        break;
    case KeyPress: {
        lastTime_ = e.xkey.time;
        reclaims_ = 0; // typing: the host's answer to the click is long over
        const KeyInfo key = connection_.keyboard().translate(e.xkey);
        handler_.keyDown(key.keysym, key.character, modifiersOf(e.xkey.state));
        break;
    }
    case KeyRelease: {
        lastTime_ = e.xkey.time;
        const KeyInfo key = connection_.keyboard().translate(e.xkey);
        handler_.keyUp(key.keysym, modifiersOf(e.xkey.state));
        break;
    }
    case FocusIn:
        if (countsAsFocusChange(e.xfocus)) {
            // After keepFocus takes the keyboard back, this can arrive without a windowOut before
            // it, so a handler must accept a repeated windowIn.
            handler_.focusChanged(Focus::windowIn);
        }
        break;
    case FocusOut:
        // The order matters: keepFocus can move the focus and use up a reclaim, so it runs only
        // for real focus losses.
        if (countsAsFocusChange(e.xfocus) && !keepFocus()) {
            handler_.focusChanged(Focus::windowOut);
        }
        break;
    case ClientMessage:
        if (e.xclient.message_type == connection_.atoms().xembed && e.xclient.format == 32) {
            // In an XEmbed message the first long is a time and the second the message code.
            if (e.xclient.data.l[1] == xembedFocusIn) {
                handler_.focusChanged(Focus::embedderIn);
            } else if (e.xclient.data.l[1] == xembedFocusOut) {
                handler_.focusChanged(Focus::embedderOut);
            }
        }
        break;
    case SelectionRequest:
        answerSelection(e.xselectionrequest);
        break;
    case SelectionClear:
        if (e.xselectionclear.selection == connection_.atoms().clipboard) {
            ownsClipboard_ = false;
            clipboard_.clear();
        }
        break;
    default:
        break;
    }
}

void EmbedWindow::takeFocus(Time time) {
    focusOn(display_, window_, time);
}

Window EmbedWindow::focusWindow() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // PointerRoot is a mode, not a window, so it is reported as None and callers can treat the
    // result as a window or nothing.
    return focus == PointerRoot ? None : focus;
}

bool EmbedWindow::holdsFocus() {
    return focusWindow() == window_;
}

bool EmbedWindow::focusInOwnTopLevel() {
    const Window focus = focusWindow();
    const Window top = zel::x11::topLevelOf(display_, window_);
    // Both None tests are needed, or two failed lookups would compare equal and pass for the same
    // top-level.
    return focus != None && top != None && zel::x11::topLevelOf(display_, focus) == top;
}

bool EmbedWindow::pointerInside() {
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    return XQueryPointer(display_, window_, &root, &child, &rootX, &rootY, &x, &y, &mask) != 0 &&
           x >= 0 && y >= 0 && x < width_ && y < height_;
}

// A focus loss right after a click of ours, to a window of the same
// top-level while the pointer is still here, is the host answering the
// click: the keyboard comes back and the view never hears of it.
bool EmbedWindow::keepFocus() {
    if (reclaims_ <= 0) {
        return false;
    }
    if (holdsFocus()) {
        return true; // it came back already
    }
    // During a drag the pointer may be outside, so a held button counts as being here. A loss that
    // fails the test ends reclaiming until the next left click.
    if (!(buttonDown_ || pointerInside()) || !focusInOwnTopLevel()) {
        reclaims_ = 0;
        return false;
    }
    // One click pays for three reclaims; a fourth loss finds 0 and is reported to the view.
    --reclaims_;
    // The server's time: the host's requests of the click's time that
    // follow are then refused.
    takeFocus(CurrentTime);
    return true;
}

void EmbedWindow::claimKeyboard() {
    const Window focus = focusWindow();
    // Leaving early keeps lender_ as it was, so a second claim does not overwrite the window the
    // keyboard is owed to.
    if (focus == window_) {
        return;
    }
    lender_ = focus;
    takeFocus(CurrentTime);
}

void EmbedWindow::returnKeyboard() {
    // Clearing the lender first makes a second call do nothing. The keyboard goes back only while
    // this window still holds it, so a focus the user has since moved elsewhere stays there.
    const Window lender = std::exchange(lender_, None);
    if (lender != None && holdsFocus()) {
        focusOn(display_, lender, CurrentTime);
    }
}

void EmbedWindow::setClipboard(const std::string& text, Time) {
    const Atoms& atoms = connection_.atoms();
    clipboard_ = text;
    XSetSelectionOwner(display_, atoms.clipboard, window_, lastTime_);
    // The server ignores a claim whose time is older than the selection's last change and reports
    // no error, so ownership is read back.
    ownsClipboard_ = XGetSelectionOwner(display_, atoms.clipboard) == window_;
}

void EmbedWindow::answerSelection(const XSelectionRequestEvent& r) {
    const Atoms& atoms = connection_.atoms();
    XSelectionEvent reply = zel::x11::selectionReply(r);
    // Older clients may send no property; the ICCCM convention is then to use the target atom as
    // the property name.
    const Atom property = r.property != None ? r.property : r.target;
    if (ownsClipboard_ && r.selection == atoms.clipboard) {
        if (r.target == atoms.targets) {
            const Atom list[3] = {atoms.targets, atoms.utf8String, XA_STRING};
            XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 3);
            reply.property = property;
        } else if (r.target == atoms.utf8String || r.target == XA_STRING) {
            XChangeProperty(display_, r.requestor, property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(clipboard_.data()),
                            static_cast<int>(clipboard_.size()));
            reply.property = property;
        }
    }
    // A reply goes out even when nothing was stored, so the requestor is not left waiting.
    zel::x11::sendSelectionReply(display_, reply);
}

std::string EmbedWindow::clipboard() {
    const Atoms& atoms = connection_.atoms();
    const Window owner = XGetSelectionOwner(display_, atoms.clipboard);
    if (owner == None) {
        return {};
    }
    // Asking itself would time out: the request would sit in the queue, since the wait below does
    // not run processEvents.
    if (owner == window_) {
        return clipboard_;
    }
    XConvertSelection(display_, atoms.clipboard, atoms.utf8String, atoms.selection, window_,
                      lastTime_);
    XFlush(display_);
    // The owner answers at once or not at all; wait a short while only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    XEvent event;
    for (;;) {
        // Takes only the SelectionNotify out of the queue; other events stay for processEvents.
        if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
            break;
        }
        // The remaining time is worked out anew on each pass, since unrelated events also wake the
        // poll: after one at 40 ms, at most 210 ms are left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd p{connection_.fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
        XEventsQueued(display_, QueuedAfterReading);
    }
    // None here means the owner could not supply the text as UTF-8.
    if (event.xselection.property == None) {
        return {};
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window_, atoms.selection, 0, 4096, True, AnyPropertyType,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        // Data of another type or format is not text this can read, and gives an empty string.
        if (format == 8 && (type == atoms.utf8String || type == XA_STRING)) {
            text.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    return text;
}

} // namespace zel::oneknob::x11
