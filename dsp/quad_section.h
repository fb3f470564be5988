// Four-lane double arithmetic in one 256-bit vector and four second-order
// sections side by side, for code compiled with target("avx2") and chosen at
// run time. Every operation is the exact IEEE operation of each lane.
#pragma once

#include "dsp/lanes.h"

#include <immintrin.h>

namespace zel::dsp::quad {

using V4 = __m256d;

// v in both 128-bit halves.
__attribute__((target("avx2"))) inline V4 both(lanes::V2 v) {
    return _mm256_set_m128d(v, v);
}
// Lanes 0 and 1.
__attribute__((target("avx2"))) inline lanes::V2 lowHalf(V4 v) {
    return _mm256_castpd256_pd128(v);
}
// Lanes 2 and 3.
__attribute__((target("avx2"))) inline lanes::V2 highHalf(V4 v) {
    return _mm256_extractf128_pd(v, 1);
}
// [low half of a, high half of b].
__attribute__((target("avx2"))) inline V4 lowThenHigh(V4 a, V4 b) {
    return _mm256_permute2f128_pd(a, b, 0x30);
}
// [high half of a, low half of b].
__attribute__((target("avx2"))) inline V4 highThenLow(V4 a, V4 b) {
    return _mm256_permute2f128_pd(a, b, 0x21);
}
// [high half of a, zeros].
__attribute__((target("avx2"))) inline V4 highDown(V4 a) {
    return _mm256_permute2f128_pd(a, a, 0x81);
}
// [zeros, low half of a].
__attribute__((target("avx2"))) inline V4 lowUp(V4 a) {
    return _mm256_permute2f128_pd(a, a, 0x08);
}
// Lane k from b where bit k of Mask is set, else from a.
template <int Mask> __attribute__((target("avx2"))) inline V4 blend(V4 a, V4 b) {
    static_assert(Mask >= 0 && Mask < 16, "four lanes");
    return _mm256_blend_pd(a, b, Mask);
}

__attribute__((target("avx2"))) inline void store(double* p, V4 v) {
    _mm256_storeu_pd(p, v);
}

__attribute__((target("avx2"))) inline V4 add(V4 a, V4 b) {
    return _mm256_add_pd(a, b);
}
__attribute__((target("avx2"))) inline V4 sub(V4 a, V4 b) {
    return _mm256_sub_pd(a, b);
}
__attribute__((target("avx2"))) inline V4 mul(V4 a, V4 b) {
    return _mm256_mul_pd(a, b);
}
// |v| lane by lane (the sign bit cleared; NaN stays NaN).
__attribute__((target("avx2"))) inline V4 abs(V4 v) {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
}
// flush(v, threshold) lane by lane.
__attribute__((target("avx2"))) inline V4 flush(V4 v, double threshold) {
    return _mm256_andnot_pd(_mm256_cmp_pd(abs(v), _mm256_set1_pd(threshold), _CMP_LT_OS), v);
}
// Lane 2k holds std::max(lane 2k, lane 2k + 1), the same comparison in the
// same order as pairs::foldMax on that pair (lane 2k + 1 holds the reverse).
__attribute__((target("avx2"))) inline V4 foldMaxPairs(V4 v) {
    return _mm256_max_pd(_mm256_permute_pd(v, 0b0101), v);
}

// Four sections' coefficients and states, section k in lane k.
struct Sections {
    V4 b0, b1, b2, a1, a2, z1, z2;
};

// Member m of p, q, r, s in lanes 0 to 3.
template <class Section>
__attribute__((target("avx2"))) inline V4
gather(const Section& p, const Section& q, const Section& r, const Section& s, double Section::*m) {
    return _mm256_set_pd(s.*m, r.*m, q.*m, p.*m);
}

// Sections p, q, r, s (lanes 0 to 3) from any type with the members of
// SectionCoefficients and states z1, z2.
template <class Section>
__attribute__((target("avx2"))) inline Sections load(const Section& p, const Section& q,
                                                     const Section& r, const Section& s) {
    return {gather<Section>(p, q, r, s, &Section::b0), gather<Section>(p, q, r, s, &Section::b1),
            gather<Section>(p, q, r, s, &Section::b2), gather<Section>(p, q, r, s, &Section::a1),
            gather<Section>(p, q, r, s, &Section::a2), gather<Section>(p, q, r, s, &Section::z1),
            gather<Section>(p, q, r, s, &Section::z2)};
}

// The states of lanes 0 to 3 back into p, q, r, s.
template <class Section>
__attribute__((target("avx2"))) inline void storeStates(const Sections& v, Section& p, Section& q,
                                                        Section& r, Section& s) {
    alignas(32) double z1[4];
    alignas(32) double z2[4];
    _mm256_store_pd(z1, v.z1);
    _mm256_store_pd(z2, v.z2);
    Section* const to[4] = {&p, &q, &r, &s};
    for (int k = 0; k < 4; ++k) {
        to[k]->z1 = z1[k];
        to[k]->z2 = z2[k];
    }
}

// dsp::sectionStep on each lane, the same operations in the same order.
__attribute__((target("avx2"))) inline V4 sectionStep(Sections& c, V4 x) {
    const V4 y = add(mul(c.b0, x), c.z1);
    c.z1 = add(sub(mul(c.b1, x), mul(c.a1, y)), c.z2);
    c.z2 = sub(mul(c.b2, x), mul(c.a2, y));
    return y;
}

} // namespace zel::dsp::quad
