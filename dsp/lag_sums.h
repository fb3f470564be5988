// The sums behind a normalised autocorrelation, for a block of lags at a
// time: cross products, energy of the lagged window and, where asked, of the
// leading one. Every lag keeps its own sums, added in ascending n, so each
// equals the plain loop bit for bit; the lags only share the loop.
#pragma once

#include "dsp/lanes.h"
#include "dsp/quad_section.h"

#include <algorithm>

namespace zel::dsp {

template <int Lanes> struct LagSums {
    static_assert(Lanes > 0 && Lanes % 2 == 0, "lags run in pairs");
    double cross[Lanes] = {};  // sum of a[n] * b[n][k]
    double lagged[Lanes] = {}; // sum of b[n][k]^2
    double lead[Lanes] = {};   // sum of a[n]^2, when asked for
};

namespace detail {

// The terms n = 0 .. count-1 of every lag k, with a = lead[n] and the lagged
// values b[n][k] = row(n)[k].
template <int Lanes, bool WithLead, class Row>
inline void addLagTerms(const double* lead, int count, Row row, LagSums<Lanes>& sums) {
    constexpr int kVectors = Lanes / 2;
    lanes::V2 cross[kVectors];
    lanes::V2 lagged[kVectors];
    lanes::V2 leading[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        cross[v] = lanes::load(sums.cross + 2 * v);
        lagged[v] = lanes::load(sums.lagged + 2 * v);
        leading[v] = lanes::load(sums.lead + 2 * v);
    }
    for (int n = 0; n < count; ++n) {
        const double a = lead[n];
        const lanes::V2 w = lanes::splat(a);
        const double* b = row(n);
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v) {
            const lanes::V2 bv = lanes::load(b + 2 * v);
            cross[v] = lanes::add(cross[v], lanes::mul(w, bv));
            lagged[v] = lanes::add(lagged[v], lanes::mul(bv, bv));
            if constexpr (WithLead) {
                leading[v] = lanes::add(leading[v], lanes::splat(a * a));
            }
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        lanes::store(sums.cross + 2 * v, cross[v]);
        lanes::store(sums.lagged + 2 * v, lagged[v]);
        lanes::store(sums.lead + 2 * v, leading[v]);
    }
}

// The terms from n = from on that only some lags of the block have, for the
// first `lags` lags.
template <int Lanes, bool WithLead>
inline void addLagTails(const double* x, int length, int lag0, int from, int lags,
                        LagSums<Lanes>& sums) {
    for (int k = 0; k < std::min(lags, Lanes); ++k) {
        const int lag = lag0 + k;
        // Locals, so the sums stay in registers (x might alias them).
        double cross = sums.cross[k];
        double lagged = sums.lagged[k];
        double lead = sums.lead[k];
        for (int n = from; n < length - lag; ++n) {
            const double b = x[n + lag];
            cross += x[n] * b;
            lagged += b * b;
            if constexpr (WithLead) {
                lead += x[n] * x[n];
            }
        }
        sums.cross[k] = cross;
        sums.lagged[k] = lagged;
        sums.lead[k] = lead;
    }
}

} // namespace detail

// Adds, for each lag L = lag0 + k (k < Lanes) of x[0 .. length-1], the terms
// n = 0 .. length-1-L: cross[k] += x[n] x[n+L], lagged[k] += x[n+L]^2 and,
// WithLead, lead[k] += x[n]^2. Only the first `lags` lags are complete; the
// others hold just their common terms.
template <int Lanes, bool WithLead = false>
void addLagSums(const double* x, int length, int lag0, LagSums<Lanes>& sums, int lags = Lanes) {
    const int common = std::max(0, length - (lag0 + Lanes - 1));
    detail::addLagTerms<Lanes, WithLead>(
        x, common, [x, lag0](int n) { return x + n + lag0; }, sums);
    detail::addLagTails<Lanes, WithLead>(x, length, lag0, common, lags, sums);
}

namespace detail {

// The common terms of Lanes lags in 256-bit vectors, Lanes / 4 per sum, the
// same operations as addLagTerms.
template <int Lanes, bool WithLead>
__attribute__((target("avx2"))) inline void addWideTerms(const double* x, int count, int lag0,
                                                         LagSums<Lanes>& sums) {
    static_assert(Lanes % 4 == 0, "lags run in fours");
    constexpr int kVectors = Lanes / 4;
    quad::V4 cross[kVectors];
    quad::V4 lagged[kVectors];
    quad::V4 leading[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        quad::load(cross[v], sums.cross + 4 * v);
        quad::load(lagged[v], sums.lagged + 4 * v);
        quad::load(leading[v], sums.lead + 4 * v);
    }
    for (int n = 0; n < count; ++n) {
        const double a = x[n];
        const quad::V4 w = quad::broadcast(x + n);
        quad::V4 square;
        if constexpr (WithLead) {
            quad::splat(square, a * a);
        }
        const double* b = x + n + lag0;
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v) {
            quad::V4 bv;
            quad::load(bv, b + 4 * v);
            cross[v] = cross[v] + w * bv;
            lagged[v] = lagged[v] + bv * bv;
            if constexpr (WithLead) {
                leading[v] = leading[v] + square;
            }
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        quad::store(sums.cross + 4 * v, cross[v]);
        quad::store(sums.lagged + 4 * v, lagged[v]);
        quad::store(sums.lead + 4 * v, leading[v]);
    }
}

} // namespace detail

// addLagSums in 256-bit vectors, the same sums bit for bit. Only where
// vectorWidth() (dsp/vector_width.h) is avx2 or wider.
template <int Lanes, bool WithLead = false>
__attribute__((target("avx2"))) void addLagSumsWide(const double* x, int length, int lag0,
                                                    LagSums<Lanes>& sums, int lags = Lanes) {
    const int common = std::max(0, length - (lag0 + Lanes - 1));
    detail::addWideTerms<Lanes, WithLead>(x, common, lag0, sums);
    detail::addLagTails<Lanes, WithLead>(x, length, lag0, common, lags, sums);
}

// Rough float sums for bounding correlations, not for results: out[k] gets the
// sum of x[n] * x[n + lag0 + k] over n = 0 .. count-1 for k < kRoughLags, in an
// order of its own. x must hold count + lag0 + kRoughLags - 1 values (zeros past
// the signal), and `wide` only where vectorWidth() is avx2 or wider. Each sum is
// off the exact one by at most gamma(count) times the sum of |products|, with
// gamma(m) = m u / (1 - m u), u = 2^-24, plus 2^-149 per term where a product
// underflows: the bound of any order of float additions.
constexpr int kRoughLags = 32;
void roughCrossSums(const float* x, int count, int lag0, float* out, bool wide);

// A fixed window: for n = 0 .. count-1, cross[k] += lead[n] * row(n)[k] and
// lagged[k] += row(n)[k]^2, with row(n) pointing at Lanes lagged values (any
// layout, such as lags two apart from even and odd halves).
template <int Lanes, class Row>
void addWindowLagSums(const double* lead, int count, Row row, LagSums<Lanes>& sums) {
    detail::addLagTerms<Lanes, false>(lead, count, row, sums);
}

} // namespace zel::dsp
