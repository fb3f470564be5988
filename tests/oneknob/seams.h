// The tests' view into the gap expander and the extra breath gain: the running
// values a test sets up or checks, by reference, and nothing else.
#pragma once

#include "oneknob/breath_extra_gain.h"
#include "oneknob/gap_expander.h"

#include <array>

namespace zel::test {

struct GapExpanderSeam {
    using Rings = std::array<std::array<double, oneknob::GapExpander::kRingLength>, 2>;

    struct View {
        Rings& rings;
        int& ringPosition;
        int& ringFill;
        double& energyLeft;
        double& energyRight;
        double& levelAverage;
        double& voiceLevel;
        double& backgroundLevel;
        double& periodicity;
        bool& voiceKnown;
        bool& backgroundKnown;
        const int& holdCounter;
        const int& gapCounter;
        const int& decimationFactor;
        const int& analysisInterval;
        const int& voiceHold;
        const int& onsetHold;
        const double& ringRate;
        const double& voiceFall;
    };

    static View view(oneknob::GapExpander& g) {
        return {g.rings,       g.ringPosition,     g.ringFill,         g.energyLeft,
                g.energyRight, g.levelAverage,     g.voiceLevel,       g.backgroundLevel,
                g.periodicity, g.voiceKnown,       g.backgroundKnown,  g.holdCounter,
                g.gapCounter,  g.decimationFactor, g.analysisInterval, g.voiceHold,
                g.onsetHold,   g.ringRate,         g.voiceFall};
    }

    // Recomputes the periodicity from the rings as they stand.
    static void pitch(oneknob::GapExpander& g) { g.pitch(); }
};

struct BreathExtraGainSeam {
    // The protection followers of both channels, left first.
    static std::array<oneknob::BreathExtraGain::Channel*, 2> channels(oneknob::BreathExtraGain& g) {
        return {&g.left_, &g.right_};
    }
    static const oneknob::BreathExtraGain::Rates& rates(const oneknob::BreathExtraGain& g) {
        return g.rates_;
    }
};

} // namespace zel::test
