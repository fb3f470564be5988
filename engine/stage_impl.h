// Everything the repair chain owns: its stages, alignment rings, buffers and
// the amount ramp.
#pragma once

#include "breath/processor.h"
#include "dsp/ramp.h"
#include "engine/controls.h"
#include "engine/stage.h"
#include "oneknob/breath_extra_gain.h"
#include "oneknob/gap_expander.h"
#include "vocalbox/breath_sensitivity.h"
#include "vocalbox/deess_stage.h"
#include "vocalbox/plosive_stage.h"
#include "vocalbox/rumble_stage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zel::oneknob {

struct Stage::Impl {
    using Frame = std::array<float, 2>;

    bool prepare(double rate, int maxBlock);
    void reset();
    void process(const float* const* in, float* const* out, int frames, double amount);

    // The sections (Stage::runFront ...).
    int front(ChainSlice& s, const float* const* in, int frames, double amount);
    void removeRumble(ChainSlice& s);
    void analyseGaps(ChainSlice& s);
    void followSensitivity(ChainSlice& s);
    void detectBreaths(ChainSlice& s);
    void deessSlice(ChainSlice& s);
    void middle(ChainSlice& s);
    void back(const ChainSlice& s, float* const* out);

    // Runs the breath detector over slice frames i..j-1.
    void runBreathDetector(ChainSlice& s, int i, int j, double detectorSensitivity,
                           const vocalbox::Controls& controls);

    vocalbox::PlosiveStage plosive;
    vocalbox::RumbleStage rumble;
    vocalbox::BreathSensitivity sensitivity;
    breath::Processor breathDetector;
    BreathExtraGain extraGain;
    GapExpander gap;
    std::vector<double> gapHistory;
    std::int32_t gapLead = 0;
    vocalbox::DeessStage deess;
    std::vector<float> stageInLeft, stageInRight;
    std::vector<Frame> frameHistory;
    // The slice `process` runs its frames through.
    ChainSlice slice;
    std::uint64_t frameCounter = 0;
    std::int32_t sliceLength = 0;
    std::int32_t plosiveLatency = 0;
    std::int32_t breathLatency = 0;
    std::int32_t plosivePrimingLeft = 0;
    std::int32_t breathPrimingLeft = 0;
    std::int32_t tail = 0;
    double sampleRate = 0.0;
    dsp::LinearRamp smoothedAmount{0.5};
    bool amountStarted = false;
    bool prepared = false;

    // Length of both history rings less one (P - 1).
    std::uint64_t historyMask = 0;
    // The gain of the last gap attenuation applied.
    double gapGainFor = 0.0;
    double gapGain = 1.0;
};

} // namespace zel::oneknob
