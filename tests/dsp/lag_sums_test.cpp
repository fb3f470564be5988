// The lag-sum kernels against the plain loop over each lag, bit for bit:
// contiguous blocks (with and without the lead sums, carried over two runs as
// the stereo rumble analysis does), the 256-bit form, and a fixed window.
#include "dsp/lag_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"
#include "tests/common/vector_width.h"

namespace zel::dsp {
namespace {

std::vector<double> samples(int n, std::uint64_t seed) {
    test::Noise noise(seed);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) {
        v = noise.uniform() * (1.0 + 1e3 * noise.uniform());
    }
    return x;
}

// The plain loop: every lag's sums in ascending n, added to what they hold.
template <int Lanes> void plainLagSums(const std::vector<double>& x, int lag0, LagSums<Lanes>& s) {
    const int length = static_cast<int>(x.size());
    for (int k = 0; k < Lanes; ++k) {
        const int lag = lag0 + k;
        for (int n = 0; n + lag < length; ++n) {
            s.cross[k] += x[n] * x[n + lag];
            s.lagged[k] += x[n + lag] * x[n + lag];
            s.lead[k] += x[n] * x[n];
        }
    }
}

template <int Lanes>
void expectSame(const LagSums<Lanes>& got, const LagSums<Lanes>& want, bool withLead, int lag0) {
    for (int k = 0; k < Lanes; ++k) {
        EXPECT_TRUE(test::sameBits(got.cross[k], want.cross[k])) << "lag " << lag0 + k;
        EXPECT_TRUE(test::sameBits(got.lagged[k], want.lagged[k])) << "lag " << lag0 + k;
        if (withLead) {
            EXPECT_TRUE(test::sameBits(got.lead[k], want.lead[k])) << "lag " << lag0 + k;
        }
    }
}

// Lag blocks from the start, the middle, and so near the end that no term is
// common to the whole block, or some lags have no term at all.
const int kLagStarts[] = {0, 1, 7, 50, 300, 310, 318, 330};

TEST(DspLagSums, BlocksMatchThePlainLoop) {
    const auto x = samples(320, 5);
    for (int lag0 : kLagStarts) {
        LagSums<8> got;
        LagSums<8> want;
        addLagSums<8>(x.data(), 320, lag0, got);
        plainLagSums<8>(x, lag0, want);
        expectSame(got, want, false, lag0);
    }
}

TEST(DspLagSums, LeadSumsCarryOverASecondRun) {
    const auto left = samples(512, 6);
    const auto right = samples(512, 7);
    for (int lag0 : {1, 24, 45, 508}) {
        LagSums<8> got;
        LagSums<8> want;
        addLagSums<8, true>(left.data(), 512, lag0, got);
        addLagSums<8, true>(right.data(), 512, lag0, got);
        plainLagSums<8>(left, lag0, want);
        plainLagSums<8>(right, lag0, want);
        expectSame(got, want, true, lag0);
    }
}

TEST(DspLagSums, WideBlocksMatchThePlainLoop) {
    if (!test::hasWideRegisters()) {
        GTEST_SKIP() << "no 256-bit vectors on this processor";
    }
    const auto x = samples(320, 8);
    for (int lag0 : kLagStarts) {
        LagSums<16> got;
        LagSums<16> want;
        addLagSumsWide(x.data(), 320, lag0, got);
        plainLagSums<16>(x, lag0, want);
        expectSame(got, want, false, lag0);
    }
}

// The rough float sums stay within their stated bound of the double sums, in
// both widths, for blocks whose later lags run into the zero padding.
TEST(DspLagSums, RoughCrossSumsStayWithinTheirBound) {
    constexpr int kLength = 320;
    test::Noise noise(10);
    std::vector<float> x(kLength + kRoughLags, 0.0f);
    for (int n = 0; n < kLength; ++n) {
        x[n] = static_cast<float>(noise.uniform());
    }
    const double gamma = kLength * 0x1p-24 / (1.0 - kLength * 0x1p-24);
    for (const bool wide : {false, true}) {
        if (wide && !test::hasWideRegisters()) {
            continue;
        }
        for (int lag0 : {1, 11, 107, 300}) {
            float rough[kRoughLags];
            roughCrossSums(x.data(), kLength - lag0, lag0, rough, wide);
            for (int k = 0; k < kRoughLags; ++k) {
                double exact = 0.0;
                double magnitude = 0.0;
                for (int n = 0; n + lag0 + k < kLength; ++n) {
                    const double p = static_cast<double>(x[n]) * x[n + lag0 + k];
                    exact += p;
                    magnitude += std::abs(p);
                }
                EXPECT_LE(std::abs(rough[k] - exact), gamma * magnitude)
                    << "lag " << lag0 + k << (wide ? " wide" : "");
            }
        }
    }
}

TEST(DspLagSums, WindowRowsMatchThePlainLoop) {
    // Lags two apart from the even and odd halves of a ring, as the
    // de-esser lays them out; window terms j = 1 .. 120.
    const auto lin = samples(256, 9);
    std::vector<double> half[2] = {std::vector<double>(128), std::vector<double>(128)};
    for (int m = 0; m < 128; ++m) {
        half[0][m] = lin[2 * m];
        half[1][m] = lin[2 * m + 1];
    }
    for (int base : {1, 6, 89, 112}) {
        LagSums<12> got;
        addWindowLagSums<12>(
            lin.data() + 1, 120,
            [&](int n) {
                const int t = n + 1 + base;
                return half[t & 1].data() + (t >> 1);
            },
            got);
        for (int k = 0; k < 12; ++k) {
            double cross = 0.0;
            double lagged = 0.0;
            for (int j = 1; j <= 120; ++j) {
                const double b = lin[j + base + 2 * k];
                cross += lin[j] * b;
                lagged += b * b;
            }
            EXPECT_TRUE(test::sameBits(got.cross[k], cross)) << base << " " << k;
            EXPECT_TRUE(test::sameBits(got.lagged[k], lagged)) << base << " " << k;
        }
    }
}

} // namespace
} // namespace zel::dsp
