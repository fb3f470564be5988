// Extra attenuation of detected breaths above the knob's middle, withheld while
// the reference signal carries voiced low-frequency energy or a voiced onset.
#pragma once

#include "dsp/lanes.h"

#include <array>

namespace zel::test {
struct BreathExtraGainSeam;
} // namespace zel::test

namespace zel::oneknob {

class BreathExtraGain {
public:
    // Deepest extra attenuation in dB.
    static constexpr double kMaxDepthDb = 53.0;

    // Sets the six smoothing rates from the sample rate, in the owner's order.
    void setRates(double sampleRate);
    // Clears every member but the rates.
    void reset();

    // Updates the protection followers with one reference frame and returns the
    // allowance, 0..1 (1 = no protection).
    double updateVoiceProtection(const std::array<float, 2>& frame);

    // Updates protection, smoothed weight and applied attenuation, and lowers the
    // two output samples in place by the applied attenuation.
    void process(const std::array<float, 2>& frame, double breathWeight, double extraDb,
                 float& left, float& right);

    // While no extra attenuation is asked for and none is left: keeps the
    // protection followers running on the reference frame and forgets the
    // smoothed breath weight.
    void followWithoutAttenuation(const std::array<float, 2>& frame);

    double appliedAttenuation() const { return appliedAttenuation_; }
    double smoothedWeight() const { return smoothedWeight_; }

    // One channel's protection followers.
    struct Channel {
        double lowPass1 = 0.0;
        double lowPass2 = 0.0;
        double lowEnergy = 0.0;
        double fullEnergy = 0.0;
        double fastEnergy = 0.0;
        double slowEnergy = 0.0;
    };

    // One-pole coefficients, 1 - exp(-1/(tau·fs)) or the 350 Hz low-pass.
    struct Rates {
        double lowPass = 0.0;
        double energy = 0.0;
        double fast = 0.0;
        double slow = 0.0;
        double rise = 0.0;
        double fall = 0.0;
    };

    // Both channels' low, full, fast and slow energies, lane 0 left.
    struct Readings {
        dsp::lanes::V2 low;
        dsp::lanes::V2 full;
        dsp::lanes::V2 fast;
        dsp::lanes::V2 slow;
    };

private:
    friend struct zel::test::BreathExtraGainSeam;

    static double allowance(const Readings& readings);

    Channel left_;
    Channel right_;
    Rates rates_;
    double smoothedWeight_ = 0.0;
    double appliedAttenuation_ = 0.0;
    // The gain of the last attenuation applied, so a settled attenuation
    // costs no exponential.
    double gainFor_ = 0.0;
    double gain_ = 1.0;
};

} // namespace zel::oneknob
