#include "oneknob/breath_extra_gain.h"

#include "dsp/sanitise.h"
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

// One frame into a channel's followers.
void follow(BreathExtraGain::Channel& c, float sample, const BreathExtraGain::Rates& g) {
    const double x = dsp::zeroIfNotFinite(static_cast<double>(sample));
    c.lowPass1 = c.lowPass1 + (x - c.lowPass1) * g.lowPass;
    c.lowPass2 = c.lowPass2 + (c.lowPass1 - c.lowPass2) * g.lowPass;
    c.lowEnergy = c.lowEnergy + (c.lowPass2 * c.lowPass2 - c.lowEnergy) * g.energy;
    c.fullEnergy = c.fullEnergy + (x * x - c.fullEnergy) * g.energy;
    c.fastEnergy = c.fastEnergy + (x * x - c.fastEnergy) * g.fast;
    c.slowEnergy = c.slowEnergy + (x * x - c.slowEnergy) * g.slow;
}

// What the followers say now.
Reading read(const BreathExtraGain::Channel& c) {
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
    rates_.lowPass = 1.0 - std::exp(-(2.0 * std::numbers::pi * 350.0 / rate));
    rates_.energy = 1.0 - std::exp(-(1.0 / (0.010 * rate)));
    rates_.fast = 1.0 - std::exp(-(1.0 / (0.002 * rate)));
    rates_.slow = 1.0 - std::exp(-(1.0 / (0.050 * rate)));
    rates_.rise = 1.0 - std::exp(-(1.0 / (0.004 * rate)));
    rates_.fall = 1.0 - std::exp(-(1.0 / (0.020 * rate)));
}

void BreathExtraGain::reset() {
    left_ = Channel{};
    right_ = Channel{};
    smoothedWeight_ = 0.0;
    appliedAttenuation_ = 0.0;
    gainFor_ = 0.0;
    gain_ = 1.0;
}

void BreathExtraGain::followWithoutAttenuation(const std::array<float, 2>& frame) {
    follow(left_, frame[0], rates_);
    follow(right_, frame[1], rates_);
    smoothedWeight_ = 0.0;
}

double BreathExtraGain::updateVoiceProtection(const std::array<float, 2>& frame) {
    follow(left_, frame[0], rates_);
    follow(right_, frame[1], rates_);
    return allowance();
}

double BreathExtraGain::allowance() const {
    const Reading l = read(left_);
    const Reading r = read(right_);
    const double onset = std::max(l.onset, r.onset);
    const double lowShare = std::max(l.lowShare, r.lowShare);
    return (1.0 - onset) * (1.0 - dsp::smoothstepSpan(lowShare, 0.08, 0.25 - 0.08));
}

void BreathExtraGain::process(const std::array<float, 2>& frame, double breathWeight,
                              double extraDb, float& outLeft, float& outRight) {
    follow(left_, frame[0], rates_);
    follow(right_, frame[1], rates_);

    if (!std::isfinite(breathWeight)) {
        breathWeight = 0.0;
    }
    const double s = dsp::smoothstepSpan(breathWeight, 0.05, 0.85 - 0.05);
    smoothedWeight_ =
        smoothedWeight_ + (s - smoothedWeight_) * (s > smoothedWeight_ ? rates_.rise : rates_.fall);
    // A filter state: flushed before it can sink into subnormal numbers, which
    // also lets the attenuation below reach exactly 0 after a breath.
    if (std::abs(smoothedWeight_) < 1e-30) {
        smoothedWeight_ = 0.0;
    }

    if (!std::isfinite(extraDb)) {
        extraDb = 0.0;
    }
    // The allowance lies in [0, 1]: with no weight the target is 0 without it.
    const double target =
        smoothedWeight_ == 0.0
            ? 0.0
            : allowance() * std::clamp(extraDb, 0.0, kMaxDepthDb) * smoothedWeight_;

    appliedAttenuation_ =
        appliedAttenuation_ +
        (target - appliedAttenuation_) * (target > appliedAttenuation_ ? rates_.rise : rates_.fall);
    if (appliedAttenuation_ < 1e-8 && target == 0.0) {
        appliedAttenuation_ = 0.0;
    }

    if (appliedAttenuation_ != 0.0) {
        if (appliedAttenuation_ != gainFor_) {
            gainFor_ = appliedAttenuation_;
            gain_ = std::pow(10.0, -appliedAttenuation_ / 20.0);
        }
        outLeft = static_cast<float>(static_cast<double>(outLeft) * gain_);
        outRight = static_cast<float>(static_cast<double>(outRight) * gain_);
    }
}

} // namespace zel::oneknob
