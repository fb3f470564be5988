// The editor's KnobClient in the LV2 editor: the two controls as the host's
// port events last reported them, edits written back through the host's
// port writes, gestures as touches, and the history revisions counting the
// changes that did not come from the editor.
#pragma once

#include "knob/knob_client.h"

#include <lv2/ui/ui.h>

#include <cstdint>

namespace zel::oneknob::lv2 {

class UiClient final : public KnobClient {
public:
    // `touch` may be null (a host without gesture reports).
    UiClient(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch);

    // A control port's value from the host.
    void portEvent(std::uint32_t port, float value);

    double amount() override { return amount_; }
    void beginKnobEdit() override;
    void setKnobAmount(double value) override;
    void endKnobEdit() override;
    bool bypassed() override { return bypassed_; }
    void beginPowerEdit() override;
    void setPowerBypass(bool on) override;
    void endPowerEdit() override;
    std::uint64_t historyRevision(bool power) override;
    bool setHistoryValue(bool power, double expected, std::uint64_t revision,
                         double value) override;

private:
    void openGesture(std::uint32_t port);
    void writeAmount(double value);
    void writeBypass(bool on);

    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    const LV2UI_Touch* touch_;
    double amount_ = 0.5;
    bool bypassed_ = false;
    std::uint64_t amountRevision_ = 0;
    std::uint64_t bypassRevision_ = 0;
    bool gestureOpen_ = false;
    std::uint32_t gesturePort_ = 0;
};

} // namespace zel::oneknob::lv2
