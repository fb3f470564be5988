// Clamps to [0, 1], named by what they do with NaN: the stages differ on it
// and each keeps its own rule.
#pragma once

namespace zel::dsp {

// NaN (and anything not above 0, -0.0 included) becomes +0.0.
inline double clamp01NanToZero(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// std::clamp(v, 0.0, 1.0): NaN and -0.0 pass through unchanged.
inline double clamp01KeepNan(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

} // namespace zel::dsp
