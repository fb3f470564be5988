// Whether the processor has the 256-bit vectors addLagSumsWide needs, and the
// rough float cross sums in both widths.
#include "dsp/lag_sums.h"

#include <cstring>

namespace zel::dsp {

bool wideLagSumsAvailable() {
    return __builtin_cpu_supports("avx");
}

namespace {

using Floats8 = float __attribute__((vector_size(32)));
constexpr int kRoughVectors = kRoughLags / 8;

// One body for both widths: the generic vectors become 256-bit instructions in
// an "avx" caller and pairs of 128-bit ones elsewhere.
[[gnu::always_inline]] inline void roughCrossTerms(const float* x, int count, int lag0,
                                                   float* out) {
    Floats8 sums[kRoughVectors] = {};
    for (int n = 0; n < count; ++n) {
        const float a = x[n];
        const float* b = x + n + lag0;
#pragma GCC unroll 8
        for (int v = 0; v < kRoughVectors; ++v) {
            Floats8 bv;
            std::memcpy(&bv, b + 8 * v, sizeof bv);
            sums[v] += a * bv;
        }
    }
    std::memcpy(out, sums, sizeof sums);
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
