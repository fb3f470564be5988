// Top-level signal processor of one effect instance: sanitises the host's
// buffers, runs the repair chain in slices, and mixes its output with a dry
// copy delayed by exactly the chain's latency, ramping the wet share over 5 ms.
#pragma once

#include "dsp/ramp.h"
#include "engine/stage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zel::oneknob {

// One slice of the engine's signal on its way through its sections.
struct EngineSlice {
    using DryFrame = std::array<double, 2>;
    ChainSlice chain;
    std::vector<DryFrame> dry;
    std::vector<float> wetLeft, wetRight;
    std::int32_t frames = 0;
    double wetTarget = 0.0; // the wet share the slice's call asks for
};

class Engine {
public:
    // Rate 44100, 48000, 88200 or 96000 Hz, block size above 0, 1 or 2 channels.
    bool prepare(double sampleRate, std::int32_t maxBlock, std::int32_t channels);
    void reset();
    std::int32_t latency() const { return latency_; }
    std::int32_t tail() const { return tail_; }
    bool prepared() const { return sliceLength_ > 0; }

    // `amount` is the normalised amount 0..1. Null arrays or channel pointers
    // read as silence / are not written.
    void process(const float* const* in, float* const* out, std::int32_t frames, double amount,
                 bool bypass);
    void process(const double* const* in, double* const* out, std::int32_t frames, double amount,
                 bool bypass);

    // The engine in sections, for running each on its own thread slice by
    // slice: calling them in this order on every slice of at most
    // sliceLength() frames is `process`. A section touches only its own part
    // of the engine and the slice. The sections between the ends take no signal
    // from outside the slice.
    std::int32_t sliceLength() const { return sliceLength_; }
    bool prepareSlice(EngineSlice& slice) const;
    void runFront(EngineSlice& slice, const float* const* in, std::int32_t frames, double amount,
                  bool bypass);
    void runRumble(EngineSlice& slice) { chain_.runRumble(slice.chain); }
    void runGapAnalysis(EngineSlice& slice) { chain_.runGapAnalysis(slice.chain); }
    void runSensitivity(EngineSlice& slice) { chain_.runSensitivity(slice.chain); }
    void runBreath(EngineSlice& slice) { chain_.runBreath(slice.chain); }
    void runDeess(EngineSlice& slice) { chain_.runDeess(slice.chain); }
    void runBack(EngineSlice& slice, float* const* out);

    const Stage& chain() const { return chain_; }
    double wetShare() const { return wetShare_.value(); }
    std::int32_t rampFramesLeft() const { return wetShare_.stepsLeft(); }

private:
    template <typename Sample>
    void run(const Sample* const* in, Sample* const* out, std::int32_t frames, double amount,
             bool bypass);
    template <typename Sample>
    void front(EngineSlice& slice, const Sample* const* in, std::int32_t frames, double amount,
               bool bypass);
    template <typename Sample> void back(EngineSlice& slice, Sample* const* out);
    void clearHistory();

    using DryFrame = EngineSlice::DryFrame;

    Stage chain_;
    std::vector<float> stageInLeft_, stageInRight_;
    std::vector<DryFrame> dryDelay_;
    // The slice `process` runs its frames through.
    EngineSlice slice_;
    std::uint64_t dryWriteIndex_ = 0;
    std::int32_t sliceLength_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t latency_ = 0;
    std::int32_t tail_ = 0;
    std::int32_t rampLength_ = 1;
    dsp::LinearRamp wetShare_;
    bool rampStarted_ = false;
};

} // namespace zel::oneknob
