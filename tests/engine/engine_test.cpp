/*
 * Exercises the engine through `prepare`, `process` and `reset`, and compares its output and
 * counters with exact expectations. Most tests build a synthetic stereo signal, pass it through in
 * blocks and compare sample by sample, either with the input delayed by `latency()` or with a
 * second engine fed differently. An engine has to be prepared before it delivers sound, and the
 * first `process` after `prepare` or `reset` takes its target at once, while later changes ramp.
 * The last test takes the engine apart into front, chain sections and back, and expects the same
 * samples as from whole calls.
 */
#include "engine/chain_probe.h"
#include "engine/engine.h"

#include "tests/common/bit_exact.h"
#include "tests/common/realtime.h"
#include "tests/common/signals.h"
#include "tests/engine/slices_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using zel::oneknob::Engine;

// Two channels of equal length. They own the samples, so the pointer arrays handed to `process`
// are valid only while the buffers live and keep their size.
template <typename T> struct Buffers {
    std::vector<T> left, right;
    explicit Buffers(std::size_t n = 0, T fill = T(0)) : left(n, fill), right(n, fill) {}
};

// Sums five harmonics of 140 Hz, the h-th at 1/h, under a level that swings between 0.2 and 1.0 at
// 0.9 Hz. Left and right differ in gain (0.25 and 0.2) and draw separate noise values, so swapped
// channels would show in a comparison.
template <typename T> Buffers<T> voiceish(double rate, std::size_t n, std::uint64_t seed = 21) {
    Buffers<T> b(n);
    zel::test::Noise noise(seed);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (int h = 1; h <= 5; ++h) {
            v += std::sin(2.0 * 3.141592653589793 * 140.0 * h * t) / h;
        }
        const double swing = 0.6 + 0.4 * std::sin(2.0 * 3.141592653589793 * 0.9 * t);
        b.left[i] = static_cast<T>(0.25 * swing * v + 0.003 * noise.uniform());
        b.right[i] = static_cast<T>(0.2 * swing * v + 0.003 * noise.uniform());
    }
    return b;
}

// Feeds `in` through the engine in blocks of `block`, at a fixed amount.
template <typename T>
Buffers<T> run(Engine& engine, const Buffers<T>& in, int block, double amount,
               bool bypass = false) {
    Buffers<T> out(in.left.size());
    for (std::size_t pos = 0; pos < in.left.size(); pos += block) {
        // The last block is cut to what remains: 60000 frames in blocks of 512 end with one of 96.
        // `block` may exceed the size given to `prepare`; some tests do this on purpose.
        const int n = static_cast<int>(std::min<std::size_t>(block, in.left.size() - pos));
        const T* src[2] = {in.left.data() + pos, in.right.data() + pos};
        T* dst[2] = {out.left.data() + pos, out.right.data() + pos};
        engine.process(src, dst, n, amount, bypass);
    }
    return out;
}

TEST(Engine, LatencyTailAndRampAtTheFourRates) {
    struct Case {
        double rate;
        int latency, tail, ramp;
    };
    // In each row the tail is the latency plus one second of frames (27064 + 44100 = 71164), and
    // the ramp is 5 ms rounded up to whole frames (44100 * 0.005 = 220.5, so 221).
    const Case cases[] = {{44100.0, 27064, 71164, 221},
                          {48000.0, 27103, 75103, 240},
                          {88200.0, 54129, 142329, 441},
                          {96000.0, 54207, 150207, 480}};
    for (const auto& c : cases) {
        Engine engine;
        ASSERT_TRUE(engine.prepare(c.rate, 512, 2));
        EXPECT_EQ(engine.latency(), c.latency);
        EXPECT_EQ(engine.tail(), c.tail);
        Buffers<float> in(16, 0.1f), out(16);
        const float* src[2] = {in.left.data(), in.right.data()};
        float* dst[2] = {out.left.data(), out.right.data()};
        // This first call settles the wet share at 1 without a ramp. The single bypassed frame
        // after it then starts a full ramp and uses up one frame, hence `ramp - 1`.
        engine.process(src, dst, 16, 1.0, false);
        engine.process(src, dst, 1, 1.0, true);
        EXPECT_EQ(engine.rampFramesLeft(), c.ramp - 1) << c.rate;
    }
}

TEST(Engine, RefusesBadConfigurationsAndThenDoesNothing) {
    struct Case {
        double rate;
        int block, channels;
    };
    // Each row has one bad value among otherwise accepted ones, so a refusal can be traced to it.
    const Case cases[] = {{48000.0, 512, 0}, {48000.0, 512, 3},      {48000.0, 0, 2},
                          {32000.0, 512, 2}, {std::nan(""), 512, 2}, {-48000.0, 512, 1}};
    for (const auto& c : cases) {
        Engine engine;
        EXPECT_FALSE(engine.prepare(c.rate, c.block, c.channels));
        EXPECT_EQ(engine.latency(), 0);
        EXPECT_EQ(engine.tail(), 0);
        // Input and output are the same memory here, so a 0.5 that survives shows that the refused
        // engine wrote nothing to it.
        Buffers<double> io(32, 0.5);
        const double* src[2] = {io.left.data(), io.right.data()};
        double* dst[2] = {io.left.data(), io.right.data()};
        engine.process(src, dst, 32, 1.0, false);
        EXPECT_EQ(io.left[31], 0.5);
        engine.reset();
    }
    Engine engine;
    // A failed `prepare` also drops the configuration that worked before: latency returns to 0 and
    // the engine no longer counts as prepared.
    ASSERT_TRUE(engine.prepare(48000.0, 512, 2));
    EXPECT_FALSE(engine.prepare(48000.0, 512, 5));
    EXPECT_EQ(engine.latency(), 0);
    EXPECT_FALSE(engine.prepared());
}

TEST(Engine, AmountZeroGivesTheDelayedInputBitExact) {
    const double rate = 48000.0;
    auto in = voiceish<double>(rate, 60000);
    // With a latency of 27103 these samples come out near frame 57103, inside the 60000 frames
    // compared.
    in.left[30000] = 1e30; // huge samples reach the dry path unchanged
    in.right[30001] = -1e30;
    for (int block : {512, 2048, 333}) {
        Engine engine;
        // Blocks of 2048 meet an engine prepared for 1024, so one call is longer than the prepared
        // size; 333 does not divide the signal evenly and leaves a last block of 60.
        ASSERT_TRUE(engine.prepare(rate, std::min(block, 1024), 2));
        const int latency = engine.latency();
        const auto out = run(engine, in, block, 0.0);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            // The test on `latency` comes first because `i - latency` is unsigned and would wrap
            // around for the early frames.
            const double l = i < static_cast<std::size_t>(latency) ? 0.0 : in.left[i - latency];
            const double r = i < static_cast<std::size_t>(latency) ? 0.0 : in.right[i - latency];
            ASSERT_EQ(out.left[i], l) << i;
            ASSERT_EQ(out.right[i], r) << i;
        }
    }
    // The same for 32-bit samples.
    const auto inF = voiceish<float>(rate, 40000);
    Engine engine;
    ASSERT_TRUE(engine.prepare(rate, 512, 2));
    const auto out = run(engine, inF, 512, 0.0);
    for (std::size_t i = engine.latency(); i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], inF.left[i - engine.latency()]);
    }
}

TEST(Engine, WetShareAndChainAmountFollowTheKnob) {
    struct Case {
        double amount;
        double chain;
        double wet;
    };
    // The lower half of the knob fades the wet share in, min(1, 2 * amount), while the chain stays
    // at 0.5; the upper half drives the chain, max(0.5, amount), at full wet. So 0.25 gives 0.5
    // and 0.5, and 0.75 gives 0.75 and 1. Amounts outside 0..1 are clamped, and NaN counts as 0.5.
    const Case cases[] = {{0.0, 0.5, 0.0},   {0.25, 0.5, 0.5},        {0.5, 0.5, 1.0},
                          {0.75, 0.75, 1.0}, {1.0, 1.0, 1.0},         {-3.0, 0.5, 0.0},
                          {4.0, 1.0, 1.0},   {std::nan(""), 0.5, 1.0}};
    for (const auto& c : cases) {
        Engine engine;
        ASSERT_TRUE(engine.prepare(48000.0, 256, 2));
        Buffers<float> in(64, 0.1f), out(64);
        const float* src[2] = {in.left.data(), in.right.data()};
        float* dst[2] = {out.left.data(), out.right.data()};
        engine.process(src, dst, 64, c.amount, false);
        // Exact comparison works because the expected values are exact in binary and the first
        // call applies its target without a ramp.
        EXPECT_EQ(engine.wetShare(), c.wet) << c.amount;
        EXPECT_EQ(zel::oneknob::snapshot(engine.chain()).smoothedAmount, c.chain) << c.amount;
        EXPECT_EQ(engine.rampFramesLeft(), 0);
    }
}

TEST(Engine, BypassRampsOverFiveMillisecondsAndRestarts) {
    Engine engine;
    ASSERT_TRUE(engine.prepare(48000.0, 512, 2));
    Buffers<float> in(512, 0.1f), out(512);
    const float* src[2] = {in.left.data(), in.right.data()};
    float* dst[2] = {out.left.data(), out.right.data()};
    engine.process(src, dst, 512, 0.5, false);
    ASSERT_EQ(engine.wetShare(), 1.0);

    // 100 of the 240 ramp frames pass, which leaves 140 and a share of about 0.583.
    engine.process(src, dst, 100, 0.5, true);
    EXPECT_EQ(engine.rampFramesLeft(), 140);
    EXPECT_NEAR(engine.wetShare(), 1.0 - 100.0 / 240.0, 1e-12);
    // A new target restarts the full ramp from the current share.
    const double share = engine.wetShare();
    // Going back does not reuse the 100 frames already spent: the remaining distance of about
    // 0.417 is spread over a new 240 frames, one of which is used here.
    engine.process(src, dst, 1, 0.5, false);
    EXPECT_EQ(engine.rampFramesLeft(), 239);
    EXPECT_NEAR(engine.wetShare(), share + (1.0 - share) / 240.0, 1e-15);
    // Stops one frame short of the end, so that the next call shows the last step landing on
    // exactly 1.0, with no rounding left over from the many small steps.
    engine.process(src, dst, 238, 0.5, false);
    EXPECT_LT(engine.wetShare(), 1.0);
    engine.process(src, dst, 1, 0.5, false);
    EXPECT_EQ(engine.wetShare(), 1.0);
    EXPECT_EQ(engine.rampFramesLeft(), 0);

    engine.process(src, dst, 240, 0.5, true);
    EXPECT_EQ(engine.wetShare(), 0.0);
    // Bypassed, the output is the delayed dry signal: here the zero-filled delay.
    EXPECT_EQ(out.left[239], 0.0f);

    // After a reset the first target applies at once.
    engine.reset();
    engine.process(src, dst, 10, 0.2, false);
    EXPECT_NEAR(engine.wetShare(), 0.4, 1e-15);
    EXPECT_EQ(engine.rampFramesLeft(), 0);
}

// The signal must outlast the latency of 27064 frames, or both outputs would be nothing but zeros
// and equal for that reason alone.
TEST(Engine, NanAmountBehavesAsTheMiddle) {
    const double rate = 44100.0;
    const auto in = voiceish<float>(rate, 40000);
    Engine a, b;
    ASSERT_TRUE(a.prepare(rate, 512, 2));
    ASSERT_TRUE(b.prepare(rate, 512, 2));
    const auto outA = run(a, in, 512, std::numeric_limits<double>::quiet_NaN());
    const auto outB = run(b, in, 512, 0.5);
    EXPECT_EQ(outA.left, outB.left);
    EXPECT_EQ(outA.right, outB.right);
}

TEST(Engine, LongCallsAreSlicedLikeSmallBlocks) {
    const double rate = 48000.0;
    const auto in = voiceish<float>(rate, 36000);
    for (double amount : {0.3, 1.0}) {
        Engine a, b;
        ASSERT_TRUE(a.prepare(rate, 256, 2));
        ASSERT_TRUE(b.prepare(rate, 256, 2));
        // One call of 36000 frames on an engine prepared for 256, against 140 calls of 256 and one
        // of 160. Amount 0.3 mixes dry and wet, 1.0 is wet alone, so both paths are covered.
        const auto outA = run(a, in, 36000, amount);
        const auto outB = run(b, in, 256, amount);
        EXPECT_EQ(outA.left, outB.left) << amount;
        EXPECT_EQ(outA.right, outB.right) << amount;
    }
}

TEST(Engine, ZeroAfterResetForTheLatency) {
    const double rate = 44100.0;
    const auto in = voiceish<double>(rate, 32000);
    Engine engine;
    ASSERT_TRUE(engine.prepare(rate, 1024, 2));
    // Fills the engine with signal first, so that `reset` has something to clear; anything left
    // over would appear within the latency.
    run(engine, in, 1024, 1.0);
    for (double amount : {0.25, 1.0}) {
        engine.reset();
        const auto out = run(engine, in, 700, amount);
        const auto latency = static_cast<std::size_t>(engine.latency());
        for (std::size_t i = 0; i < latency; ++i) {
            ASSERT_EQ(out.left[i], 0.0) << i;
            ASSERT_EQ(out.right[i], 0.0) << i;
        }
        // Guards against an engine that passes by staying silent: frame 29064 lies past the
        // latency and inside the 32000 frames.
        EXPECT_NE(out.left[latency + 2000], 0.0);
    }
}

TEST(Engine, MonoEngineReadsOneChannelPointer) {
    const double rate = 48000.0;
    const auto in = voiceish<float>(rate, 30000);
    Engine mono, stereo;
    ASSERT_TRUE(mono.prepare(rate, 512, 1));
    ASSERT_TRUE(stereo.prepare(rate, 512, 2));
    std::vector<float> monoOut(in.left.size());
    Buffers<float> stereoOut(in.left.size());
    for (std::size_t pos = 0; pos < in.left.size(); pos += 512) {
        const int n = static_cast<int>(std::min<std::size_t>(512, in.left.size() - pos));
        // The arrays hold a single pointer, so a mono engine that looked for a second channel
        // would read past their end. The stereo engine gets the left signal twice, which makes its
        // left output the reference.
        const float* one[1] = {in.left.data() + pos};
        float* oneOut[1] = {monoOut.data() + pos};
        mono.process(one, oneOut, n, 0.8, false);
        const float* two[2] = {in.left.data() + pos, in.left.data() + pos};
        float* twoOut[2] = {stereoOut.left.data() + pos, stereoOut.right.data() + pos};
        stereo.process(two, twoOut, n, 0.8, false);
    }
    EXPECT_EQ(monoOut, stereoOut.left);
}

TEST(Engine, HostileInputNeverGivesNonFiniteOutput) {
    const double rate = 48000.0;
    auto in = voiceish<double>(rate, 36000);
    const double oddValues[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                1e30,
                                -1e30,
                                1e300};
    // Every 101st frame carries an odd value, with the right channel two entries ahead of the
    // left: frame 0 has NaN on the left and minus infinity on the right. The run is longer than
    // the latency, so some of them reach the end of the delay too.
    for (std::size_t i = 0; i < in.left.size(); i += 101) {
        in.left[i] = oddValues[(i / 101) % 6];
        in.right[i] = oddValues[(i / 101 + 2) % 6];
    }
    for (double amount : {0.0, 0.3, 0.5, 1.0}) {
        Engine engine;
        ASSERT_TRUE(engine.prepare(rate, 512, 2));
        const auto out = run(engine, in, 512, amount);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i])) << amount << " " << i;
            ASSERT_TRUE(std::isfinite(out.right[i])) << amount << " " << i;
        }
    }
}

TEST(Engine, NullArraysAndChannels) {
    const double rate = 48000.0;
    Engine engine;
    ASSERT_TRUE(engine.prepare(rate, 512, 2));
    // The 0.75 fill tells written samples from untouched ones: left keeps it because its output
    // pointer is null, while right is overwritten with 0 although there is no input.
    Buffers<float> out(512, 0.75f);
    float* dst[2] = {nullptr, out.right.data()};
    engine.process(static_cast<const float* const*>(nullptr), dst, 512, 1.0, false);
    EXPECT_EQ(out.left[0], 0.75f);
    EXPECT_EQ(out.right[0], 0.0f);
    // The casts name the sample type, which a bare `nullptr` cannot. These last calls, with no
    // output or with a count of 0 or -4, need only return.
    engine.process(static_cast<const float* const*>(nullptr), static_cast<float* const*>(nullptr),
                   512, 1.0, false);
    engine.process(static_cast<const float* const*>(nullptr), dst, 0, 1.0, false);
    engine.process(static_cast<const float* const*>(nullptr), dst, -4, 1.0, false);
}

TEST(Engine, ProcessIsRealtimeSafe) {
    const double rate = 48000.0;
    const auto in = voiceish<float>(rate, 8192);
    const auto inD = voiceish<double>(rate, 4096);
    Engine engine;
    ASSERT_TRUE(engine.prepare(rate, 512, 2));
    // Both outputs are allocated before the probe starts, since an allocation inside it would be
    // counted.
    Buffers<float> out(8192);
    Buffers<double> outD(4096);
    const auto report = zel::test::probeRealtime([&] {
        for (int i = 0; i < 16; ++i) {
            const float* src[2] = {in.left.data() + 512 * i, in.right.data() + 512 * i};
            float* dst[2] = {out.left.data() + 512 * i, out.right.data() + 512 * i};
            // The amount steps through 0, 0.33, 0.66 and 0.99 and block 7 is bypassed, so the
            // probe also covers ramps starting and turning back.
            engine.process(src, dst, 512, (i % 4) * 0.33, i == 7);
        }
        const double* src[2] = {inD.left.data(), inD.right.data()};
        double* dst[2] = {outD.left.data(), outD.right.data()};
        // Covers 64-bit samples and a call eight times the prepared length in one go.
        engine.process(src, dst, 4096, 0.9, false);
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

} // namespace

// One slice in flight per part of the engine, each part a slice behind the
// one before it (as the renderer's threads run them), give what `process`
// gives, through amount ramps up and back down to the middle, where the
// extra breath gain decays.
TEST(EngineSections, SlicesInFlightEqualProcess) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 700;
    const auto in = voiceish<float>(kRate, 48000 * 4);
    const auto amountOf = [](std::size_t block) {
        // Each amount holds for 30 blocks, about 0.44 s. The 275 blocks run through the list once
        // and begin it again.
        const double amounts[] = {0.5, 1.0, 1.0, 0.75, 0.5, 0.5, 0.0, 1.0};
        return amounts[(block / 30) % std::size(amounts)];
    };
    const std::size_t blocks = (in.left.size() + kBlock - 1) / kBlock;

    Engine whole;
    ASSERT_TRUE(whole.prepare(kRate, kBlock, 2));
    Buffers<float> expected(in.left.size());
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t pos = b * kBlock;
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, in.left.size() - pos));
        const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
        float* dst[2] = {expected.left.data() + pos, expected.right.data() + pos};
        // Bypasses the single blocks 50, 147 and 244. A ramp of 240 frames fits in a block of 700,
        // so the share reaches 0 and climbs back in the next block.
        whole.process(src, dst, n, amountOf(b), b % 97 == 50);
    }

    Engine split;
    ASSERT_TRUE(split.prepare(kRate, kBlock, 2));
    // Each `runFront` below receives a whole block for one slice, which only fits if a slice is as
    // long as a block.
    ASSERT_EQ(split.sliceLength(), kBlock);
    Buffers<float> got(in.left.size());
    zel::test::runInFlight(
        split, blocks,
        [&](zel::oneknob::EngineSlice& s, std::size_t block) {
            const std::size_t pos = block * kBlock;
            const int n = static_cast<int>(std::min<std::size_t>(kBlock, in.left.size() - pos));
            const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
            // Amount and bypass are given only to the front. By the time the back finishes this
            // block, the front has already taken later ones, so whatever the back needs of them
            // has to belong to this block and not to the newest.
            split.runFront(s, src, n, amountOf(block), block % 97 == 50);
        },
        [&](zel::oneknob::EngineSlice& s, std::size_t block) {
            const std::size_t pos = block * kBlock;
            float* dst[2] = {got.left.data() + pos, got.right.data() + pos};
            split.runBack(s, dst);
        });
    EXPECT_TRUE(zel::test::sameSamples(got.left, expected.left));
    EXPECT_TRUE(zel::test::sameSamples(got.right, expected.right));
}
