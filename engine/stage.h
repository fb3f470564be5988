// The vocal repair chain: plosive softening, rumble removal, breath lowering,
// de-essing, extra breath attenuation and gap expansion on a stereo float
// signal, with the stages' latencies aligned and the amount smoothed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel::oneknob {

struct StageSnapshot;

// One slice of the signal on its way through the chain's sections: what each
// section leaves for the ones after it. A slice holds chunks of one smoothed
// amount each (single frames while the amount ramps).
struct ChainSlice {
    struct Chunk {
        int start = 0; // first frame in the slice
        int frames = 0;
        double amount = 0.5;    // the smoothed chain amount over the chunk
        int plosivePriming = 0; // leading frames that only fill the plosive stage's latency
        int breathPriming = 0;  // the next ones, which fill the breath detector's
    };

    std::vector<Chunk> chunks;
    int chunkCount = 0;
    int frames = 0;
    std::vector<float> plosiveLeft, plosiveRight;
    std::vector<float> rumbleLeft, rumbleRight;
    std::vector<float> breathLeft, breathRight;
    std::vector<float> deessLeft, deessRight;
    std::vector<std::array<float, 2>> delayedFrames; // the rumble output, breath-delayed
    std::vector<double> gapDepth;
    std::vector<double> sensitivity; // the breath detector's, per frame
    std::vector<double> breathWeights;
};

class Stage {
public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Accepts 44100, 48000, 88200 or 96000 Hz and a block size above 0; false
    // (and unprepared) otherwise or when a stage cannot be prepared.
    bool prepare(double sampleRate, int maxBlock);
    void reset();
    std::int32_t latency() const;
    std::int32_t tail() const;

    // Two input and two output channels of `frames` samples; `amount` is the
    // chain amount, 0.5..1. Null channels read as silence / are not written.
    void process(const float* const* in, float* const* out, int frames, double amount);

    // The chain in sections, for running each on its own thread slice by
    // slice: calling them in this order on every slice is `process`. A section
    // touches only its own stages and the slice. `runFront` takes up to
    // `frames` input frames (all of them when `frames` <= sliceLength()) and
    // returns how many it took.
    int sliceLength() const;
    bool prepareSlice(ChainSlice& slice) const;
    int runFront(ChainSlice& slice, const float* const* in, int frames, double amount);
    void runRumble(ChainSlice& slice);
    void runGapAnalysis(ChainSlice& slice);
    void runSensitivity(ChainSlice& slice);
    void runBreath(ChainSlice& slice);
    void runDeess(ChainSlice& slice);
    // The five sections between the front and the back, in order.
    void runMiddle(ChainSlice& slice);
    // Writes the slice's frames to `out` (null channels are not written).
    void runBack(const ChainSlice& slice, float* const* out);

private:
    struct Impl;
    // The tests' read-only view (engine/stage_probe.h).
    friend StageSnapshot snapshot(const Stage& stage);

    std::unique_ptr<Impl> impl_;
};

} // namespace zel::oneknob
