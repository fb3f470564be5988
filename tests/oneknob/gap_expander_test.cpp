/*
 * Checks the expander from the inside and from the outside. Some tests write the rings or the
 * running levels through the seam, trigger one search or one push, and compare with numbers worked
 * out here. Others feed whole signals through push and look at the attenuation in dB, from 0 to
 * 36, that comes back for each frame. prepare has to run before the state is set up, as the ring
 * rate, the holds and the fall of the voice level depend on the sample rate. The pitch tests
 * demand bit-equal results, so the plain reference sums in a fixed order.
 */
#include "oneknob/gap_expander.h"

#include "tests/common/realtime.h"
#include "tests/common/signals.h"
#include "tests/common/vector_width.h"
#include "tests/oneknob/seams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using zel::oneknob::GapExpander;
using Seam = zel::test::GapExpanderSeam;

// Periodicity of one channel written out as plainly as possible, to hold the
// block-wise search to the same numbers.
double plainScore(const Seam::View& v, int ch) {
    // The window starts at ringPosition and wraps at 320, so all sums run in time order. The order
    // matters: adding the same values in another one could round differently and break the exact
    // comparison.
    const auto& ring = v.rings[ch];
    const int pos = v.ringPosition;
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
    // var is the plain sum of squares, not divided by 320. A flat ring returns -1, which callers
    // lift to 0 with max.
    if (var < 1e-18) {
        return -1.0;
    }
    // At a ring rate of 8000 the lags run from 12 (8000 / 650 = 12.3) to 123 (8000 / 65 = 123.1).
    const int lagMin = std::max(2, static_cast<int>(v.ringRate / 650.0));
    const int lagMax = std::min(145, static_cast<int>(v.ringRate / 65.0));
    std::vector<double> r(320, 0.0);
    // One lag more is computed on each side, because the peak test below reads both neighbours of
    // lagMin and lagMax.
    for (int lag = lagMin - 1; lag <= lagMax + 1 && lag <= 319; ++lag) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        // Only the 320 - lag pairs that overlap are used, and each lag is normalised by the energy
        // of its own two segments, so long lags are not marked down for having fewer pairs.
        for (int n = 0; n < 320 - lag; ++n) {
            const double a = ring[(pos + n) % 320] - mean;
            const double b = ring[(pos + n + lag) % 320] - mean;
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        const double p = aa * bb;
        // The floor applies to the product of two energies. A tone of amplitude 1e-10 has a
        // variance sum near 1.6e-18, which passes the flatness check, but a product near 1e-36, so
        // every lag gives 0 and the score is 0.
        r[lag] = p > 1e-30 ? ab / std::sqrt(p) : 0.0;
    }
    double score = 0.0;
    for (int lag = lagMin; lag <= lagMax; ++lag) {
        // Only local peaks count, so a correlation still rising at the edge of the range scores
        // nothing. On a plateau the strict comparison on the left lets the first lag count and not
        // the following ones.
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
    // The view is const but its members are references, so later reads show what push has changed,
    // and writes go straight into g.
    const auto v = Seam::view(g);
    // 48000 / 6 gives the ring rate of 8000. The holds are 35 ms (1680) and 80 ms (3840) of input
    // samples.
    EXPECT_EQ(v.decimationFactor, 6);
    EXPECT_EQ(v.ringRate, 8000.0);
    EXPECT_EQ(v.analysisInterval, 240);
    EXPECT_EQ(v.voiceHold, 1680);
    EXPECT_EQ(v.onsetHold, 3840);
    EXPECT_EQ(v.voiceLevel, -100.0);
    EXPECT_EQ(v.backgroundLevel, -100.0);
    EXPECT_FALSE(v.voiceKnown);
}

TEST(GapExpander, BlockwiseSearchMatchesPlainSum) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (const bool wide : {false, true}) {
            // The wide search is only taken where the processor has it.
            const zel::test::ScopedVectorWidth width(wide ? zel::dsp::widestVectorWidth()
                                                          : zel::dsp::VectorWidth::sse2);
            GapExpander g;
            g.prepare(rate);
            const auto v = Seam::view(g);
            zel::test::Noise noise(7);
            for (int trial = 0; trial < 40; ++trial) {
                // The tones go from 70 to 655 Hz, which covers the 65 to 650 Hz range of the
                // search and steps just past its upper end.
                const double f = 70.0 + 15.0 * trial;
                for (int ch = 0; ch < 2; ++ch) {
                    for (int n = 0; n < 320; ++n) {
                        const double tone =
                            std::sin(2.0 * 3.141592653589793 * f * n / v.ringRate + ch);
                        // Every third trial has no noise, the others a factor of 0.05 or 0.1. The
                        // phase offset ch makes the two channels differ.
                        v.rings[ch][n] = 0.3 * tone + 0.05 * (trial % 3) * noise.uniform();
                    }
                }
                // Start positions reach 273, where the window reads slots 273 to 319 and then 0 to
                // 272, so wrapping is exercised too.
                v.ringPosition = trial * 7 % 320;
                v.ringFill = 320;
                Seam::pitch(g);
                // The expander keeps the better of the two channels, and never less than 0.
                const double expected = std::max({0.0, plainScore(v, 0), plainScore(v, 1)});
                ASSERT_EQ(v.periodicity, expected) << "rate " << rate << " trial " << trial;
            }
        }
    }
}

// Rings that push the pruned lag search to its edges: peaks tied or within
// the rough estimate's error of each other, many small peaks (noise), windows
// too weak for the estimate (it falls back to every lag) and extreme scales.
struct RingCase {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer. The noise comes by
    // reference because its state must advance from one sample to the next.
    double (*sample)(int n, zel::test::Noise& noise);
};

const RingCase kRingCases[] = {
    {"repeating pattern (exact ties)",
     [](int n, zel::test::Noise&) { return static_cast<double>((n % 20) * (n % 7)) / 64.0; }},
    {"tone of a whole period (near ties)",
     [](int n, zel::test::Noise&) { return std::sin(2.0 * 3.141592653589793 * n / 40.0); }},
    {"tone of a whole period, faint noise",
     [](int n, zel::test::Noise& noise) {
         // With a period of 30, lags 30, 60, 90 and 120 all score almost 1, and the faint noise
         // decides which of them wins.
         return std::sin(2.0 * 3.141592653589793 * n / 30.0) + 1e-6 * noise.uniform();
     }},
    {"pure tone (near ties)",
     [](int n, zel::test::Noise&) { return std::sin(2.0 * 3.141592653589793 * n / 40.25); }},
    {"two tones",
     [](int n, zel::test::Noise&) {
         // The sum repeats every 62 samples. At lag 31 the slower tone is in antiphase and nearly
         // cancels the faster one, so the clear peak is at 62.
         return std::sin(2.0 * 3.141592653589793 * n / 31.0) +
                0.999 * std::sin(2.0 * 3.141592653589793 * n / 62.0);
     }},
    {"white noise", [](int, zel::test::Noise& noise) { return noise.uniform(); }},
    {"tone in loud noise",
     [](int n, zel::test::Noise& noise) {
         return 0.2 * std::sin(2.0 * 3.141592653589793 * n / 57.0) + noise.uniform();
     }},
    {"alternating sign", [](int n, zel::test::Noise&) { return n % 2 == 0 ? 1.0 : -1.0; }},
    {"one click in silence", [](int n, zel::test::Noise&) { return n == 100 ? 0.5 : 0.0; }},
    {"burst at the end",
     [](int n, zel::test::Noise& noise) { return n > 300 ? noise.uniform() : 0.0; }},
    {"faint tone",
     [](int n, zel::test::Noise&) { return 1e-10 * std::sin(2.0 * 3.141592653589793 * n / 45.0); }},
    {"huge tone with noise",
     [](int n, zel::test::Noise& noise) {
         return 1e12 * std::sin(2.0 * 3.141592653589793 * n / 45.0) + 1e9 * noise.uniform();
     }},
    {"tiny values beside large ones",
     [](int n, zel::test::Noise& noise) { return n % 50 == 0 ? 1.0 : 1e-30 * noise.uniform(); }},
};

TEST(GapExpander, PrunedSearchMatchesPlainSumOnHardRings) {
    for (const bool wide : {false, true}) {
        for (const auto& ringCase : kRingCases) {
            // One channel at a time, the other flat, so neither hides the other.
            for (int ch = 0; ch < 2; ++ch) {
                // Set before the expander is made, so that prepare and the search both run under
                // the chosen width.
                const zel::test::ScopedVectorWidth width(wide ? zel::dsp::widestVectorWidth()
                                                              : zel::dsp::VectorWidth::sse2);
                GapExpander g;
                g.prepare(48000.0);
                const auto v = Seam::view(g);
                // The same seed in every round gives both channels and both widths identical
                // samples.
                zel::test::Noise noise(11);
                for (int n = 0; n < 320; ++n) {
                    v.rings[ch][n] = ringCase.sample(n, noise);
                }
                v.ringPosition = 17 + 100 * ch;
                v.ringFill = 320;
                Seam::pitch(g);
                EXPECT_EQ(v.periodicity, std::max(0.0, plainScore(v, ch)))
                    << ringCase.name << " channel " << ch << (wide ? " wide" : "");
            }
        }
    }
}

TEST(GapExpander, SilenceNeverAsksForAttenuation) {
    GapExpander g;
    g.prepare(48000.0);
    const auto v = Seam::view(g);
    for (int n = 0; n < 96000; ++n) {
        // Exactly 0 is required, although the level of silence has no finite value in dB.
        ASSERT_EQ(g.push(both(0.0f)), 0.0);
    }
    EXPECT_FALSE(v.voiceKnown);
}

// A voiced stretch at about -20 dB, then an aperiodic gap at -60 dB.
TEST(GapExpander, GapBelowVoiceIsLoweredByFullDepth) {
    const double rate = 48000.0;
    GapExpander g;
    g.prepare(rate);
    const auto v = Seam::view(g);
    // A sine with peak 0.1 * sqrt(2) has an RMS of 0.1, which is -20 dB.
    const auto voice = zel::test::sine(180.0, std::sqrt(2.0) * 0.1, rate, 48000);
    for (float x : voice) {
        g.push(both(x));
    }
    ASSERT_TRUE(v.voiceKnown);
    EXPECT_NEAR(v.voiceLevel, -20.0, 1.0);

    // Uniform noise with peak sqrt(3) * 1e-3 has an RMS of 1e-3, which is -60 dB.
    const auto gap = zel::test::whiteNoise(std::sqrt(3.0) * 1e-3, 48000, 3);
    std::vector<double> out;
    for (std::size_t n = 0; n < gap.size(); ++n) {
        // The right channel is the same noise 977 samples ahead: equal in level, but not identical
        // to the left.
        out.push_back(g.push({gap[n], gap[(n + 977) % gap.size()]}));
    }
    EXPECT_TRUE(v.backgroundKnown);
    EXPECT_NEAR(v.backgroundLevel, -60.0, 1.5);
    // Holds and the decay of the energy follower are over well within 0.2 s.
    for (std::size_t n = 9600; n < out.size(); ++n) {
        // The threshold is about -32 dB, so the gap lies some 28 dB below it. Three times that is
        // far past the limit, which is why the result can be compared with 36 exactly.
        ASSERT_EQ(out[n], 36.0) << n;
    }
}

// Puts the expander in a known state with a steady level t = 10 log10(2^-12).
struct Steady {
    // g has to be declared before v, because members are built in this order and v binds to the
    // fields of this g.
    GapExpander g;
    Seam::View v = Seam::view(g);
    // The square of 1/64 is exactly 1/4096, so followers started at e have nothing left to move.
    // The level t is about -36.12 dB.
    float x = 1.0f / 64.0f;
    double e = 1.0 / 4096.0;
    double t = 10.0 * std::log10(1.0 / 4096.0);

    explicit Steady(double voice, bool bgKnown = false, double bg = -100.0, double rate = 48000.0) {
        g.prepare(rate);
        v.voiceKnown = true;
        // One step of the fall is added in advance, so that the voice level is the requested one
        // after the first push has taken that step off.
        v.voiceLevel = voice + v.voiceFall;
        v.backgroundKnown = bgKnown;
        v.backgroundLevel = bg;
        v.energyLeft = v.energyRight = e;
        v.levelAverage = e;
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
        // A smoothstep from 0.6 to 0.83. For 0.7, u is about 0.435 and the result about 0.403, so
        // the 2.25 dB of the last case shrink to about 1.344.
        const double u = (0.7 - 0.6) / (0.83 - 0.6);
        return u * u * (3.0 - 2.0 * u);
    }();
    // delta is the threshold minus the level. Between -3 and 3 the attenuation is (delta + 3)^2 /
    // 4, so 1.5 gives 20.25 / 4 = 5.0625. Above that it is 3 * delta, which meets the knee at 9,
    // and it stops at 36.
    const Case cases[] = {
        {-4.0, 0.0, 0.0}, {-3.0, 0.0, 0.0},  {0.0, 0.0, 2.25},  {1.5, 0.0, 5.0625},
        {3.0, 0.0, 9.0},  {10.0, 0.0, 30.0}, {20.0, 0.0, 36.0}, {0.0, 0.7, 2.25 * (1.0 - v07)},
    };
    for (const auto& c : cases) {
        Steady s(0.0);
        // No background: B = voice - 12.
        s.v.voiceLevel = s.t + 12.0 + c.delta + s.v.voiceFall;
        s.v.periodicity = c.periodicity;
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
    // The terms in the comments are background + 9, voice - 12 and voice - 9. In the last case the
    // voice counts as -17, 18 dB above the background, instead of -20.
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
        // Outside the knee the result shows the threshold directly: -32 gives a delta of 4.12 and
        // 12.37 dB, -26 gives 10.12 and 30.37 dB. Neither reaches the limit, which would hide an
        // error.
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
        s.v.periodicity = c.periodicity;
        // A tenth of the energy puts the average 10 dB below the level, which counts as an onset.
        s.v.levelAverage = s.e * c.averageScale;
        EXPECT_EQ(s.push(), 0.0) << c.name;
        // The trigger is removed after one push, so that only the hold can keep the result at 0.
        s.v.periodicity = 0.0;
        s.v.levelAverage = s.e;
        // The triggering push counts as the first, so a hold of 1680 means 1680 zeros, and push
        // 1681 is the first to attenuate.
        for (int k = 1; k < c.hold; ++k) {
            s.v.levelAverage = s.e;
            ASSERT_EQ(s.push(), 0.0) << c.name << " " << k;
        }
        s.v.levelAverage = s.e;
        EXPECT_EQ(s.push(), 36.0) << c.name;
    }
}

// The holds and the chain's smoothing last the same time in seconds at every
// rate: measured in samples pushed.
TEST(GapExpander, HoldsAndSmoothingInSecondsAtEveryRate) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        struct Hold {
            const char* name;
            double periodicity;
            double averageScale;
            double seconds;
        };
        for (const Hold c : {Hold{"voiced", 0.9, 1.0, 0.035}, Hold{"onset", 0.0, 0.1, 0.08}}) {
            Steady s(-10.0, false, -100.0, rate);
            s.v.periodicity = c.periodicity;
            s.v.levelAverage = s.e * c.averageScale;
            int held = 0;
            // The second condition ends the loop after one second if the hold never runs out.
            while (s.push() == 0.0 && held < static_cast<int>(rate)) {
                s.v.periodicity = 0.0;
                s.v.levelAverage = s.e;
                ++held;
            }
            // One sample of tolerance covers rounding: 0.035 s at 44100 is 1543.5 samples.
            EXPECT_NEAR(held / rate, c.seconds, 1.0 / rate) << c.name << " " << rate;
        }

        // Up with 45 ms, down with 0.5 ms: the time to cover 1 - 1/e of a step.
        GapExpander g;
        g.prepare(rate);
        const auto stepTime = [&](double depth, double from) {
            // From 0 to 36 the mark is about 22.76, and from 36 down to 0 about 13.24. If it is
            // never reached the result is 0.0, which fails both checks.
            const double mark = depth + (from - depth) * std::exp(-1.0);
            for (int n = 1; n < static_cast<int>(rate); ++n) {
                const double level = g.smoothAttenuation(depth);
                if (depth > from ? level >= mark : level <= mark) {
                    return n / rate;
                }
            }
            return 0.0;
        };
        EXPECT_NEAR(stepTime(36.0, 0.0), 0.045, 1.5 / rate) << rate;
        // The rise was stopped at its mark, so one second more, about 22 time constants, brings it
        // up to 36 before the fall is timed.
        for (int n = 0; n < static_cast<int>(rate); ++n) {
            g.smoothAttenuation(36.0);
        }
        EXPECT_NEAR(stepTime(0.0, g.appliedAttenuation()), 0.0005, 1.5 / rate) << rate;
        // Once negligible, exactly 0.
        for (int n = 0; n < static_cast<int>(0.02 * rate); ++n) {
            g.smoothAttenuation(0.0);
        }
        // After 40 time constants a plain exponential would still leave about 1.5e-16, so this
        // holds only if small values are cut to 0.
        EXPECT_EQ(g.appliedAttenuation(), 0.0);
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
    // Full attenuation has to be reached first, otherwise a 0 during the burst would prove nothing
    // about the onset.
    ASSERT_EQ(g.push(both(quiet[0])), 36.0);
    // A burst 15 dB louder, still far below the threshold.
    const auto burst = zel::test::whiteNoise(1.7e-3 * 5.6, 24000, 9);
    std::vector<double> out;
    for (int n = 0; n < 24000; ++n) {
        out.push_back(g.push(both(burst[n])));
    }
    // The onset shows within a few milliseconds and holds for at least 80 ms.
    const auto firstZero = std::find(out.begin(), out.end(), 0.0);
    // 480 samples are 10 ms. This also rules out that no zero was found, as end() lies 24000
    // samples in.
    ASSERT_LT(firstZero - out.begin(), 480);
    const auto released = std::find_if(firstZero, out.end(), [](double r) { return r != 0.0; });
    EXPECT_GE(released - firstZero, 3840);
    ASSERT_NE(released, out.end());
    EXPECT_GT(out.back(), 20.0);
}

TEST(GapExpander, HostileInputStaysInRange) {
    GapExpander g;
    g.prepare(44100.0);
    const auto v = Seam::view(g);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<std::array<float, 2>, 5> frames{
        {{nan, 0.1f}, {inf, -inf}, {1e30f, -1e30f}, {0.2f, nan}, {3.4e38f, 1e-40f}}};
    const auto voice = zel::test::sine(150.0, 0.5, 44100.0, 44100);
    for (int n = 0; n < 44100; ++n) {
        // Every seventh frame is a bad one, and the five kinds take turns. The voice in between
        // keeps the level tracking at work.
        const auto f = n % 7 == 0 ? frames[n / 7 % 5] : both(voice[n]);
        const double r = g.push(f);
        ASSERT_TRUE(std::isfinite(r));
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 36.0);
    }
    EXPECT_TRUE(std::isfinite(v.voiceLevel));
    EXPECT_TRUE(std::isfinite(v.periodicity));
}

TEST(GapExpander, PushIsRealtimeSafe) {
    GapExpander g;
    g.prepare(48000.0);
    // Made outside the probe, so that its own allocation is not counted. 4800 samples give 800
    // ring values at 48 kHz, enough to fill the 320 slots twice.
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
