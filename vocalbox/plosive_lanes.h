// Two-lane forms of the clamps the plosive stage and its detector use, each
// giving lane by lane exactly what its scalar form gives.
#pragma once

#include "dsp/lanes.h"
#include "dsp/sanitise.h"

#include <cmath>

namespace zel::vocalbox::plosive_lanes {

using dsp::lanes::V2;

// |v|.
inline V2 magnitude(V2 v) {
    return _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
}

// mask ? a : b, bits copied unchanged.
inline V2 select(V2 mask, V2 a, V2 b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// dsp::clamp01KeepNan: below 0 is +0, above 1 is 1, NaN stays.
inline V2 clamp01KeepNan(V2 v) {
    const V2 one = dsp::lanes::splat(1.0);
    const V2 high = select(_mm_cmpgt_pd(v, one), one, v);
    return _mm_andnot_pd(_mm_cmplt_pd(v, dsp::lanes::zero()), high);
}

// dsp::sanitise: not finite is +0, the rest held within +-kSampleLimit
// (std::clamp is min(max(v, lo), hi) for every finite v).
inline V2 sanitise(V2 x) {
    const V2 finite = _mm_cmplt_pd(magnitude(x), dsp::lanes::splat(HUGE_VAL));
    const V2 clamped = dsp::lanes::min(dsp::lanes::max(x, dsp::lanes::splat(-dsp::kSampleLimit)),
                                       dsp::lanes::splat(dsp::kSampleLimit));
    return _mm_and_pd(finite, clamped);
}

} // namespace zel::vocalbox::plosive_lanes
