// The four-lane section step, flush and pair fold against the scalar ones on
// each lane, bit for bit; skipped where the processor has no AVX2.
#include "dsp/quad_section.h"

#include "dsp/flush.h"
#include "dsp/section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"
#include "tests/common/vector_width.h"

namespace zel::dsp {
namespace {

struct TestSection : SectionCoefficients {
    double z1 = 0.0;
    double z2 = 0.0;
};

using Lanes4 = std::array<double, 4>;

// The target attribute lets these helpers use 256-bit registers whatever the rest of the file is
// built for. They may therefore run only after a test has checked hasWideRegisters; without AVX2
// the first such instruction would fault.
__attribute__((target("avx2"))) Lanes4 lanesOf(quad::V4 v) {
    Lanes4 out;
    quad::store(out.data(), v);
    return out;
}

__attribute__((target("avx2"))) quad::V4 quadOf(const Lanes4& v) {
    // An unaligned load, since std::array<double, 4> promises only the alignment of a double.
    return _mm256_loadu_pd(v.data());
}

// Four sections that differ in every coefficient: two low-passes, a
// band-pass and a barely stable resonance.
std::array<TestSection, 4> sections() {
    std::array<TestSection, 4> s{};
    const double c[4][5] = {{0.02, 0.04, 0.02, -1.56, 0.64},
                            {0.3, 0.6, 0.3, -0.2, 0.17},
                            {0.11, 0.0, -0.11, -1.3, 0.78},
                            {1.0, -1.999, 1.0, -1.9995, 0.9999}};
    for (int k = 0; k < 4; ++k) {
        s[k].b0 = c[k][0];
        s[k].b1 = c[k][1];
        s[k].b2 = c[k][2];
        s[k].a1 = c[k][3];
        s[k].a2 = c[k][4];
        // Each lane starts from its own state, lane 3 from 0.75 and -0.375, so a swap of lanes
        // shows from the first sample. Lane 0 starts at 0.0 and, as -0.125 * 0 is negative, at
        // -0.0.
        s[k].z1 = 0.25 * k;
        s[k].z2 = -0.125 * k;
    }
    return s;
}

// Each lane's input: noise with bursts of tiny, huge, infinite and NaN
// samples, so the flush and the special values are reached.
double input(test::Noise& noise, int lane, int n) {
    // The offset by lane keeps the special samples apart: lane 0 gets its tiny ones at n = 13,
    // 110, 207, lane 1 one sample later. This test comes first, so tiny samples also fall inside
    // the stretch of zeros below, for lane 0 at 692, 789 and 886.
    if (n % 97 == 13 + lane) {
        return 1e-300 * noise.uniform();
    }
    if (n == 1500 + lane) {
        return std::numeric_limits<double>::infinity();
    }
    if (n == 1800 + 3 * lane) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (n > 600 && n < 900) {
        return 0.0; // the states decay into the flush
    }
    // The noise is drawn only on the paths that use it and one generator serves all four lanes, so
    // the signal depends on the order of the calls. Lane 2 runs near 1e200 while its neighbours
    // stay near 1.
    return noise.uniform() * (lane == 2 ? 1e200 : 1.0);
}

__attribute__((target("avx2"))) void expectStepsMatch() {
    std::array<TestSection, 4> plain = sections();
    // A copy, so that both sides begin with the same coefficients and state bits.
    std::array<TestSection, 4> fourWide = plain;
    quad::Sections q = quad::load(fourWide[0], fourWide[1], fourWide[2], fourWide[3]);
    test::Noise noise(5);
    for (int n = 0; n < 2000; ++n) {
        Lanes4 x;
        Lanes4 want;
        for (int k = 0; k < 4; ++k) {
            // Drawn once and kept in x, because a second call would advance the generator and give
            // the four-wide step another sample.
            x[k] = input(noise, k, n);
            want[k] = sectionStep(plain[k], plain[k].z1, plain[k].z2, x[k]);
            plain[k].z1 = flush(plain[k].z1, 1e-30);
            plain[k].z2 = flush(plain[k].z2, 1e-30);
        }
        const Lanes4 got = lanesOf(quad::sectionStep(q, quadOf(x)));
        // The flush follows the step on both sides with the same limit. If only one side flushed,
        // the states would part as soon as one fell below 1e-30.
        quad::flush(q.z1, 1e-30);
        quad::flush(q.z2, 1e-30);
        const Lanes4 z1 = lanesOf(q.z1);
        const Lanes4 z2 = lanesOf(q.z2);
        for (int k = 0; k < 4; ++k) {
            // Bits are compared because == would take -0.0 for 0.0 and would fail on equal NaNs.
            // The states are checked at every sample too, so a difference is reported where it
            // arises and not when it reaches the output.
            ASSERT_TRUE(test::sameBits(got[k], want[k])) << "lane " << k << " sample " << n;
            ASSERT_TRUE(test::sameBits(z1[k], plain[k].z1)) << "lane " << k << " sample " << n;
            ASSERT_TRUE(test::sameBits(z2[k], plain[k].z2)) << "lane " << k << " sample " << n;
        }
    }
    // Until here the loop has read the states out of q; this checks that each lane also goes back
    // to the section it was loaded from.
    quad::storeStates(q, fourWide[0], fourWide[1], fourWide[2], fourWide[3]);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(test::sameBits(fourWide[k].z1, plain[k].z1)) << "lane " << k;
        EXPECT_TRUE(test::sameBits(fourWide[k].z2, plain[k].z2)) << "lane " << k;
    }
}

TEST(DspQuadSection, StepIsTheSectionStepOnEachLane) {
    // The check has to stand in the test body, outside the AVX2 helper: GTEST_SKIP returns from
    // the function it is written in, before any wide instruction runs.
    if (!test::hasWideRegisters()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    expectStepsMatch();
}

__attribute__((target("avx2"))) void expectFoldAndAbsMatch() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row is two pairs. Signed zeros and NaN appear in both orders within a pair, as a
    // maximum instruction can depend on operand order there; 3e-31 and 5e-324 lie below the flush
    // limit of 1e-30.
    const Lanes4 cases[] = {{1.0, -2.0, -0.0, 0.0},
                            {0.0, -0.0, 3e-31, -3e-31},
                            {nan, 1.0, 1.0, nan},
                            {-inf, inf, 5e-324, -1e300}};
    for (const Lanes4& v : cases) {
        const Lanes4 folded = lanesOf(quad::foldMaxPairs(quadOf(v)));
        const Lanes4 magnitude = lanesOf(quad::abs(quadOf(v)));
        quad::V4 flushedQuad = quadOf(v);
        quad::flush(flushedQuad, 1e-30);
        const Lanes4 flushed = lanesOf(flushedQuad);
        for (int half = 0; half < 2; ++half) {
            // Half 0 folds lanes 0 and 1, half 1 folds lanes 2 and 3. The result is read from the
            // lower lane of each half, 0 and 2; the upper ones are not compared.
            const lanes::V2 pair = lanes::make(v[2 * half], v[2 * half + 1]);
            const double want = lanes::lane0(lanes::foldMax(pair));
            EXPECT_TRUE(test::sameBits(folded[2 * half], want)) << half;
        }
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(test::sameBits(magnitude[k], std::abs(v[k]))) << k;
            EXPECT_TRUE(test::sameBits(flushed[k], flush(v[k], 1e-30))) << k;
        }
    }
}

TEST(DspQuadSection, FoldAbsAndFlushMatchThePairAndScalarOnes) {
    if (!test::hasWideRegisters()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    expectFoldAndAbsMatch();
}

TEST(DspPairInput, FinitePairIsZeroIfNotFiniteOnEachChannel) {
    // Negative zero must keep its sign and the subnormal -1e-40f its exact value when widened to
    // double, while infinities and NaN become +0.0.
    const float values[] = {0.0f,
                            -0.0f,
                            1.5f,
                            -1e-40f,
                            3e38f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float a : values) {
        // All 64 pairs are tried, so a channel that is not finite is seen to leave the other one
        // alone.
        for (float b : values) {
            const lanes::V2 v = lanes::finitePair(&a, &b);
            const double wantA = std::isfinite(a) ? static_cast<double>(a) : 0.0;
            const double wantB = std::isfinite(b) ? static_cast<double>(b) : 0.0;
            ASSERT_TRUE(test::sameBits(lanes::lane0(v), wantA)) << a << ", " << b;
            ASSERT_TRUE(test::sameBits(lanes::lane1(v), wantB)) << a << ", " << b;
        }
    }
}

} // namespace
} // namespace zel::dsp
