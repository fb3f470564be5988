// The header bar across the top of the editor: the maker's logotype, undo,
// redo and the help button with its menu (version, user guide, issue report
// panel, update check), drawn with cairo in a 34-unit design space.
#pragma once

#include "support/header_services.h"
#include "support/header_tips.h"
#include "support/report_links.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zel::issue_ui {

class HeaderBar final {
public:
    static constexpr const char* helpName = "zel-issue-help";
    static constexpr const char* undoName = "zel-brennic-undo";
    static constexpr const char* redoName = "zel-brennic-redo";

    enum class Button { undo, redo, help };

    HeaderBar(double width, double height, issues::Product product, std::string_view version,
              issues::Format format, HeaderServices services);
    // Cancels a running check and closes the menu and the panel.
    ~HeaderBar();
    HeaderBar(const HeaderBar&) = delete;
    HeaderBar& operator=(const HeaderBar&) = delete;

    // Drawing, onto a context in bar points (y down, origin top-left).
    void paint(cairo_t* context) const;
    void setFrameSize(double width, double height);
    double width() const { return width_; }
    double height() const { return height_; }
    // A button's frame in bar points.
    Rect buttonFrame(Button button) const;

    // Mouse input in bar points: a button acts when released inside.
    void mouseDown(double x, double y);
    void mouseUp(double x, double y);
    // The pointer moved over the bar without a button down (tool tips).
    void mouseMoved(double x, double y);
    // The pointer left the bar, or the editor lost its window.
    void mouseExited();
    // A key or a scroll in the editor hides the tool tip.
    void hideTip() { tips_.interrupt(); }
    // The button tool tips: "Plug-in help", "Undo" and "Redo".
    const ToolTips& tips() const { return tips_; }

    void setHistoryTarget(std::function<void()> undo, std::function<void()> redo);
    bool undoEnabled() const { return undoEnabled_; }
    bool redoEnabled() const { return redoEnabled_; }
    long historyFocus() const { return historyFocus_; }
    long historyPress() const { return historyPress_; }

    // Closes the menu when it is shown; true when it was.
    bool dismissMenuIfShown();
    // The history buttons' state from the knob view, and which button shows
    // the keyboard focus and which a held key (focusUndo, focusRedo or
    // focusHelp of support/focus_targets.h, else none); redraws on a change.
    void syncUndo(bool undoEnabled, bool redoEnabled, long focus, long pressed);
    // Opens the issue report panel.
    void showReport();

    // The help menu.
    void showMenu();
    void openGuide();
    bool menuShown() const { return menu_ != nullptr; }
    Surface* menu() const { return menuSurface_.get(); }
    // The editor goes away: cancels the check, closes the menu and the panel.
    void dismiss();

    // The update check.
    void checkForUpdates();
    void displayUpdateResult(int status);
    void cancelUpdate();
    void downloadUpdate();
    bool checking() const { return request_ != nullptr; }
    long updateGeneration() const { return updateGeneration_; }

    // The report panel.
    void changeConsent();
    void copyDetails();
    void openPrivate();
    void openGitHub();
    void openEmail();
    void openDraft(const std::string& address, const std::string& failure);
    void closeReport();
    bool reportShown() const { return report_ != nullptr; }
    Surface* report() const { return reportSurface_.get(); }

    const std::string& version() const { return issueVersion_; }

private:
    void positionHelpButton();
    void closeMenu();
    void menuClosedByItself();
    void reportClosedByItself();
    void buildMenu(Surface& surface);
    // Shows the menu down to its lowest control that shows.
    static void fitMenu(Surface& surface);
    void buildReport(Surface& surface);
    void menuChanged();
    void reportChanged();
    void setStatus(const std::string& text);
    void redraw() { services_.view.redraw(); }
    // `s`: pixels per design unit.
    void drawButtons(cairo_t* cr, double w, double s) const;

    // Lets answers that outlive the bar see that it ended.
    struct Life {
        HeaderBar* bar;
    };

    double width_, height_;
    int issueProduct_;
    int issueFormat_;
    std::string issueVersion_;
    HeaderServices services_;
    std::shared_ptr<Life> life_;
    ToolTips tips_;

    Rect help_, undo_, redo_;
    bool undoEnabled_ = false, redoEnabled_ = false;
    std::function<void()> undoAction_, redoAction_;
    long historyFocus_ = -1;
    long historyPress_ = -1;
    int mousePressed_ = -1; // the button index the mouse went down in

    std::unique_ptr<Surface> menuSurface_;
    std::unique_ptr<HeaderWindow> menu_;
    std::uint64_t menuOpening_ = 0; // counts openings, so late answers find their menu
    Widget* updateButton_ = nullptr;
    Widget* updateStatus_ = nullptr;
    Widget* updateDownload_ = nullptr;
    long updateGeneration_ = 0;
    std::unique_ptr<UpdateCheck> request_;
    std::uint64_t watchdog_ = 0;

    std::unique_ptr<Surface> reportSurface_;
    std::unique_ptr<HeaderWindow> report_;
    std::uint64_t reportOpening_ = 0;
    Widget* consent_ = nullptr;
    Widget* copy_ = nullptr;
    Widget* status_ = nullptr;
};

} // namespace zel::issue_ui
