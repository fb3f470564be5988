// The small shared helpers: the clamps' NaN rules, sanitising, smoothstep and
// the ramps, each against the values the stages rely on.
#include "dsp/clamp.h"
#include "dsp/ramp.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/bit_exact.h"

namespace zel::dsp {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected results, with NaN meaning "a NaN comes out".
bool sameOrBothNan(double got, double want) {
    // Any NaN satisfies an expected NaN, whatever its sign or payload. Everything else is compared
    // by bits, so -0.0 does not pass for 0.0.
    return std::isnan(want) ? std::isnan(got) : test::sameBits(got, want);
}

TEST(DspClamp, EachRuleTreatsNanAndSignedZeroItsOwnWay) {
    // One input with the result expected from each clamp. The two columns differ only for NaN and
    // minus zero.
    struct Row {
        const char* name;
        double in;
        double nanToZero;
        double keepNan;
    };
    const Row rows[] = {
        {"NaN", kNan, 0.0, kNan},
        {"minus zero", -0.0, 0.0, -0.0},
        {"plus zero", 0.0, 0.0, 0.0},
        {"below", -0.25, 0.0, 0.0},
        {"inside", 0.375, 0.375, 0.375},
        {"one", 1.0, 1.0, 1.0},
        {"above", 1.5, 1.0, 1.0},
        {"plus infinity", kInf, 1.0, 1.0},
        {"minus infinity", -kInf, 0.0, 0.0},
        {"smallest above zero", 5e-324, 5e-324, 5e-324},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(sameOrBothNan(clamp01NanToZero(r.in), r.nanToZero)) << r.name;
        // Minus zero is not less than zero, so this rule hands it back with its sign, while the
        // rule above must return plus zero.
        EXPECT_TRUE(sameOrBothNan(clamp01KeepNan(r.in), r.keepNan)) << r.name;
        // The keep-NaN rule is std::clamp's.
        EXPECT_TRUE(sameOrBothNan(clamp01KeepNan(r.in), std::clamp(r.in, 0.0, 1.0))) << r.name;
    }
}

TEST(DspSanitise, NotFiniteIsZeroAndTheRestIsHeld) {
    struct Row {
        const char* name;
        double in;
        double want;
    };
    const Row rows[] = {
        {"NaN", kNan, 0.0},         {"plus infinity", kInf, 0.0},    {"minus infinity", -kInf, 0.0},
        {"huge", 3e15, 1e12},       {"huge negative", -3e15, -1e12}, {"ordinary", -0.625, -0.625},
        {"minus zero", -0.0, -0.0},
    };
    for (const Row& r : rows) {
        // No expected value is NaN here, so plain bit equality is enough, and it also pins the
        // sign of minus zero.
        EXPECT_TRUE(test::sameBits(sanitise(r.in), r.want)) << r.name;
    }
    EXPECT_EQ(zeroIfNotFinite(kNan), 0.0);
    EXPECT_EQ(zeroIfNotFinite(-kInf), 0.0);
    // This helper replaces only infinities and NaN and sets no limit on size; sanitise would hold
    // the same value to 1e12.
    EXPECT_EQ(zeroIfNotFinite(3e300), 3e300);
    EXPECT_EQ(zeroIfNotFinite(std::numeric_limits<float>::infinity()), 0.0f);
    // The second argument replaces the default limit of 1e12, under which 2e6 would pass
    // unchanged.
    EXPECT_EQ(sanitise(2e6, 1e6), 1e6);
    EXPECT_EQ(sanitise(-2e6, 1e6), -1e6);
    // The float form holds to the float nearest 1e12, not to 1e12 itself.
    EXPECT_EQ(sanitiseFloat(3e15f), 1e12f);
    EXPECT_EQ(sanitiseFloat(-3e15f), -1e12f);
    EXPECT_EQ(sanitiseFloat(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // The float nearest 1e12 is 999999995904, which is 4096 lower.
    EXPECT_NE(static_cast<double>(1e12f), 1e12);
}

TEST(DspSmoothstep, CubicWithClampedRise) {
    EXPECT_EQ(smoothstep(0.0), 0.0);
    EXPECT_EQ(smoothstep(1.0), 1.0);
    EXPECT_EQ(smoothstep(0.5), 0.5);
    // The value is 0.0625 * 2.5 = 0.15625, written as the formula so that the order of operations
    // matches too.
    EXPECT_EQ(smoothstep(0.25), 0.25 * 0.25 * (3.0 - 2.0 * 0.25));
    // The arguments are position, start and width, not start and end: the rise runs from 0.2 to
    // 0.6. So 0.1 lies before it, 0.7 after it, and 0.4 is halfway.
    EXPECT_EQ(smoothstepSpan(0.1, 0.2, 0.4), 0.0);
    EXPECT_EQ(smoothstepSpan(0.7, 0.2, 0.4), 1.0);
    EXPECT_EQ(smoothstepSpan(0.4, 0.2, 0.4), smoothstep((0.4 - 0.2) / 0.4));
    EXPECT_TRUE(std::isnan(smoothstepSpan(kNan, 0.2, 0.4)));
}

TEST(DspRamp, EqualStepsLandingExactlyOnTheTarget) {
    LinearRamp ramp(0.5);
    EXPECT_FALSE(ramp.running());
    // Advancing a ramp that is not running must leave its value alone.
    ramp.advance();
    EXPECT_EQ(ramp.value(), 0.5);

    ramp.rampTo(1.0, 3);
    EXPECT_EQ(ramp.stepsLeft(), 3);
    ramp.advance();
    EXPECT_EQ(ramp.value(), 0.5 + (1.0 - 0.5) / 3);
    // A new target mid-way starts from where the value is.
    const double from = ramp.value();
    ramp.rampTo(0.1, 4);
    for (int i = 0; i < 3; ++i) {
        ramp.advance();
    }
    const double step = (0.1 - from) / 4;
    // The sum is bracketed as the ramp adds, one step at a time. Using from + 3 * step could round
    // differently and fail the exact comparison.
    EXPECT_EQ(ramp.value(), ((from + step) + step) + step);
    ramp.advance();
    // Four rounded additions need not add up to exactly 0.1, so the last step has to give the
    // target itself.
    EXPECT_EQ(ramp.value(), 0.1);
    EXPECT_FALSE(ramp.running());

    ramp.reset(0.25);
    EXPECT_EQ(ramp.value(), 0.25);
    EXPECT_EQ(ramp.target(), 0.25);
    EXPECT_EQ(ramp.stepsLeft(), 0);
}

TEST(DspRamp, SlewNeverPassesTheTarget) {
    // The third argument is the largest move allowed. From 0.9 only 0.1 is left to go, so the
    // result is 1.0 and not 1.2.
    EXPECT_EQ(slewToward(0.0, 1.0, 0.3), 0.3);
    EXPECT_EQ(slewToward(0.9, 1.0, 0.3), 1.0);
    EXPECT_EQ(slewToward(1.0, 0.0, 0.3), 0.7);
    EXPECT_EQ(slewToward(0.2, 0.0, 0.3), 0.0);
    EXPECT_EQ(slewToward(0.4, 0.4, 0.3), 0.4);
}

// The shared comparison the bit-exact tests use names the first difference.
TEST(BitExactHelper, ReportsTheFirstDifferingSample) {
    const std::vector<float> want = {1.0f, 0.0f, 2.0f, 3.0f};
    EXPECT_TRUE(test::sameSamples(want, want));
    // Samples 1 and 2 both differ, and sample 1 only in the sign of zero, which a numeric
    // comparison would miss. The message must name that one.
    const std::vector<float> got = {1.0f, -0.0f, 2.5f, 3.0f};
    const ::testing::AssertionResult r = test::sameSamples(got, want);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("sample 1:"), std::string::npos) << r.message();
    // Three samples against four must fail as well: a length mismatch is a difference.
    EXPECT_FALSE(test::sameSamples(std::vector<float>(3), want));
}

} // namespace
} // namespace zel::dsp
