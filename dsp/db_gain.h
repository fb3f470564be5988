// Two float samples scaled by an attenuation's gain 10^(-dB/20), settled
// without pow wherever a bracket of the gain decides both rounded results.
#pragma once

#include <cmath>

namespace zel::dsp {

// Sets left and right to float(double(x) * 10^(-attenuationDb/20)) and returns
// true when an exp2 bracket of the gain decides both; otherwise returns false
// and leaves them, for the caller's pow.
//
// For dB in (0, 54] the exponent times log2(10) is within 2.1e-15 of its true
// value (|exponent · log2 10| < 9), so exp2 of it is within 1.5e-15 plus its
// own ulp of the true gain, and libm's pow within an ulp of it: the pow value
// lies well inside estimate · (1 -+ 1e-13). x·g and its rounding to double and
// then to float are monotonic in g, so where both ends of the bracket give one
// float, the pow gain gives it too.
inline bool scaleByAttenuation(double attenuationDb, float& left, float& right) {
    if (!(attenuationDb > 0.0 && attenuationDb <= 54.0)) {
        return false;
    }
    constexpr double kLog2Of10 = 3.32192809488736234787;
    constexpr double kSpread = 1e-13;
    const double estimate = std::exp2(-attenuationDb / 20.0 * kLog2Of10);
    const double low = estimate * (1.0 - kSpread);
    const double high = estimate * (1.0 + kSpread);
    const auto scaled = [](float x, double g) {
        return static_cast<float>(static_cast<double>(x) * g);
    };
    const float l = scaled(left, low);
    const float r = scaled(right, low);
    if (l != scaled(left, high) || r != scaled(right, high)) {
        return false;
    }
    left = l;
    right = r;
    return true;
}

} // namespace zel::dsp
