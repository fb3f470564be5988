// The de-esser against the plain reference: the same output bits on vowels,
// hiss, clicks and silence, at several rates, strengths and block sizes.
#include "tests/vocalbox/deess_reference.h"
#include "vocalbox/deess_stage.h"

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Feeds the same signals to the shipped stage and to the plain reference and requires identical
// output samples, gain and periodicity. build makes a repeatable mix of vowels, hiss and clicks
// that drives the detector through its states. The parameterised test uses fixed block sizes, and
// the others cover an unprepared stage and irregular calls. Gain and periodicity are compared
// after each block, so a mismatch points to the block where the two first part, while the samples
// are compared at the end of a run.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Alternating 60 ms vowels (harmonics of f0) and hiss (noise through a 6 kHz
// resonator), loud then soft, with a click now and then.
std::vector<float> build(double seconds, double rate, double f0, std::uint64_t seed) {
    zel::test::Noise noise(seed);
    const auto n = static_cast<std::size_t>(seconds * rate);
    const auto part = static_cast<std::size_t>(0.06 * rate);
    std::vector<float> out(n);
    const double w0 = kTwoPi * 6000.0 / rate;
    const double alpha = std::sin(w0) / 2.0;
    const double b0 = alpha / (1.0 + alpha);
    const double a1 = -2.0 * std::cos(w0) / (1.0 + alpha);
    const double a2 = (1.0 - alpha) / (1.0 + alpha);
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Four parts repeat: vowel, loud hiss, soft hiss, vowel. Two vowel parts therefore meet
        // where the cycle wraps.
        const std::size_t kind = (i / part) % 4;
        double v = 0.0;
        if (kind == 0 || kind == 3) {
            for (int k = 1; k * f0 < 4000.0; ++k) {
                // The phase offset of k radians keeps the harmonics from all starting at zero
                // together.
                v += 0.1 / k * std::sin(kTwoPi * k * f0 * t + k);
            }
        }
        // Noise is drawn and filtered during vowels too, so the resonator is already running when
        // a hiss part begins.
        const double w = noise.uniform();
        const double hiss = b0 * w - b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = w;
        y2 = y1;
        y1 = hiss;
        if (kind >= 1 && kind <= 2) {
            v += hiss * (kind == 1 ? 0.5 : 0.1);
        }
        // Index 0 counts, so the signal opens with a click. Later ones come about 165 ms apart at
        // 48 kHz and fall at varying places within the parts.
        if (i % 7919 == 0) {
            v += 0.9;
        }
        out[i] = static_cast<float>(v);
    }
    return out;
}

struct Case {
    const char* name;
    double rate;
    int block;
    double strength;
};

class DeessMatchesReference : public ::testing::TestWithParam<Case> {};

TEST_P(DeessMatchesReference, SameBits) {
    const Case& c = GetParam();
    // Different pitches and seeds keep the channels apart, so swapped or merged channels would
    // show up.
    auto left = build(1.0, c.rate, 150.0, 21);
    const auto right = build(1.0, c.rate, 190.0, 22);
    left[1234] = std::numeric_limits<float>::quiet_NaN();
    zel::vocalbox::DeessStage stage;
    zel::test::DeessReference reference;
    stage.prepare(c.rate, c.block);
    reference.prepare(c.rate, c.block);
    std::vector<float> outL(left.size());
    std::vector<float> outR(left.size());
    std::vector<float> refL(left.size());
    std::vector<float> refR(left.size());
    double lowest = 1.0;
    for (std::size_t p = 0; p < left.size(); p += c.block) {
        // The last block is shorter when the block size does not divide the length.
        const int n = static_cast<int>(std::min<std::size_t>(c.block, left.size() - p));
        const float* in[2] = {left.data() + p, right.data() + p};
        float* out[2] = {outL.data() + p, outR.data() + p};
        float* ref[2] = {refL.data() + p, refR.data() + p};
        stage.process(in, out, n, c.strength);
        reference.process(in, ref, n, c.strength);
        // Exact equality on doubles, with no tolerance.
        ASSERT_EQ(stage.gain(), reference.gain()) << p;
        ASSERT_EQ(stage.periodicity(), reference.periodicity()) << p;
        lowest = std::min(lowest, stage.gain());
    }
    ASSERT_TRUE(zel::test::sameSamples(outL, refL));
    ASSERT_TRUE(zel::test::sameSamples(outR, refR));
    // Guards against an empty success: two implementations that never cut would also agree. At
    // strength 0 the gain stays at 1, so the check is left out.
    if (c.strength > 0.0) {
        EXPECT_LT(lowest, 0.9) << "the fixture should make the de-esser cut";
    }
}

// Sizes such as 333 at decimation 6 end a block in the middle of a ring step, so the counters must
// carry over between calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeessMatchesReference,
    ::testing::Values(Case{"Rate48k", 48000.0, 512, 0.5}, Case{"Rate44k", 44100.0, 333, 0.5},
                      Case{"Rate88k", 88200.0, 2048, 1.0}, Case{"Rate96k", 96000.0, 1, 0.3},
                      Case{"StrengthZero", 48000.0, 64, 0.0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DeessMatchesReference, UnpreparedPassThrough) {
    zel::vocalbox::DeessStage stage;
    zel::test::DeessReference reference;
    auto x = build(0.05, 48000.0, 150.0, 5);
    // Without prepare the infinity has to come out as it went in, and the missing right channel
    // must be tolerated.
    x[3] = std::numeric_limits<float>::infinity();
    std::vector<float> a(x.size());
    std::vector<float> b(x.size());
    const float* in[2] = {x.data(), nullptr};
    float* outA[2] = {a.data(), nullptr};
    float* outB[2] = {b.data(), nullptr};
    stage.process(in, outA, static_cast<int>(x.size()), 0.5);
    reference.process(in, outB, static_cast<int>(x.size()), 0.5);
    EXPECT_TRUE(zel::test::sameSamples(a, b));
}

// Irregular use: block sizes that change every call, strengths outside 0..1
// and not finite, missing channels, values that are not finite, a reset in
// the middle, and rates at the ends of the accepted range and outside it.
TEST(DeessMatchesReference, IrregularCalls) {
    // 12000 lies outside the accepted range, so both sides fall back to filters designed for 48
    // kHz.
    for (const double rate : {22050.0, 192000.0, 12000.0}) {
        SCOPED_TRACE(rate);
        auto left = build(0.5, rate, 150.0, 41);
        const auto right = build(0.5, rate, 230.0, 42);
        for (std::size_t i = 611; i < left.size(); i += 4999) {
            // The first bad sample, at 611, is an infinity, since 611 / 4999 is 0; after that NaN
            // and infinity alternate.
            left[i] = (i / 4999) % 2 != 0 ? std::numeric_limits<float>::quiet_NaN()
                                          : std::numeric_limits<float>::infinity();
        }
        zel::vocalbox::DeessStage stage;
        zel::test::DeessReference reference;
        stage.prepare(rate, 512);
        reference.prepare(rate, 512);
        zel::test::Noise pick(91);
        // The fill value exposes writes: where the right output is null, both buffers must still
        // hold 7.
        std::vector<float> outL(left.size(), 7.0f);
        std::vector<float> outR(left.size(), 7.0f);
        std::vector<float> refL(left.size(), 7.0f);
        std::vector<float> refR(left.size(), 7.0f);
        double lowest = 1.0;
        bool resetDone = false;
        std::size_t p = 0;
        while (p < left.size()) {
            // A draw of 0 gives 301 samples, and the minimum keeps the final block inside the
            // signal.
            const int n = static_cast<int>(std::min<std::size_t>(
                1 + static_cast<std::size_t>(300.0 * (pick.uniform() + 1.0)), left.size() - p));
            const double u = pick.uniform();
            // Out-of-range values must act like their limits, 1.7 as 1 and -0.5 as 0, and NaN as
            // 0, in the middle of a running signal.
            const double strength = u > 0.9    ? std::numeric_limits<double>::quiet_NaN()
                                    : u > 0.8  ? 1.7
                                    : u < -0.9 ? -0.5
                                    : u < -0.7 ? 0.0
                                               : 0.5;
            const double layout = pick.uniform();
            const float* in[2] = {left.data() + p, layout > 0.9 ? nullptr : right.data() + p};
            float* out[2] = {outL.data() + p, layout < -0.9 ? nullptr : outR.data() + p};
            float* ref[2] = {refL.data() + p, layout < -0.9 ? nullptr : refR.data() + p};
            // Below -0.95 the right output is null as well, so that block feeds silence and writes
            // the left channel only.
            stage.process(layout < -0.95 ? nullptr : in, out, n, strength);
            reference.process(layout < -0.95 ? nullptr : in, ref, n, strength);
            ASSERT_EQ(stage.gain(), reference.gain()) << p;
            ASSERT_EQ(stage.periodicity(), reference.periodicity()) << p;
            lowest = std::min(lowest, stage.gain());
            p += static_cast<std::size_t>(n);
            // Resets both once, after the first block that ends past the middle, while filters and
            // envelopes hold signal.
            if (!resetDone && p > left.size() / 2) {
                stage.reset();
                reference.reset();
                resetDone = true;
            }
        }
        ASSERT_TRUE(zel::test::sameSamples(outL, refL));
        ASSERT_TRUE(zel::test::sameSamples(outR, refR));
        // At 12 kHz the 6 kHz resonator sits at half the sample rate, where its input gain is
        // practically zero.
        if (rate >= 22050.0) { // 12 kHz runs at 48 kHz, where this fixture has no hiss
            EXPECT_LT(lowest, 0.9);
        }
    }
}

} // namespace
