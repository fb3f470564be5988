// Two-lane pieces for stages that read both channels' float samples: the
// finite-or-zero input pair, |v| and the larger lane.
#pragma once

#include "dsp/lanes.h"

#include <emmintrin.h>

#include <limits>

namespace zel::dsp::pairs {

// |v| lane by lane (the sign bit cleared; NaN stays NaN).
inline lanes::V2 abs(lanes::V2 v) {
    return _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
}

// The larger lane of v in lane 0: std::max(lane0, lane1), the same
// comparison in the same order.
inline lanes::V2 foldMax(lanes::V2 v) {
    return lanes::max(v, _mm_unpackhi_pd(v, v));
}

// *left and *right as doubles, 0 where not finite (dsp::zeroIfNotFinite lane
// by lane; the conversion is exact).
inline lanes::V2 finitePair(const float* left, const float* right) {
    const lanes::V2 v = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right)));
    const lanes::V2 finite =
        _mm_cmplt_pd(abs(v), lanes::splat(std::numeric_limits<double>::infinity()));
    return _mm_and_pd(finite, v);
}

} // namespace zel::dsp::pairs
