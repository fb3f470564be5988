// The editor's container on X11: a child of the host's parent window that
// carries the XEmbed info, covers all of the area the host gives it, draws
// through a cairo back buffer so nothing flickers, turns X events into view
// events, keeps the keyboard a click or an open field gave it, and serves
// the clipboard.
#pragma once

#include "editor/x11/click_counter.h"
#include "editor/x11/connection.h"
#include "support/x11/base/blit.h"

#include <X11/Xlib.h>
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zel::oneknob::x11 {

// Modifier bits of the events (the same as the knob view's).
enum : unsigned { shiftBit = 1, controlBit = 2, commandBit = 4 };

enum class Focus { windowIn, windowOut, embedderIn, embedderOut };

class WindowHandler {
public:
    // Draws the whole window (pixels, y down) onto the back buffer.
    virtual void paint(cairo_t* context) = 0;
    virtual void mouseDown(double x, double y, int clickCount, unsigned modifiers) = 0;
    virtual void mouseDragged(double x, double y, unsigned modifiers) = 0;
    virtual void mouseUp(double x, double y, unsigned modifiers) = 0;
    // One wheel notch is 1; up is positive.
    virtual void wheel(double x, double y, double delta, unsigned modifiers) = 0;
    virtual void keyDown(std::uint32_t keysym, char32_t character, unsigned modifiers) = 0;
    virtual void keyUp(std::uint32_t keysym, unsigned modifiers) = 0;
    virtual void focusChanged(Focus focus) = 0;
    // The pointer moved with no button down; it left the window (or the
    // window went away under it).
    virtual void mouseMoved(double, double) {}
    virtual void mouseExited() {}

protected:
    ~WindowHandler() = default;
};

class EmbedWindow {
public:
    // A mapped child of `parent`, or null when it cannot be made.
    static std::unique_ptr<EmbedWindow> create(Connection& connection, unsigned long parent,
                                               int width, int height, WindowHandler& handler);
    // Destroys the window and its surfaces.
    ~EmbedWindow();
    EmbedWindow(const EmbedWindow&) = delete;
    EmbedWindow& operator=(const EmbedWindow&) = delete;

    Window id() const { return window_; }
    // The window's size: the editor's, or the host's area when that is larger.
    int width() const { return width_; }
    int height() const { return height_; }

    // The editor's size; the window keeps covering a larger host area.
    void resize(int width, int height);
    // Asks for a repaint at the end of the current turn.
    void invalidate() { dirty_ = true; }
    bool dirty() const { return dirty_; }
    // Paints now when something asked for it.
    void paintIfNeeded();
    // Handles every event that is queued or waiting on the socket.
    void processEvents();
    // Gives the window the keyboard (after a click in it).
    void takeFocus(Time time);
    // The keyboard for an open value field: taken when the window does not
    // hold it, and handed back to its holder when the field closes.
    void claimKeyboard();
    void returnKeyboard();

    // The CLIPBOARD selection.
    void setClipboard(const std::string& text, Time time);
    std::string clipboard();

private:
    EmbedWindow(Connection& connection, Window window, Window parent, int width, int height,
                WindowHandler& handler);
    void handle(XEvent& event);
    void answerSelection(const XSelectionRequestEvent& request);
    bool makeSurfaces();
    // Window size for the editor's size and the host's area.
    void fit();
    void adopt(int width, int height);
    void setSizeHints();
    Window focusWindow();
    bool holdsFocus();
    bool focusInOwnTopLevel();
    bool pointerInside();
    bool keepFocus();

    Connection& connection_;
    Display* display_;
    Window window_;
    Window parent_;
    int width_, height_;
    int contentWidth_, contentHeight_;
    int areaWidth_ = 0, areaHeight_ = 0;
    WindowHandler& handler_;
    std::unique_ptr<zel::x11::Blit> blit_;
    bool dirty_ = true;
    bool buttonDown_ = false;
    // Focus losses still undone for the last click.
    int reclaims_ = 0;
    // Who held the keyboard before an open field took it.
    Window lender_ = None;
    ClickCounter clicks_;
    Time lastTime_ = CurrentTime;
    std::string clipboard_;
    bool ownsClipboard_ = false;
};

} // namespace zel::oneknob::x11
