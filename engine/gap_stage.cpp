/*
 * Measures the signal early in the chain and attenuates it late, using the latency between the two
 * places as look-ahead. Analysis leaves a requested depth for each frame in a lane of the slice,
 * and Gain scales, smooths and applies it at the same index. Both share one expander, and Analysis
 * has to be prepared first, because Gain works out the delay from what it stored.
 */
#include "engine/gap_stage.h"

#include "dsp/db_gain.h"
#include "engine/activity_tally.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zel::oneknob {

namespace {

// A request applies this long before the frame it was made for.
constexpr double kLeadSeconds = 0.008;
// The deepest request the gain takes, dB.
constexpr double kDeepestDb = 36.0;

} // namespace

bool GapStage::Analysis::prepare(const ChainSetup& setup) {
    stage_.expander_.prepare(setup.sampleRate);
    // 0.008 s is 384 frames at 48 kHz; at 44.1 kHz 352.8 rounds to 353.
    stage_.lead_ = static_cast<std::int32_t>(std::lround(kLeadSeconds * setup.sampleRate));
    stage_.analysisLatencyBefore_ = setup.latencyBefore;
    stage_.depthLane_ = setup.layout->addValues();
    return true;
}

void GapStage::Analysis::reset() {
    stage_.expander_.reset();
    stage_.requests_.clear();
}

void GapStage::Analysis::process(SliceView& slice) {
    GapStage& g = stage_;
    const float* left = slice.left();
    const float* right = slice.right();
    double* depth = slice.values(g.depthLane_);
    // With a delay of 1000 and a lead of 384, back is 616: when the analysis is at frame 5000, the
    // gain section sees frame 4000 at that index and gets the request made for frame 4384.
    const std::int32_t back = g.delay_ - g.lead_;
    slice.forEachRun([&](int first, int end) {
        for (int k = first; k < end; ++k) {
            const std::array<float, 2> frame{left[k], right[k]};
            depth[k] = g.requests_.push(g.expander_.push(frame), back);
        }
    });
}

bool GapStage::Gain::prepare(const ChainSetup& setup) {
    GapStage& g = stage_;
    g.delay_ = setup.latencyBefore - g.analysisLatencyBefore_;
    // The lead has to be shorter than the delay, which keeps back in the analysis at 1 or more.
    if (g.lead_ >= g.delay_) {
        return false;
    }
    g.requests_.prepare(g.delay_);
    return true;
}

void GapStage::Gain::reset() {
    stage_.gainFor_ = 0.0;
    stage_.gainValue_ = 1.0;
}

void GapStage::Gain::apply(SliceView& slice, int first, int end, double factor) {
    GapStage& g = stage_;
    float* left = slice.left();
    float* right = slice.right();
    const double* requested = slice.values(g.depthLane_);
    for (int k = first; k < end; ++k) {
        double depth = requested[k];
        // Tested before the clamp, which would let NaN through and turn infinity into the deepest
        // request.
        if (!std::isfinite(depth)) {
            depth = 0.0;
        }
        // The limit comes before the factor: a request of 50 dB at a factor of 0.5 gives 18 dB,
        // not 25.
        depth = std::clamp(depth, 0.0, kDeepestDb) * factor;
        const double level = g.expander_.smoothAttenuation(depth);
        // The smoother has already taken this frame in, so it keeps moving through frames whose
        // samples stay untouched.
        if (level == 0.0) {
            continue;
        }
        if (level != g.gainFor_) {
            // A gain that changes every sample is settled without pow
            // where a bracket of it decides both floats.
            if (dsp::scaleByAttenuation(level, left[k], right[k])) {
                continue;
            }
            // Level and gain are stored as a pair, so a level that holds still needs pow only
            // once.
            g.gainFor_ = level;
            g.gainValue_ = std::pow(10.0, -level / 20.0);
        }
        left[k] = static_cast<float>(static_cast<double>(left[k]) * g.gainValue_);
        right[k] = static_cast<float>(static_cast<double>(right[k]) * g.gainValue_);
    }
}

bool GapStage::silentRun(SliceView& slice, int first, int end) const {
    if (expander_.appliedAttenuation() != 0.0) {
        return false;
    }
    const double* requested = slice.values(depthLane_);
    // Matches what apply makes of a request: zero, negative and non-finite depths all come to 0
    // there.
    return std::all_of(requested + first, requested + end,
                       [](double depth) { return !(depth > 0.0) || !std::isfinite(depth); });
}

void GapStage::Gain::process(SliceView& slice) {
    GapStage& g = stage_;
    SliceActivity* activity = slice.activity();
    applyAndRead(
        slice, activity != nullptr ? &activity->gap : nullptr,
        [&](int first, int end, const ChainSlice::Chunk& chunk) {
            // The factor comes from each chunk, since the amount may differ from one chunk to the
            // next.
            apply(slice, first, end, chunk.depths.gapDepthFactor);
        },
        [&](int first, int end, const ChainSlice::Chunk&) {
            return g.silentRun(slice, first, end);
        },
        [&] { return g.expander_.appliedAttenuation(); });
}

} // namespace zel::oneknob
