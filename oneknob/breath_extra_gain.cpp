#include "oneknob/breath_extra_gain.h"

#include "dsp/db_gain.h"
#include "dsp/lanes.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::oneknob {

namespace {

namespace lanes = dsp::lanes;

// dsp::smoothstepSpan lane by lane: std::clamp is the max with 0 and then the
// min with 1, NaN passing through both.
inline lanes::V2 smoothstepSpan(lanes::V2 x, double start, double span) {
    using namespace lanes;
    const V2 u = min(max(div(sub(x, splat(start)), splat(span)), zero()), splat(1.0));
    return mul(mul(u, u), sub(splat(3.0), mul(splat(2.0), u)));
}

// Each lane where `keep` holds its value; the others +0.
inline lanes::V2 keepWhere(lanes::V2 keep, lanes::V2 v) {
    return lanes::bitAnd(keep, v);
}

// One frame into both channels' followers, lane 0 left; each lane is the
// channel's own one-pole updates. Returns the four energies the allowance
// reads, so it need not load them back from the two channels.
BreathExtraGain::Readings follow(BreathExtraGain::Channel& left, BreathExtraGain::Channel& right,
                                 const std::array<float, 2>& frame,
                                 const BreathExtraGain::Rates& g) {
    using namespace lanes;
    const V2 x = make(dsp::zeroIfNotFinite(static_cast<double>(frame[0])),
                      dsp::zeroIfNotFinite(static_cast<double>(frame[1])));
    const V2 lowPass = splat(g.lowPass);
    const V2 energy = splat(g.energy);
    const V2 squared = mul(x, x);
    V2 lp1 = make(left.lowPass1, right.lowPass1);
    V2 lp2 = make(left.lowPass2, right.lowPass2);
    lp1 = add(lp1, mul(sub(x, lp1), lowPass));
    lp2 = add(lp2, mul(sub(lp1, lp2), lowPass));
    V2 low = make(left.lowEnergy, right.lowEnergy);
    V2 full = make(left.fullEnergy, right.fullEnergy);
    V2 fast = make(left.fastEnergy, right.fastEnergy);
    V2 slow = make(left.slowEnergy, right.slowEnergy);
    low = add(low, mul(sub(mul(lp2, lp2), low), energy));
    full = add(full, mul(sub(squared, full), energy));
    fast = add(fast, mul(sub(squared, fast), splat(g.fast)));
    slow = add(slow, mul(sub(squared, slow), splat(g.slow)));
    left = {lane0(lp1), lane0(lp2), lane0(low), lane0(full), lane0(fast), lane0(slow)};
    right = {lane1(lp1), lane1(lp2), lane1(low), lane1(full), lane1(fast), lane1(slow)};
    return {low, full, fast, slow};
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
    follow(left_, right_, frame, rates_);
    smoothedWeight_ = 0.0;
}

double BreathExtraGain::updateVoiceProtection(const std::array<float, 2>& frame) {
    return allowance(follow(left_, right_, frame, rates_));
}

double BreathExtraGain::allowance(const Readings& readings) {
    using namespace lanes;
    // Both channels' readings side by side, lane 0 left: the low share where
    // the full energy is above 1e-24 (else 0), and the onset where the share's
    // smoothstep is not 0 (else 0, whatever the crest).
    const V2 full = readings.full;
    const V2 low = readings.low;
    const V2 lowShares = keepWhere(greater(full, splat(1e-24)), div(low, full));
    const double lowShare = std::max(lane0(lowShares), lane1(lowShares));
    // From a share of 0.25 on, (share - 0.08) / (0.25 - 0.08) rounds to 1 or
    // more, so the second factor is +0; the onset is finite, in [0, 1], and
    // the product is +0 whatever it is.
    if (lowShare >= 0.25) {
        return 0.0;
    }
    const V2 shares = smoothstepSpan(lowShares, 0.03, 0.09);
    const V2 counts = notEqual(shares, zero());
    V2 onsets = zero();
    if (bits(counts) != 0) {
        const V2 crest = sqrt(div(readings.fast, max(readings.slow, splat(1e-24))));
        onsets = keepWhere(counts, mul(shares, smoothstepSpan(crest, 1.8, 1.2)));
    }
    const double onset = std::max(lane0(onsets), lane1(onsets));
    return (1.0 - onset) * (1.0 - dsp::smoothstepSpan(lowShare, 0.08, 0.25 - 0.08));
}

void BreathExtraGain::process(const std::array<float, 2>& frame, double breathWeight,
                              double extraDb, float& outLeft, float& outRight) {
    const Readings readings = follow(left_, right_, frame, rates_);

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
            : allowance(readings) * std::clamp(extraDb, 0.0, kMaxDepthDb) * smoothedWeight_;

    appliedAttenuation_ =
        appliedAttenuation_ +
        (target - appliedAttenuation_) * (target > appliedAttenuation_ ? rates_.rise : rates_.fall);
    if (appliedAttenuation_ < 1e-8 && target == 0.0) {
        appliedAttenuation_ = 0.0;
    }

    if (appliedAttenuation_ != 0.0) {
        if (appliedAttenuation_ != gainFor_ &&
            dsp::scaleByAttenuation(appliedAttenuation_, outLeft, outRight)) {
            return;
        }
        if (appliedAttenuation_ != gainFor_) {
            gainFor_ = appliedAttenuation_;
            gain_ = std::pow(10.0, -appliedAttenuation_ / 20.0);
        }
        outLeft = static_cast<float>(static_cast<double>(outLeft) * gain_);
        outRight = static_cast<float>(static_cast<double>(outRight) * gain_);
    }
}

} // namespace zel::oneknob
