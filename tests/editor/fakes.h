// Fakes for the knob view's tests: an effect behind KnobClient, the platform,
// the header bar and the owner reference, plus a fixture that builds a view
// at one point per design unit.
#pragma once

#include "editor/knob_keys.h"
#include "editor/knob_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zel::oneknob::test {

// Plays the effect with one edit gesture at a time: open says whether there is one and param whose
// it is, 1 for the amount and 0 for the power. Writes count only inside the matching gesture, and
// every accepted step goes into log as begin, perform or end with that number, so tests can check
// order and balance.
class FakeClient final : public KnobClient {
public:
    double amountValue = 0.5;
    bool bypass = false;
    // Raised only by changes from the host, never by the view's own edits. The two start at
    // different numbers, so a revision taken from the wrong parameter does not match.
    std::uint64_t amountRevision = 7, bypassRevision = 3;
    bool open = false;
    int param = -1;
    std::vector<std::string> log;

    double amount() override { return amountValue; }
    void beginKnobEdit() override {
        // An open gesture is left as it is, even one on the power; param then stays 0 and
        // setKnobAmount ignores its values.
        if (open) {
            return;
        }
        open = true;
        param = 1;
        log.push_back("begin 1");
    }
    void setKnobAmount(double value) override {
        // NaN has to be stopped here, because std::clamp would let it through.
        if (!open || param != 1 || !std::isfinite(value)) {
            return;
        }
        amountValue = std::clamp(value, 0.0, 1.0);
        log.push_back("perform 1");
    }
    void endKnobEdit() override {
        if (!open) {
            return;
        }
        open = false;
        log.push_back("end " + std::to_string(param));
    }
    bool bypassed() override { return bypass; }
    void beginPowerEdit() override {
        // Unlike beginKnobEdit, this closes whatever is open first, so the log shows "end 1"
        // before "begin 0" when a knob drag was running.
        endKnobEdit();
        open = true;
        param = 0;
        log.push_back("begin 0");
    }
    void setPowerBypass(bool on) override {
        if (!open || param != 0) {
            return;
        }
        bypass = on;
        log.push_back("perform 0");
    }
    void endPowerEdit() override { endKnobEdit(); }
    std::uint64_t historyRevision(bool power) override {
        return power ? bypassRevision : amountRevision;
    }
    bool setHistoryValue(bool power, double expected, std::uint64_t revision,
                         double value) override {
        if (!open || !std::isfinite(value) || param != (power ? 0 : 1)) {
            return false;
        }
        const double current = power ? (bypass ? 1.0 : 0.0) : amountValue;
        // A difference that disappears in float is no move: 0.51 against 0.51 + 1e-12 passes, 0.51
        // against 0.52 does not.
        const bool moved =
            current != expected && static_cast<float>(current) != static_cast<float>(expected);
        // The revision also catches a host change that ended on the same number: after
        // hostAmount(0.5) the amount still equals the expected 0.5, but the revision has gone from
        // 7 to 8 and the step is refused.
        if (historyRevision(power) != revision || moved) {
            return false;
        }
        if (power) {
            bypass = value >= 0.5;
        } else {
            amountValue = value;
        }
        log.push_back(power ? "perform 0" : "perform 1");
        return true;
    }

    // Changes from the host: automation or a state load.
    void hostAmount(double value) {
        amountValue = value;
        // Makes setHistoryValue refuse any step that still carries the earlier revision. No
        // gesture is needed and nothing is logged, so an empty log means that the view itself
        // wrote nothing.
        ++amountRevision;
    }
    void hostBypass(bool value) {
        bypass = value;
        ++bypassRevision;
    }
    int count(const std::string& entry) const {
        return static_cast<int>(std::count(log.begin(), log.end(), entry));
    }
};

// Records what the view asks of its window and does nothing more. The timer never fires by itself;
// tests call syncHost in its place. Setting window to false stands for a view that is not in a
// window.
class FakePlatform final : public KnobPlatform {
public:
    int redraws = 0;
    bool window = true;
    bool timerRunning = false;
    double timerInterval = 0;
    Responder responder = Responder::none;
    std::string clipboard;
    bool removed = false;

    void redraw() override { ++redraws; }
    bool inWindow() override { return window; }
    void startTimer(double seconds) override {
        timerRunning = true;
        timerInterval = seconds;
    }
    void stopTimer() override { timerRunning = false; }
    void responderChanged(Responder r) override { responder = r; }
    std::string clipboardText() override { return clipboard; }
    void setClipboardText(const std::string& text) override { clipboard = text; }
    void removeFromParent() override { removed = true; }
};

class FakeHeader final : public KnobHeader {
public:
    bool menuShown = false;
    int reports = 0;
    int menuToggles = 0;
    bool undoEnabled = false, redoEnabled = false;
    // The view reports -1 when no header button has the focus and 0 when none is pressed; 2, 3 and
    // 4 are undo, redo and help.
    long focus = -1, pressed = 0;

    bool dismissMenuIfShown() override {
        const bool was = menuShown;
        menuShown = false;
        return was;
    }
    void syncUndo(bool u, bool r, long f, long p) override {
        undoEnabled = u;
        redoEnabled = r;
        focus = f;
        pressed = p;
    }
    void showReport() override { ++reports; }
    void showMenu() override {
        ++menuToggles;
        // Toggles, so a second call closes the menu again; a test that expects it to open must
        // start with menuShown false.
        menuShown = !menuShown;
    }
};

class FakeOwner final : public KnobOwner {
public:
    // Counts from zero, so balanced calls bring it back to zero.
    int refs = 0;
    void addRef() override { ++refs; }
    void release() override { --refs; }
};

// Key codes of the X11 keysyms the tests press.
inline constexpr std::uint32_t xkTab = 0xff09, xkLeftTab = 0xfe20, xkReturn = 0xff0d,
                               xkEscape = 0xff1b, xkSpace = 0x20, xkUp = 0xff52, xkDown = 0xff54,
                               xkHome = 0xff50, xkEnd = 0xff57, xkBackspace = 0xff08, xkF1 = 0xffbe;

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = KnobView::create(platform, 262, 221, &client, &owner, ZEL_TEST_BUNDLE);
        // A fatal failure in SetUp keeps the test body from running, so tests may use view without
        // checking it.
        ASSERT_TRUE(view);
        view->setIssueHeader(&header);
    }

    // Presses a native key down and up.
    void press(std::uint32_t keysym, char32_t character = 0, unsigned modifiers = 0) {
        view->nativeKeyDown(keysym, character, modifiers);
        // The key up is sent even if the key down closed the field or moved the focus, as a real
        // keyboard would do.
        view->nativeKeyUp(keysym, modifiers);
    }
    void type(const std::string& text) {
        for (char c : text) {
            // For ASCII the X11 keysym equals the character code, so one value serves for both.
            // Going through unsigned char avoids sign extension, but other text would arrive byte
            // by byte.
            view->nativeKeyDown(static_cast<unsigned char>(c), static_cast<unsigned char>(c), 0);
        }
    }
    // A vertical drag on the knob from y0 to y1 in unit steps.
    void drag(double y0, double y1, unsigned modifiers = 0) {
        view->mouseDown(133, y0, 1, modifiers);
        const double step = y1 > y0 ? 1 : -1;
        // The first move is one unit away from y0 and the last is on y1: from 129 to 100 makes 29
        // moves. With y0 equal to y1 there is none and the drag is a plain click.
        for (double y = y0 + step; step > 0 ? y <= y1 : y >= y1; y += step) {
            view->mouseDragged(133, y, modifiers);
        }
        view->mouseUp(133, y1, modifiers);
    }
    // A drag on the knob, past the dead zone and still held: its gesture is open.
    void holdDrag() {
        view->mouseDown(133, 129, 1, 0);
        view->mouseDragged(133, 100, 0);
    }
    // Keyboard focus on the knob, as after the host focuses the editor.
    void focusKnob() { view->hostFocus(true); }

    FakeClient client;
    FakePlatform platform;
    FakeHeader header;
    FakeOwner owner;
    // Declared last so that it is destroyed first, while the client, platform, header and owner it
    // was given still exist.
    std::unique_ptr<KnobView> view;
};

} // namespace zel::oneknob::test
