// What the knob means: the normalised amount turned into every value the
// engine and the repair chain read, each clamped once here, and the one ramp
// that every value moved by the knob follows.
#pragma once

#include "dsp/ramp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel::oneknob::amount {

// A change of the knob takes 5 ms to arrive.
inline constexpr double kRampSeconds = 0.005;

inline std::int32_t rampFrames(double sampleRate) {
    return static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate * kRampSeconds)));
}

// The knob, 0..1; not finite counts as the middle.
inline double clampKnob(double normalised) {
    return std::isfinite(normalised) ? std::clamp(normalised, 0.0, 1.0) : 0.5;
}

// The weight of the repaired signal in the output: it rises over the left
// half and stays 1 over the right one; 0 when bypassed.
inline double wetShare(double normalised, bool bypass) {
    return bypass ? 0.0 : std::min(2.0 * clampKnob(normalised), 1.0);
}

// One output sample: the repaired `wet` and the untouched `dry` at the
// repaired signal's share; the ends take one of them as it is.
inline double mix(double share, double wet, double dry) {
    if (share == 0.0) {
        return dry;
    }
    if (share == 1.0) {
        return wet;
    }
    return share * (wet - dry) + dry;
}

// The strength the chain runs at, 0.5..1: the middle over the left half.
inline double chainAmount(double normalised) {
    return std::max(clampKnob(normalised), 0.5);
}

// What a (smoothed) chain amount asks of the chain's last stages.
struct Depths {
    double extraBreathDb = 0.0;  // extra breath attenuation, 0..53 dB
    double gapDepthFactor = 1.0; // scale of the gap attenuation, 1/3..1
};

inline Depths depthsAt(double chainAmount) {
    // How far the amount lies into the upper half, 0..1 (a ramp's rounding
    // may take it an ulp past 1, which the gap depth does not follow).
    const double upperHalf = 2.0 * (chainAmount - 0.5);
    return {18.0 * upperHalf + 35.0 * upperHalf * upperHalf,
            (1.0 + 2.0 * std::min(upperHalf, 1.0)) / 3.0};
}

// A value the knob moves: it takes its first target at once and ramps to
// every later one over rampFrames().
class Ramp {
public:
    void prepare(double sampleRate) { frames_ = rampFrames(sampleRate); }

    // Holds `v` until the next target, which then applies at once.
    void reset(double v) {
        ramp_.reset(v);
        started_ = false;
    }

    void follow(double target) {
        if (!started_) {
            ramp_.reset(target);
            started_ = true;
        } else if (target != ramp_.target()) {
            ramp_.rampTo(target, frames_);
        }
    }

    void advance() { ramp_.advance(); }
    bool running() const { return ramp_.running(); }
    double value() const { return ramp_.value(); }
    double target() const { return ramp_.target(); }
    std::int32_t stepsLeft() const { return ramp_.stepsLeft(); }

private:
    dsp::LinearRamp ramp_;
    std::int32_t frames_ = 1;
    bool started_ = false;
};

} // namespace zel::oneknob::amount
