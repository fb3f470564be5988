// What the knob view needs from the window system and its neighbours: redraws,
// keyboard focus, the polling timer, the clipboard, the header bar and the
// owner reference. The X11 layer implements these; tests use fakes.
#pragma once

#include <string>

namespace zel::oneknob {

// Who holds the keyboard inside the editor window.
enum class Responder { none, view, entry };

class KnobPlatform {
public:
    virtual void redraw() = 0;
    virtual bool inWindow() = 0;
    // A repeating timer whose action calls the view's syncHost.
    virtual void startTimer(double seconds) = 0;
    virtual void stopTimer() = 0;
    // The keyboard moved inside the window.
    virtual void responderChanged(Responder responder) = 0;
    virtual std::string clipboardText() = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    virtual void removeFromParent() = 0;

protected:
    ~KnobPlatform() = default;
};

// The header bar as the knob view talks to it.
class KnobHeader {
public:
    virtual bool dismissMenuIfShown() = 0;
    virtual void syncUndo(bool undoEnabled, bool redoEnabled, long focus, long pressed) = 0;
    virtual void showReport() = 0;
    // Opens the help menu, or closes it when it is shown.
    virtual void showMenu() = 0;

protected:
    ~KnobHeader() = default;
};

// The counted reference the view keeps on the effect.
class KnobOwner {
public:
    virtual void addRef() = 0;
    virtual void release() = 0;

protected:
    ~KnobOwner() = default;
};

// Modifier bits of the view's mouse and key events.
enum ModifierBits : unsigned { shiftModifier = 1, controlModifier = 2, commandModifier = 4 };

} // namespace zel::oneknob
