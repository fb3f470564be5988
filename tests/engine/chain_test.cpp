/*
 * Checks the chain against fixed figures and against itself: the same audio run in other call
 * sizes, after a reset or with a null channel must give equal samples. A test first prepares a
 * chain, then feeds it a synthetic stereo signal block by block, and reads the delayed output or
 * the chain's inner values through snapshot. Output starts only after a latency of more than half
 * a second, so tests that judge samples use signals longer than that. State carries over from call
 * to call, so tests that compare whole runs reset the chain or build a new one.
 */
#include "engine/chain.h"
#include "engine/chain_probe.h"

#include "tests/common/realtime.h"
#include "tests/common/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using zel::oneknob::Chain;
using zel::oneknob::snapshot;

struct Stereo {
    // Both channels always get the same length, because the helpers below measure only left. The
    // default of 0 gives an empty object that can stand for "not filled yet".
    std::vector<float> left, right;
    explicit Stereo(std::size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
};

// A voice-ish test signal: a harmonic tone with a slow level swing, over noise.
Stereo testSignal(double rate, std::size_t n, std::uint64_t seed = 11) {
    Stereo s(n);
    // A fixed seed gives repeated runs the same input, which the exact comparisons below need.
    zel::test::Noise noise(seed);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Swings between 0 and 1 at 1.3 Hz, so the voice fades out fully about every 0.77 s and
        // starts at half level.
        const double env = 0.5 + 0.5 * std::sin(2.0 * 3.141592653589793 * 1.3 * t);
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) {
            v += std::sin(2.0 * 3.141592653589793 * 170.0 * h * t) / h;
        }
        const double hiss = 0.01 * noise.uniform();
        // The channels differ in level and in the sign of the noise, so swapped or merged channels
        // would change the result.
        s.left[i] = static_cast<float>(0.2 * env * v + hiss);
        s.right[i] = static_cast<float>(0.18 * env * v - hiss);
    }
    return s;
}

// Runs the chain over `in` in chunks whose sizes cycle through `sizes`.
Stereo runChain(Chain& stage, const Stereo& in, const std::vector<int>& sizes, double amount) {
    Stereo out(in.left.size());
    std::size_t pos = 0;
    std::size_t turn = 0;
    while (pos < in.left.size()) {
        const int n = static_cast<int>(
            std::min<std::size_t>(sizes[turn++ % sizes.size()], in.left.size() - pos));
        const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
        float* dst[2] = {out.left.data() + pos, out.right.data() + pos};
        stage.process(src, dst, n, amount);
        pos += n;
    }
    return out;
}

TEST(Chain, LatencyTailAndLeadAtTheFourRates) {
    struct Case {
        double rate;
        int latency, tail, lead, plosive, breath;
        std::uint64_t ring;
    };
    // The columns hang together. Latency is plosive plus breath: 441 + 26623 = 27064. Tail is
    // latency plus one second of frames: 27064 + 44100 = 71164. The plosive part is 10 ms and the
    // lead 8 ms, rounded: 352.8 gives 353 at 44100. The ring is a power of two larger than the
    // breath latency. A change to one stage's delay therefore moves several columns.
    const Case cases[] = {
        {44100.0, 27064, 71164, 353, 441, 26623, 32768},
        {48000.0, 27103, 75103, 384, 480, 26623, 32768},
        {88200.0, 54129, 142329, 706, 882, 53247, 65536},
        {96000.0, 54207, 150207, 768, 960, 53247, 65536},
    };
    for (const auto& c : cases) {
        Chain stage;
        ASSERT_TRUE(stage.prepare(c.rate, 512)) << c.rate;
        EXPECT_EQ(stage.latency(), c.latency);
        EXPECT_EQ(stage.tail(), c.tail);
        EXPECT_EQ(snapshot(stage).gapLead, c.lead);
        EXPECT_EQ(snapshot(stage).plosiveLatency, c.plosive);
        EXPECT_EQ(snapshot(stage).breathLatency, c.breath);
        EXPECT_EQ(snapshot(stage).frameHistoryLength, c.ring);
        EXPECT_EQ(snapshot(stage).gapHistoryLength, c.ring);
    }
}

TEST(Chain, RefusesUnsupportedConfigurations) {
    struct Case {
        double rate;
        int block;
    };
    // Rates below and above the supported ones, one half a hertz off, NaN, then a zero and a
    // negative block length at a good rate.
    const Case cases[] = {{32000.0, 512}, {192000.0, 512},
                          {48000.5, 512}, {std::numeric_limits<double>::quiet_NaN(), 512},
                          {48000.0, 0},   {48000.0, -5}};
    for (const auto& c : cases) {
        Chain stage;
        EXPECT_FALSE(stage.prepare(c.rate, c.block)) << c.rate << " " << c.block;
        EXPECT_EQ(stage.latency(), 0);
        EXPECT_EQ(stage.tail(), 0);
        Stereo buf(64);
        std::fill(buf.left.begin(), buf.left.end(), 0.25f);
        // Source and destination are the same buffers, so an unprepared chain must leave the
        // samples as they were, and must not mute them.
        float* io[2] = {buf.left.data(), buf.right.data()};
        stage.process(io, io, 64, 1.0);
        EXPECT_EQ(buf.left[10], 0.25f);
    }
    // A refused prepare after a good one leaves the chain unprepared.
    Chain stage;
    ASSERT_TRUE(stage.prepare(48000.0, 4096));
    // A longer block is accepted, but the chain works in slices of at most 2048 frames here.
    EXPECT_EQ(snapshot(stage).sliceLength, 2048);
    EXPECT_FALSE(stage.prepare(22050.0, 512));
    EXPECT_EQ(stage.latency(), 0);
}

TEST(Chain, OutputIsZeroForTheLatencyWhateverTheChunking) {
    const double rate = 44100.0;
    // 29000 frames outlast the latency of 27064 at this rate, leaving 1936 frames of real output
    // to compare.
    const auto in = testSignal(rate, 29000);
    const std::vector<std::vector<int>> chunkings = {{2048}, {1}, {37, 512, 1, 300}, {441, 440}};
    Chain stage;
    ASSERT_TRUE(stage.prepare(rate, 2048));
    const int latency = stage.latency();
    Stereo reference;
    for (const auto& sizes : chunkings) {
        // One chain serves all the chunkings, so equal outputs also show that reset clears what
        // the run before left behind.
        stage.reset();
        const auto out = runChain(stage, in, sizes, 1.0);
        for (int i = 0; i < latency; ++i) {
            ASSERT_EQ(out.left[i], 0.0f) << i;
            ASSERT_EQ(out.right[i], 0.0f) << i;
        }
        // Guards against an output that stays silent after the latency, which would pass the other
        // checks.
        EXPECT_NE(*std::max_element(out.left.begin() + latency, out.left.end()), 0.0f);
        // The first chunking, whole blocks of 2048, becomes the reference; the later ones must
        // match it exactly, with no tolerance.
        if (reference.left.empty()) {
            reference = out;
        } else {
            EXPECT_EQ(out.left, reference.left);
            EXPECT_EQ(out.right, reference.right);
        }
    }
}

TEST(Chain, AmountChangeRampsOverSingleFrames) {
    const double rate = 48000.0;
    const auto in = testSignal(rate, 1200);
    Chain stage;
    ASSERT_TRUE(stage.prepare(rate, 512));
    runChain(stage, in, {512}, 0.5);
    EXPECT_EQ(snapshot(stage).smoothedAmount, 0.5);
    EXPECT_EQ(snapshot(stage).amountStepsLeft, 0);

    const float* src[2] = {in.left.data(), in.right.data()};
    std::vector<float> l(1200), r(1200);
    float* dst[2] = {l.data(), r.data()};
    stage.process(src, dst, 100, 1.0);
    EXPECT_EQ(snapshot(stage).amountTarget, 1.0);
    // A ramp lasts 240 frames, 5 ms at this rate. After 100 of them 140 are left, and the amount
    // stands at 0.5 + 100 * 0.5 / 240, about 0.708.
    EXPECT_EQ(snapshot(stage).amountStepsLeft, 140);
    EXPECT_NEAR(snapshot(stage).smoothedAmount, 0.5 + 100.0 * (0.5 / 240.0), 1e-12);
    stage.process(src, dst, 139, 1.0);
    EXPECT_EQ(snapshot(stage).amountStepsLeft, 1);
    EXPECT_LT(snapshot(stage).smoothedAmount, 1.0);
    stage.process(src, dst, 1, 1.0);
    EXPECT_EQ(snapshot(stage).amountStepsLeft, 0);
    // The comparison is exact: the ramp must end on the target itself, not merely near it after
    // 240 rounded steps.
    EXPECT_EQ(snapshot(stage).smoothedAmount, 1.0);

    // A non-finite amount counts as the middle; out-of-range values are clamped.
    stage.process(src, dst, 1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(snapshot(stage).amountTarget, 0.5);
    // 0.1 is raised to 0.5, the lowest amount the chain takes. The target thus stays the same, and
    // the ramp begun by the NaN call finishes within these 240 frames.
    stage.process(src, dst, 240, 0.1);
    EXPECT_EQ(snapshot(stage).smoothedAmount, 0.5);
    stage.process(src, dst, 240, 7.0);
    EXPECT_EQ(snapshot(stage).smoothedAmount, 1.0);

    // After a reset the first amount applies at once.
    stage.reset();
    // Ten frames are far fewer than a ramp needs, so reaching 0.8 here shows that no ramp was
    // started.
    stage.process(src, dst, 10, 0.8);
    EXPECT_EQ(snapshot(stage).smoothedAmount, 0.8);
    EXPECT_EQ(snapshot(stage).amountStepsLeft, 0);
}

TEST(Chain, RampingResultDoesNotDependOnCallSizes) {
    const double rate = 48000.0;
    const auto in = testSignal(rate, 40000, 5);
    std::vector<Stereo> outs;
    for (int call : {1000, 7}) {
        Chain stage;
        ASSERT_TRUE(stage.prepare(rate, 1024));
        Stereo out(in.left.size());
        for (std::size_t pos = 0; pos < in.left.size();) {
            const int n = static_cast<int>(std::min<std::size_t>(call, in.left.size() - pos));
            // The amount swings every 3000 frames, wherever the calls fall.
            const double amount = 0.5 + 0.5 * static_cast<double>((pos / 3000) % 2);
            // Calls are cut at each multiple of 3000 so that the amount changes on the same frame
            // for both sizes. With calls of 7, the one at 2996 is cut to 4 frames; uncut, the
            // change would come at 3003.
            const std::size_t end = std::min(pos + n, (pos / 3000 + 1) * 3000);
            const int m = static_cast<int>(end - pos);
            const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
            float* dst[2] = {out.left.data() + pos, out.right.data() + pos};
            stage.process(src, dst, m, amount);
            pos += m;
        }
        outs.push_back(out);
    }
    EXPECT_EQ(outs[0].left, outs[1].left);
    EXPECT_EQ(outs[0].right, outs[1].right);
}

TEST(Chain, MiddleAmountUsesNoExtraBreathGainAndAThirdOfTheGapDepth) {
    const double rate = 44100.0;
    // Voice, then a long quiet gap of faint noise.
    auto in = testSignal(rate, 80000);
    zel::test::Noise noise(3);
    // The gap's noise has a tenth of the scale of the hiss under the voice, and lasts 40000
    // frames, so it also reaches the output after the latency.
    for (std::size_t i = 40000; i < in.left.size(); ++i) {
        in.left[i] = static_cast<float>(1e-3 * noise.uniform());
        in.right[i] = in.left[i];
    }
    Chain stage;
    ASSERT_TRUE(stage.prepare(rate, 512));
    double mostGap = 0.0;
    Stereo out(512);
    for (std::size_t pos = 0; pos + 512 <= in.left.size(); pos += 512) {
        const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
        float* dst[2] = {out.left.data(), out.right.data()};
        stage.process(src, dst, 512, 0.5);
        EXPECT_EQ(snapshot(stage).extraWeight, 0.0);
        EXPECT_EQ(snapshot(stage).extraAttenuation, 0.0);
        // Attenuation is read once per block, after its last frame, so this is the largest of
        // those readings.
        mostGap = std::max(mostGap, snapshot(stage).gapAttenuation);
    }
    EXPECT_GT(mostGap, 6.0);
    // The limits give the third in the test's name: 12 dB at the middle amount against 36 dB at
    // full.
    EXPECT_LE(mostGap, 12.0);

    // At amount 1 the same gap goes down further.
    Chain full;
    ASSERT_TRUE(full.prepare(rate, 512));
    double deepest = 0.0;
    for (std::size_t pos = 0; pos + 512 <= in.left.size(); pos += 512) {
        const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
        float* dst[2] = {out.left.data(), out.right.data()};
        full.process(src, dst, 512, 1.0);
        deepest = std::max(deepest, snapshot(full).gapAttenuation);
    }
    EXPECT_GT(deepest, 20.0);
    EXPECT_LE(deepest, 36.0);
}

TEST(Chain, HostileInputGivesFiniteOutput) {
    const double rate = 48000.0;
    auto in = testSignal(rate, 40000);
    const float oddValues[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1e30f,
                               -1e30f,
                               3e38f};
    for (std::size_t i = 0; i < in.left.size(); i += 97) {
        in.left[i] = oddValues[(i / 97) % 6];
        // The right channel gets its odd value one frame later and three places on in the list:
        // left[0] is NaN and right[1] is 1e30. Both channels meet all six values, but not on the
        // same frame.
        in.right[i + 1] = oddValues[(i / 97 + 3) % 6];
    }
    Chain stage;
    ASSERT_TRUE(stage.prepare(rate, 256));
    const auto out = runChain(stage, in, {256, 13}, 1.0);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i])) << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << i;
    }
}

TEST(Chain, NullChannelsReadAsSilenceAndAreNotWritten) {
    const double rate = 48000.0;
    Chain a;
    Chain b;
    ASSERT_TRUE(a.prepare(rate, 512));
    ASSERT_TRUE(b.prepare(rate, 512));
    const auto in = testSignal(rate, 30000);
    const std::vector<float> silence(in.left.size(), 0.0f);
    Stereo outA(in.left.size());
    std::vector<float> outB(in.left.size(), 0.0f);
    const float* srcA[2] = {in.left.data(), silence.data()};
    const float* srcB[2] = {in.left.data(), nullptr};
    float* dstA[2] = {outA.left.data(), outA.right.data()};
    float* dstB[2] = {outB.data(), nullptr};
    for (std::size_t pos = 0; pos < in.left.size(); pos += 500) {
        const int n = static_cast<int>(std::min<std::size_t>(500, in.left.size() - pos));
        const float* sa[2] = {srcA[0] + pos, srcA[1] + pos};
        // The null is written out again for each block, since adding an offset to a null pointer
        // is not allowed.
        const float* sb[2] = {srcB[0] + pos, nullptr};
        float* da[2] = {dstA[0] + pos, dstA[1] + pos};
        float* db[2] = {dstB[0] + pos, nullptr};
        a.process(sa, da, n, 0.9);
        b.process(sb, db, n, 0.9);
    }
    // Chain a hears real silence on the right, so equal left outputs show that a null input counts
    // as zeros and that a null output does not disturb the other channel.
    EXPECT_EQ(outA.left, outB);
    // Even the channel arrays may be null; the call only has to return.
    b.process(nullptr, nullptr, 100, 0.9);
}

TEST(Chain, ProcessIsRealtimeSafeWhileTheAmountRamps) {
    const double rate = 48000.0;
    const auto in = testSignal(rate, 4096);
    Chain stage;
    ASSERT_TRUE(stage.prepare(rate, 512));
    runChain(stage, in, {512}, 0.5);
    // Allocated before the probe starts, so that only the chain's own work is counted.
    Stereo out(512);
    const auto report = zel::test::probeRealtime([&] {
        for (int i = 0; i < 8; ++i) {
            const float* src[2] = {in.left.data() + 512 * i, in.right.data() + 512 * i};
            float* dst[2] = {out.left.data(), out.right.data()};
            // The target changes with every block, and a ramp takes 240 of its 512 frames, so each
            // call covers both ramping and steady frames.
            stage.process(src, dst, 512, i % 2 == 0 ? 1.0 : 0.6);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

} // namespace
