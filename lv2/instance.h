// One LV2 instance of the effect: the engine behind the plug-in's ports, the
// same parameter cells and state stream as the VST 3 effect, and the control
// ports read at the start of every run as host automation at offset 0.
#pragma once

#include "engine/engine.h"
#include "frame/parameter_cells.h"
#include "lv2/ports.h"

#include <atomic>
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

    // The 20-byte state stream; false when a writer kept the cells busy. It
    // holds what the next run() would take: a control port the host moved
    // since the last run counts. Safe beside run() on another thread.
    static constexpr std::size_t kStateBytes = 20;
    bool saveState(unsigned char (&bytes)[kStateBytes]) const;
    // Applies a state stream; false, changing nothing, for a stream the
    // VST 3 effect would refuse.
    bool restoreState(const void* data, std::size_t size);

    const ParameterCells& parameterCells() const { return cells_; }
    std::int32_t latency() const { return engine_.latency(); }

private:
    // A control port's buffer and the value run() last took from it (the
    // port's default until the host moves it). A save on another thread
    // reads both.
    struct ControlPort {
        explicit ControlPort(float initial) : seen(initial) {}
        std::atomic<const float*> buffer{nullptr};
        std::atomic<float> seen;
    };
    // A port's value where the host moved it since run() last took one.
    struct PortMove {
        bool moved = false;
        float value = 0.0f;
    };
    static PortMove moveOf(const ControlPort& port, float seen);
    // What the moved ports make of the amount and the bypass.
    static void applyMoves(const PortMove& amountMove, const PortMove& enabledMove, double& amount,
                           bool& bypass, bool& amountChanged, bool& bypassChanged);

    ParameterCells cells_;
    double processedAmount_ = 0.5;
    bool processedBypass_ = false;
    Engine engine_;
    std::int32_t channels_ = 2;

    ControlPort amountPort_{0.0f};
    ControlPort enabledPort_{1.0f};
    float* latencyPort_ = nullptr;
    const float* inputs_[2] = {nullptr, nullptr};
    float* outputs_[2] = {nullptr, nullptr};
};

} // namespace zel::oneknob::lv2
