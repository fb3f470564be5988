// The effect as the editor sees it: the amount and the bypass, edit gestures
// the host sees as begin/perform/end of edit, and guarded undo/redo steps.
#pragma once

#include <cstdint>

namespace zel::oneknob {

// All calls come from the main (editor) thread. The editor never owns the
// effect, so the interface has no virtual destructor.
class KnobClient {
public:
    // Current normalised amount, 0..1.
    virtual double amount() = 0;
    // Opens a knob gesture on the amount unless a gesture is open.
    virtual void beginKnobEdit() = 0;
    // Inside a knob gesture: stores value (clamped to 0..1) and tells the host.
    virtual void setKnobAmount(double value) = 0;
    // Ends whichever gesture is open.
    virtual void endKnobEdit() = 0;
    virtual bool bypassed() = 0;
    // Ends any open gesture, then opens a power gesture on the bypass.
    virtual void beginPowerEdit() = 0;
    // Inside a power gesture: stores the bypass and tells the host.
    virtual void setPowerBypass(bool on) = 0;
    // Same as endKnobEdit.
    virtual void endPowerEdit() = 0;
    // Count of changes of the bypass (power) or the amount that did not come
    // from the editor's own edits.
    virtual std::uint64_t historyRevision(bool power) = 0;
    // One undo or redo step inside the matching gesture: applies value only
    // when the parameter still holds `expected` and `revision`.
    virtual bool setHistoryValue(bool power, double expected, std::uint64_t revision,
                                 double value) = 0;

protected:
    KnobClient() = default;
    KnobClient(const KnobClient&) = default;
    KnobClient& operator=(const KnobClient&) = default;
    ~KnobClient() = default;
};

} // namespace zel::oneknob
