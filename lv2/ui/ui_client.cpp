/*
 * Keeps the editor's own copy of the amount and bypass and carries edits to the host. Host values
 * enter through portEvent, which raises a revision when they differ from the copy. Edits store the
 * new value before writing it, so the host's echo leaves the revision alone. Each setter writes
 * only while a gesture on its own port is open, so an edit runs begin, set, end.
 */
#include "lv2/ui/ui_client.h"

#include "frame/parameter_cells.h"
#include "lv2/ports.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob::lv2 {

UiClient::UiClient(LV2UI_Write_Function write, LV2UI_Controller controller,
                   const LV2UI_Touch* touch)
    : write_(write), controller_(controller), touch_(touch) {}

void UiClient::portEvent(std::uint32_t port, float value) {
    if (!std::isfinite(value)) {
        return;
    }
    if (port == kAmountPort) {
        const double next = normalisedAmount(static_cast<double>(value));
        if (changedValue(next, amount_)) {
            amountRevision_ += 1;
        }
        amount_ = next;
    } else if (port == kEnabledPort) {
        // The port says enabled and the copy says bypassed, so the sense flips: 0.0 gives true,
        // 1.0 gives false.
        const bool next = value < 0.5f;
        if (next != bypassed_) {
            bypassRevision_ += 1;
        }
        bypassed_ = next;
    }
}

void UiClient::openGesture(std::uint32_t port) {
    gestureOpen_ = true;
    gesturePort_ = port;
    if (touch_ != nullptr && touch_->touch != nullptr) {
        touch_->touch(touch_->handle, port, true);
    }
}

void UiClient::beginKnobEdit() {
    if (!gestureOpen_) {
        openGesture(kAmountPort);
    }
}

void UiClient::writeAmount(double value) {
    // Kept as the port carries it, so the host's echo is no foreign change.
    const float plain = plainAmount(std::clamp(value, 0.0, 1.0));
    amount_ = normalisedAmount(static_cast<double>(plain));
    write_(controller_, kAmountPort, sizeof plain, 0, &plain);
}

void UiClient::writeBypass(bool on) {
    bypassed_ = on;
    const float enabled = on ? 0.0f : 1.0f;
    write_(controller_, kEnabledPort, sizeof enabled, 0, &enabled);
}

void UiClient::setKnobAmount(double value) {
    if (gestureOpen_ && gesturePort_ == kAmountPort && std::isfinite(value)) {
        writeAmount(value);
    }
}

void UiClient::endKnobEdit() {
    if (!gestureOpen_) {
        return;
    }
    // Cleared before the host is told, so a repeated end call returns early and sends no second
    // touch release.
    gestureOpen_ = false;
    if (touch_ != nullptr && touch_->touch != nullptr) {
        touch_->touch(touch_->handle, gesturePort_, false);
    }
}

void UiClient::beginPowerEdit() {
    // One port field can track only one gesture, so an open knob gesture is closed before it is
    // overwritten.
    endKnobEdit();
    openGesture(kEnabledPort);
}

void UiClient::setPowerBypass(bool on) {
    if (gestureOpen_ && gesturePort_ == kEnabledPort) {
        writeBypass(on);
    }
}

void UiClient::endPowerEdit() {
    endKnobEdit();
}

std::uint64_t UiClient::historyRevision(bool power) {
    return power ? bypassRevision_ : amountRevision_;
}

// Refuses, writing nothing, unless a gesture on this port is open, the revision is unchanged and
// the current value still matches the expected one. Bypass travels as 0 or 1, and 0.5 or more
// means on.
bool UiClient::setHistoryValue(bool power, double expected, std::uint64_t revision, double value) {
    const std::uint32_t port = power ? kEnabledPort : kAmountPort;
    if (!gestureOpen_ || gesturePort_ != port || !std::isfinite(value) ||
        historyRevision(power) != revision) {
        return false;
    }
    const double current = power ? (bypassed_ ? 1.0 : 0.0) : amount_;
    if (changedValue(current, expected)) {
        return false;
    }
    if (power) {
        writeBypass(value >= 0.5);
    } else {
        writeAmount(value);
    }
    return true;
}

} // namespace zel::oneknob::lv2
