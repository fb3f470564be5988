// Plosive stage: softens low-frequency thumps in a stereo voice with 10 ms of
// look-ahead, steered by a level detector and the adaptive plosive detector.
#pragma once

#include <cstdint>
#include <memory>

namespace zel::vocalbox {

// Per-call settings, read at every sample. Defaults are the chain's values.
struct PlosiveSettings {
    double amount = 0.5;        // removal depth, 0..1
    bool adaptive = true;       // gate the removal by the adaptive detector
    double thresholdDb = -24.0; // level detector threshold, low band vs full band
    double cutoffHz = 120.0;    // crossover and detector cutoff, 20..250 Hz
    bool lowBandOnly = true;    // remove low-band content only
    bool listenRemoved = false; // output what was removed
    bool lookahead = false;     // level gain from the newest frame
};

// What the stage did, sample by sample, where a caller asks for it: the
// adaptive detector's weight (0..1) that goes with each output sample, and
// the share of the low band's residual (or of the signal) taken away, 0 when
// nothing was.
struct PlosiveTrace {
    double* detection = nullptr;
    double* removal = nullptr;
};

class PlosiveStage {
public:
    PlosiveStage();
    ~PlosiveStage();
    PlosiveStage(PlosiveStage&& other) noexcept;
    PlosiveStage& operator=(PlosiveStage&& other) noexcept;
    PlosiveStage(const PlosiveStage&) = delete;
    PlosiveStage& operator=(const PlosiveStage&) = delete;

    // Throws std::invalid_argument unless 32 kHz <= sampleRate <= 192 kHz.
    // maxBlock is not used.
    void prepare(double sampleRate, int maxBlock);
    void reset();
    // The stage delay D = lround(0.01 * rate); 480 before prepare.
    std::int32_t latency() const;

    // Two channels of `count` samples. A null input channel reads as silence,
    // a null output channel is not written. `removed` (or either of its
    // channels) may be null; where present it receives what was taken away.
    // `out` may equal `in`. Writes nothing before prepare. `trace`, when
    // given, gets `count` values in each of its two arrays.
    void process(const float* const* in, float* const* out, int count,
                 const PlosiveSettings& settings, float* const* removed = nullptr,
                 const PlosiveTrace* trace = nullptr);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace zel::vocalbox
