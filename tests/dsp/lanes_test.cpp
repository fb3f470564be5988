// The two-lane type against the scalar operation on each lane, bit for bit,
// over ordinary, tiny, signed-zero, infinite and NaN operands.
#include "dsp/lanes.h"

#include "dsp/clamp.h"
#include "dsp/sanitise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"

namespace zel::dsp {
namespace {

std::vector<double> operands() {
    // Several values sit on either side of the limits tested below: 1e-26 and -3e-31 fall under
    // the flush threshold of 1e-25, -2e12 lies beyond the default sanitise limit, and -2.5 lies
    // beyond the limit of 2. The value 4.9e-324 is the smallest subnormal.
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -2.5,
                             1e-26,
                             -3e-31,
                             4.9e-324,
                             1e300,
                             -2e12,
                             1.0000000000000002,
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // The fixed seed makes each call return the same list. With the 14 values above it has 34
    // entries, so a loop over pairs makes 1156 of them.
    test::Noise noise(11);
    for (int i = 0; i < 20; ++i) {
        // The random power of ten spreads the magnitudes, so sums and products meet operands of
        // unlike size.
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
            // The swapped second lane gives the lanes different work, so exchanged lanes or
            // operands show up wherever the order matters. A failed ASSERT leaves only this
            // function, and the calling test goes on to its next operation.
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
    // std::max returns its first argument when the comparison is false, so max(NaN, 1) is NaN but
    // max(1, NaN) is 1, and zeros of either sign give the first one. The lane form has to keep
    // that order; min follows the same pattern.
    expectLanesMatch("max", lanes::max, [](double a, double b) { return std::max(a, b); });
    expectLanesMatch("min", lanes::min, [](double a, double b) { return std::min(a, b); });
    // Operations on one operand ignore the second parameter, which is there to fit the helper.
    // Lane 1 still gets b as its first operand, so both lanes are tested.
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
            // Bit 0 answers for lane 0 and bit 1 for lane 1. For a = -2.5 and b = 1 the result is
            // 1; equal operands or a NaN leave both bits clear.
            const int bits = lanes::lessBits(lanes::make(a, b), lanes::make(b, a));
            ASSERT_EQ(bits & 1, a < b ? 1 : 0) << a << ", " << b;
            ASSERT_EQ((bits >> 1) & 1, b < a ? 1 : 0) << a << ", " << b;
        }
    }
}

// A lane of a mask is all ones or all zeros; true and false as doubles.
double maskLane(bool holds) {
    // All ones read as a double is a NaN, so masks can only be compared by their bits, never with
    // ==.
    return std::bit_cast<double>(holds ? ~std::uint64_t{0} : std::uint64_t{0});
}

// Plain function pointers let one table hold every comparison; the lambdas capture nothing and so
// convert to them.
struct ComparisonCase {
    const char* name;
    lanes::V2 (*pair)(lanes::V2, lanes::V2);
    bool (*scalar)(double, double);
};

TEST(DspLanes, ComparisonMasksAreTheScalarComparisonOnEachLane) {
    // The negated forms are not the opposite comparisons under another name: with a NaN operand,
    // less is false while notGreaterEqual is true. The NaN in the operands keeps them apart.
    const ComparisonCase cases[] = {
        {"greater", lanes::greater, [](double a, double b) { return a > b; }},
        {"greaterEqual", lanes::greaterEqual, [](double a, double b) { return a >= b; }},
        {"less", lanes::less, [](double a, double b) { return a < b; }},
        {"lessEqual", lanes::lessEqual, [](double a, double b) { return a <= b; }},
        {"notEqual", lanes::notEqual, [](double a, double b) { return !(a == b); }},
        {"notGreaterEqual", lanes::notGreaterEqual, [](double a, double b) { return !(a >= b); }},
        {"notLessEqual", lanes::notLessEqual, [](double a, double b) { return !(a <= b); }},
    };
    for (const ComparisonCase& c : cases) {
        expectLanesMatch(c.name, c.pair,
                         [&c](double a, double b) { return maskLane(c.scalar(a, b)); });
        const auto values = operands();
        for (double a : values) {
            for (double b : values) {
                const int bits = lanes::bits(c.pair(lanes::make(a, b), lanes::make(b, a)));
                // The sign bits of the two lanes become bits 0 and 1. For greater with a = 1 and b
                // = -2.5 this is 1; for greaterEqual with equal operands it is 3.
                ASSERT_EQ(bits, (c.scalar(a, b) ? 1 : 0) | (c.scalar(b, a) ? 2 : 0))
                    << c.name << " " << a << ", " << b;
            }
        }
    }
}

TEST(DspLanes, BitOperationsAndSelectWorkOnTheBitsOfEachLane) {
    const auto word = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const auto value = [](std::uint64_t w) { return std::bit_cast<double>(w); };
    expectLanesMatch("bitAnd", lanes::bitAnd,
                     [&](double a, double b) { return value(word(a) & word(b)); });
    expectLanesMatch("bitOr", lanes::bitOr,
                     [&](double a, double b) { return value(word(a) | word(b)); });
    expectLanesMatch("bitXor", lanes::bitXor,
                     [&](double a, double b) { return value(word(a) ^ word(b)); });
    // The first operand is the one inverted, so swapping the arguments would give another result.
    expectLanesMatch("bitAndNot", lanes::bitAndNot,
                     [&](double a, double b) { return value(~word(a) & word(b)); });
    // A mask whose lanes differ picks each lane on its own, bits unchanged.
    const lanes::V2 firstOnly = lanes::make(maskLane(true), maskLane(false));
    for (double a : operands()) {
        for (double b : operands()) {
            // Lane 0 takes the first pair's lane 0 and lane 1 takes the second pair's lane 1. Both
            // of those hold a, which is why both checks below expect a.
            const lanes::V2 r = lanes::select(firstOnly, lanes::make(a, b), lanes::make(b, a));
            ASSERT_TRUE(test::sameBits(lanes::lane0(r), a)) << a << ", " << b;
            ASSERT_TRUE(test::sameBits(lanes::lane1(r), a)) << a << ", " << b;
        }
    }
    // When the comparison is false, as with a NaN, this picks b, whereas std::min would keep a.
    expectLanesMatch(
        "select by comparison",
        [](lanes::V2 a, lanes::V2 b) { return lanes::select(lanes::less(a, b), a, b); },
        [](double a, double b) { return a < b ? a : b; });
}

TEST(DspLanes, ClampsAreTheirScalarFormsOnEachLane) {
    expectLanesMatch(
        "magnitude", [](lanes::V2 a, lanes::V2) { return lanes::magnitude(a); },
        [](double a, double) { return std::fabs(a); });
    expectLanesMatch(
        "clamp01KeepNan", [](lanes::V2 a, lanes::V2) { return lanes::clamp01KeepNan(a); },
        [](double a, double) { return clamp01KeepNan(a); });
    expectLanesMatch(
        "sanitise", [](lanes::V2 a, lanes::V2) { return lanes::sanitise(a); },
        [](double a, double) { return sanitise(a); });
    // With the limit at 2, the operand -2.5 becomes -2; under the default limit above it passes
    // unchanged.
    expectLanesMatch(
        "sanitise to 2", [](lanes::V2 a, lanes::V2) { return lanes::sanitise(a, 2.0); },
        [](double a, double) { return sanitise(a, 2.0); });
    expectLanesMatch(
        "zeroIfNotFinite", [](lanes::V2 a, lanes::V2) { return lanes::zeroIfNotFinite(a); },
        [](double a, double) { return zeroIfNotFinite(a); });
}

TEST(DspLanes, LoadStoreAndSplatKeepTheLanesInOrder) {
    const double in[3] = {-0.0, 7.25, std::numeric_limits<double>::quiet_NaN()};
    double out[3] = {1.0, 1.0, 1.0};
    // Storing at out + 1 shows that the element before the target stays untouched. Both in and in
    // + 1 are loaded in this test, and addresses eight bytes apart cannot both be 16-byte aligned,
    // so load must accept any double's address.
    lanes::store(out + 1, lanes::load(in));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_TRUE(test::sameBits(out[1], -0.0));
    EXPECT_EQ(out[2], 7.25);
    const lanes::V2 s = lanes::splat(3.5);
    EXPECT_EQ(lanes::lane0(s), 3.5);
    EXPECT_EQ(lanes::lane1(s), 3.5);
    // The bit comparison rules out a minus zero.
    EXPECT_TRUE(test::sameBits(lanes::lane0(lanes::zero()), 0.0));
    EXPECT_TRUE(test::sameBits(lanes::lane1(lanes::zero()), 0.0));
    EXPECT_TRUE(std::isnan(lanes::lane1(lanes::load(in + 1))));
}

TEST(DspLanes, FlushClearsOnlyWhatIsBelowTheThreshold) {
    // A flushed negative value comes back as plus zero, without its sign.
    EXPECT_TRUE(test::sameBits(flush(-1e-31, 1e-30), 0.0));
    // A magnitude equal to the threshold is kept; only smaller ones are cleared.
    EXPECT_EQ(flush(1e-30, 1e-30), 1e-30);
    EXPECT_EQ(flush(-0.5, 1e-30), -0.5);
    // A NaN passes through, so flushing does not hide one.
    EXPECT_TRUE(std::isnan(flush(std::numeric_limits<double>::quiet_NaN(), 1e-30)));
}

} // namespace
} // namespace zel::dsp
