// Two-lane double arithmetic (lane 0 left, lane 1 right) for the stages that
// run both channels side by side. Every operation is the exact IEEE operation
// of each lane, so paired channels give the same numbers as one at a time.
#pragma once

#include "dsp/flush.h"
#include "dsp/sanitise.h"

#include <emmintrin.h>

#include <cmath>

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
// Lane masks: all bits set in a lane where its comparison holds, none where
// it does not. The ordered comparisons are false where either operand is NaN;
// the not- forms are their negations, so true there.
inline V2 greater(V2 a, V2 b) {
    return _mm_cmpgt_pd(a, b);
}
inline V2 greaterEqual(V2 a, V2 b) {
    return _mm_cmpge_pd(a, b);
}
inline V2 less(V2 a, V2 b) {
    return _mm_cmplt_pd(a, b);
}
inline V2 lessEqual(V2 a, V2 b) {
    return _mm_cmple_pd(a, b);
}
// !(a == b): true for NaN.
inline V2 notEqual(V2 a, V2 b) {
    return _mm_cmpneq_pd(a, b);
}
// !(a >= b): true for NaN.
inline V2 notGreaterEqual(V2 a, V2 b) {
    return _mm_cmpnge_pd(a, b);
}
// !(a <= b): true for NaN.
inline V2 notLessEqual(V2 a, V2 b) {
    return _mm_cmpnle_pd(a, b);
}

// Bitwise operations, on masks or on a mask and values.
inline V2 bitAnd(V2 a, V2 b) {
    return _mm_and_pd(a, b);
}
inline V2 bitOr(V2 a, V2 b) {
    return _mm_or_pd(a, b);
}
inline V2 bitXor(V2 a, V2 b) {
    return _mm_xor_pd(a, b);
}
// ~mask & v: v where the mask is clear, +0 where it is set.
inline V2 bitAndNot(V2 mask, V2 v) {
    return _mm_andnot_pd(mask, v);
}
// Bit k set where lane k of the mask is set.
inline int bits(V2 mask) {
    return _mm_movemask_pd(mask);
}
// Bit k set where lane k of a is below lane k of b (false for NaN).
inline int lessBits(V2 a, V2 b) {
    return bits(less(a, b));
}

// mask ? a : b lane by lane, bits copied unchanged.
inline V2 select(V2 mask, V2 a, V2 b) {
    return bitOr(bitAnd(mask, a), bitAndNot(mask, b));
}

// |v|: the sign bit cleared (NaN stays NaN).
inline V2 magnitude(V2 v) {
    return bitAnd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
}

// flush(v, threshold) lane by lane.
inline V2 flush(V2 v, double threshold) {
    return bitAndNot(less(magnitude(v), splat(threshold)), v);
}

// dsp::clamp01KeepNan lane by lane: below 0 is +0, above 1 is 1, NaN and -0
// stay.
inline V2 clamp01KeepNan(V2 v) {
    const V2 one = splat(1.0);
    const V2 high = select(greater(v, one), one, v);
    return bitAndNot(less(v, zero()), high);
}

// dsp::zeroIfNotFinite lane by lane: +0 where not finite (NaN included).
inline V2 zeroIfNotFinite(V2 v) {
    return bitAnd(less(magnitude(v), splat(HUGE_VAL)), v);
}

// dsp::sanitise lane by lane: not finite is +0, the rest held within +-limit
// (std::clamp is min(max(v, lo), hi) for every finite v).
inline V2 sanitise(V2 x, double limit = kSampleLimit) {
    const V2 finite = less(magnitude(x), splat(HUGE_VAL));
    return bitAnd(finite, min(max(x, splat(-limit)), splat(limit)));
}

// The larger lane of v in lane 0: std::max(lane0, lane1), the same
// comparison in the same order.
inline V2 foldMax(V2 v) {
    return max(v, _mm_unpackhi_pd(v, v));
}

// *left and *right as doubles, 0 where not finite (dsp::zeroIfNotFinite lane
// by lane; the conversion is exact).
inline V2 finitePair(const float* left, const float* right) {
    return zeroIfNotFinite(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))));
}

} // namespace zel::dsp::lanes
