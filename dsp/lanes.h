// Two-lane double arithmetic (lane 0 left, lane 1 right) for the stages that
// run both channels side by side. Every operation is the exact IEEE operation
// of each lane, so paired channels give the same numbers as one at a time.
#pragma once

#include "dsp/flush.h"

#include <emmintrin.h>

namespace zel::dsp::lanes {

using V2 = __m128d;

inline V2 make(double left, double right) {
    return _mm_set_pd(right, left);
}
inline V2 splat(double v) {
    return _mm_set1_pd(v);
}
inline V2 zero() {
    return _mm_setzero_pd();
}
inline V2 load(const double* p) {
    return _mm_loadu_pd(p);
}
inline void store(double* p, V2 v) {
    _mm_storeu_pd(p, v);
}
inline double lane0(V2 v) {
    return _mm_cvtsd_f64(v);
}
inline double lane1(V2 v) {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

inline V2 add(V2 a, V2 b) {
    return _mm_add_pd(a, b);
}
inline V2 sub(V2 a, V2 b) {
    return _mm_sub_pd(a, b);
}
inline V2 mul(V2 a, V2 b) {
    return _mm_mul_pd(a, b);
}
inline V2 div(V2 a, V2 b) {
    return _mm_div_pd(a, b);
}
inline V2 sqrt(V2 a) {
    return _mm_sqrt_pd(a);
}
// std::max(a, b), which is (a < b) ? b : a, lane by lane.
inline V2 max(V2 a, V2 b) {
    return _mm_max_pd(b, a);
}
// std::min(a, b), which is (b < a) ? b : a, lane by lane.
inline V2 min(V2 a, V2 b) {
    return _mm_min_pd(b, a);
}
// flush(v, threshold) lane by lane.
inline V2 flush(V2 v, double threshold) {
    const V2 magnitude = _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
    return _mm_andnot_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(threshold)), v);
}
// Bit k set where lane k of a is below lane k of b (false for NaN).
inline int lessBits(V2 a, V2 b) {
    return _mm_movemask_pd(_mm_cmplt_pd(a, b));
}

} // namespace zel::dsp::lanes
