// The header bar of an editor window on X11 together with what it runs on:
// the editor's bridge onto the host's run loop, its windows and clipboard on
// a display connection of its own, and the launcher of the user's browser
// and mail program.
#pragma once

#include "support/header_bar.h"
#include "support/launcher.h"
#include "support/x11/base/run_loop.h"
#include "support/x11/header_windows.h"

#include <functional>
#include <memory>

namespace zel::issue_ui::x11 {

class EditorHeader final : public HeaderView {
public:
    // `container`: the editor's window, the bar at its top-left corner.
    // `redraw` asks the editor to repaint the bar. `loop` outlives the bar.
    EditorHeader(RunLoopBridge& loop, unsigned long container, double width, double height,
                 issues::Format format, std::function<void()> redraw,
                 UpdateCheckFactory checks = siteUpdateChecks());
    // Closes the menu and the panel, then ends the bar before its services.
    ~EditorHeader();
    EditorHeader(const EditorHeader&) = delete;
    EditorHeader& operator=(const EditorHeader&) = delete;

    HeaderBar& bar() { return *bar_; }
    const HeaderBar& bar() const { return *bar_; }
    HeaderWindowsX11& windows() { return *windows_; }
    // The content scale the host gave the editor: the menu, the panel and
    // the tool tips draw at it.
    void setContentScale(double scale) { windows_->setScale(scale); }

    void redraw() override {
        if (redraw_) {
            redraw_();
        }
    }
    bool inWindow() override { return true; }

private:
    std::function<void()> redraw_;
    RunLoopBridge& bridge_;
    std::unique_ptr<HeaderWindowsX11> windows_;
    std::unique_ptr<SpawnLauncher> launcher_;
    std::unique_ptr<HeaderBar> bar_;
};

} // namespace zel::issue_ui::x11
