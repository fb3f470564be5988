// What the header bar needs from the window system and the host: redraws,
// the run loop (timers and tasks from other threads), the clipboard, the
// program that opens addresses, the menu and panel windows and the update
// check. The X11 layer implements these; tests use fakes.
#pragma once

#include "support/header_widgets.h"
#include "support/update_request.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zel::issue_ui {

// The bar's place on screen.
class HeaderView {
public:
    virtual void redraw() = 0;
    // True while the bar is in a window.
    virtual bool inWindow() = 0;

protected:
    ~HeaderView() = default;
};

// The host's run loop on the UI thread.
class HeaderLoop {
public:
    using Task = std::function<void()>;
    // A one-shot timer; 0 when none could be made.
    virtual std::uint64_t startTimer(double seconds, Task task) = 0;
    // Harmless for a timer that fired or never was.
    virtual void stopTimer(std::uint64_t timer) = 0;
    // Hands tasks from any thread to the UI thread. Posting after the loop
    // ended drops the task.
    virtual updates::PostToMain poster() = 0;

protected:
    ~HeaderLoop() = default;
};

class Clipboard {
public:
    // Replaces the clipboard's content; false when the system refused it.
    virtual bool setText(const std::string& text) = 0;

protected:
    ~Clipboard() = default;
};

// Opens addresses with the user's default programs.
class Launcher {
public:
    // done(opened) runs once on the UI thread, possibly before open returns,
    // unless the launcher ends first.
    virtual void open(const std::string& address, std::function<void(bool)> done) = 0;

protected:
    ~Launcher() = default;
};

// An open menu or panel window. Destroying it closes it without calling
// back.
class HeaderWindow {
public:
    virtual ~HeaderWindow() = default;
    // Shows the surface's new looks, as tall as it shows.
    virtual void redraw() = 0;
    // Brings the window to the front and gives it the keyboard.
    virtual void raise() = 0;
};

class HeaderWindows {
public:
    // The help menu showing `surface`, below `anchor` (the help button, in
    // bar points). closed() runs when the menu closes by itself (a click
    // outside, Escape, the editor's window going away), as the window's
    // last act. Null when no window could be made.
    virtual std::unique_ptr<HeaderWindow> openMenu(Surface& surface, Rect anchor,
                                                   std::function<void()> closed) = 0;
    // A panel titled `title`, attached to the editor's window and centred on
    // it, or beside it where the screen's edge leaves no room to centre it;
    // closed() as above (the window manager's close).
    virtual std::unique_ptr<HeaderWindow> openPanel(Surface& surface, const std::string& title,
                                                    const std::string& role,
                                                    std::function<void()> closed) = 0;
    // A tool tip showing `surface` below the pointer at (x, y) in bar points;
    // it takes no input. Null when no window could be made.
    virtual std::unique_ptr<HeaderWindow> openTip(Surface& surface, const std::string& text,
                                                  double x, double y) = 0;

protected:
    ~HeaderWindows() = default;
};

// One update check (update_request.h behind an interface for tests).
class UpdateCheck {
public:
    virtual ~UpdateCheck() = default;
    virtual bool start(std::function<void(int)> done) = 0;
    virtual void cancel() = 0;
};

using UpdateCheckFactory = std::function<std::unique_ptr<UpdateCheck>(updates::PostToMain)>;

// Checks of the vendor site's manifest; checks of another address with its
// own trust file for tests.
UpdateCheckFactory siteUpdateChecks();
UpdateCheckFactory updateChecksOf(std::string url, std::string trustFile);

struct HeaderServices {
    HeaderView& view;
    HeaderLoop& loop;
    HeaderWindows& windows;
    Clipboard& clipboard;
    Launcher& launcher;
    UpdateCheckFactory checks;
    // The image pin; the real one when empty.
    std::function<bool()> pin;
};

} // namespace zel::issue_ui
