// The knob view: shows the knob, the value and the power button, turns mouse,
// wheel and key input into edit gestures on the effect through KnobClient,
// keeps the keyboard focus, the value entry field and the undo/redo history,
// and polls the effect so outside changes show at once.
#pragma once

#include "editor/entry_field.h"
#include "editor/knob_platform.h"
#include "editor/skin.h"
#include "knob/knob_client.h"
#include "support/focus_targets.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::oneknob {

// One undo or redo entry.
struct History {
    std::int32_t which = 0; // 0 the amount, 1 the power (bypassed as 1.0)
    double value = 0;       // the value the step restores
    double expected = 0;    // the value the parameter must have for the step
    std::uint64_t revision = 0;
    bool operator==(const History&) const = default;
};

using issue_ui::focusHelp;
using issue_ui::focusKnob;
using issue_ui::focusNone;
using issue_ui::focusPower;
using issue_ui::focusRedo;
using issue_ui::FocusTarget;
using issue_ui::focusTargets;
using issue_ui::focusUndo;

class KnobView final : public EntryDelegate {
public:
    static constexpr const char* name = "zel-brennic-knob";
    static constexpr std::size_t historyLimit = 128;
    // The view's width in pixels when the editor has its base size at
    // content scale 1.
    static constexpr double baseWidth = 157;
    // The value field's font size in design units: its digits stand as tall
    // as the plate's lettering.
    static constexpr double entryFontSize = 16;
    // How many 40 ms polls the value shows that a typed entry was refused.
    static constexpr int refusedPolls = 20;

    // Loads the skin from the bundle folder; none when that fails.
    static std::unique_ptr<KnobView> create(KnobPlatform& platform, double width, double height,
                                            KnobClient* host, KnobOwner* owner,
                                            const std::string& bundle);
    ~KnobView();
    KnobView(const KnobView&) = delete;
    KnobView& operator=(const KnobView&) = delete;

    void setIssueHeader(KnobHeader* header) { issueHeader_ = header; }

    // Drawing, onto a context in view points.
    void paint(cairo_t* context);
    void setFrameSize(double width, double height);
    double width() const { return width_; }
    double height() const { return height_; }

    // Mouse and wheel, positions in view points.
    void mouseDown(double x, double y, int clickCount, unsigned modifiers);
    void mouseDragged(double x, double y, unsigned modifiers);
    void mouseUp(double x, double y, unsigned modifiers);
    // False when the event goes on to the platform's own handling.
    bool scrollWheel(double x, double y, double deltaY, unsigned modifiers);

    // Native key events (X11 keysym and the character it types).
    bool nativeKeyDown(std::uint32_t keysym, char32_t character, unsigned modifiers);
    bool nativeKeyUp(std::uint32_t keysym, unsigned modifiers);

    // Calls forwarded by the host through the plug-in view.
    bool hostWheel(double distance);
    bool hostText(char16_t character, std::int32_t code, std::int32_t modifiers);
    bool handleKey(std::int32_t key, bool shift, bool down);
    void hostFocus(bool state);
    void windowResigned() { hostFocus(false); }

    // Keyboard focus inside the window.
    void makeFirstResponder(Responder responder);
    Responder firstResponder() const { return responder_; }

    void syncHost();
    void syncHistory();
    void undoEdit() { applyHistory(false); }
    void redoEdit() { applyHistory(true); }
    void detach();

    // Edit primitives.
    double value();
    bool beginAmount();
    void setAmount(double value);
    void endAmount();
    void cancelAmount();
    void changeAmount(double value);
    void cancelPower();
    void togglePower();

    // Value entry field.
    void openEntry();
    void closeEntry(bool commit, bool refocus);
    skin::Rect entryFrame() const;
    double entryFontPixels() const;
    EntryField* entry() const { return entry_.get(); }

    // History.
    History historyNow(std::int32_t which);
    void commitHistory(const History& before);
    void applyHistory(bool redo);
    void clearHistoryKey();
    const std::vector<History>& undoHistory() const { return undoHistory_; }
    const std::vector<History>& redoHistory() const { return redoHistory_; }

    // State, for the platform layer and tests.
    std::int32_t focused() const { return focused_; }
    bool keyboardFocus() const { return keyboardFocus_; }
    bool editing() const { return editing_; }
    bool dragging() const { return dragging_; }
    bool powerArmed() const { return powerArmed_; }
    bool powerInside() const { return powerInside_; }
    std::int32_t powerKey() const { return powerKey_; }
    std::int32_t historyKey() const { return historyKey_; }
    std::int32_t historyPress() const { return historyPress_; }
    double painted() const { return painted_; }
    // Polls left while the value shows a refused entry; 0 when it does not.
    int refusedLeft() const { return refusedLeft_; }
    skin::Skin& skin() { return *skin_; }

    // EntryDelegate
    void controlTextDidChange(EntryField& sender) override;
    void controlTextDidEndEditing(EntryField& sender) override;
    bool doCommandBySelector(EntryField& sender, EntryCommand command) override;

private:
    KnobView(KnobPlatform& platform, double width, double height, KnobClient* host,
             KnobOwner* owner);

    struct Point {
        double x, y;
    };
    Point localEvent(double x, double y) const;
    void becomeFirstResponder();
    void resignFirstResponder();
    void moveFocus(bool shift);
    void keepEntryInStep(double value);
    void pushLimited(std::vector<History>& stack, const History& entry);
    void purge(const History& entry);
    bool fieldShortcut(char32_t letter);

    KnobPlatform& platform_;
    double width_, height_;
    Responder responder_ = Responder::none;

    KnobClient* host_;
    KnobOwner* owner_;
    std::unique_ptr<skin::Skin> skin_;
    KnobHeader* issueHeader_ = nullptr;
    bool timer_ = false;
    std::unique_ptr<EntryField> entry_;
    std::string entryBase_;
    bool entryDirty_ = false;
    bool closingEntry_ = false;
    bool editing_ = false;
    bool dragging_ = false;
    bool detaching_ = false;
    bool keyboardFocus_ = false;
    bool amountSetting_ = false;
    bool powerEditing_ = false;
    bool powerArmed_ = false;
    bool powerInside_ = false;
    std::int32_t powerKey_ = 0;
    std::int32_t historyKey_ = 0;
    std::int32_t focused_ = -1;
    std::int32_t historyPress_ = 0;
    bool applyingHistory_ = false;
    bool amountTouched_ = false;
    History historyBefore_;
    std::vector<History> undoHistory_, redoHistory_;
    double previousY_ = 0;
    double original_ = 0;
    double painted_ = -1;
    bool paintedBypass_ = false;
    int refusedLeft_ = 0;
};

} // namespace zel::oneknob
