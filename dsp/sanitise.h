// Input samples made safe for the arithmetic behind them: not finite counts as
// 0, the rest are held within a limit.
#pragma once

#include <algorithm>
#include <cmath>

namespace zel::dsp {

constexpr double kSampleLimit = 1e12;

// x, or 0 when it is not finite; nothing is clamped.
template <typename T> inline T zeroIfNotFinite(T x) {
    return std::isfinite(x) ? x : T(0);
}

// In double: not finite is 0, the rest within +-limit.
inline double sanitise(double x, double limit = kSampleLimit) {
    return std::isfinite(x) ? std::clamp(x, -limit, limit) : 0.0;
}

// The same in float, held within +-1e12f (the float nearest 1e12).
inline float sanitiseFloat(float x) {
    return std::isfinite(x) ? std::clamp(x, -1e12f, 1e12f) : 0.0f;
}

} // namespace zel::dsp
