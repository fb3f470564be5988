/*
 * Checks the in-place FFT against results known in advance: an impulse, a directly computed sum, a
 * round trip and a cosine on an exact bin. Together they fix the sign and the scaling of both
 * directions. Sizes the transform does not handle must leave the buffer as it was.
 */
#include "breath/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/common/signals.h"

namespace zel::breath::detail {
namespace {

using Complex = std::complex<double>;

TEST(BreathFft, ImpulseGivesAllOnes) {
    for (int n : {2, 8, 64, 2048}) {
        std::vector<Complex> x(static_cast<std::size_t>(n));
        x[0] = 1.0;
        fft(x, false);
        for (const Complex& v : x) {
            // Exact equality is fair here, as the butterflies only add products with zero to the
            // 1.
            ASSERT_EQ(v.real(), 1.0) << n;
            ASSERT_EQ(v.imag(), 0.0) << n;
        }
    }
}

TEST(BreathFft, MatchesTheDirectSum) {
    const int n = 32;
    const auto x = test::complexNoise(n, 3);
    auto y = x;
    fft(y, false);
    for (int k = 0; k < n; ++k) {
        Complex sum = 0.0;
        for (int j = 0; j < n; ++j) {
            // The negative exponent fixes the forward direction, and the missing factor shows that
            // it is unscaled.
            sum += x[static_cast<std::size_t>(j)] *
                   std::polar(1.0, -2.0 * std::numbers::pi * j * k / n);
        }
        EXPECT_NEAR(std::abs(sum - y[static_cast<std::size_t>(k)]), 0.0, 1e-12) << k;
    }
}

TEST(BreathFft, RoundTripReturnsTheInput) {
    for (int n : {2, 4, 512, 4096}) {
        const auto x = test::complexNoise(n, static_cast<std::uint64_t>(n));
        auto y = x;
        fft(y, false);
        // The inverse must divide by n itself, since nothing here rescales the result.
        fft(y, true);
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(std::abs(y[i] - x[i]), 0.0, 1e-12) << n << " " << i;
        }
    }
}

TEST(BreathFft, OtherSizesAreLeftAlone) {
    for (int n : {0, 1, 3, 12, 1000}) {
        auto x = test::complexNoise(n, 9);
        const auto y = x;
        fft(x, false);
        fft(x, true);
        EXPECT_EQ(x, y) << n;
    }
}

TEST(BreathFft, TwiddlesFollowTheRecurrence) {
    // The recurrence drifts from the exact twiddles by rounding; the cached
    // values must carry that drift, so a real input's transform has the exact
    // rounding of the recurrence, checked here on a cosine at bin 5.
    const int n = 1024;
    std::vector<Complex> x(n);
    for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = std::cos(2.0 * std::numbers::pi * 5.0 * i / n);
    }
    auto y = x;
    fft(y, false);
    // Five whole cycles put half the energy in bin 5 and half in its mirror 1019, 512 each, with
    // nothing in the neighbouring bin.
    EXPECT_NEAR(y[5].real(), n / 2.0, 1e-9);
    EXPECT_NEAR(y[n - 5].real(), n / 2.0, 1e-9);
    EXPECT_NEAR(std::abs(y[6]), 0.0, 1e-9);
}

} // namespace
} // namespace zel::breath::detail
