/*
 * Drives BreathExtraGain one stereo sample at a time and checks the gain it applies. Each call to
 * process takes a reference pair, a breath weight and a depth in dB, and scales the two output
 * samples in place, while the smoothed weight and the attenuation carry over to the next call. The
 * tests set the rate and reset before the first sample, then compare samples with the attenuation
 * read back after the same call. They cover the smoothing times, the full depth, the withholding
 * of attenuation when low frequencies are strong, the return to exactly 0, and non-finite input.
 * Where a state is hard to reach with a signal, a seam sets the internal energies directly.
 */
#include "oneknob/breath_extra_gain.h"

#include "tests/common/realtime.h"
#include "tests/common/signals.h"
#include "tests/oneknob/seams.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using zel::oneknob::BreathExtraGain;

constexpr double kRate = 48000.0;

BreathExtraGain prepared() {
    BreathExtraGain g;
    g.setRates(kRate);
    g.reset();
    return g;
}

// The length comes from `a`, so `b` must be at least as long.
std::vector<float> mix(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(a.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
        out[n] = a[n] + b[n];
    }
    return out;
}

// Runs the gain over `x` (used as reference and output), returning the output.
std::vector<float> run(BreathExtraGain& g, const std::vector<float>& x, double weight,
                       double extraDb) {
    // The state of `g` carries on from earlier calls, so a first run can settle it for a second
    // one. Both channels get the same signal and only the left one is returned.
    std::vector<float> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        float l = x[n];
        float r = x[n];
        g.process({x[n], x[n]}, weight, extraDb, l, r);
        out[n] = l;
    }
    return out;
}

// The breath weight is smoothed with 4 ms up and 20 ms down, whatever the
// sample rate: measured as the time to cover 1 - 1/e of a step.
TEST(BreathExtraGain, WeightTimeConstantsInSecondsAtEveryRate) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        BreathExtraGain g;
        g.setRates(rate);
        g.reset();
        const auto tone = zel::test::sine(4000.0, 0.25, rate, static_cast<std::size_t>(rate));
        // Each measurement goes on from the state the last one left. The sample just processed
        // counts, hence n + 1, and a mark that is never reached gives 0, which fails the
        // comparison. At 48000 Hz the 4 ms rise is 192 samples, and 1.5 samples of error are
        // allowed.
        const auto measure = [&](double weight, auto reached) {
            for (std::size_t n = 0; n < tone.size(); ++n) {
                float l = tone[n], r = tone[n];
                g.process({tone[n], tone[n]}, weight, 53.0, l, r);
                if (reached(g.smoothedWeight())) {
                    return static_cast<double>(n + 1) / rate;
                }
            }
            return 0.0;
        };
        const double rise = measure(1.0, [](double w) { return w >= 1.0 - std::exp(-1.0); });
        EXPECT_NEAR(rise, 0.004, 1.5 / rate) << rate;
        // This brings the weight up to exactly 1, so that the fall below starts from a full step
        // and 1/e is the right mark for it.
        measure(1.0, [](double w) { return w == 1.0; });
        const double fall = measure(0.0, [](double w) { return w <= std::exp(-1.0); });
        EXPECT_NEAR(fall, 0.020, 1.5 / rate) << rate;
    }
}

TEST(BreathExtraGain, SteadyHighToneConvergesToFullDepth) {
    auto g = prepared();
    const auto tone = zel::test::sine(4000.0, 0.25, kRate, 24000);
    const auto out = run(g, tone, 1.0, 53.0);
    // Half a second is 125 times the 4 ms rise, so what is left of the approach to 53 dB is far
    // below the tolerance.
    EXPECT_NEAR(g.appliedAttenuation(), 53.0, 1e-6);
    const double gain = std::pow(10.0, -g.appliedAttenuation() / 20.0);
    // The product is formed in double and rounded to float once. The exact comparison only holds
    // if the gain code rounds in the same way.
    EXPECT_EQ(out.back(), static_cast<float>(static_cast<double>(tone.back()) * gain));
    EXPECT_NEAR(zel::test::rmsDb(out, 19200, 24000) - zel::test::rmsDb(tone, 19200, 24000), -53.0,
                0.01);
}

// Every output sample is the input times 10^(-A/20) of the attenuation A then
// applied, as pow gives it: through rises, falls and weights that come and go,
// on noisy samples of every size including subnormal and zero ones.
TEST(BreathExtraGain, OutputIsTheSampleTimesThePowGain) {
    auto g = prepared();
    zel::test::Noise noise(21);
    const auto tone = zel::test::sine(4000.0, 0.25, kRate, 96000);
    for (std::size_t n = 0; n < tone.size(); ++n) {
        // The weight is zero for the first 4000 of every 12000 samples and random in between. The
        // depth switches between 53 and 15.9 dB every 7000 samples, so its steps fall at changing
        // places within the breaths.
        const double weight = (n / 4000) % 3 == 0 ? 0.0 : 0.5 + 0.5 * noise.uniform();
        const double scale = std::pow(10.0, -40.0 * (1.0 + noise.uniform()));
        const float left = n % 97 == 0 ? 0.0f : static_cast<float>(noise.uniform() * scale);
        // 1e-40 is below the smallest normal float of about 1.2e-38, so this sample is subnormal.
        const float right = n % 89 == 0 ? 1e-40f : tone[n];
        float l = left;
        float r = right;
        g.process({tone[n], tone[n]}, weight, 53.0 * ((n / 7000) % 2 == 0 ? 1.0 : 0.3), l, r);
        // The attenuation is read after the call, because it is the one this very sample was
        // scaled with.
        const double a = g.appliedAttenuation();
        const double gain = a != 0.0 ? std::pow(10.0, -a / 20.0) : 1.0;
        ASSERT_EQ(l, static_cast<float>(static_cast<double>(left) * gain)) << n;
        ASSERT_EQ(r, static_cast<float>(static_cast<double>(right) * gain)) << n;
    }
}

TEST(BreathExtraGain, StrongLowShareWithholdsAttenuation) {
    auto g = prepared();
    // Energy goes with the square of the amplitude: 0.09 for the low tone against 0.01 for the
    // high one, so about 90 percent is low.
    const auto x =
        mix(zel::test::sine(4000.0, 0.1, kRate, 48000), zel::test::sine(150.0, 0.3, kRate, 48000));
    // Settle the protection, then mark everything as breath.
    run(g, std::vector<float>(x.begin(), x.begin() + 24000), 0.0, 53.0);
    ASSERT_EQ(g.appliedAttenuation(), 0.0);
    const std::vector<float> rest(x.begin() + 24000, x.end());
    // The largest value is kept, so that even one sample of attenuation would show at the end.
    double peak = 0.0;
    for (float v : rest) {
        float l = v, r = v;
        g.process({v, v}, 1.0, 53.0, l, r);
        peak = std::max(peak, g.appliedAttenuation());
        ASSERT_EQ(l, v);
    }
    EXPECT_EQ(peak, 0.0);
}

// After a breath the attenuation dies away to exactly 0 and the samples pass
// untouched again, however long the stream runs.
TEST(BreathExtraGain, AttenuationReturnsToExactlyZeroAfterABreath) {
    struct Case {
        double weightAfter;
        double extraDb;
    };
    // The cases end the breath in different ways: no weight, two small weights that must count as
    // none, and full weight with no depth. In the last one the weight stays up, so only the
    // attenuation is checked for 0.
    for (const Case c : {Case{0.0, 53.0}, Case{0.05, 53.0}, Case{0.03, 20.0}, Case{1.0, 0.0}}) {
        auto g = prepared();
        const auto tone = zel::test::sine(3000.0, 0.2, kRate, 9600);
        run(g, tone, 1.0, 53.0);
        ASSERT_GT(g.appliedAttenuation(), 40.0);
        // Five seconds of noise follow the breath, so a tiny remainder that never reached 0 would
        // still be seen. lastTouched keeps the last sample that was changed at all.
        const auto after = zel::test::whiteNoise(0.05, 240000, 4);
        std::size_t lastTouched = 0;
        for (std::size_t n = 0; n < after.size(); ++n) {
            float l = after[n], r = after[n];
            g.process({after[n], after[n]}, c.weightAfter, c.extraDb, l, r);
            if (l != after[n] || r != after[n]) {
                lastTouched = n;
            }
        }
        EXPECT_EQ(g.appliedAttenuation(), 0.0);
        if (c.extraDb > 0.0) {
            EXPECT_EQ(g.smoothedWeight(), 0.0);
        }
        // 20 ms fall from 53 dB to below 1e-8 dB takes well under half a second.
        EXPECT_LT(lastTouched, 24000u);
    }
}

TEST(BreathExtraGain, NoDepthLeavesSamplesAlone) {
    auto g = prepared();
    const auto x = zel::test::whiteNoise(0.3, 9600, 8);
    // Full weight with a depth of 0 must leave each sample bit for bit the same, so the vectors
    // are compared exactly.
    const auto out = run(g, x, 1.0, 0.0);
    EXPECT_EQ(out, x);
    EXPECT_EQ(g.appliedAttenuation(), 0.0);
}

TEST(BreathExtraGain, AllowanceFromLowShareAndOnset) {
    struct Case {
        const char* name;
        double lowShare;
        double crestSquared;
        double low; // expected allowance range
        double high;
    };
    const Case cases[] = {
        {"no low energy", 0.0, 1.0, 1.0, 1.0},
        {"8 percent", 0.079, 1.0, 1.0, 1.0},
        {"25 percent", 0.26, 1.0, 0.0, 0.0},
        {"12 percent, steady", 0.13, 1.0, 0.7, 0.85},
        {"12 percent, onset", 0.13, 10.0, 0.0, 0.0},
        {"onset without low energy", 0.0, 10.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        auto g = prepared();
        // With the full and slow energies at 1, lowEnergy is itself the low share and fastEnergy
        // the squared crest, so 0.13 means 13 percent. Both channels get the same values, so the
        // result does not depend on how they are combined.
        for (auto* ch : zel::test::BreathExtraGainSeam::channels(g)) {
            ch->fullEnergy = 1.0;
            ch->lowEnergy = c.lowShare;
            ch->slowEnergy = 1.0;
            ch->fastEnergy = c.crestSquared;
        }
        // An onset alone takes nothing away. It matters only together with some low energy, where
        // it brings the allowance from at least 0.7 down to 0.
        const double a = g.updateVoiceProtection({0.0f, 0.0f});
        EXPECT_GE(a, c.low) << c.name;
        EXPECT_LE(a, c.high) << c.name;
    }
}

TEST(BreathExtraGain, NonFiniteInputsCountAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto g = prepared();
    const auto tone = zel::test::sine(4000.0, 0.25, kRate, 4800);
    for (std::size_t n = 0; n < tone.size(); ++n) {
        float l = tone[n], r = tone[n];
        // The periods 5, 11 and 13 share no factor, so every mix of good and bad inputs occurs
        // within 715 samples. The samples to be scaled stay finite throughout.
        const std::array<float, 2> ref =
            n % 5 == 0 ? std::array<float, 2>{nan, inf} : std::array<float, 2>{tone[n], tone[n]};
        const double weight = n % 11 == 0 ? std::nan("") : 1.0;
        const double depth = n % 13 == 0 ? std::numeric_limits<double>::infinity() : 30.0;
        g.process(ref, weight, depth, l, r);
        ASSERT_TRUE(std::isfinite(l));
        ASSERT_TRUE(std::isfinite(g.appliedAttenuation()));
        ASSERT_LE(g.appliedAttenuation(), 53.0);
    }
    const auto channels = zel::test::BreathExtraGainSeam::channels(g);
    // Filters and energy followers feed on their own last value, so a single NaN let in would stay
    // there for good.
    for (double v : {channels[0]->lowPass1, channels[0]->fullEnergy, channels[1]->slowEnergy}) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(BreathExtraGain, ProcessIsRealtimeSafe) {
    auto g = prepared();
    const auto x = zel::test::whiteNoise(0.1, 4800, 2);
    // The output is allocated before the probe starts, so that only allocations made by process
    // are counted. The weight drops halfway, which takes the probe through both the rise and the
    // fall.
    std::vector<float> out(x.size());
    const auto report = zel::test::probeRealtime([&] {
        for (std::size_t n = 0; n < x.size(); ++n) {
            float l = x[n], r = x[n];
            g.process({x[n], x[n]}, n < 2400 ? 1.0 : 0.0, 53.0, l, r);
            out[n] = l;
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

} // namespace
