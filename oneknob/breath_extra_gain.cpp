#include "oneknob/breath_extra_gain.h"

#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::oneknob {

namespace {

struct Reading {
    double onset = 0.0;
    double lowShare = 0.0;
};

Reading follow(BreathExtraGain::Channel& c, float sample, const BreathExtraGain& g) {
    double x = static_cast<double>(sample);
    if (!std::isfinite(x)) {
        x = 0.0;
    }
    c.lowPass1 = c.lowPass1 + (x - c.lowPass1) * g.lowPassRate;
    c.lowPass2 = c.lowPass2 + (c.lowPass1 - c.lowPass2) * g.lowPassRate;
    c.lowEnergy = c.lowEnergy + (c.lowPass2 * c.lowPass2 - c.lowEnergy) * g.energyRate;
    c.fullEnergy = c.fullEnergy + (x * x - c.fullEnergy) * g.energyRate;
    c.fastEnergy = c.fastEnergy + (x * x - c.fastEnergy) * g.fastRate;
    c.slowEnergy = c.slowEnergy + (x * x - c.slowEnergy) * g.slowRate;

    Reading r;
    if (c.fullEnergy > 1e-24) {
        r.lowShare = c.lowEnergy / c.fullEnergy;
        const double share = dsp::smoothstepSpan(r.lowShare, 0.03, 0.09);
        // With no low share the onset is 0 whatever the crest.
        if (share != 0.0) {
            const double crest = std::sqrt(c.fastEnergy / std::max(c.slowEnergy, 1e-24));
            r.onset = share * dsp::smoothstepSpan(crest, 1.8, 1.2);
        }
    }
    return r;
}

} // namespace

void BreathExtraGain::setRates(double rate) {
    lowPassRate = 1.0 - std::exp(-(2.0 * std::numbers::pi * 350.0 / rate));
    energyRate = 1.0 - std::exp(-(1.0 / (0.010 * rate)));
    fastRate = 1.0 - std::exp(-(1.0 / (0.002 * rate)));
    slowRate = 1.0 - std::exp(-(1.0 / (0.050 * rate)));
    riseRate = 1.0 - std::exp(-(1.0 / (0.004 * rate)));
    fallRate = 1.0 - std::exp(-(1.0 / (0.020 * rate)));
}

void BreathExtraGain::reset() {
    left = Channel{};
    right = Channel{};
    smoothedWeight = 0.0;
    appliedAttenuation = 0.0;
    gainFor_ = 0.0;
    gain_ = 1.0;
}

double BreathExtraGain::updateVoiceProtection(const std::array<float, 2>& frame) {
    const Reading l = follow(left, frame[0], *this);
    const Reading r = follow(right, frame[1], *this);
    const double onset = std::max(l.onset, r.onset);
    const double lowShare = std::max(l.lowShare, r.lowShare);
    return (1.0 - onset) * (1.0 - dsp::smoothstepSpan(lowShare, 0.08, 0.25 - 0.08));
}

void BreathExtraGain::process(const std::array<float, 2>& frame, double breathWeight,
                              double extraDb, float& outLeft, float& outRight) {
    const double allowance = updateVoiceProtection(frame);

    if (!std::isfinite(breathWeight)) {
        breathWeight = 0.0;
    }
    const double s = dsp::smoothstepSpan(breathWeight, 0.05, 0.85 - 0.05);
    smoothedWeight =
        smoothedWeight + (s - smoothedWeight) * (s > smoothedWeight ? riseRate : fallRate);
    // A filter state: flushed before it can sink into subnormal numbers, which
    // also lets the attenuation below reach exactly 0 after a breath.
    if (std::abs(smoothedWeight) < 1e-30) {
        smoothedWeight = 0.0;
    }

    if (!std::isfinite(extraDb)) {
        extraDb = 0.0;
    }
    const double target = allowance * std::clamp(extraDb, 0.0, kMaxDepthDb) * smoothedWeight;

    appliedAttenuation =
        appliedAttenuation +
        (target - appliedAttenuation) * (target > appliedAttenuation ? riseRate : fallRate);
    if (appliedAttenuation < 1e-8 && target == 0.0) {
        appliedAttenuation = 0.0;
    }

    if (appliedAttenuation != 0.0) {
        if (appliedAttenuation != gainFor_) {
            gainFor_ = appliedAttenuation;
            gain_ = std::pow(10.0, -appliedAttenuation / 20.0);
        }
        outLeft = static_cast<float>(static_cast<double>(outLeft) * gain_);
        outRight = static_cast<float>(static_cast<double>(outRight) * gain_);
    }
}

} // namespace zel::oneknob
