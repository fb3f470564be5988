// The rough float cross sums in both widths.
#include "dsp/lag_sums.h"

#include <cstring>

namespace zel::dsp {

namespace {

using Floats8 = float __attribute__((vector_size(32)));
constexpr int kRoughVectors = kRoughLags / 8;

// One body for both widths: the generic vectors become 256-bit instructions in
// an "avx" caller and pairs of 128-bit ones elsewhere.
[[gnu::always_inline]] inline void roughCrossTerms(const float* x, int count, int lag0,
                                                   float* out) {
    // Even and odd n in sums of their own, so twice as many additions are in
    // flight; the order of a rough sum is free.
    Floats8 even[kRoughVectors] = {};
    Floats8 odd[kRoughVectors] = {};
    int n = 0;
    for (; n + 1 < count; n += 2) {
        const float a0 = x[n];
        const float a1 = x[n + 1];
        const float* b = x + n + lag0;
#pragma GCC unroll 8
        for (int v = 0; v < kRoughVectors; ++v) {
            Floats8 b0;
            Floats8 b1;
            std::memcpy(&b0, b + 8 * v, sizeof b0);
            std::memcpy(&b1, b + 1 + 8 * v, sizeof b1);
            even[v] += a0 * b0;
            odd[v] += a1 * b1;
        }
    }
    if (n < count) {
        const float a = x[n];
        const float* b = x + n + lag0;
#pragma GCC unroll 8
        for (int v = 0; v < kRoughVectors; ++v) {
            Floats8 bv;
            std::memcpy(&bv, b + 8 * v, sizeof bv);
            even[v] += a * bv;
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < kRoughVectors; ++v) {
        even[v] += odd[v];
    }
    std::memcpy(out, even, sizeof even);
}

__attribute__((target("avx"))) void roughCrossWide(const float* x, int count, int lag0,
                                                   float* out) {
    roughCrossTerms(x, count, lag0, out);
}

void roughCrossNarrow(const float* x, int count, int lag0, float* out) {
    roughCrossTerms(x, count, lag0, out);
}

} // namespace

void roughCrossSums(const float* x, int count, int lag0, float* out, bool wide) {
    if (wide) {
        roughCrossWide(x, count, lag0, out);
    } else {
        roughCrossNarrow(x, count, lag0, out);
    }
}

} // namespace zel::dsp
