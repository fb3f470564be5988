// Four-lane double arithmetic: one 256-bit vector for code compiled with
// target("avx2") and chosen at run time, the same lanes in two 128-bit ones
// for the plain path, and four second-order sections side by side. Every
// operation is the exact IEEE operation of each lane.
#pragma once

#include "dsp/lanes.h"
#include "dsp/section.h"

#include <immintrin.h>

namespace zel::dsp::quad {

// A GCC vector of four doubles (what __m256d is, less its may_alias, so that
// it can be a template argument): +, -, * and / are the lanes' own
// operations, one 256-bit instruction each where the caller has AVX2.
using V4 = double __attribute__((vector_size(32)));

// The same four lanes in two 128-bit registers, lanes 0 and 1 low.
struct Pairs {
    lanes::V2 low;
    lanes::V2 high;
};

inline Pairs operator+(Pairs a, Pairs b) {
    return {lanes::add(a.low, b.low), lanes::add(a.high, b.high)};
}
inline Pairs operator-(Pairs a, Pairs b) {
    return {lanes::sub(a.low, b.low), lanes::sub(a.high, b.high)};
}
inline Pairs operator*(Pairs a, Pairs b) {
    return {lanes::mul(a.low, b.low), lanes::mul(a.high, b.high)};
}
inline Pairs operator/(Pairs a, Pairs b) {
    return {lanes::div(a.low, b.low), lanes::div(a.high, b.high)};
}

// For either type, so that one body written with these and the operators
// serves both paths. The arguments go by reference: inlined into an AVX2
// caller, a V4 never crosses a call compiled for 128-bit registers.
using UnalignedV4 = double __attribute__((vector_size(32), aligned(8), may_alias));
using V4Bits = long long __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load(V4& v, const double* p) {
    v = *reinterpret_cast<const UnalignedV4*>(p);
}
[[gnu::always_inline]] inline void load(Pairs& v, const double* p) {
    v = {lanes::load(p), lanes::load(p + 2)};
}
[[gnu::always_inline]] inline void store(double* p, const V4& v) {
    *reinterpret_cast<UnalignedV4*>(p) = v;
}
[[gnu::always_inline]] inline void store(double* p, const Pairs& v) {
    lanes::store(p, v.low);
    lanes::store(p + 2, v.high);
}
// Every lane x.
[[gnu::always_inline]] inline void splat(V4& v, double x) {
    v = V4{x, x, x, x};
}
[[gnu::always_inline]] inline void splat(Pairs& v, double x) {
    v = {lanes::splat(x), lanes::splat(x)};
}
// Lanes (a, b, a, b) from the pair (a, b).
[[gnu::always_inline]] inline void repeat(V4& v, lanes::V2 ab) {
    const double a = lanes::lane0(ab);
    const double b = lanes::lane1(ab);
    v = V4{a, b, a, b};
}
[[gnu::always_inline]] inline void repeat(Pairs& v, lanes::V2 ab) {
    v = {ab, ab};
}
// v := dsp::flush(v, threshold) lane by lane: +0 where |v| is below it, NaN kept.
[[gnu::always_inline]] inline void flush(V4& v, double threshold) {
    const V4Bits bits = __builtin_bit_cast(V4Bits, v);
    const V4 magnitude = __builtin_bit_cast(V4, bits & 0x7fffffffffffffffLL);
    const V4 limit = {threshold, threshold, threshold, threshold};
    const V4Bits tiny = magnitude < limit;
    v = __builtin_bit_cast(V4, bits & ~tiny);
}
[[gnu::always_inline]] inline void flush(Pairs& v, double threshold) {
    v = {lanes::flush(v.low, threshold), lanes::flush(v.high, threshold)};
}

// v in both 128-bit halves.
__attribute__((target("avx2"))) inline V4 both(lanes::V2 v) {
    return _mm256_set_m128d(v, v);
}
// *p in every lane, loaded straight into the register.
__attribute__((target("avx2"))) inline V4 broadcast(const double* p) {
    return _mm256_broadcast_sd(p);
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

// Member m of f and f, g and g in lanes 0 to 3.
__attribute__((target("avx2"))) inline V4 designLanes(const SectionCoefficients& f,
                                                      const SectionCoefficients& g,
                                                      double SectionCoefficients::*m) {
    return _mm256_set_pd(g.*m, g.*m, f.*m, f.*m);
}

// Sections f (lanes 0 and 1, left and right) and g (lanes 2 and 3) from one
// design each and both channels' states (any type with z1 and z2).
template <class State>
__attribute__((target("avx2"))) inline Sections
load(const SectionCoefficients& f, const State& fLeft, const State& fRight,
     const SectionCoefficients& g, const State& gLeft, const State& gRight) {
    using C = SectionCoefficients;
    return {designLanes(f, g, &C::b0),
            designLanes(f, g, &C::b1),
            designLanes(f, g, &C::b2),
            designLanes(f, g, &C::a1),
            designLanes(f, g, &C::a2),
            gather<State>(fLeft, fRight, gLeft, gRight, &State::z1),
            gather<State>(fLeft, fRight, gLeft, gRight, &State::z2)};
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
