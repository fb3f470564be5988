// The flush that keeps recursive filter states out of the denormal range.
#pragma once

#include <cmath>

namespace zel::dsp {

// v, or +0.0 when |v| is below threshold; NaN is kept.
inline double flush(double v, double threshold) {
    return std::abs(v) < threshold ? 0.0 : v;
}

} // namespace zel::dsp
