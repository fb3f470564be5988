// Extra attenuation of detected breaths above the knob's middle, withheld while
// the reference signal carries voiced low-frequency energy or a voiced onset.
#pragma once

#include <array>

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

    struct Channel {
        double lowPass1 = 0.0;
        double lowPass2 = 0.0;
        double lowEnergy = 0.0;
        double fullEnergy = 0.0;
        double fastEnergy = 0.0;
        double slowEnergy = 0.0;
    };

    Channel left;
    Channel right;
    double lowPassRate = 0.0;
    double energyRate = 0.0;
    double fastRate = 0.0;
    double slowRate = 0.0;
    double riseRate = 0.0;
    double fallRate = 0.0;
    double smoothedWeight = 0.0;
    double appliedAttenuation = 0.0;

private:
    // The gain of the last attenuation applied, so a settled attenuation
    // costs no exponential.
    double gainFor_ = 0.0;
    double gain_ = 1.0;
};

} // namespace zel::oneknob
