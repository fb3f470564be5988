// The cubic smoothstep S(u) = u^2 (3 - 2u) the stages use to blend evidence,
// and its usual form over a clamped rise.
#pragma once

#include <algorithm>

namespace zel::dsp {

// S(u) = u*u*(3 - 2u), for u already in [0, 1].
inline double smoothstep(double u) {
    return u * u * (3.0 - 2.0 * u);
}

// S(clamp((x - start) / span, 0, 1)); a NaN quotient stays NaN as std::clamp
// leaves it.
inline double smoothstepSpan(double x, double start, double span) {
    return smoothstep(std::clamp((x - start) / span, 0.0, 1.0));
}

} // namespace zel::dsp
