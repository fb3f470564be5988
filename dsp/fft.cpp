// The radix-2 transforms declared in dsp/fft.h: the plain one and the prepared
// plan, whose pair transform has SSE2, AVX2 and AVX-512 butterflies, the wider
// ones chosen at run time, all with the same products and sums.
#include "dsp/fft.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <numbers>
#include <utility>

namespace zel::dsp {

namespace {

bool isPowerOfTwo(std::size_t n) {
    return n >= 2 && (n & (n - 1)) == 0;
}

// The bit-reversal permutation as its swaps (m, j), m < j, in the order a
// running reversed index j meets them for m = 1 .. n-1.
template <typename Swap> void forEachReversalSwap(std::size_t n, Swap swap) {
    std::size_t j = 0;
    for (std::size_t m = 1; m < n; ++m) {
        std::size_t bit = n >> 1;
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j ^= bit;
        if (m < j) {
            swap(m, j);
        }
    }
}

// Twiddle step exp(-+2 pi i / len).
void twiddleStep(std::size_t len, bool inverse, double& re, double& im) {
    const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(len);
    re = std::cos(angle);
    im = std::sin(angle);
}

// u := x[a], v := x[b]·w; x[a] := u + v; x[b] := u − v, on both transforms.
inline void pairButterfly(double* a, double* b, __m128d wRe, __m128d wIm) {
    const __m128d ur = _mm_loadu_pd(a);
    const __m128d ui = _mm_loadu_pd(a + 2);
    const __m128d br = _mm_loadu_pd(b);
    const __m128d bi = _mm_loadu_pd(b + 2);
    const __m128d vr = _mm_sub_pd(_mm_mul_pd(br, wRe), _mm_mul_pd(bi, wIm));
    const __m128d vi = _mm_add_pd(_mm_mul_pd(br, wIm), _mm_mul_pd(bi, wRe));
    _mm_storeu_pd(a, _mm_add_pd(ur, vr));
    _mm_storeu_pd(a + 2, _mm_add_pd(ui, vi));
    _mm_storeu_pd(b, _mm_sub_pd(ur, vr));
    _mm_storeu_pd(b + 2, _mm_sub_pd(ui, vi));
}

// The butterfly stages of transformPair, 128 bits wide: the first two stages as
// flat loops (one and two butterflies per block), then the rest.
void pairStagesSse2(double* data, std::size_t n, const double* twRe, const double* twIm) {
    {
        const __m128d w0r = _mm_set1_pd(twRe[1]);
        const __m128d w0i = _mm_set1_pd(twIm[1]);
        for (std::size_t block = 0; block < n; block += 2) {
            pairButterfly(data + 4 * block, data + 4 * block + 4, w0r, w0i);
        }
    }
    if (n >= 4) {
        const __m128d w0r = _mm_set1_pd(twRe[2]);
        const __m128d w0i = _mm_set1_pd(twIm[2]);
        const __m128d w1r = _mm_set1_pd(twRe[3]);
        const __m128d w1i = _mm_set1_pd(twIm[3]);
        for (std::size_t block = 0; block < n; block += 4) {
            double* a = data + 4 * block;
            pairButterfly(a, a + 8, w0r, w0i);
            pairButterfly(a + 4, a + 12, w1r, w1i);
        }
    }
    for (std::size_t len = 8; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* wr = twRe + half;
        const double* wi = twIm + half;
        for (std::size_t block = 0; block < n; block += len) {
            double* a = data + 4 * block;
            double* b = a + 4 * half;
            for (std::size_t k = 0; k < half; ++k) {
                const __m128d wRe = _mm_set1_pd(wr[k]);
                const __m128d wIm = _mm_set1_pd(wi[k]);
                const __m128d ur = _mm_loadu_pd(a + 4 * k);
                const __m128d ui = _mm_loadu_pd(a + 4 * k + 2);
                const __m128d br = _mm_loadu_pd(b + 4 * k);
                const __m128d bi = _mm_loadu_pd(b + 4 * k + 2);
                const __m128d vr = _mm_sub_pd(_mm_mul_pd(br, wRe), _mm_mul_pd(bi, wIm));
                const __m128d vi = _mm_add_pd(_mm_mul_pd(br, wIm), _mm_mul_pd(bi, wRe));
                _mm_storeu_pd(a + 4 * k, _mm_add_pd(ur, vr));
                _mm_storeu_pd(a + 4 * k + 2, _mm_add_pd(ui, vi));
                _mm_storeu_pd(b + 4 * k, _mm_sub_pd(ur, vr));
                _mm_storeu_pd(b + 4 * k + 2, _mm_sub_pd(ui, vi));
            }
        }
    }
}

// The AVX2 and AVX-512 butterflies hold whole elements (both transforms' re
// and im) in a vector. v = b·w is formed as b·wRe + swap(b)·(−wIm, −wIm, wIm, wIm):
// re br·wRe − bi·wIm, im bi·wRe + br·wIm, the products and sums of the SSE2
// butterfly. Up to three stages run fused (stages256), each element going
// through the same butterflies in the same order.
struct Twiddle256 {
    __m256d re, im;
};

__attribute__((target("avx2"))) inline Twiddle256 twiddle256(const double* wr, const double* wi) {
    const __m256d sign = _mm256_set_pd(0.0, 0.0, -0.0, -0.0);
    return {_mm256_broadcast_sd(wr), _mm256_xor_pd(_mm256_broadcast_sd(wi), sign)};
}

__attribute__((target("avx2"))) inline void butterfly256(__m256d& u, __m256d& b, Twiddle256 w) {
    const __m256d swapped = _mm256_permute2f128_pd(b, b, 1);
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(b, w.re), _mm256_mul_pd(swapped, w.im));
    b = _mm256_sub_pd(u, v);
    u = _mm256_add_pd(u, v);
}

// The stages of length len, 2 len, .. 2^(Fused-1) len in one pass: in a
// block of 2^Fused h (h = len / 2) the elements k + m h, m < 2^Fused, meet
// only each other in these stages. Step s pairs m with m + 2^s; its twiddle
// is the one for the offset k + (m mod 2^s) h in the stage of half 2^s h.
template <int Fused, bool Scaled = false>
__attribute__((target("avx2"))) void stages256(double* data, std::size_t n, std::size_t len,
                                               const double* twRe, const double* twIm,
                                               double scale = 1.0) {
    const __m256d scales = _mm256_set1_pd(scale);
    constexpr int kGroup = 1 << Fused;
    const std::size_t h = len / 2;
    for (std::size_t block = 0; block < n; block += kGroup * h) {
        double* p = data + 4 * block;
        for (std::size_t k = 0; k < h; ++k) {
            __m256d e[kGroup];
#pragma GCC unroll 8
            for (int m = 0; m < kGroup; ++m) {
                e[m] = _mm256_loadu_pd(p + 4 * (k + m * h));
            }
#pragma GCC unroll 3
            for (int step = 0; step < Fused; ++step) {
                const int span = 1 << step;
                const std::size_t half = h << step;
#pragma GCC unroll 8
                for (int m = 0; m < kGroup; ++m) {
                    if ((m & span) == 0) {
                        const std::size_t at =
                            half + k + static_cast<std::size_t>(m & (span - 1)) * h;
                        butterfly256(e[m], e[m + span], twiddle256(twRe + at, twIm + at));
                    }
                }
            }
#pragma GCC unroll 8
            for (int m = 0; m < kGroup; ++m) {
                _mm256_storeu_pd(p + 4 * (k + m * h), Scaled ? _mm256_mul_pd(e[m], scales) : e[m]);
            }
        }
    }
}

// stages256<3> from the stage of length 2 (n >= 8): every block of eight
// elements uses the same seven twiddles, entries 1 .. 7, so they are formed
// once, outside the loop.
__attribute__((target("avx2"))) void firstStages256(double* data, std::size_t n, const double* twRe,
                                                    const double* twIm) {
    Twiddle256 w[8];
    for (std::size_t at = 1; at < 8; ++at) {
        w[at] = twiddle256(twRe + at, twIm + at);
    }
    for (std::size_t block = 0; block < n; block += 8) {
        double* p = data + 4 * block;
        __m256d e[8];
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            e[m] = _mm256_loadu_pd(p + 4 * m);
        }
#pragma GCC unroll 3
        for (int step = 0; step < 3; ++step) {
            const int span = 1 << step;
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                if ((m & span) == 0) {
                    butterfly256(e[m], e[m + span], w[span + (m & (span - 1))]);
                }
            }
        }
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            _mm256_storeu_pd(p + 4 * m, e[m]);
        }
    }
}

// The last pass of the inverse scales its results by 1/n on the way out.
// x · (1/n) equals x / n bit for bit: n is a power of two, so 1/n is exact and
// both are the correctly rounded value of the same real number.
template <bool Scaled>
__attribute__((target("avx2"))) void pairStagesAvx2(double* data, std::size_t n, std::size_t from,
                                                    const double* twRe, const double* twIm,
                                                    double scale) {
    std::size_t len = from;
    if (len == 2 && 16 <= n) {
        firstStages256(data, n, twRe, twIm);
        len = 16;
    }
    for (; 8 * len <= n; len *= 8) {
        stages256<3>(data, n, len, twRe, twIm);
    }
    if (4 * len <= n) {
        stages256<3, Scaled>(data, n, len, twRe, twIm, scale);
    } else if (2 * len <= n) {
        stages256<2, Scaled>(data, n, len, twRe, twIm, scale);
    } else {
        stages256<1, Scaled>(data, n, len, twRe, twIm, scale);
    }
}

// Two elements (k and k + 1) per 512-bit vector; the full-mask zeroing forms
// are the plain permutes.
struct Twiddle512 {
    __m512d re, im;
};

__attribute__((target("avx512f"))) inline Twiddle512 twiddle512(const double* wr,
                                                                const double* wi) {
    const __m512i sign =
        _mm512_castpd_si512(_mm512_set_pd(0.0, 0.0, -0.0, -0.0, 0.0, 0.0, -0.0, -0.0));
    const __m512i spread = _mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0);
    const __m512d re =
        _mm512_maskz_permutexvar_pd(0xFF, spread, _mm512_zextpd128_pd512(_mm_loadu_pd(wr)));
    const __m512d im =
        _mm512_maskz_permutexvar_pd(0xFF, spread, _mm512_zextpd128_pd512(_mm_loadu_pd(wi)));
    return {re, _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(im), sign))};
}

__attribute__((target("avx512f"))) inline void butterfly512(__m512d& u, __m512d& b, Twiddle512 w) {
    const __m512d swapped = _mm512_maskz_permutex_pd(0xFF, b, 0x4E);
    const __m512d v = _mm512_add_pd(_mm512_mul_pd(b, w.re), _mm512_mul_pd(swapped, w.im));
    b = _mm512_sub_pd(u, v);
    u = _mm512_add_pd(u, v);
}

// As stages256, two elements (k and k + 1) per vector; len is at least 4.
template <int Fused, bool Scaled = false>
__attribute__((target("avx512f"))) void stages512(double* data, std::size_t n, std::size_t len,
                                                  const double* twRe, const double* twIm,
                                                  double scale = 1.0) {
    const __m512d scales = _mm512_set1_pd(scale);
    constexpr int kGroup = 1 << Fused;
    const std::size_t h = len / 2;
    for (std::size_t block = 0; block < n; block += kGroup * h) {
        double* p = data + 4 * block;
        for (std::size_t k = 0; k < h; k += 2) {
            __m512d e[kGroup];
#pragma GCC unroll 8
            for (int m = 0; m < kGroup; ++m) {
                e[m] = _mm512_loadu_pd(p + 4 * (k + m * h));
            }
#pragma GCC unroll 3
            for (int step = 0; step < Fused; ++step) {
                const int span = 1 << step;
                const std::size_t half = h << step;
#pragma GCC unroll 8
                for (int m = 0; m < kGroup; ++m) {
                    if ((m & span) == 0) {
                        const std::size_t at =
                            half + k + static_cast<std::size_t>(m & (span - 1)) * h;
                        butterfly512(e[m], e[m + span], twiddle512(twRe + at, twIm + at));
                    }
                }
            }
#pragma GCC unroll 8
            for (int m = 0; m < kGroup; ++m) {
                _mm512_storeu_pd(p + 4 * (k + m * h), Scaled ? _mm512_mul_pd(e[m], scales) : e[m]);
            }
        }
    }
}

// 512 bits wide from the stage of length 16 on; the first three stages, with
// one to four butterflies per block, run at 256 bits.
template <bool Scaled>
__attribute__((target("avx512f"))) void pairStagesAvx512(double* data, std::size_t n,
                                                         const double* twRe, const double* twIm,
                                                         double scale) {
    if (n < 16) {
        pairStagesAvx2<Scaled>(data, n, 2, twRe, twIm, scale);
        return;
    }
    firstStages256(data, n, twRe, twIm);
    std::size_t len = 16;
    for (; 8 * len <= n; len *= 8) {
        stages512<3>(data, n, len, twRe, twIm);
    }
    if (4 * len <= n) {
        stages512<3, Scaled>(data, n, len, twRe, twIm, scale);
    } else if (2 * len <= n) {
        stages512<2, Scaled>(data, n, len, twRe, twIm, scale);
    } else {
        stages512<1, Scaled>(data, n, len, twRe, twIm, scale);
    }
}

// The bit-reversal swaps of whole elements, 256 bits at a time.
__attribute__((target("avx2"))) void reorder256(double* data, const int* swaps, std::size_t count) {
    for (std::size_t s = 0; s < count; s += 2) {
        double* p = data + 4 * static_cast<std::size_t>(swaps[s]);
        double* q = data + 4 * static_cast<std::size_t>(swaps[s + 1]);
        const __m256d pv = _mm256_loadu_pd(p);
        _mm256_storeu_pd(p, _mm256_loadu_pd(q));
        _mm256_storeu_pd(q, pv);
    }
}

bool processorHas(FftVectors v) {
    switch (v) {
    case FftVectors::sse2:
        return true;
    case FftVectors::avx2:
        return __builtin_cpu_supports("avx2");
    case FftVectors::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

} // namespace

void fft(std::vector<std::complex<double>>& x, bool inverse) {
    const std::size_t n = x.size();
    if (!isPowerOfTwo(n)) {
        return;
    }
    forEachReversalSwap(n, [&x](std::size_t m, std::size_t j) { std::swap(x[m], x[j]); });
    for (std::size_t len = 2; len <= n; len <<= 1) {
        double stepRe = 0.0;
        double stepIm = 0.0;
        twiddleStep(len, inverse, stepRe, stepIm);
        const std::size_t half = len / 2;
        for (std::size_t block = 0; block < n; block += len) {
            double wRe = 1.0;
            double wIm = 0.0;
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<double> u = x[block + k];
                const std::complex<double> b = x[block + k + half];
                const std::complex<double> v(b.real() * wRe - b.imag() * wIm,
                                             b.real() * wIm + b.imag() * wRe);
                x[block + k] = std::complex<double>(u.real() + v.real(), u.imag() + v.imag());
                x[block + k + half] =
                    std::complex<double>(u.real() - v.real(), u.imag() - v.imag());
                const double nextRe = wRe * stepRe - wIm * stepIm;
                const double nextIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
                wIm = nextIm;
            }
        }
    }
    if (inverse) {
        const double scale = static_cast<double>(n);
        for (auto& v : x) {
            v = std::complex<double>(v.real() / scale, v.imag() / scale);
        }
    }
}

bool FftPlan::prepare(int size) {
    n_ = 0;
    forwardRe_.clear();
    forwardIm_.clear();
    inverseRe_.clear();
    inverseIm_.clear();
    swaps_.clear();
    reversed_.clear();
    if (size < 2 || !isPowerOfTwo(static_cast<std::size_t>(size))) {
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(size);
    forwardRe_.assign(n, 0.0);
    forwardIm_.assign(n, 0.0);
    inverseRe_.assign(n, 0.0);
    inverseIm_.assign(n, 0.0);
    for (int dir = 0; dir < 2; ++dir) {
        const bool inverse = dir == 1;
        auto& re = inverse ? inverseRe_ : forwardRe_;
        auto& im = inverse ? inverseIm_ : forwardIm_;
        for (std::size_t len = 2; len <= n; len <<= 1) {
            double stepRe = 0.0;
            double stepIm = 0.0;
            twiddleStep(len, inverse, stepRe, stepIm);
            double wRe = 1.0;
            double wIm = 0.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                re[len / 2 + k] = wRe;
                im[len / 2 + k] = wIm;
                const double nextRe = wRe * stepRe - wIm * stepIm;
                const double nextIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
                wIm = nextIm;
            }
        }
    }
    reversed_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        reversed_[j] = static_cast<int>(j);
    }
    forEachReversalSwap(n, [this](std::size_t m, std::size_t j) {
        swaps_.push_back(static_cast<int>(m));
        swaps_.push_back(static_cast<int>(j));
        reversed_[m] = static_cast<int>(j);
        reversed_[j] = static_cast<int>(m);
    });
    n_ = size;
    useVectors(FftVectors::avx512);
    return true;
}

FftVectors FftPlan::useVectors(FftVectors v) {
    vectors_ = FftVectors::sse2;
    for (FftVectors w : {FftVectors::avx512, FftVectors::avx2}) {
        if (static_cast<int>(w) <= static_cast<int>(v) && processorHas(w)) {
            vectors_ = w;
            break;
        }
    }
    return vectors_;
}

void FftPlan::transform(std::complex<double>* x, bool inverse) const {
    if (n_ < 2 || x == nullptr) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(n_);
    for (std::size_t s = 0; s < swaps_.size(); s += 2) {
        std::swap(x[swaps_[s]], x[swaps_[s + 1]]);
    }
    const double* twRe = inverse ? inverseRe_.data() : forwardRe_.data();
    const double* twIm = inverse ? inverseIm_.data() : forwardIm_.data();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* wr = twRe + half;
        const double* wi = twIm + half;
        for (std::size_t block = 0; block < n; block += len) {
            std::complex<double>* a = x + block;
            std::complex<double>* b = a + half;
            for (std::size_t k = 0; k < half; ++k) {
                const double ur = a[k].real();
                const double ui = a[k].imag();
                const double br = b[k].real();
                const double bi = b[k].imag();
                const double vr = br * wr[k] - bi * wi[k];
                const double vi = br * wi[k] + bi * wr[k];
                a[k] = std::complex<double>(ur + vr, ui + vi);
                b[k] = std::complex<double>(ur - vr, ui - vi);
            }
        }
    }
    if (inverse) {
        const double scale = static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = std::complex<double>(x[i].real() / scale, x[i].imag() / scale);
        }
    }
}

void FftPlan::transformPair(double* data, bool inverse) const {
    if (n_ < 2 || data == nullptr) {
        return;
    }
    const bool wide = vectors_ != FftVectors::sse2;
    if (wide) {
        reorder256(data, swaps_.data(), swaps_.size());
    }
    for (std::size_t s = 0; !wide && s < swaps_.size(); s += 2) {
        double* p = data + 4 * static_cast<std::size_t>(swaps_[s]);
        double* q = data + 4 * static_cast<std::size_t>(swaps_[s + 1]);
        const __m128d pr = _mm_loadu_pd(p);
        const __m128d pi = _mm_loadu_pd(p + 2);
        _mm_storeu_pd(p, _mm_loadu_pd(q));
        _mm_storeu_pd(p + 2, _mm_loadu_pd(q + 2));
        _mm_storeu_pd(q, pr);
        _mm_storeu_pd(q + 2, pi);
    }
    transformPairReordered(data, inverse);
}

void FftPlan::transformPairReordered(double* data, bool inverse) const {
    if (n_ < 2 || data == nullptr) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(n_);
    const double* twRe = inverse ? inverseRe_.data() : forwardRe_.data();
    const double* twIm = inverse ? inverseIm_.data() : forwardIm_.data();
    // Exact: n is a power of two (see pairStagesAvx2).
    const double scale = 1.0 / static_cast<double>(n);
    if (vectors_ == FftVectors::avx512) {
        if (inverse) {
            pairStagesAvx512<true>(data, n, twRe, twIm, scale);
        } else {
            pairStagesAvx512<false>(data, n, twRe, twIm, scale);
        }
    } else if (vectors_ == FftVectors::avx2) {
        if (inverse) {
            pairStagesAvx2<true>(data, n, 2, twRe, twIm, scale);
        } else {
            pairStagesAvx2<false>(data, n, 2, twRe, twIm, scale);
        }
    } else {
        pairStagesSse2(data, n, twRe, twIm);
        if (inverse) {
            const __m128d scales = _mm_set1_pd(scale);
            for (std::size_t i = 0; i < 2 * n; ++i) {
                _mm_storeu_pd(data + 2 * i, _mm_mul_pd(_mm_loadu_pd(data + 2 * i), scales));
            }
        }
    }
}

} // namespace zel::dsp
