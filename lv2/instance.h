// One LV2 instance of the effect: the engine behind the plug-in's ports, the
// same parameter cells and state stream as the VST 3 effect, and the control
// ports read at the start of every run as host automation at offset 0.
#pragma once

#include "engine/engine.h"
#include "frame/parameter_cells.h"
#include "lv2/ports.h"

#include <cstddef>
#include <cstdint>

namespace zel::oneknob::lv2 {

class Instance {
public:
    // Prepares the engine; false at a rate the engine does not support or
    // when allocation fails.
    bool prepare(double sampleRate, std::int32_t channels);

    std::uint32_t portCount() const {
        return kFirstAudioPort + 2 * static_cast<std::uint32_t>(channels_);
    }
    void connect(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);

    // The 20-byte state stream; false when a writer kept the cells busy.
    static constexpr std::size_t kStateBytes = 20;
    bool saveState(unsigned char (&bytes)[kStateBytes]) const;
    // Applies a state stream; false, changing nothing, for a stream the
    // VST 3 effect would refuse.
    bool restoreState(const void* data, std::size_t size);

    const ParameterCells& parameterCells() const { return cells_; }
    std::int32_t latency() const { return engine_.latency(); }

private:
    // Takes the control ports' values where the host moved them since the
    // last run; returns the marks of the block's automation.
    void readControls(double& amount, bool& bypass, bool& amountChanged, bool& bypassChanged);

    ParameterCells cells_;
    double processedAmount_ = 0.5;
    bool processedBypass_ = false;
    Engine engine_;
    std::int32_t channels_ = 2;

    const float* amountPort_ = nullptr;
    const float* enabledPort_ = nullptr;
    float* latencyPort_ = nullptr;
    const float* inputs_[2] = {nullptr, nullptr};
    float* outputs_[2] = {nullptr, nullptr};
    // Port values last taken; the defaults until the host moves a port.
    float seenAmount_ = 0.0f;
    float seenEnabled_ = 1.0f;
};

} // namespace zel::oneknob::lv2
