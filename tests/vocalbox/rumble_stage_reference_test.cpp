// The rumble stage against the plain reference: the same output bits for
// engage, glide, release and fade, at several rates, stereo and block sizes.
#include "tests/vocalbox/rumble_reference.h"
#include "vocalbox/rumble_stage.h"

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Segment {
    double seconds;
    double f0;       // voiced tone, 0 for none
    double rumbleHz; // 0 for none
    double rumbleAmp;
    double noiseAmp;
};

// Time runs on across segments, so tones continue without a phase jump at a boundary. The phase is
// multiplied by k, which delays the voice without changing its shape, and it leaves the rumble
// alone: two calls with different phases give different voices over a common rumble.
std::vector<float> build(const std::vector<Segment>& segments, double rate, double phase,
                         std::uint64_t seed) {
    std::vector<float> out;
    zel::test::Noise noise(seed);
    double t = 0.0;
    for (const Segment& s : segments) {
        const auto n = static_cast<std::size_t>(s.seconds * rate);
        for (std::size_t i = 0; i < n; ++i, t += 1.0 / rate) {
            // Drawn even when noiseAmp is 0, so the noise sequence depends only on the sample
            // index and the seed.
            double v = s.noiseAmp * noise.uniform();
            if (s.f0 > 0.0) {
                for (int k = 1; k <= 6; ++k) {
                    v += 0.05 / k * std::sin(kTwoPi * k * s.f0 * t + phase * k);
                }
            }
            if (s.rumbleHz > 0.0) {
                v += s.rumbleAmp * std::sin(kTwoPi * s.rumbleHz * t);
            }
            out.push_back(static_cast<float>(v));
        }
    }
    return out;
}

// One run of the comparison; block is both the size given to prepare and the size of each process
// call.
struct Case {
    const char* name;
    double rate;
    int block;
    double strength;
    std::vector<Segment> segments;
    bool endsIdle = false; // the run goes through release and fade-out
};

class RumbleMatchesReference : public ::testing::TestWithParam<Case> {};

// Feeds both implementations the same blocks and compares their flags after each one, so a wrong
// decision is reported with its block offset before the full sample comparison.
TEST_P(RumbleMatchesReference, SameBits) {
    const Case& c = GetParam();
    const auto left = build(c.segments, c.rate, 0.0, 11);
    const auto right = build(c.segments, c.rate, 0.7, 12);
    zel::vocalbox::RumbleStage stage;
    zel::test::RumbleReference reference;
    stage.prepare(c.rate, c.block);
    reference.prepare(c.rate);
    std::vector<float> outL(left.size());
    std::vector<float> outR(left.size());
    std::vector<float> refL(left.size());
    std::vector<float> refR(left.size());
    bool everActive = false;
    for (std::size_t p = 0; p < left.size(); p += c.block) {
        // The last block holds whatever remains, so the sizes need not divide evenly.
        const int n = static_cast<int>(std::min<std::size_t>(c.block, left.size() - p));
        const float* in[2] = {left.data() + p, right.data() + p};
        float* out[2] = {outL.data() + p, outR.data() + p};
        float* ref[2] = {refL.data() + p, refR.data() + p};
        stage.process(in, out, n, c.strength);
        reference.process(in, ref, n, c.strength);
        ASSERT_EQ(stage.active(), reference.active()) << p;
        ASSERT_EQ(stage.detected(), reference.detected()) << p;
        everActive = everActive || stage.active();
    }
    ASSERT_TRUE(zel::test::sameSamples(outL, refL));
    ASSERT_TRUE(zel::test::sameSamples(outR, refR));
    // Without this a run that never left pass-through would match trivially.
    if (c.strength > 0.0) {
        EXPECT_TRUE(everActive);
    }
    if (c.endsIdle) {
        EXPECT_FALSE(stage.active());
    }
}

// The first case leaves 5.5 s for the 2 s release, about 1.4 s of glide from 41.25 down to 2 Hz
// and the 0.25 s fade. The second has a 55 Hz voice, whose limit of 39.6 Hz lies below the cap,
// then a tone inside the 39 to 53 Hz veto range. The third ends in a jump in noise level, and the
// last runs one sample per call with the cap at 44 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, RumbleMatchesReference,
    ::testing::Values(Case{"EngageReleaseFade48k",
                           48000.0,
                           512,
                           0.5,
                           {{3.0, 125.0, 30.0, 0.02, 0.0}, {5.5, 125.0, 0.0, 0.0, 0.0}},
                           true},
                      Case{"LowVoiceAndVeto44k",
                           44100.0,
                           333,
                           0.5,
                           {{3.0, 55.0, 30.0, 0.05, 0.0}, {1.5, 0.0, 45.0, 0.05, 0.0}}},
                      Case{"NoisyRumble96k",
                           96000.0,
                           2048,
                           0.8,
                           {{2.5, 0.0, 25.0, 0.03, 0.002}, {0.3, 0.0, 25.0, 0.03, 0.3}}},
                      Case{"Rumble88k", 88200.0, 97, 0.5, {{2.5, 140.0, 22.0, 0.03, 0.0}}},
                      Case{"StrengthOne48k", 48000.0, 1, 1.0, {{2.0, 0.0, 35.0, 0.05, 0.001}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Irregular use: block sizes that change every call, strengths outside 0..1
// and not finite, a missing input channel, a missing output channel, values
// that are not finite, a reset in the middle, and rates other than the four
// the chain uses.
TEST(RumbleMatchesReference, IrregularCalls) {
    // 12345 Hz divides unevenly: 12 samples per ring write and a ring rate of 1028.75 Hz, so the
    // lag range differs from that at 44100 Hz.
    for (const double rate : {44100.0, 12345.0}) {
        SCOPED_TRACE(rate);
        const std::vector<Segment> segments = {{2.2, 125.0, 30.0, 0.03, 0.0},
                                               {0.4, 125.0, 30.0, 0.03, 0.2},
                                               {3.2, 125.0, 0.0, 0.0, 0.0}};
        auto left = build(segments, rate, 0.0, 31);
        const auto right = build(segments, rate, 0.4, 32);
        // Alternates the two kinds of bad value: index 977 becomes minus infinity, 20988 becomes
        // NaN. Only the left channel is hit.
        for (std::size_t i = 977; i < left.size(); i += 20011) {
            left[i] = (i / 20011) % 2 != 0 ? std::numeric_limits<float>::quiet_NaN()
                                           : -std::numeric_limits<float>::infinity();
        }
        zel::vocalbox::RumbleStage stage;
        zel::test::RumbleReference reference;
        stage.prepare(rate, 512);
        reference.prepare(rate);
        zel::test::Noise pick(77);
        // The fill value shows up stray writes: where the right output is null, both right buffers
        // must still hold 7.
        std::vector<float> outL(left.size(), 7.0f);
        std::vector<float> outR(left.size(), 7.0f);
        std::vector<float> refL(left.size(), 7.0f);
        std::vector<float> refR(left.size(), 7.0f);
        bool everActive = false;
        bool resetDone = false;
        std::size_t p = 0;
        while (p < left.size()) {
            // A draw of 0 gives 701 samples and a draw of 0.5 gives 1051, so blocks can exceed the
            // 512 given to prepare.
            const int n = static_cast<int>(std::min<std::size_t>(
                1 + static_cast<std::size_t>(700.0 * (pick.uniform() + 1.0)), left.size() - p));
            const double u = pick.uniform();
            // The reference treats NaN and -0.5 as 0 and 1.7 as 1, so the target jumps between
            // calls while the cutoff only glides.
            const double strength = u > 0.9    ? std::numeric_limits<double>::quiet_NaN()
                                    : u > 0.8  ? 1.7
                                    : u < -0.9 ? -0.5
                                               : 0.5;
            // One draw picks the missing buffers: above 0.9 the right input, below -0.9 the right
            // output, and below -0.95 the whole input as well.
            const double layout = pick.uniform();
            const float* in[2] = {left.data() + p, layout > 0.9 ? nullptr : right.data() + p};
            float* out[2] = {outL.data() + p, layout < -0.9 ? nullptr : outR.data() + p};
            float* ref[2] = {refL.data() + p, layout < -0.9 ? nullptr : refR.data() + p};
            stage.process(layout < -0.95 ? nullptr : in, out, n, strength);
            reference.process(layout < -0.95 ? nullptr : in, ref, n, strength);
            ASSERT_EQ(stage.active(), reference.active()) << p;
            ASSERT_EQ(stage.detected(), reference.detected()) << p;
            everActive = everActive || stage.active();
            p += static_cast<std::size_t>(n);
            // Done once, at the first block boundary past 4 s. clear is the counterpart of reset
            // because both keep the prepared rate.
            if (!resetDone && p > static_cast<std::size_t>(4.0 * rate)) {
                stage.reset();
                reference.clear();
                resetDone = true;
            }
        }
        ASSERT_TRUE(zel::test::sameSamples(outL, refL));
        ASSERT_TRUE(zel::test::sameSamples(outR, refR));
        // Confirms that the filter engaged at some point in spite of the varying strengths.
        EXPECT_TRUE(everActive);
    }
}

} // namespace
