/*
 * Pins how the normalised knob turns into a wet share, a chain amount and the depths, and how a
 * ramp smooths later changes. The knob feeds wetShare and chainAmount directly, while depthsAt
 * takes the chain amount, so the lower half of the knob shares one set of depths. A knob that is
 * not a number must act as the middle, and one out of range as the nearer end.
 */
#include "engine/amount_map.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace amount = zel::oneknob::amount;

// Every value the knob sets, at five positions of its text.
TEST(AmountMap, ValuesAtFivePositions) {
    struct Case {
        const char* text;
        double normalised;
        double wetShare, chainAmount, extraBreathDb, gapDepthFactor;
    };
    // In the "+50" row the chain amount 0.75 gives x = 2 * (0.75 - 0.5) = 0.5, hence 18 * 0.5 + 35
    // * 0.25 = 17.75 dB and a gap factor of (1 + 2 * 0.5) / 3 = 2/3.
    const Case cases[] = {
        {"-100", 0.0, 0.0, 0.5, 0.0, 1.0 / 3.0}, {"-50", 0.25, 0.5, 0.5, 0.0, 1.0 / 3.0},
        {"Auto", 0.5, 1.0, 0.5, 0.0, 1.0 / 3.0}, {"+50", 0.75, 1.0, 0.75, 17.75, 2.0 / 3.0},
        {"+100", 1.0, 1.0, 1.0, 53.0, 1.0},
    };
    for (const Case& c : cases) {
        const double chain = amount::chainAmount(c.normalised);
        const amount::Depths depths = amount::depthsAt(chain);
        EXPECT_EQ(amount::wetShare(c.normalised, false), c.wetShare) << c.text;
        EXPECT_EQ(amount::wetShare(c.normalised, true), 0.0) << c.text;
        EXPECT_EQ(chain, c.chainAmount) << c.text;
        EXPECT_EQ(depths.extraBreathDb, c.extraBreathDb) << c.text;
        EXPECT_DOUBLE_EQ(depths.gapDepthFactor, c.gapDepthFactor) << c.text;
    }
}

TEST(AmountMap, OutOfRangeAndNanKnobs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(amount::clampKnob(nan), 0.5);
    EXPECT_EQ(amount::clampKnob(-3.0), 0.0);
    EXPECT_EQ(amount::clampKnob(7.0), 1.0);
    EXPECT_EQ(amount::wetShare(nan, false), 1.0);
    EXPECT_EQ(amount::chainAmount(nan), 0.5);
    EXPECT_EQ(amount::chainAmount(7.0), 1.0);
    // An amount a ramp's rounding took past the end asks no deeper gap.
    EXPECT_EQ(amount::depthsAt(1.0 + 1e-15).gapDepthFactor, 1.0);
}

TEST(AmountMap, RampTakesTheFirstTargetAtOnceAndLaterOnesOverFiveMilliseconds) {
    // Five milliseconds at 44100 Hz are 220.5 frames, which round to 221.
    EXPECT_EQ(amount::rampFrames(44100.0), 221);
    EXPECT_EQ(amount::rampFrames(48000.0), 240);
    EXPECT_EQ(amount::rampFrames(96000.0), 480);
    amount::Ramp ramp;
    ramp.prepare(48000.0);
    ramp.reset(0.5);
    ramp.follow(1.0);
    EXPECT_EQ(ramp.value(), 1.0);
    EXPECT_FALSE(ramp.running());
    ramp.follow(0.5);
    EXPECT_EQ(ramp.stepsLeft(), 240);
    // One step short of the 240, the value must still be above its target.
    for (int i = 0; i < 239; ++i) {
        ramp.advance();
    }
    EXPECT_GT(ramp.value(), 0.5);
    ramp.advance();
    EXPECT_EQ(ramp.value(), 0.5);
    // The same target again starts nothing.
    ramp.follow(0.5);
    EXPECT_FALSE(ramp.running());
}

} // namespace
