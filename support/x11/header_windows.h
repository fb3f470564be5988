// The header bar's windows on X11, on a display connection of their own:
// the help menu (an override-redirect popup that grabs the pointer and the
// keyboard while shown), the report panel (a dialog transient for the host's
// window), the buttons' tool tips and the CLIPBOARD owner, which hands its
// text to a clipboard manager (SAVE_TARGETS) when the editor closes. The
// windows draw at the editor's content scale inside the work area of the
// monitor the editor is on.
#pragma once

#include "support/header_services.h"
#include "support/x11/base/run_loop.h"
#include "support/x11/base/screen.h"

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <string>

namespace zel::issue_ui::x11 {

class SurfaceWindow;
using zel::x11::RunLoopBridge;

class HeaderWindowsX11 final : public HeaderWindows, public Clipboard {
public:
    // `container` is the editor's window, whose top-left corner is the bar's
    // origin. Opens the display named by DISPLAY; without one no window opens
    // and nothing is copied.
    HeaderWindowsX11(RunLoopBridge& loop, unsigned long container);
    // Closes the windows and hands a copied text to the clipboard manager.
    ~HeaderWindowsX11();
    HeaderWindowsX11(const HeaderWindowsX11&) = delete;
    HeaderWindowsX11& operator=(const HeaderWindowsX11&) = delete;

    bool connected() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    std::unique_ptr<HeaderWindow> openMenu(Surface& surface, Rect anchor,
                                           std::function<void()> closed) override;
    std::unique_ptr<HeaderWindow> openPanel(Surface& surface, const std::string& title,
                                            const std::string& role,
                                            std::function<void()> closed) override;
    std::unique_ptr<HeaderWindow> openTip(Surface& surface, const std::string& text, double x,
                                          double y) override;

    // Pixels per surface point of the windows opened from now on (the
    // content scale the host gave the editor).
    void setScale(double scale) { scale_ = scale; }
    double scale() const { return scale_; }

    bool setText(const std::string& text) override;
    bool ownsClipboard() const { return owns_; }

    // The host's top-level window that holds the container (the container
    // itself when it has no parent below the root).
    Window topLevel();

    // Handles every queued event (the bridge's descriptor and after-turn
    // hook call this).
    void processEvents();
    // Handles the events Xlib read meanwhile on the next turn: they do not
    // wake the run loop.
    void drainSoon();

    struct Atoms;
    // For the windows.
    void add(Window window, SurfaceWindow* owner) { windows_[window] = owner; }
    void remove(Window window) { windows_.erase(window); }
    const Atoms& atoms() const { return *atoms_; }
    RunLoopBridge& loop() { return loop_; }
    Window container() const { return container_; }

private:
    void handle(XEvent& event);
    void answer(const XSelectionRequestEvent& request);
    bool convert(Window requestor, Atom target, Atom property);
    Time serverTime();
    // Titles a window (WM_NAME, _NET_WM_NAME) and gives it its class.
    void name(Window window, const std::string& title, const std::string& instance);
    // The root-window pixel of the container's point (x, y); false when the
    // server cannot say.
    bool containerToRoot(double x, double y, int& rootX, int& rootY);
    // _NET_WM_WINDOW_TYPE, and whether the window manager gives it the focus.
    void setType(Window window, Atom type);
    void takesInput(Window window, Bool input);
    // The work area of the monitor the editor's container is on.
    zel::x11::Area editorWorkArea();
    void handOver();

    RunLoopBridge& loop_;
    Window container_;
    Display* display_ = nullptr;
    std::unique_ptr<Atoms> atoms_;
    std::uint64_t watch_ = 0;
    std::map<Window, SurfaceWindow*> windows_;
    Window owner_ = None; // the unmapped window that owns CLIPBOARD
    std::string text_;
    bool owns_ = false;
    Time ownedSince_ = CurrentTime;
    int depth_ = 0;
    double scale_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zel::issue_ui::x11
