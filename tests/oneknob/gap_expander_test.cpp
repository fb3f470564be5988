#include "oneknob/gap_expander.h"

#include "tests/common/realtime.h"
#include "tests/common/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using zel::oneknob::GapExpander;

// Periodicity of one channel written out as plainly as possible, to hold the
// block-wise search to the same numbers.
double plainScore(const GapExpander& g, int ch) {
    const auto& ring = g.rings[ch];
    const int pos = g.ringPosition;
    double sum = 0.0;
    for (int n = 0; n < 320; ++n) {
        sum += ring[(pos + n) % 320];
    }
    const double mean = sum / 320;
    double var = 0.0;
    for (int n = 0; n < 320; ++n) {
        const double a = ring[(pos + n) % 320] - mean;
        var += a * a;
    }
    if (var < 1e-18) {
        return -1.0;
    }
    const int lagMin = std::max(2, static_cast<int>(g.ringRate / 650.0));
    const int lagMax = std::min(145, static_cast<int>(g.ringRate / 65.0));
    std::vector<double> r(320, 0.0);
    for (int lag = lagMin - 1; lag <= lagMax + 1 && lag <= 319; ++lag) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int n = 0; n < 320 - lag; ++n) {
            const double a = ring[(pos + n) % 320] - mean;
            const double b = ring[(pos + n + lag) % 320] - mean;
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        const double p = aa * bb;
        r[lag] = p > 1e-30 ? ab / std::sqrt(p) : 0.0;
    }
    double score = 0.0;
    for (int lag = lagMin; lag <= lagMax; ++lag) {
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) {
            score = std::max(score, r[lag]);
        }
    }
    return score;
}

std::array<float, 2> both(float x) {
    return {x, x};
}

TEST(GapExpander, DerivedMembersAt48k) {
    GapExpander g;
    g.prepare(48000.0);
    EXPECT_EQ(g.decimationFactor, 6);
    EXPECT_EQ(g.ringRate, 8000.0);
    EXPECT_EQ(g.analysisInterval, 240);
    EXPECT_EQ(g.voiceHold, 1680);
    EXPECT_EQ(g.onsetHold, 3840);
    EXPECT_EQ(g.voiceLevel, -100.0);
    EXPECT_EQ(g.backgroundLevel, -100.0);
    EXPECT_FALSE(g.voiceKnown);
}

TEST(GapExpander, BlockwiseSearchMatchesPlainSum) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (const bool wide : {false, true}) {
            GapExpander g;
            g.prepare(rate);
            // The wide search is only taken where the processor has it.
            g.useWideLags = g.useWideLags && wide;
            zel::test::Noise noise(7);
            for (int trial = 0; trial < 40; ++trial) {
                const double f = 70.0 + 15.0 * trial;
                for (int ch = 0; ch < 2; ++ch) {
                    for (int n = 0; n < 320; ++n) {
                        const double tone =
                            std::sin(2.0 * 3.141592653589793 * f * n / g.ringRate + ch);
                        g.rings[ch][n] = 0.3 * tone + 0.05 * (trial % 3) * noise.uniform();
                    }
                }
                g.ringPosition = trial * 7 % 320;
                g.ringFill = 320;
                g.pitch();
                const double expected = std::max({0.0, plainScore(g, 0), plainScore(g, 1)});
                ASSERT_EQ(g.periodicity, expected) << "rate " << rate << " trial " << trial;
            }
        }
    }
}

TEST(GapExpander, SilenceNeverAsksForAttenuation) {
    GapExpander g;
    g.prepare(48000.0);
    for (int n = 0; n < 96000; ++n) {
        ASSERT_EQ(g.push(both(0.0f)), 0.0);
    }
    EXPECT_FALSE(g.voiceKnown);
}

// A voiced stretch at about -20 dB, then an aperiodic gap at -60 dB.
TEST(GapExpander, GapBelowVoiceIsLoweredByFullDepth) {
    const double rate = 48000.0;
    GapExpander g;
    g.prepare(rate);
    const auto voice = zel::test::sine(180.0, std::sqrt(2.0) * 0.1, rate, 48000);
    for (float x : voice) {
        g.push(both(x));
    }
    ASSERT_TRUE(g.voiceKnown);
    EXPECT_NEAR(g.voiceLevel, -20.0, 1.0);

    const auto gap = zel::test::whiteNoise(std::sqrt(3.0) * 1e-3, 48000, 3);
    std::vector<double> out;
    for (std::size_t n = 0; n < gap.size(); ++n) {
        out.push_back(g.push({gap[n], gap[(n + 977) % gap.size()]}));
    }
    EXPECT_TRUE(g.backgroundKnown);
    EXPECT_NEAR(g.backgroundLevel, -60.0, 1.5);
    // Holds and the decay of the energy follower are over well within 0.2 s.
    for (std::size_t n = 9600; n < out.size(); ++n) {
        ASSERT_EQ(out[n], 36.0) << n;
    }
}

// Puts the expander in a known state with a steady level t = 10 log10(2^-12).
struct Steady {
    GapExpander g;
    float x = 1.0f / 64.0f;
    double e = 1.0 / 4096.0;
    double t = 10.0 * std::log10(1.0 / 4096.0);

    explicit Steady(double voice, bool bgKnown = false, double bg = -100.0) {
        g.prepare(48000.0);
        g.voiceKnown = true;
        g.voiceLevel = voice + g.voiceFall;
        g.backgroundKnown = bgKnown;
        g.backgroundLevel = bg;
        g.energyLeft = g.energyRight = e;
        g.levelAverage = e;
    }
    double push() { return g.push(both(x)); }
};

TEST(GapExpander, KneeAndSlope) {
    struct Case {
        double delta;
        double periodicity;
        double expected;
    };
    const double v07 = [] {
        const double u = (0.7 - 0.6) / (0.83 - 0.6);
        return u * u * (3.0 - 2.0 * u);
    }();
    const Case cases[] = {
        {-4.0, 0.0, 0.0}, {-3.0, 0.0, 0.0},  {0.0, 0.0, 2.25},  {1.5, 0.0, 5.0625},
        {3.0, 0.0, 9.0},  {10.0, 0.0, 30.0}, {20.0, 0.0, 36.0}, {0.0, 0.7, 2.25 * (1.0 - v07)},
    };
    for (const auto& c : cases) {
        Steady s(0.0);
        // No background: B = voice - 12.
        s.g.voiceLevel = s.t + 12.0 + c.delta + s.g.voiceFall;
        s.g.periodicity = c.periodicity;
        EXPECT_NEAR(s.push(), c.expected, 1e-9) << "delta " << c.delta;
    }
}

TEST(GapExpander, ThresholdFollowsVoiceAndBackground) {
    struct Case {
        double voice;
        bool bgKnown;
        double bg;
        double threshold;
    };
    const Case cases[] = {
        {-20.0, false, -100.0, -32.0}, // voice - 12 before the background is known
        {-20.0, true, -60.0, -32.0},   // a low background changes nothing
        {-20.0, true, -50.0, -32.0},   // min(max(-41, -32), -29)
        {-20.0, true, -45.0, -32.0},   // min(max(-36, -32), -29)
        {-20.0, true, -35.0, -26.0},   // Vr = -17: min(max(-26, -29), -26)
    };
    for (const auto& c : cases) {
        Steady s(c.voice, c.bgKnown, c.bg);
        const double delta = c.threshold - s.t;
        ASSERT_GT(delta, 3.0);
        const double want = std::min(3.0 * delta, 36.0);
        EXPECT_NEAR(s.push(), want, 1e-9) << "background " << c.bg;
    }
}

TEST(GapExpander, HoldsAfterVoicingAndOnsets) {
    struct Case {
        const char* name;
        double periodicity;
        double averageScale;
        int hold;
    };
    const Case cases[] = {
        {"voiced", 0.9, 1.0, 1680},
        {"onset", 0.0, 0.1, 3840},
    };
    for (const auto& c : cases) {
        Steady s(-10.0);
        s.g.periodicity = c.periodicity;
        s.g.levelAverage = s.e * c.averageScale;
        EXPECT_EQ(s.push(), 0.0) << c.name;
        s.g.periodicity = 0.0;
        s.g.levelAverage = s.e;
        for (int k = 1; k < c.hold; ++k) {
            s.g.levelAverage = s.e;
            ASSERT_EQ(s.push(), 0.0) << c.name << " " << k;
        }
        s.g.levelAverage = s.e;
        EXPECT_EQ(s.push(), 36.0) << c.name;
    }
}

TEST(GapExpander, OnsetInAGapBlocksAttenuation) {
    const double rate = 48000.0;
    GapExpander g;
    g.prepare(rate);
    for (float x : zel::test::sine(180.0, 0.1414, rate, 24000)) {
        g.push(both(x));
    }
    const auto quiet = zel::test::whiteNoise(1.7e-3, 24000, 5);
    for (float x : quiet) {
        g.push(both(x));
    }
    ASSERT_EQ(g.push(both(quiet[0])), 36.0);
    // A burst 15 dB louder, still far below the threshold.
    const auto burst = zel::test::whiteNoise(1.7e-3 * 5.6, 24000, 9);
    std::vector<double> out;
    for (int n = 0; n < 24000; ++n) {
        out.push_back(g.push(both(burst[n])));
    }
    // The onset shows within a few milliseconds and holds for at least 80 ms.
    const auto firstZero = std::find(out.begin(), out.end(), 0.0);
    ASSERT_LT(firstZero - out.begin(), 480);
    const auto released = std::find_if(firstZero, out.end(), [](double r) { return r != 0.0; });
    EXPECT_GE(released - firstZero, 3840);
    ASSERT_NE(released, out.end());
    EXPECT_GT(out.back(), 20.0);
}

TEST(GapExpander, HostileInputStaysInRange) {
    GapExpander g;
    g.prepare(44100.0);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<std::array<float, 2>, 5> frames{
        {{nan, 0.1f}, {inf, -inf}, {1e30f, -1e30f}, {0.2f, nan}, {3.4e38f, 1e-40f}}};
    const auto voice = zel::test::sine(150.0, 0.5, 44100.0, 44100);
    for (int n = 0; n < 44100; ++n) {
        const auto f = n % 7 == 0 ? frames[n / 7 % 5] : both(voice[n]);
        const double r = g.push(f);
        ASSERT_TRUE(std::isfinite(r));
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 36.0);
    }
    EXPECT_TRUE(std::isfinite(g.voiceLevel));
    EXPECT_TRUE(std::isfinite(g.periodicity));
}

TEST(GapExpander, PushIsRealtimeSafe) {
    GapExpander g;
    g.prepare(48000.0);
    const auto x = zel::test::whiteNoise(0.1, 4800, 2);
    const auto report = zel::test::probeRealtime([&] {
        for (float v : x) {
            g.push(both(v));
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

} // namespace
