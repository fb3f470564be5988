// The shared FFT: the prepared plan against a plain DFT, and bit for bit
// against the plain in-place transform it caches the twiddles of.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"
#include "tests/common/vector_width.h"

namespace zel::dsp {
namespace {

using Complex = std::complex<double>;

// X[k] = sum_j x[j] e^(-+2 pi i jk/n), divided by n for the inverse.
std::vector<Complex> plainDft(const std::vector<Complex>& x, bool inverse) {
    const std::size_t n = x.size();
    // Forward turns clockwise (negative exponent) and inverse the other way; the factor 2 of 2 pi
    // is already in here.
    const double sign = inverse ? 2.0 : -2.0;
    std::vector<Complex> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            // Whole turns are dropped in integers before the division, so the angle stays below
            // one turn and large j * k cost no precision. For n = 8, j = 3, k = 5: 15 % 8 = 7, so
            // 7/8 of a turn.
            const double turn = static_cast<double>((j * k) % n) / static_cast<double>(n);
            sum += x[j] * std::polar(1.0, sign * std::numbers::pi * turn);
        }
        y[k] = inverse ? sum / static_cast<double>(n) : sum;
    }
    return y;
}

TEST(DspFft, PlanRefusesSizesThatAreNotPowersOfTwo) {
    FftPlan plan;
    EXPECT_FALSE(plan.prepare(12));
    EXPECT_EQ(plan.size(), 0);
    // One is a power of two, yet it is refused as well; the smallest size these tests prepare is
    // 2.
    EXPECT_FALSE(plan.prepare(1));
    EXPECT_TRUE(plan.prepare(16));
    EXPECT_EQ(plan.size(), 16);
}

TEST(DspFft, PlanMatchesAPlainDft) {
    for (int n : {2, 8, 64, 512}) {
        FftPlan plan;
        ASSERT_TRUE(plan.prepare(n));
        for (bool inverse : {false, true}) {
            // The seed depends on n alone, so both directions transform the same input.
            const auto x = test::complexNoise(n, 7 + static_cast<std::uint64_t>(n));
            const auto want = plainDft(x, inverse);
            auto got = x;
            plan.transform(got.data(), inverse);
            // Rounding grows with log2(n); the inputs are within +-1.
            const double tolerance = 1e-13 * n;
            for (std::size_t k = 0; k < x.size(); ++k) {
                // The magnitude of the complex difference bounds the real and imaginary errors
                // together; at n = 512 it may reach 5.12e-11.
                ASSERT_NEAR(std::abs(got[k] - want[k]), 0.0, tolerance)
                    << n << (inverse ? " inverse " : " forward ") << k;
            }
        }
    }
}

// Every butterfly width the processor has, narrowest first; the plain path
// (`transform`) and fft() are the references.
TEST(DspFft, PlanGivesTheSameBitsAtEveryVectorWidth) {
    const std::vector<VectorWidth> widths = test::vectorWidths();
    for (int n = 2; n <= 4096; n *= 2) {
        // One counter covers width and direction: with three widths, w = 5 picks widths[2] and the
        // inverse.
        for (std::size_t w = 0; w < 2 * widths.size(); ++w) {
            const VectorWidth width = widths[w / 2];
            const bool inverse = w % 2 == 1;
            // Must come before prepare(), as the plan is expected to report this width afterwards;
            // the previous width returns when the iteration ends.
            const test::ScopedVectorWidth scope(width);
            FftPlan plan;
            ASSERT_TRUE(plan.prepare(n));
            // Without this check, a plan that used another width could still match every bit and
            // leave this one untested.
            ASSERT_EQ(plan.vectors(), width);
            SCOPED_TRACE(static_cast<int>(width));
            // Different seeds keep a and b apart, so swapped or mixed signals in the pair
            // transform show up below.
            const auto a = test::complexNoise(n, 100 + static_cast<std::uint64_t>(n));
            const auto b = test::complexNoise(n, 200 + static_cast<std::uint64_t>(n));
            auto ra = a;
            auto rb = b;
            fft(ra, inverse);
            fft(rb, inverse);
            auto pa = a;
            plan.transform(pa.data(), inverse);
            // Two signals share one array, four doubles per index: real a, real b, imaginary a,
            // imaginary b.
            std::vector<double> pair(4 * static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < a.size(); ++i) {
                pair[4 * i] = a[i].real();
                pair[4 * i + 1] = b[i].real();
                pair[4 * i + 2] = a[i].imag();
                pair[4 * i + 3] = b[i].imag();
            }
            // The same data loaded in bit-reversed order.
            std::vector<double> loaded(pair.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                // For n = 8, index 1 (001) goes to 4 (100), so doubles 4 to 7 land at 16 to 19.
                const auto at = 4 * static_cast<std::size_t>(plan.reversed()[i]);
                for (std::size_t q = 0; q < 4; ++q) {
                    loaded[at + q] = pair[4 * i + q];
                }
            }
            // This overwrites pair, so loaded had to be filled from it first.
            plan.transformPair(pair.data(), inverse);
            plan.transformPairReordered(loaded.data(), inverse);
            // Equality with pair is enough here, since pair itself is held to the fft() results
            // next.
            for (std::size_t q = 0; q < pair.size(); ++q) {
                ASSERT_TRUE(test::sameBits(loaded[q], pair[q])) << n << " " << q;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_TRUE(test::sameBits(pa[i].real(), ra[i].real())) << n << " " << i;
                ASSERT_TRUE(test::sameBits(pa[i].imag(), ra[i].imag())) << n << " " << i;
                ASSERT_TRUE(test::sameBits(pair[4 * i], ra[i].real())) << n << " " << i;
                ASSERT_TRUE(test::sameBits(pair[4 * i + 2], ra[i].imag())) << n << " " << i;
                ASSERT_TRUE(test::sameBits(pair[4 * i + 1], rb[i].real())) << n << " " << i;
                ASSERT_TRUE(test::sameBits(pair[4 * i + 3], rb[i].imag())) << n << " " << i;
            }
        }
    }
}

} // namespace
} // namespace zel::dsp
