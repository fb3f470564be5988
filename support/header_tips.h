// The tool tips of the header bar's buttons: a tip shows after the pointer
// has rested on a button for a while, switches at once to the next button
// while shown, and hides on leave, press, key, scroll or the editor's end.
#pragma once

#include "support/header_services.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel::issue_ui {

class ToolTips {
public:
    // How long the pointer rests before the tip shows.
    static constexpr double restSeconds = 0.6;

    ToolTips(HeaderLoop& loop, HeaderWindows& windows) : loop_(loop), windows_(windows) {}
    ~ToolTips() { leave(); }
    ToolTips(const ToolTips&) = delete;
    ToolTips& operator=(const ToolTips&) = delete;

    // The pointer is on the control `target` (its tip `text`) at (x, y) in
    // bar points.
    void hover(int target, const std::string& text, double x, double y);
    // The pointer left the controls: hides and forgets the control.
    void leave();
    // A press, key or scroll: hides; no tip for this control until the
    // pointer moves on to another.
    void interrupt();

    bool shown() const { return window_ != nullptr; }
    // The text of the tip shown, or of the one waiting.
    const std::string& text() const { return text_; }

private:
    // (Re)starts the rest before the tip shows.
    void wait();
    void show();
    void hide();
    void stopTimer();

    HeaderLoop& loop_;
    HeaderWindows& windows_;
    int target_ = -1;
    std::string text_;
    double x_ = 0, y_ = 0;
    bool interrupted_ = false;
    std::uint64_t timer_ = 0;
    std::unique_ptr<Surface> surface_;
    std::unique_ptr<HeaderWindow> window_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zel::issue_ui
