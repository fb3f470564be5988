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

// The passes after the first three stages (n >= 16): from the stage of
// length 16 on, three stages at a time, the last pass taking what is left.
struct WidePass {
    std::size_t len;
    int fused;
};

constexpr int kMaxWidePasses = 24;

int widePasses(std::size_t n, WidePass* passes) {
    int count = 0;
    std::size_t len = 16;
    for (; 8 * len <= n; len *= 8) {
        passes[count++] = {len, 3};
    }
    if (4 * len <= n) {
        passes[count++] = {len, 3};
    } else if (2 * len <= n) {
        passes[count++] = {len, 2};
    } else if (len <= n) {
        passes[count++] = {len, 1};
    }
    return count;
}

// A pass's twiddles in the order its loop meets them: for each pair of
// offsets (k, k + 1), k even, and each c = 1 .. 2^fused - 1, the entries
// c h + k and c h + k + 1 (h = len / 2) as four doubles: re of both, then im
// of both. Step s of the
// pass uses c = 2^s + (m mod 2^s) for element m of the group, the entry
// (h << s) + k + (m mod 2^s) h of stages256.
std::size_t widePassDoubles(const WidePass& pass) {
    return pass.len * static_cast<std::size_t>((1 << pass.fused) - 1);
}

// stages256 for a pass of widePasses, its twiddles read in order from the
// pass's table: offset k takes lanes 0 and 2 of the entry, k + 1 lanes 1 and 3.
template <int Fused, bool Scaled>
__attribute__((target("avx2"))) void widePass256(double* data, std::size_t n, std::size_t len,
                                                 const double* table, double scale) {
    constexpr int kGroup = 1 << Fused;
    constexpr std::size_t kTwiddles = kGroup - 1;
    const __m256d sign = _mm256_set_pd(0.0, 0.0, -0.0, -0.0);
    const __m256d scales = _mm256_set1_pd(scale);
    const std::size_t h = len / 2;
    const std::size_t stride = 4 * h;
    for (std::size_t block = 0; block < n; block += kGroup * h) {
        double* q = data + 4 * block;
        const double* t = table;
        for (std::size_t k = 0; k < h; k += 4, q += 16, t += 8 * kTwiddles) {
#pragma GCC unroll 4
            for (int odd = 0; odd < 4; ++odd) {
                double* p = q + 4 * odd;
                __m256d e[kGroup];
#pragma GCC unroll 8
                for (int m = 0; m < kGroup; ++m) {
                    e[m] = _mm256_loadu_pd(p + m * stride);
                }
#pragma GCC unroll 3
                for (int step = 0; step < Fused; ++step) {
                    const int span = 1 << step;
#pragma GCC unroll 8
                    for (int m = 0; m < kGroup; ++m) {
                        if ((m & span) == 0) {
                            const double* w = t + 8 * (span + (m & (span - 1)) - 1) + odd;
                            const Twiddle256 tw{_mm256_broadcast_sd(w),
                                                _mm256_xor_pd(_mm256_broadcast_sd(w + 4), sign)};
                            butterfly256(e[m], e[m + span], tw);
                        }
                    }
                }
#pragma GCC unroll 8
                for (int m = 0; m < kGroup; ++m) {
                    _mm256_storeu_pd(p + m * stride, Scaled ? _mm256_mul_pd(e[m], scales) : e[m]);
                }
            }
        }
    }
}

// The AVX-512 passes keep four offsets k .. k + 3 of a group element as two
// vectors, re and im of both transforms: the first wide pass splits the
// elements as it loads them, and until the last one writes them back whole,
// the sixteen doubles of elements k .. k + 3 hold (re of transform 0, re of
// transform 1) for each, then the same for im. The
// butterfly is then the SSE2 one, lane for lane, with no permutes; the
// twiddle vectors repeat each entry for the two transforms.
__attribute__((target("avx512f"))) inline void
butterflySoa512(__m512d& ur, __m512d& ui, __m512d& br, __m512d& bi, __m512d wr, __m512d wi) {
    const __m512d vr = _mm512_sub_pd(_mm512_mul_pd(br, wr), _mm512_mul_pd(bi, wi));
    const __m512d vi = _mm512_add_pd(_mm512_mul_pd(br, wi), _mm512_mul_pd(bi, wr));
    br = _mm512_sub_pd(ur, vr);
    bi = _mm512_sub_pd(ui, vi);
    ur = _mm512_add_pd(ur, vr);
    ui = _mm512_add_pd(ui, vi);
}

// As widePass256 on the split layout, reading its twiddle entries whole. The
// full-mask zeroing forms are the plain permutes.
template <int Fused, bool Scaled, bool First, bool Last>
__attribute__((target("avx512f"))) void widePass512(double* data, std::size_t n, std::size_t len,
                                                    const double* table, double scale) {
    constexpr int kGroup = 1 << Fused;
    constexpr std::size_t kTwiddles = kGroup - 1;
    const __m512i spreadRe = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
    const __m512i spreadIm = _mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4);
    const __m512i splitRe = _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0);
    const __m512i splitIm = _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2);
    const __m512i joinLow = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i joinHigh = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512d scales = _mm512_set1_pd(scale);
    const std::size_t h = len / 2;
    const std::size_t stride = 4 * h;
    for (std::size_t block = 0; block < n; block += kGroup * h) {
        double* p = data + 4 * block;
        const double* t = table;
        for (std::size_t k = 0; k < h; k += 4, p += 16, t += 8 * kTwiddles) {
            __m512d re[kGroup];
            __m512d im[kGroup];
#pragma GCC unroll 8
            for (int m = 0; m < kGroup; ++m) {
                const __m512d a = _mm512_loadu_pd(p + m * stride);
                const __m512d b = _mm512_loadu_pd(p + m * stride + 8);
                re[m] = First ? _mm512_permutex2var_pd(a, splitRe, b) : a;
                im[m] = First ? _mm512_permutex2var_pd(a, splitIm, b) : b;
            }
#pragma GCC unroll 3
            for (int step = 0; step < Fused; ++step) {
                const int span = 1 << step;
#pragma GCC unroll 8
                for (int m = 0; m < kGroup; ++m) {
                    if ((m & span) == 0) {
                        const __m512d entry =
                            _mm512_loadu_pd(t + 8 * (span + (m & (span - 1)) - 1));
                        const __m512d wr = _mm512_maskz_permutexvar_pd(0xFF, spreadRe, entry);
                        const __m512d wi = _mm512_maskz_permutexvar_pd(0xFF, spreadIm, entry);
                        butterflySoa512(re[m], im[m], re[m + span], im[m + span], wr, wi);
                    }
                }
            }
#pragma GCC unroll 8
            for (int m = 0; m < kGroup; ++m) {
                if (Last) {
                    __m512d low = _mm512_permutex2var_pd(re[m], joinLow, im[m]);
                    __m512d high = _mm512_permutex2var_pd(re[m], joinHigh, im[m]);
                    if (Scaled) {
                        low = _mm512_mul_pd(low, scales);
                        high = _mm512_mul_pd(high, scales);
                    }
                    _mm512_storeu_pd(p + m * stride, low);
                    _mm512_storeu_pd(p + m * stride + 8, high);
                } else {
                    _mm512_storeu_pd(p + m * stride, re[m]);
                    _mm512_storeu_pd(p + m * stride + 8, im[m]);
                }
            }
        }
    }
}

struct Lanes256 {
    // Scaled is set on the last pass only.
    template <int Fused, bool Scaled>
    static void pass(double* data, std::size_t n, std::size_t len, const double* table,
                     double scale, bool, bool) {
        widePass256<Fused, Scaled>(data, n, len, table, scale);
    }
};

struct Lanes512 {
    template <int Fused, bool Scaled>
    static void pass(double* data, std::size_t n, std::size_t len, const double* table,
                     double scale, bool first, bool last) {
        if (first && last) {
            widePass512<Fused, Scaled, true, true>(data, n, len, table, scale);
        } else if (first) {
            widePass512<Fused, false, true, false>(data, n, len, table, scale);
        } else if (last) {
            widePass512<Fused, Scaled, false, true>(data, n, len, table, scale);
        } else {
            widePass512<Fused, false, false, false>(data, n, len, table, scale);
        }
    }
};

// The butterfly stages of transformPair with the AVX2 (Lanes256) or AVX-512
// (Lanes512) passes; the first three stages, with one to four butterflies per
// block, run at 256 bits, and so does every stage of sizes below 16.
// The last pass of the inverse scales its results by 1/n on the way out:
// x · (1/n) equals x / n bit for bit, since n is a power of two, 1/n is exact
// and both are the correctly rounded value of the same real number.
template <typename Lanes, bool Scaled>
void widePairStages(double* data, std::size_t n, const double* twRe, const double* twIm,
                    const double* table, double scale) {
    if (n < 16) {
        if (n >= 8) {
            stages256<3, Scaled>(data, n, 2, twRe, twIm, scale);
        } else if (n >= 4) {
            stages256<2, Scaled>(data, n, 2, twRe, twIm, scale);
        } else {
            stages256<1, Scaled>(data, n, 2, twRe, twIm, scale);
        }
        return;
    }
    firstStages256(data, n, twRe, twIm);
    WidePass passes[kMaxWidePasses];
    const int count = widePasses(n, passes);
    for (int i = 0; i < count; ++i) {
        const WidePass pass = passes[i];
        const bool last = i + 1 == count;
        const bool scaled = Scaled && last;
        if (pass.fused == 3) {
            scaled ? Lanes::template pass<3, true>(data, n, pass.len, table, scale, i == 0, last)
                   : Lanes::template pass<3, false>(data, n, pass.len, table, scale, i == 0, last);
        } else if (pass.fused == 2) {
            scaled ? Lanes::template pass<2, true>(data, n, pass.len, table, scale, i == 0, last)
                   : Lanes::template pass<2, false>(data, n, pass.len, table, scale, i == 0, last);
        } else {
            scaled ? Lanes::template pass<1, true>(data, n, pass.len, table, scale, i == 0, last)
                   : Lanes::template pass<1, false>(data, n, pass.len, table, scale, i == 0, last);
        }
        table += widePassDoubles(pass);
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
    passTwiddles_[0].clear();
    passTwiddles_[1].clear();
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
    WidePass passes[kMaxWidePasses];
    const int count = n >= 16 ? widePasses(n, passes) : 0;
    for (int dir = 0; dir < 2; ++dir) {
        const auto& re = dir == 1 ? inverseRe_ : forwardRe_;
        const auto& im = dir == 1 ? inverseIm_ : forwardIm_;
        auto& table = passTwiddles_[dir];
        std::size_t doubles = 0;
        for (int i = 0; i < count; ++i) {
            doubles += widePassDoubles(passes[i]);
        }
        table.reserve(doubles);
        for (int i = 0; i < count; ++i) {
            const std::size_t h = passes[i].len / 2;
            const std::size_t twiddles = (std::size_t{1} << passes[i].fused) - 1;
            for (std::size_t k = 0; k < h; k += 4) {
                for (std::size_t c = 1; c <= twiddles; ++c) {
                    const std::size_t at = c * h + k;
                    table.insert(table.end(), {re[at], re[at + 1], re[at + 2], re[at + 3], im[at],
                                               im[at + 1], im[at + 2], im[at + 3]});
                }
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
    vectors_ = vectorWidth();
    return true;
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
    const bool wide = vectors_ != VectorWidth::sse2;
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
    // Exact: n is a power of two (see widePairStages).
    const double scale = 1.0 / static_cast<double>(n);
    const double* table = passTwiddles_[inverse ? 1 : 0].data();
    if (vectors_ == VectorWidth::avx512) {
        if (inverse) {
            widePairStages<Lanes512, true>(data, n, twRe, twIm, table, scale);
        } else {
            widePairStages<Lanes512, false>(data, n, twRe, twIm, table, scale);
        }
    } else if (vectors_ == VectorWidth::avx2) {
        if (inverse) {
            widePairStages<Lanes256, true>(data, n, twRe, twIm, table, scale);
        } else {
            widePairStages<Lanes256, false>(data, n, twRe, twIm, table, scale);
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
