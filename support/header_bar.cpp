/*
 * Draws the strip with the undo, redo and help buttons and runs the two windows behind help, a
 * menu and an issue report panel. Mouse input is tested against frames in bar points, while
 * painting lays the same buttons out in design units, so the two layouts must change together.
 * Menu and panel are each a surface of widgets plus the window showing it; the widgets' actions
 * call back into the bar. Answers that may come late carry a weak pointer to life_ and a counter
 * value, and change nothing once the bar is gone or the counter has moved on.
 */
#include "support/header_bar.h"

#include "support/focus_ring.h"
#include "support/focus_targets.h"
#include "support/image_pin.h"
#include "support/manifest.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel::issue_ui {

namespace {

constexpr double designHeight = 34;
// Pixels per design unit when the editor has its base size at content scale
// 1: the bar is 17 pixels high.
constexpr double baseScale = 17 / designHeight;

constexpr double menuWidth = 222;
// Room for the whole menu with the Download button showing; fitMenu cuts the shown height while
// the lower controls are hidden or empty.
constexpr double menuHeight = 215;
// The menu ends this far below its lowest control that shows.
constexpr double menuBottomMargin = 8;
constexpr double panelWidth = 424;
constexpr double panelHeight = 252;

// The buttons' tool tips, in the order undo, redo, help.
const char* const tipTexts[3] = {"Undo", "Redo", "Plug-in help"};

// Shared by buildMenu and displayUpdateResult, which puts this title back after checkingTitle has
// replaced it.
const char* const checkTitle = "Check for updates";
const char* const checkingTitle = "Checking\u2026";

Widget label(std::string name, Rect frame, std::string text, Font font) {
    Widget w;
    w.kind = WidgetKind::label;
    w.name = std::move(name);
    w.frame = frame;
    w.text = std::move(text);
    w.font = font;
    return w;
}

Widget button(std::string name, Rect frame, std::string text, std::function<void()> action) {
    Widget w;
    w.kind = WidgetKind::button;
    w.name = std::move(name);
    w.frame = frame;
    w.text = std::move(text);
    w.font = Font{13, FontStyle::regular};
    w.action = std::move(action);
    return w;
}

// An address the opener can take: a scheme, then printable ASCII only.
bool usableAddress(const std::string& address) {
    // The first colon ends the scheme, so "mailto:x" gives colon = 6, while ":x" and text without
    // a colon are refused.
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = address[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Digits, "+", "-" and "." may follow the first letter but not lead: "a1:x" passes, "1a:x"
        // does not.
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return false;
        }
    }
    for (char c : address) {
        // Refuses spaces, control characters and DEL, and also non-ASCII text, since its UTF-8
        // bytes are all 0x80 or above.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return false;
        }
    }
    return true;
}

// The undo arrow in the 14-unit icon span at x0; mirrored for redo.
void arrowIcon(cairo_t* cr, double x0, bool mirror) {
    // Mirroring measures from the right end of the 14-unit span. With x0 = 100, d = 4.34 lands at
    // 104.34 for undo and at 109.66 for redo, so one set of numbers draws both arrows.
    auto X = [&](double d) { return mirror ? x0 + (14 - d) : x0 + d; };
    cairo_new_path(cr);
    cairo_move_to(cr, X(4.34), 10);
    cairo_line_to(cr, X(0), 14.2);
    cairo_line_to(cr, X(4.34), 18.12);
    // A second move starts a new subpath, so the arrowhead and the curved shaft are stroked
    // together by the single call below.
    cairo_move_to(cr, X(0), 14.2);
    cairo_line_to(cr, X(8.4), 14.2);
    cairo_curve_to(cr, X(11.76), 14.2, X(14), 16.3, X(14), 18.96);
    cairo_curve_to(cr, X(14), 21.9, X(11.62), 24, X(8.54), 24);
    cairo_stroke(cr);
}

// Below this many pixels per design unit (the editor at its base size) a
// stroke of the icons' width is fainter than a pixel and the "?" a smudge:
// the strokes widen to a pixel and the help icon is drawn on the pixel grid.
constexpr double crispBelow = 0.75;

// The help icon on the pixel grid: a circle of one-pixel stroke around a
// question mark of 3 x 5 pixels, centred where the circle of the design is.
// Draws in bar pixels; `s` is pixels per design unit.
void pixelHelpIcon(cairo_t* cr, double x0, double s) {
    // The half-pixel centre puts edges on whole pixels. At s = 0.5 and x0 = 571, cx = floor(289) +
    // 0.5 = 289.5 and cy = floor(8.5) + 0.5 = 8.5.
    const double cx = std::floor((x0 + 7) * s) + 0.5, cy = std::floor(17 * s) + 0.5;
    // At s = 0.5 this is round(4) = 4; the one-pixel stroke then reaches from 3.5 to 4.5 off the
    // centre, which fills whole pixels along the axes.
    const double r = std::round(7 * s + 0.5);
    cairo_save(cr);
    // Cancels the scale that paint has set, so one unit is one bar pixel until the restore.
    cairo_scale(cr, 1 / s, 1 / s);
    cairo_set_line_width(cr, 1);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * 3.14159265358979323846);
    cairo_stroke(cr);
    static const char* const mark[5] = {"##.", "..#", ".#.", "...", ".#."};
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (mark[row][col] == '#') {
                // The mark is 3 wide and 5 high, so starting 1.5 left of and 2.5 above a
                // half-pixel centre gives whole coordinates: from (289.5, 8.5) the first square is
                // at (288, 6).
                cairo_rectangle(cr, cx - 1.5 + col, cy - 2.5 + row, 1, 1);
            }
        }
    }
    // Fills all the collected squares at once.
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace

// The initialiser order follows the member declarations: services_ must come before tips_, which
// is built from its loop and windows. The loop, windows and other service references are kept, not
// owned, so their objects must outlive the bar. The button frames are set here, so input can be
// tested before the first paint.
HeaderBar::HeaderBar(double width, double height, issues::Product product, std::string_view version,
                     issues::Format format, HeaderServices services)
    : width_(width), height_(height), issueProduct_(static_cast<int>(product)),
      issueFormat_(static_cast<int>(format)), issueVersion_(issues::safeVersion(version)),
      services_(std::move(services)), life_(std::make_shared<Life>(Life{this})),
      tips_(services_.loop, services_.windows) {
    if (!services_.pin) {
        services_.pin = [] { return zelBrennicKeepRequestImageMapped(); };
    }
    positionHelpButton();
}

// Clears the back pointer first, so a callback set off by the steps below, or arriving later,
// finds no bar. The windows are reset directly because closeMenu would also ask the view for a
// redraw. Each window goes before its surface, since it was opened on a reference to it.
HeaderBar::~HeaderBar() {
    life_->bar = nullptr;
    tips_.leave();
    cancelUpdate();
    menu_.reset();
    menuSurface_.reset();
    report_.reset();
    reportSurface_.reset();
}

// ------------------------------------------------------------------ geometry

void HeaderBar::positionHelpButton() {
    // Turns the design layout into bar points. For a bar of 300 by 17, s = 0.5 and w = 600, so
    // undo starts at x = 250, redo at 266 and help at 282, each 14 wide and 13 high from y = 2.
    // Help ends at 296, which keeps the group at a fixed distance from the right edge.
    const double s = height_ / designHeight;
    // Written as a negation so that NaN is caught along with zero and negative heights; the frames
    // then stay as they were.
    if (!(s > 0)) {
        return;
    }
    const double w = width_ / s;
    undo_ = Rect{(w - 100) * s, 4 * s, 28 * s, 26 * s};
    redo_ = Rect{(w - 68) * s, 4 * s, 28 * s, 26 * s};
    help_ = Rect{(w - 36) * s, 4 * s, 28 * s, 26 * s};
}

void HeaderBar::setFrameSize(double width, double height) {
    width_ = width;
    height_ = height;
    // The frames must follow the new size before anything else happens, because the mouse methods
    // read them and not width_ or height_.
    positionHelpButton();
    redraw();
}

Rect HeaderBar::buttonFrame(Button b) const {
    switch (b) {
    case Button::undo:
        return undo_;
    case Button::redo:
        return redo_;
    default:
        return help_;
    }
}

// ------------------------------------------------------------------ drawing

void HeaderBar::paint(cairo_t* cr) const {
    const double s = height_ / designHeight;
    if (!(s > 0)) {
        return;
    }
    const double w = width_ / s;
    cairo_save(cr);
    // Nothing may be drawn outside the bar; the clip ends with the restore at the bottom.
    cairo_rectangle(cr, 0, 0, width_, height_);
    cairo_clip(cr);
    cairo_scale(cr, s, s);

    cairo_rectangle(cr, 0, 0, w, designHeight);
    setColour(cr, 0x24292A);
    cairo_fill(cr);
    // The half-unit inset keeps the one-unit border inside the bar: the outer edge of the stroke
    // falls on 0 and 34.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, 33);
    setColour(cr, 0x434C4D);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    // ZEL, slanted.
    constexpr double lw = 1.8;
    line(cr, 18, 12, 30, 12, 0x04D7E4, lw);
    line(cr, 30, 12, 15, 23, 0x04D7E4, lw);
    line(cr, 15, 23, 27, 23, 0x04D7E4, lw);
    line(cr, 32.5, 12, 29.5, 23, 0xFFC04B, lw);
    line(cr, 32.5, 12, 41, 12, 0xFFC04B, lw);
    line(cr, 31, 17.5, 38.5, 17.5, 0xFFC04B, lw);
    line(cr, 29.5, 23, 38, 23, 0xFFC04B, lw);
    line(cr, 47, 12, 44, 23, 0xEF3299, lw);
    line(cr, 44, 23, 54, 23, 0xEF3299, lw);

    line(cr, 62, 9, 62, 25, 0x596160, 1);

    drawButtons(cr, w, s);
    cairo_restore(cr);
}

void HeaderBar::drawButtons(cairo_t* cr, double w, double s) const {
    const bool crisp = s < crispBelow;
    // At least a pixel wide.
    const double iconWidth = crisp ? std::max(1.25, 1 / s) : 1.25;
    struct Item {
        double x;
        // A FocusTarget value, compared with the historyFocus_ and historyPress_ that syncUndo
        // stores; -1 matches none of the three.
        long id;
        bool enabled;
    };
    // The offsets 100, 68 and 36, and the 28 by 26 box below, repeat those in positionHelpButton.
    // A change in one place alone would move the picture away from the area that reacts to the
    // mouse.
    const Item items[3] = {{w - 100, focusUndo, undoEnabled_},
                           {w - 68, focusRedo, redoEnabled_},
                           {w - 36, focusHelp, true}};
    for (const Item& item : items) {
        const Rect box{item.x, 4, 28, 26};
        const std::uint32_t icon = item.enabled ? 0xD5DFDD : 0x64706F;
        // A disabled button does not light up while its key is held, but the focus ring below is
        // drawn for it all the same.
        const bool held = item.enabled && historyPress_ == item.id;
        if (held || (item.id == focusHelp && menuShown())) {
            roundedRect(cr, Rect{box.x + 1, box.y + 1, box.w - 2, box.h - 2}, 4);
            setColour(cr, 0x394546);
            cairo_fill(cr);
        }
        if (historyFocus_ == item.id) {
            strokeFocusRing(cr, Rect{box.x + 1, box.y + 1, box.w - 2, box.h - 2}, 5, baseScale);
        }
        // Centres the 14-unit icon in the 28-unit button.
        const double x0 = box.x + 7;
        cairo_save(cr);
        setColour(cr, icon);
        cairo_set_line_width(cr, iconWidth);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        if (item.id == focusUndo) {
            arrowIcon(cr, x0, false);
        } else if (item.id == focusRedo) {
            arrowIcon(cr, x0, true);
        } else if (crisp) {
            pixelHelpIcon(cr, x0, s);
        } else {
            cairo_new_path(cr);
            cairo_arc(cr, x0 + 7, 17, 7, 0, 2 * 3.14159265358979323846);
            cairo_stroke(cr);
            cairo_select_font_face(cr, faceName(FontStyle::bold).data(), CAIRO_FONT_SLANT_NORMAL,
                                   CAIRO_FONT_WEIGHT_BOLD);
            cairo_set_font_size(cr, 10);
            cairo_font_extents_t fe;
            cairo_font_extents(cr, &fe);
            cairo_text_extents_t te;
            cairo_text_extents(cr, "?", &te);
            const double tw = te.x_advance, th = fe.ascent + fe.descent;
            // Centres the advance width and the line height in the 14-unit square around the
            // circle. With an ascent of 9 and a descent of 3, th = 12 and the baseline is 10 + 1 +
            // 9 = 20.
            cairo_move_to(cr, x0 + (14 - tw) / 2, 10 + (14 - th) / 2 + fe.ascent);
            cairo_show_text(cr, "?");
        }
        cairo_restore(cr);
    }
}

// ------------------------------------------------------------------ input

void HeaderBar::mouseDown(double x, double y) {
    tips_.interrupt();
    // Forgets an earlier press, so a press between the buttons cannot act on release.
    mousePressed_ = -1;
    const Rect frames[3] = {undo_, redo_, help_};
    for (int i = 0; i < 3; ++i) {
        // A frame without width has not been laid out yet and must not match.
        if (frames[i].w > 0 && frames[i].contains(x, y)) {
            mousePressed_ = i;
        }
    }
}

void HeaderBar::mouseUp(double x, double y) {
    // The press is cleared before any action runs, so it is spent whether the release acts or not.
    const int pressed = mousePressed_;
    mousePressed_ = -1;
    const Rect frames[3] = {undo_, redo_, help_};
    if (pressed < 0 || !frames[pressed].contains(x, y)) {
        return;
    }
    // Whether the button is enabled is checked at release, not at press, so a change by syncUndo
    // in between counts. The indices follow the order of the frames array: undo, redo, help.
    if (pressed == 0 && undoEnabled_ && undoAction_) {
        // Runs a copy, so an action that calls setHistoryTarget does not destroy the function
        // being executed.
        std::function<void()> act = undoAction_;
        act();
    } else if (pressed == 1 && redoEnabled_ && redoAction_) {
        std::function<void()> act = redoAction_;
        act();
    } else if (pressed == 2) {
        showMenu();
    }
}

void HeaderBar::mouseMoved(double x, double y) {
    const Rect frames[3] = {undo_, redo_, help_};
    for (int i = 0; i < 3; ++i) {
        if (frames[i].w > 0 && frames[i].contains(x, y)) {
            tips_.hover(i, tipTexts[i], x, y);
            return;
        }
    }
    // The gaps between the buttons keep the tip, so it can switch at once.
    const Rect row{undo_.x, undo_.y, help_.x + help_.w - undo_.x, undo_.h};
    if (!row.contains(x, y)) {
        tips_.leave();
    }
}

void HeaderBar::mouseExited() {
    tips_.leave();
}

void HeaderBar::setHistoryTarget(std::function<void()> undo, std::function<void()> redo) {
    undoAction_ = std::move(undo);
    redoAction_ = std::move(redo);
}

void HeaderBar::syncUndo(bool undoEnabled, bool redoEnabled, long focus, long pressed) {
    // An unchanged state returns early, so repeated calls with the same values cost no redraw.
    if (undoEnabled == undoEnabled_ && redoEnabled == redoEnabled_ && focus == historyFocus_ &&
        pressed == historyPress_) {
        return;
    }
    undoEnabled_ = undoEnabled;
    redoEnabled_ = redoEnabled;
    historyFocus_ = focus;
    historyPress_ = pressed;
    redraw();
}

// ------------------------------------------------------------------ help menu

void HeaderBar::showMenu() {
    if (!services_.view.inWindow()) {
        return;
    }
    if (menuShown()) {
        closeMenu();
        return;
    }
    auto surface = std::make_unique<Surface>(menuWidth, menuHeight, true);
    buildMenu(*surface);
    std::weak_ptr<Life> life = life_;
    // Numbers this opening for the close callback. If this one is 1, closeMenu raises the counter
    // to 2, and a late close of window 1 no longer matches and cannot shut the next menu, number
    // 3.
    const std::uint64_t opening = ++menuOpening_;
    std::unique_ptr<HeaderWindow> window =
        services_.windows.openMenu(*surface, help_, [life, opening] {
            auto keep = life.lock();
            if (keep && keep->bar != nullptr && keep->bar->menuOpening_ == opening) {
                keep->bar->menuClosedByItself();
            }
        });
    if (!window) {
        return;
    }
    // Moving the pointer leaves the surface at the same address, so the window's reference to it
    // stays good.
    menuSurface_ = std::move(surface);
    menu_ = std::move(window);
    redraw();
}

// Frames here count y up from the bottom edge, so the title at 185 is at the top and Download at 8
// at the bottom.
void HeaderBar::buildMenu(Surface& m) {
    const auto product = static_cast<issues::Product>(issueProduct_);
    m.add(label({}, Rect{13, 185, 196, 19}, std::string(issues::displayName(product)),
                Font{14, FontStyle::bold}));
    Widget meta =
        label("zel-issue-menu-meta", Rect{13, 165, 196, 16},
              "Version " + issueVersion_ + "  \u00B7  " +
                  std::string(issues::formatText(static_cast<issues::Format>(issueFormat_))),
              Font{12, FontStyle::regular});
    meta.secondary = true;
    m.add(std::move(meta));
    Widget separator;
    separator.kind = WidgetKind::separator;
    separator.frame = Rect{12, 158, 198, 1};
    m.add(std::move(separator));
    m.add(button("zel-issue-guide", Rect{11, 127, 200, 27}, "User guide", [this] { openGuide(); }));
    m.add(button("zel-issue-report", Rect{11, 97, 200, 27}, "Report an issue\u2026",
                 [this] { showReport(); }));
    // Keeps the address of the widget as the surface holds it, so the update check can alter it
    // later. It is good only as long as that surface lives, which is why closeMenu clears it.
    updateButton_ = &m.add(button("zel-issue-check-updates", Rect{11, 67, 200, 27}, checkTitle,
                                  [this] { checkForUpdates(); }));
    Widget status =
        label("zel-issue-update-status", Rect{8, 41, 206, 20}, "", Font{12, FontStyle::regular});
    status.align = Align::centre;
    updateStatus_ = &m.add(std::move(status));
    Widget download = button("zel-issue-update-download", Rect{11, 8, 200, 27}, "Download",
                             [this] { downloadUpdate(); });
    // Stays hidden until displayUpdateResult is given updateAvailable.
    download.hidden = true;
    updateDownload_ = &m.add(std::move(download));
    fitMenu(m);
}

// Finds the lowest edge that shows, measured from the top, and adds the margin. With the check
// button lowest this is 215 - 67 + 8 = 156; with a status text, 215 - 41 + 8 = 182; with Download,
// 215 - 8 + 8 = 215, the full height.
void HeaderBar::fitMenu(Surface& m) {
    // Hidden controls and empty labels take no room at the bottom.
    double bottom = 0;
    for (const auto& w : m.widgets()) {
        const bool shows = !w->hidden && (w->kind != WidgetKind::label || !w->text.empty());
        if (shows) {
            const Rect f = m.viewFrame(*w);
            bottom = std::max(bottom, f.y + f.h);
        }
    }
    m.setShownHeight(bottom + menuBottomMargin);
}

void HeaderBar::closeMenu() {
    if (!menuShown()) {
        return;
    }
    // Raised before the window goes, so answers belonging to this opening are stale from here on.
    ++menuOpening_;
    // The window is destroyed before the surface it shows, and the widget pointers are cleared
    // before their widgets go.
    menu_.reset();
    updateButton_ = updateStatus_ = updateDownload_ = nullptr;
    menuSurface_.reset();
    // A check has nowhere to show its answer without the menu, so it ends too.
    cancelUpdate();
    // The help button is drawn lit while menuShown() is true, so it has to be painted again.
    redraw();
}

void HeaderBar::menuClosedByItself() {
    // This destroys the window from inside its own callback, which is allowed because closed() is
    // the window's last act.
    closeMenu();
}

void HeaderBar::menuChanged() {
    if (menu_) {
        // A status text or the Download button may have come or gone, so the height is worked out
        // again before the window redraws.
        fitMenu(*menuSurface_);
        menu_->redraw();
    }
}

bool HeaderBar::dismissMenuIfShown() {
    if (!menuShown()) {
        return false;
    }
    closeMenu();
    return true;
}

// The menu closes only once the address was opened; on failure it stays for another try. The
// opening number keeps a slow answer from closing a menu that was opened since.
void HeaderBar::openGuide() {
    const std::uint64_t opening = menuOpening_;
    std::weak_ptr<Life> life = life_;
    services_.launcher.open(issues::productPage(static_cast<issues::Product>(issueProduct_)),
                            [life, opening](bool opened) {
                                auto keep = life.lock();
                                if (!opened || !keep || keep->bar == nullptr) {
                                    return;
                                }
                                HeaderBar& bar = *keep->bar;
                                if (bar.menuShown() && bar.menuOpening_ == opening) {
                                    bar.closeMenu();
                                }
                            });
}

void HeaderBar::dismiss() {
    tips_.leave();
    // closeMenu cancels the check as well, but returns early when no menu is shown. Unlike the
    // destructor this leaves life_ alone, so the bar can open its windows again.
    cancelUpdate();
    closeMenu();
    closeReport();
}

// ------------------------------------------------------------------ update check

void HeaderBar::checkForUpdates() {
    // One check at a time: request_ is set from here until an answer, a timeout or a cancel takes
    // it away.
    if (!menuShown() || request_) {
        return;
    }
    // Comes before any state changes; when the pin fails, no request is made and the check is
    // reported as failed.
    if (!services_.pin()) {
        displayUpdateResult(updates::checkFailed);
        return;
    }
    // Names this check. If g is 7, an answer or timeout raises the generation to 8, and whichever
    // of the two comes second finds 7 outdated and does nothing.
    const long g = ++updateGeneration_;
    updateButton_->enabled = false;
    updateButton_->text = checkingTitle;
    updateStatus_->text.clear();
    updateDownload_->hidden = true;
    menuChanged();

    std::weak_ptr<Life> life = life_;
    // The factory may be empty and may also return null; both end in the failure branch below.
    if (services_.checks) {
        request_ = services_.checks(services_.loop.poster());
    }
    if (!request_) {
        // Nothing to ask with: the check failed.
        ++updateGeneration_;
        displayUpdateResult(updates::checkFailed);
        return;
    }
    request_->start([life, g](int status) {
        auto keep = life.lock();
        if (!keep || keep->bar == nullptr) {
            return;
        }
        HeaderBar& bar = *keep->bar;
        if (bar.updateGeneration_ != g || !bar.menuShown()) {
            return;
        }
        // Takes the request out of the bar, so checking() is false when the result shows, yet
        // keeps the object alive while its own callback is still running.
        std::unique_ptr<UpdateCheck> finished = std::move(bar.request_);
        // Makes the watchdog's copy of g outdated as well.
        ++bar.updateGeneration_;
        bar.services_.loop.stopTimer(bar.watchdog_);
        bar.watchdog_ = 0;
        bar.displayUpdateResult(status);
        // The finished request ends here, after its answer.
    });
    // Limits the wait to five seconds, after which the check is cancelled and shown as failed.
    watchdog_ = services_.loop.startTimer(5.0, [life, g] {
        auto keep = life.lock();
        if (!keep || keep->bar == nullptr) {
            return;
        }
        HeaderBar& bar = *keep->bar;
        // The one-shot timer has fired, so its number is dropped before cancelUpdate could try to
        // stop it.
        bar.watchdog_ = 0;
        if (bar.updateGeneration_ != g || !bar.menuShown()) {
            return;
        }
        // Must come before the result is shown: it raises the generation, so a late answer cannot
        // overwrite the failure message.
        bar.cancelUpdate();
        bar.displayUpdateResult(updates::checkFailed);
    });
}

// Ends the "Checking" state for any outcome. A status other than upToDate and updateAvailable
// counts as a failed check, and the button is enabled again in each case so the user can retry.
void HeaderBar::displayUpdateResult(int status) {
    if (!menuShown()) {
        return;
    }
    updateButton_->enabled = true;
    updateButton_->text = checkTitle;
    updateDownload_->hidden = status != updates::updateAvailable;
    updateStatus_->ownColour = true;
    if (status == updates::upToDate) {
        updateStatus_->text = "You\u2019re up to date.";
        updateStatus_->font = Font{14, FontStyle::bold};
        updateStatus_->colour = 0x97F188;
    } else if (status == updates::updateAvailable) {
        updateStatus_->text = "A new version is available.";
        updateStatus_->font = Font{14, FontStyle::bold};
        updateStatus_->colour = 0xFFCB7B;
    } else {
        updateStatus_->text = "Could not check for updates.";
        updateStatus_->font = Font{12, FontStyle::regular};
        updateStatus_->colour = 0xC6D4CA;
    }
    // The new text, and Download if it shows, make the menu taller, so it must be fitted again.
    menuChanged();
}

void HeaderBar::cancelUpdate() {
    // Raised even when nothing is running, and before cancel(), so an answer given during the
    // cancel is already outdated.
    ++updateGeneration_;
    if (watchdog_ != 0) {
        services_.loop.stopTimer(watchdog_);
        watchdog_ = 0;
    }
    if (request_) {
        // request_ is emptied before cancel() runs, so code called from there sees no check in
        // progress.
        std::unique_ptr<UpdateCheck> running = std::move(request_);
        running->cancel();
    }
}

void HeaderBar::downloadUpdate() {
    services_.launcher.open(issues::productPage(issues::Product::brennic), [](bool) {});
}

// ------------------------------------------------------------------ report panel

void HeaderBar::showReport() {
    if (!services_.view.inWindow()) {
        return;
    }
    closeMenu();
    redraw();
    // At most one panel exists; asking again brings the open one to the front with its state kept.
    if (report_) {
        report_->raise();
        return;
    }
    auto surface = std::make_unique<Surface>(panelWidth, panelHeight, false);
    buildReport(*surface);
    std::weak_ptr<Life> life = life_;
    const std::uint64_t opening = ++reportOpening_;
    std::unique_ptr<HeaderWindow> window = services_.windows.openPanel(
        *surface, "Report an issue", "zel-issue-panel", [life, opening] {
            auto keep = life.lock();
            if (keep && keep->bar != nullptr && keep->bar->reportOpening_ == opening) {
                keep->bar->reportClosedByItself();
            }
        });
    if (!window) {
        // buildReport pointed these at widgets of the surface that dies on return, so they must
        // not stay set.
        consent_ = copy_ = status_ = nullptr;
        return;
    }
    reportSurface_ = std::move(surface);
    report_ = std::move(window);
    report_->raise();
}

void HeaderBar::buildReport(Surface& p) {
    p.add(label({}, Rect{18, 213, 388, 18},
                "Private form: no login needed. Nothing is sent automatically.",
                Font{13, FontStyle::regular}));
    Widget open = button("zel-open-private", Rect{16, 170, 148, 30}, "Open private form",
                         [this] { openPrivate(); });
    open.isDefault = true;
    p.add(std::move(open));
    p.add(button("zel-public-github", Rect{165, 170, 133, 30}, "Public on GitHub",
                 [this] { openGitHub(); }));
    p.add(button("zel-open-email", Rect{299, 170, 109, 30}, "Open email", [this] { openEmail(); }));
    p.add(label({}, Rect{18, 140, 388, 18},
                "Local preview. Copy only if you want to share these details.",
                Font{12, FontStyle::regular}));
    Widget details;
    details.kind = WidgetKind::details;
    details.name = "zel-diagnostics-preview";
    details.frame = Rect{20, 72, 384, 62};
    // copyDetails builds its text with the same call and arguments, so a change to one has to be
    // made to the other to keep the preview true to what is copied.
    details.text = issues::context(static_cast<issues::Product>(issueProduct_), issueVersion_,
                                   static_cast<issues::Format>(issueFormat_));
    details.font = Font{12, FontStyle::mono};
    p.add(std::move(details));
    Widget consent;
    consent.kind = WidgetKind::checkBox;
    consent.name = "zel-copy-allow";
    consent.frame = Rect{19, 42, 215, 24};
    consent.text = "Allow copying these details";
    consent.font = Font{13, FontStyle::regular};
    consent.action = [this] { changeConsent(); };
    consent_ = &p.add(std::move(consent));
    Widget copy = button("zel-copy-details", Rect{234, 39, 104, 28}, "Copy details",
                         [this] { copyDetails(); });
    // Stays disabled until changeConsent finds the box ticked.
    copy.enabled = false;
    copy_ = &p.add(std::move(copy));
    Widget close = button("zel-close", Rect{339, 39, 68, 28}, "Close", [this] { closeReport(); });
    close.isCancel = true;
    p.add(std::move(close));
    Widget status =
        label("zel-issue-status", Rect{19, 12, 385, 19}, "", Font{12, FontStyle::regular});
    status.secondary = true;
    status_ = &p.add(std::move(status));
}

void HeaderBar::reportChanged() {
    if (report_) {
        report_->redraw();
    }
}

void HeaderBar::setStatus(const std::string& text) {
    // The pointer is null while no panel is open, and the text is then dropped.
    if (status_ != nullptr) {
        status_->text = text;
        reportChanged();
    }
}

void HeaderBar::changeConsent() {
    if (!report_) {
        return;
    }
    copy_->enabled = consent_->on;
    // Clears an old message such as "Copied." and also triggers the redraw that shows the copy
    // button's new state.
    setStatus("");
}

void HeaderBar::copyDetails() {
    // Consent is tested here too, because this public method can be called without going through
    // the disabled button.
    if (!report_ || !consent_->on) {
        return;
    }
    const std::string text =
        issues::context(static_cast<issues::Product>(issueProduct_), issueVersion_,
                        static_cast<issues::Format>(issueFormat_));
    const bool copied = services_.clipboard.setText(text);
    setStatus(copied ? "Copied. Paste only where you choose." : "Could not copy these details.");
}

void HeaderBar::openPrivate() {
    openDraft(issues::privateForm(static_cast<issues::Product>(issueProduct_), issueVersion_,
                                  static_cast<issues::Format>(issueFormat_)),
              "No browser opened. You can open email instead.");
}

void HeaderBar::openGitHub() {
    openDraft(issues::publicDraft(static_cast<issues::Product>(issueProduct_)),
              "No browser opened. You can open email instead.");
}

void HeaderBar::openEmail() {
    openDraft("mailto:" + std::string(issues::support),
              "No email app opened. Try the private form instead.");
}

// Shared by the three ways to report. Success closes the panel; an address that is refused or
// fails to open leaves it up with the given message, which names another way to try.
void HeaderBar::openDraft(const std::string& address, const std::string& failure) {
    if (!report_) {
        return;
    }
    if (!usableAddress(address)) {
        setStatus(failure);
        return;
    }
    const std::uint64_t opening = reportOpening_;
    std::weak_ptr<Life> life = life_;
    // The message is captured by copy, because the callback may run after the caller's string is
    // gone.
    services_.launcher.open(address, [life, opening, failure](bool opened) {
        auto keep = life.lock();
        if (!keep || keep->bar == nullptr) {
            return;
        }
        HeaderBar& bar = *keep->bar;
        // The panel may have been closed, or closed and opened again, while the launcher worked;
        // such an answer must not touch the new one.
        if (!bar.report_ || bar.reportOpening_ != opening) {
            return;
        }
        if (opened) {
            bar.closeReport();
        } else {
            bar.setStatus(failure);
        }
    });
}

void HeaderBar::closeReport() {
    if (!report_) {
        return;
    }
    // Same order as closeMenu: outdate the pending answers, drop the window, clear the widget
    // pointers, then free the surface. No redraw follows, because nothing drawn on the bar depends
    // on the panel.
    ++reportOpening_;
    report_.reset();
    consent_ = copy_ = status_ = nullptr;
    reportSurface_.reset();
}

void HeaderBar::reportClosedByItself() {
    closeReport();
}

} // namespace zel::issue_ui
