// Top-level signal processor of one effect instance: sanitises the host's
// buffers, runs the repair chain in slices, and mixes its output with a dry
// copy delayed by exactly the chain's latency, ramping the wet share.
#pragma once

#include "engine/activity.h"
#include "engine/amount_map.h"
#include "engine/chain.h"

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
    // A rate of engine/formats.h, block size above 0, 1 or 2 channels.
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

    // The engine slice by slice, for running its parts on threads of their
    // own: on every slice of at most sliceLength() frames, runFront, then
    // chain().runSection for each of the chain's sections in order, then
    // runBack, is `process`. Each touches only its own part and the slice;
    // the sections take no signal from outside the slice.
    std::int32_t sliceLength() const { return sliceLength_; }
    bool prepareSlice(EngineSlice& slice) const;
    template <typename Sample>
    void runFront(EngineSlice& slice, const Sample* const* in, std::int32_t frames, double amount,
                  bool bypass);
    template <typename Sample> void runBack(EngineSlice& slice, Sample* const* out);

    // Hands each slice's record of what the stages did (engine/activity.h)
    // to `sink` from the next slice on; null, the default, reads nothing and
    // costs nothing. The record also stays in the slice (its chain.activity)
    // until the slice runs again. Set it while no slice is in flight.
    void readActivity(ActivitySink* sink) { sink_ = sink; }

    Chain& chain() { return chain_; }
    const Chain& chain() const { return chain_; }
    double wetShare() const { return wetShare_.value(); }
    std::int32_t rampFramesLeft() const { return wetShare_.stepsLeft(); }

private:
    template <typename Sample>
    void run(const Sample* const* in, Sample* const* out, std::int32_t frames, double amount,
             bool bypass);
    void clearHistory();

    using DryFrame = EngineSlice::DryFrame;

    Chain chain_;
    std::vector<float> stageInLeft_, stageInRight_;
    std::vector<DryFrame> dryDelay_;
    // The slice `process` runs its frames through.
    EngineSlice slice_;
    std::uint64_t dryWriteIndex_ = 0;
    std::int32_t sliceLength_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t latency_ = 0;
    std::int32_t tail_ = 0;
    amount::Ramp wetShare_;
    ActivitySink* sink_ = nullptr;
};

extern template void Engine::runFront<float>(EngineSlice&, const float* const*, std::int32_t,
                                             double, bool);
extern template void Engine::runFront<double>(EngineSlice&, const double* const*, std::int32_t,
                                              double, bool);
extern template void Engine::runBack<float>(EngineSlice&, float* const*);
extern template void Engine::runBack<double>(EngineSlice&, double* const*);

} // namespace zel::oneknob
