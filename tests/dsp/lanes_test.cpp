// The two-lane type against the scalar operation on each lane, bit for bit,
// over ordinary, tiny, signed-zero, infinite and NaN operands.
#include "dsp/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"

namespace zel::dsp {
namespace {

std::vector<double> operands() {
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -2.5,
                             1e-26,
                             -3e-31,
                             4.9e-324,
                             1e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    test::Noise noise(11);
    for (int i = 0; i < 20; ++i) {
        v.push_back(noise.uniform() * std::pow(10.0, 6.0 * noise.uniform()));
    }
    return v;
}

// Runs op on the pair (a, b) in lane 0 and (b, a) in lane 1, and the scalar op
// on each; every lane must carry the scalar's bits.
template <typename Pair, typename Scalar>
void expectLanesMatch(const char* name, Pair pairOp, Scalar scalarOp) {
    const auto values = operands();
    for (double a : values) {
        for (double b : values) {
            const lanes::V2 r = pairOp(lanes::make(a, b), lanes::make(b, a));
            ASSERT_TRUE(test::sameBits(lanes::lane0(r), scalarOp(a, b)))
                << name << " " << a << ", " << b;
            ASSERT_TRUE(test::sameBits(lanes::lane1(r), scalarOp(b, a)))
                << name << " " << b << ", " << a;
        }
    }
}

TEST(DspLanes, ArithmeticIsTheScalarOperationOnEachLane) {
    expectLanesMatch("add", lanes::add, [](double a, double b) { return a + b; });
    expectLanesMatch("sub", lanes::sub, [](double a, double b) { return a - b; });
    expectLanesMatch("mul", lanes::mul, [](double a, double b) { return a * b; });
    expectLanesMatch("div", lanes::div, [](double a, double b) { return a / b; });
    expectLanesMatch("max", lanes::max, [](double a, double b) { return std::max(a, b); });
    expectLanesMatch("min", lanes::min, [](double a, double b) { return std::min(a, b); });
    expectLanesMatch(
        "sqrt", [](lanes::V2 a, lanes::V2) { return lanes::sqrt(a); },
        [](double a, double) { return std::sqrt(a); });
    expectLanesMatch(
        "flush", [](lanes::V2 a, lanes::V2) { return lanes::flush(a, 1e-25); },
        [](double a, double) { return flush(a, 1e-25); });
}

TEST(DspLanes, ComparisonBitsFollowTheScalarComparison) {
    const auto values = operands();
    for (double a : values) {
        for (double b : values) {
            const int bits = lanes::lessBits(lanes::make(a, b), lanes::make(b, a));
            ASSERT_EQ(bits & 1, a < b ? 1 : 0) << a << ", " << b;
            ASSERT_EQ((bits >> 1) & 1, b < a ? 1 : 0) << a << ", " << b;
        }
    }
}

TEST(DspLanes, LoadStoreAndSplatKeepTheLanesInOrder) {
    const double in[3] = {-0.0, 7.25, std::numeric_limits<double>::quiet_NaN()};
    double out[3] = {1.0, 1.0, 1.0};
    lanes::store(out + 1, lanes::load(in));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_TRUE(test::sameBits(out[1], -0.0));
    EXPECT_EQ(out[2], 7.25);
    const lanes::V2 s = lanes::splat(3.5);
    EXPECT_EQ(lanes::lane0(s), 3.5);
    EXPECT_EQ(lanes::lane1(s), 3.5);
    EXPECT_TRUE(test::sameBits(lanes::lane0(lanes::zero()), 0.0));
    EXPECT_TRUE(test::sameBits(lanes::lane1(lanes::zero()), 0.0));
    EXPECT_TRUE(std::isnan(lanes::lane1(lanes::load(in + 1))));
}

TEST(DspLanes, FlushClearsOnlyWhatIsBelowTheThreshold) {
    EXPECT_TRUE(test::sameBits(flush(-1e-31, 1e-30), 0.0));
    EXPECT_EQ(flush(1e-30, 1e-30), 1e-30);
    EXPECT_EQ(flush(-0.5, 1e-30), -0.5);
    EXPECT_TRUE(std::isnan(flush(std::numeric_limits<double>::quiet_NaN(), 1e-30)));
}

} // namespace
} // namespace zel::dsp
