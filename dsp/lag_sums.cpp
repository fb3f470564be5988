// The 256-bit form of the lag sums, built for processors with AVX and chosen
// at run time.
#include "dsp/lag_sums.h"

#include <immintrin.h>

namespace zel::dsp {

namespace {

// The common terms of sixteen lags, four 4-lane vectors per sum.
__attribute__((target("avx"))) void addWideTerms(const double* x, int count, int lag0,
                                                 LagSums<16>& sums) {
    __m256d cross[4];
    __m256d lagged[4];
#pragma GCC unroll 16
    for (int v = 0; v < 4; ++v) {
        cross[v] = _mm256_loadu_pd(sums.cross + 4 * v);
        lagged[v] = _mm256_loadu_pd(sums.lagged + 4 * v);
    }
    for (int n = 0; n < count; ++n) {
        const __m256d a = _mm256_broadcast_sd(x + n);
        const double* b = x + n + lag0;
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            const __m256d bv = _mm256_loadu_pd(b + 4 * v);
            cross[v] = _mm256_add_pd(cross[v], _mm256_mul_pd(a, bv));
            lagged[v] = _mm256_add_pd(lagged[v], _mm256_mul_pd(bv, bv));
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < 4; ++v) {
        _mm256_storeu_pd(sums.cross + 4 * v, cross[v]);
        _mm256_storeu_pd(sums.lagged + 4 * v, lagged[v]);
    }
}

} // namespace

void addLagSumsWide(const double* x, int length, int lag0, LagSums<16>& sums, int lags) {
    const int common = std::max(0, length - (lag0 + 15));
    addWideTerms(x, common, lag0, sums);
    detail::addLagTails<16, false>(x, length, lag0, common, lags, sums);
}

bool wideLagSumsAvailable() {
    return __builtin_cpu_supports("avx");
}

} // namespace zel::dsp
