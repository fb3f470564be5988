/*
 * Runs the expander and the extra breath gain side by side with plain reference versions on the
 * same input and requires bit-equal results after every sample. Both sides carry state from sample
 * to sample, so they must start fresh and receive the same calls in the same order. Inner values
 * are compared along with the outputs, which shows a deviation at the sample where it arises.
 * Counters at the end make sure that the input really caused attenuation.
 */
#include "oneknob/breath_extra_gain.h"
#include "oneknob/gap_expander.h"
#include "tests/common/vector_width.h"
#include "tests/oneknob/literal.h"
#include "tests/oneknob/seams.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using zel::test::literal::Frame;
using zel::test::literal::phrases;

TEST(LiteralMatch, GapExpanderFollowsThePlainStepsAtEveryRate) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const auto input = phrases(rate, 3.0, 17);
        for (const bool wide : {false, true}) {
            // The reference takes no part in this choice, so both widths have to give the very
            // same numbers.
            const zel::test::ScopedVectorWidth width(wide ? zel::dsp::widestVectorWidth()
                                                          : zel::dsp::VectorWidth::sse2);
            zel::oneknob::GapExpander g;
            g.prepare(rate);
            const auto v = zel::test::GapExpanderSeam::view(g);
            zel::test::literal::Gap ref;
            ref.prepare(rate);
            int attenuated = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                const double got = g.push(input[i]);
                const double want = ref.push(input[i]);
                // Stops at the first difference, since all later samples would only repeat its
                // effect.
                ASSERT_EQ(got, want) << "rate " << rate << " sample " << i;
                ASSERT_EQ(v.periodicity, ref.periodicity) << i;
                ASSERT_EQ(v.holdCounter, ref.holdCounter) << i;
                attenuated += got > 0.0 ? 1 : 0;
            }
            EXPECT_EQ(v.voiceLevel, ref.voice);
            EXPECT_EQ(v.backgroundLevel, ref.background);
            EXPECT_EQ(v.levelAverage, ref.average);
            EXPECT_EQ(v.gapCounter, ref.gapCounter);
            // Without a known background and some attenuation, the equal results would cover only
            // the idle paths.
            EXPECT_TRUE(ref.backgroundKnown);
            EXPECT_GT(attenuated, 0);
        }
    }
}

TEST(LiteralMatch, ExtraGainFollowsThePlainSteps) {
    const double rate = 48000.0;
    const auto input = phrases(rate, 3.0, 23);
    zel::oneknob::BreathExtraGain g;
    g.setRates(rate);
    g.reset();
    zel::test::literal::ExtraGain ref;
    ref.rates(rate);
    const auto& rates = zel::test::BreathExtraGainSeam::rates(g);
    // Compared before any audio runs, so that a wrong coefficient is not mistaken for a wrong
    // step.
    EXPECT_EQ(rates.lowPass, ref.lowPassRate);
    EXPECT_EQ(rates.energy, ref.energyRate);
    EXPECT_EQ(rates.fast, ref.fastRate);
    EXPECT_EQ(rates.slow, ref.slowRate);
    EXPECT_EQ(rates.rise, ref.riseRate);
    EXPECT_EQ(rates.fall, ref.fallRate);
    zel::test::Noise noise(5);
    int touched = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Breath weights in bursts, settled stretches and non-finite values;
        // a depth that steps between several values, non-finite ones included.
        const std::size_t block = i / 2400;
        // The weight changes every 2400 samples (50 ms): 1, then 0, then a new random value for
        // each sample.
        double weight = block % 3 == 0 ? 1.0 : (block % 3 == 1 ? 0.0 : 0.5 + 0.5 * noise.uniform());
        if (i % 7919 == 0) {
            weight = std::numeric_limits<double>::quiet_NaN();
        }
        const double depths[] = {53.0, 0.0,  20.0,
                                 80.0, -5.0, std::numeric_limits<double>::infinity()};
        // The depth moves on every 9000 samples, which is no multiple of 2400, so its steps also
        // fall inside a weight block.
        const double depth = depths[(i / 9000) % 6];
        const auto out = input[(i + 4801) % input.size()];
        // Non-finite samples are replaced only in the signal being turned down, since a NaN never
        // equals itself and would fail the comparison. input[i] still goes in unchanged.
        float l = std::isfinite(out[0]) ? out[0] : 0.25f;
        float r = std::isfinite(out[1]) ? out[1] : -0.25f;
        // Both versions work in place, so each needs its own copy.
        float rl = l;
        float rr = r;
        g.process(input[i], weight, depth, l, r);
        ref.process(input[i], weight, depth, rl, rr);
        ASSERT_EQ(l, rl) << i;
        ASSERT_EQ(r, rr) << i;
        ASSERT_EQ(g.appliedAttenuation(), ref.a) << i;
        ASSERT_EQ(g.smoothedWeight(), ref.w) << i;
        touched += g.appliedAttenuation() != 0.0 ? 1 : 0;
    }
    EXPECT_GT(touched, 1000);
    // The allowance alone, with the same followers.
    for (std::size_t i = 0; i < 48000; ++i) {
        // Neither side is reset, so the followers go on from where the loop above left them.
        ASSERT_EQ(g.updateVoiceProtection(input[i]), ref.protect(input[i])) << i;
    }
}

} // namespace
