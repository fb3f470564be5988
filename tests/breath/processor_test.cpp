/*
 * Checks the breath processor from the outside: signals go in as blocks of samples, and the output
 * is compared with the delayed input, with a second processor or with a literal reference
 * detector. Most tests build a phrase of voice and noise bursts, run it through a helper that cuts
 * it into blocks, and then compare output sample i with input sample i minus the latency. The
 * processor keeps state between calls, so a test that compares settings uses a separate processor
 * for each and prepares it first. Other tests cover preparation limits, null pointers, non-finite
 * input, channel counts and real-time behaviour.
 */
#include "breath/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "breath/fft.h"
#include "tests/breath/breath_signals.h"
#include "tests/breath/literal_reference.h"
#include "tests/common/realtime.h"

namespace zel::breath {
namespace {

constexpr double kRate = 48000.0;

// The default level of -100 is the strongest reduction used here, so a test that leaves it out
// shows the largest possible change at breaths.
Params settings(double sensitivity, double level = -100.0) {
    Params p;
    p.mode = 0;
    p.level = level;
    p.sensitivity = sensitivity;
    p.listen = false;
    p.bypass = false;
    return p;
}

struct Output {
    std::vector<float> left, right;
    std::vector<double> weights;
};

// Runs a stereo signal through `proc` in blocks of `block`, keeping the breath
// weight of the last sample of every block.
template <class P>
Output runStereo(P& proc, const std::vector<float>& l, const std::vector<float>& r, int block,
                 const Params& p) {
    Output out;
    out.left.assign(l.size(), 0.0f);
    out.right.assign(r.size(), 0.0f);
    // -1 marks samples whose weight was not read. Real weights are not negative here, so a test
    // can tell the two apart.
    out.weights.assign(l.size(), -1.0);
    for (std::size_t pos = 0; pos < l.size(); pos += static_cast<std::size_t>(block)) {
        // The last block is shortened to what is left, so the signal length need not be a multiple
        // of the block size.
        const int n = static_cast<int>(std::min<std::size_t>(block, l.size() - pos));
        const float* in[2] = {l.data() + pos, r.data() + pos};
        float* o[2] = {out.left.data() + pos, out.right.data() + pos};
        proc.process(in, o, 2, n, p);
        // The weight can only be read after a call, so it belongs to the last sample of that
        // block. With a block of 1 every sample gets its weight.
        out.weights[pos + static_cast<std::size_t>(n) - 1] = proc.breathWeight();
    }
    return out;
}

// Voice, pauses and breath-like bursts, different on the two channels.
void breathyPhrase(std::vector<float>& l, std::vector<float>& r, std::size_t len) {
    l.assign(len, 0.0f);
    r.assign(len, 0.0f);
    // Times are turned into samples with kRate, whatever rate the processor runs at. The first
    // voice covers samples 2400 to 28800, the first burst about 33600 to 52800, and the second
    // burst ends at 96000.
    const auto s = [](double t) { return static_cast<std::size_t>(t * kRate); };
    test::addVoice(l, s(0.05), s(0.6), 140.0, 0.1, kRate);
    test::addVoice(r, s(0.05), s(0.6), 140.0, 0.08, kRate);
    test::addBreathNoise(l, s(0.7), s(1.1), 0.05, 11);
    test::addBreathNoise(r, s(0.7), s(1.1), 0.04, 12);
    test::addVoice(l, s(1.2), s(1.6), 180.0, 0.1, kRate);
    test::addVoice(r, s(1.2), s(1.6), 180.0, 0.1, kRate);
    test::addBreathNoise(l, s(1.7), s(2.0), 0.05, 13);
    test::addBreathNoise(r, s(1.7), s(2.0), 0.05, 14);
}

TEST(BreathProcessor, LatencyAtTheFourRates) {
    // Each latency is 13 transform lengths less one sample: 13 * 2048 - 1 = 26623 and 13 * 4096 -
    // 1 = 53247. Other tests use 26623 as a plain number, so a change here affects them too.
    const struct {
        double rate;
        int latency;
        int fft;
    } cases[] = {{44100.0, 26623, 2048},
                 {48000.0, 26623, 2048},
                 {88200.0, 53247, 4096},
                 {96000.0, 53247, 4096}};
    for (const auto& c : cases) {
        Processor p;
        p.prepare(c.rate, 2);
        EXPECT_EQ(p.latency(), c.latency) << c.rate;
        EXPECT_EQ(p.fftSize(), c.fft) << c.rate;
        EXPECT_EQ(p.hop(), c.fft / 4) << c.rate;
    }
}

TEST(BreathProcessor, SanitisesPreparation) {
    Processor p;
    EXPECT_FALSE(p.prepared());
    // A rate that is not a number falls back to 48000, and zero channels are raised to one.
    p.prepare(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_TRUE(p.prepared());
    EXPECT_EQ(p.sampleRate(), 48000.0);
    EXPECT_EQ(p.channels(), 1);
    // Preparing the same object again must replace the earlier values. Here both arguments are too
    // large and are held at 192000 Hz and two channels.
    p.prepare(1e9, 7);
    EXPECT_EQ(p.sampleRate(), 192000.0);
    EXPECT_EQ(p.channels(), 2);
}

TEST(BreathProcessor, SilentForTheLatencyAfterResetEvenWithBreathsAtOnce) {
    for (double rate : {48000.0, 96000.0}) {
        Processor p;
        p.prepare(rate, 2);
        const int latency = p.latency();
        const std::size_t len = static_cast<std::size_t>(latency) + 4000;
        std::vector<float> l(len, 0.0f), r(len, 0.0f);
        // The noise starts at the very first sample, at full sensitivity and strongest reduction,
        // so detection has work to do while the output must still be silent.
        test::addBreathNoise(l, 0, len, 0.2, 3);
        test::addBreathNoise(r, 0, len, 0.2, 4);
        // The second round runs after reset(). Audio left over from the first round would appear
        // as sound within the latency.
        for (int round = 0; round < 2; ++round) {
            const Output out = runStereo(p, l, r, 333, settings(1.0, -100.0));
            for (int i = 0; i < latency; ++i) {
                ASSERT_EQ(out.left[static_cast<std::size_t>(i)], 0.0f) << i;
                ASSERT_EQ(out.right[static_cast<std::size_t>(i)], 0.0f) << i;
            }
            // Shows that sound does arrive shortly after the latency; without this a processor
            // that is silent throughout would pass.
            EXPECT_NE(out.left[static_cast<std::size_t>(latency) + 10], 0.0f);
            p.reset();
        }
    }
}

TEST(BreathProcessor, SensitivityZeroIsTheDelayedInput) {
    Processor p;
    p.prepare(kRate, 2);
    std::vector<float> l, r;
    breathyPhrase(l, r, 80000);
    // These samples lie early enough to leave the delay within the 80000 samples: 30000 + 26623 =
    // 56623. The two non-finite ones must come out as 0.
    l[30000] = -0.0f;
    l[30001] = std::numeric_limits<float>::quiet_NaN();
    r[30002] = std::numeric_limits<float>::infinity();
    const Output out = runStereo(p, l, r, 512, settings(0.0, -100.0));
    const std::size_t lat = static_cast<std::size_t>(p.latency());
    for (std::size_t i = 0; i < l.size(); ++i) {
        // The index is compared with the latency first, because i - lat is unsigned and would wrap
        // round for the earliest samples.
        const float el = i < lat ? 0.0f : l[i - lat];
        const float er = i < lat ? 0.0f : r[i - lat];
        ASSERT_EQ(out.left[i], std::isfinite(el) ? el : 0.0f) << i;
        ASSERT_EQ(out.right[i], std::isfinite(er) ? er : 0.0f) << i;
    }
}

TEST(BreathProcessor, LevelZeroChangesNothingWhileFramesAreClassified) {
    Processor p;
    p.prepare(kRate, 2);
    std::vector<float> l, r;
    breathyPhrase(l, r, 110000);
    // Single-sample blocks record the weight of every sample, so the maximum below cannot miss a
    // short peak between block ends.
    const Output out = runStereo(p, l, r, 1, settings(1.0, 0.0));
    const std::size_t lat = static_cast<std::size_t>(p.latency());
    double maxWeight = 0.0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(out.left[i], i < lat ? 0.0f : l[i - lat]) << i;
        ASSERT_EQ(out.right[i], i < lat ? 0.0f : r[i - lat]) << i;
        maxWeight = std::max(maxWeight, out.weights[i]);
    }
    // Proves that breaths were found. Otherwise the unchanged output could simply mean that
    // nothing had been classified.
    EXPECT_EQ(maxWeight, 1.0);
}

// Energy above `fromHz` of a Hann-windowed stretch of x.
double energyAbove(const std::vector<float>& x, std::size_t begin, double fromHz) {
    // The stretch must have 8192 samples from begin onwards, as no bounds are checked. Bins are
    // worked out from kRate, so the result holds for signals at that rate only.
    const int n = 8192;
    std::vector<std::complex<double>> buf(n);
    for (int i = 0; i < n; ++i) {
        const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
        buf[static_cast<std::size_t>(i)] = {x[begin + static_cast<std::size_t>(i)] * h, 0.0};
    }
    detail::fft(buf, false);
    double e = 0.0;
    // The starting bin is cut down to an integer: 1000 Hz gives 170.67 and so bin 170, slightly
    // below the limit. Energy is summed up to half the rate.
    for (int k = static_cast<int>(fromHz * n / kRate); k <= n / 2; ++k) {
        e += std::norm(buf[static_cast<std::size_t>(k)]);
    }
    return e;
}

TEST(BreathProcessor, LevelMinus100RemovesABreathAboveTheTaper) {
    Processor p;
    p.prepare(kRate, 2);
    // The extra 26623 samples are the latency, so the first 60000 input samples, with the whole
    // burst, reach the output.
    const std::size_t len = 26623 + 60000;
    std::vector<float> l(len, 0.0f), r(len, 0.0f);
    test::addBreathNoise(l, 10000, 50000, 0.1, 21);
    test::addBreathNoise(r, 10000, 50000, 0.1, 22);
    const Output out = runStereo(p, l, r, 512, settings(0.6, -100.0));
    const std::size_t lat = static_cast<std::size_t>(p.latency());
    // The measured stretch, 22000 to 30192, lies well inside the burst from 10000 to 50000, so the
    // fades at its ends do not enter the energy.
    const std::size_t at = 22000;
    const double before = energyAbove(l, at, 1000.0);
    const double after = energyAbove(out.left, at + lat, 1000.0);
    // A factor of 1e-12 in energy is 120 dB. The input is measured at `at` and the output one
    // latency later, so both cover the same sound.
    EXPECT_LT(after, before * 1e-12);
    EXPECT_LT(energyAbove(out.right, at + lat, 1000.0), energyAbove(r, at, 1000.0) * 1e-12);
    // Below the taper much of the noise stays.
    EXPECT_GT(test::rmsDb(out.left, at + lat, at + lat + 8192),
              test::rmsDb(l, at, at + 8192) - 30.0);
}

TEST(BreathProcessor, BreathWeightIsOneInsideARunAndZeroFarAway) {
    Processor p;
    p.prepare(kRate, 2);
    const std::size_t len = 26623 + 80000;
    std::vector<float> l(len, 0.0f), r(len, 0.0f);
    test::addVoice(l, 0, 20000, 150.0, 0.1, kRate);
    // The burst fills 20000 to 50000 on both channels, with voice before and after. The right
    // channel is silent before the burst, so the voice at the start comes from the left alone.
    test::addBreathNoise(l, 20000, 50000, 0.1, 31);
    test::addBreathNoise(r, 20000, 50000, 0.1, 32);
    test::addVoice(l, 50000, len, 150.0, 0.1, kRate);
    test::addVoice(r, 50000, len, 150.0, 0.1, kRate);
    const Output out = runStereo(p, l, r, 1, settings(0.6, -7.0));
    const std::size_t lat = static_cast<std::size_t>(p.latency());
    // A margin of 5000 samples at either end of the burst leaves room for the weight to rise and
    // fall.
    for (std::size_t i = 25000; i < 45000; ++i) {
        ASSERT_NEAR(out.weights[i + lat], 1.0, 1e-15) << i;
    }
    // Away from the burst the weight must be exactly 0 and not just small. The checks stop 8000
    // samples before the burst and start again 10000 samples after it.
    for (std::size_t i = 0; i < 12000; ++i) {
        ASSERT_EQ(out.weights[i + lat], 0.0) << i;
    }
    for (std::size_t i = 60000; i < 80000; ++i) {
        ASSERT_EQ(out.weights[i + lat], 0.0) << i;
    }
}

TEST(BreathProcessor, OneBlockEqualsSingleSamples) {
    std::vector<float> l, r;
    // 96000 samples hold the full phrase, and the added latency lets all of it leave the
    // processor.
    breathyPhrase(l, r, 26623 + 2 * 48000);
    Processor a, b;
    a.prepare(kRate, 2);
    b.prepare(kRate, 2);
    const Output blocks = runStereo(a, l, r, 512, settings(0.8, -20.0));
    const Output singles = runStereo(b, l, r, 1, settings(0.8, -20.0));
    bool anyWeight = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(blocks.left[i], singles.left[i]) << i;
        ASSERT_EQ(blocks.right[i], singles.right[i]) << i;
        // The block run has a weight only at the end of each block; the positions marked -1 are
        // skipped. The samples themselves are compared everywhere.
        if (blocks.weights[i] >= 0.0) {
            ASSERT_EQ(blocks.weights[i], singles.weights[i]) << i;
            anyWeight = anyWeight || blocks.weights[i] > 0.0;
        }
    }
    // Guards against a run in which all weights are 0, where the comparison would say little.
    EXPECT_TRUE(anyWeight);
}

TEST(BreathProcessor, MatchesTheLiteralAlgorithm) {
    struct Case {
        double rate;
        int channels;
        Params params;
        int block;
        bool toggles = false; // bypass and listen switched on and off while running
    };
    Params mode1 = settings(0.9, -12.0);
    mode1.mode = 1;
    Params listen = settings(0.7, -30.0);
    listen.listen = true;
    // The cases cover both modes, both channel counts, listening and three rates. The block sizes
    // 1, 64, 100, 512 and 2048 include one that does not divide the hop and some larger than it.
    const Case cases[] = {
        {48000.0, 2, settings(0.8, -20.0), 512},
        {44100.0, 2, mode1, 100},
        {48000.0, 1, listen, 1},
        {96000.0, 2, settings(1.0, -100.0), 2048},
        {48000.0, 2, settings(0.8, -20.0), 64, true},
    };
    for (const Case& c : cases) {
        std::vector<float> l, r;
        // The 60000 samples on top exceed the longest latency in the table, 53247, so the output
        // goes on past the delayed phrase at every rate.
        breathyPhrase(l, r, static_cast<std::size_t>(2.2 * c.rate) + 60000);
        Processor fast;
        test::literal::Detector slow;
        fast.prepare(c.rate, c.channels);
        slow.prepare(c.rate, c.channels);
        std::vector<float> fl(l.size()), fr(l.size()), sl(l.size()), sr(l.size());
        std::vector<double> weights(l.size(), -1.0);
        for (std::size_t pos = 0; pos < l.size(); pos += static_cast<std::size_t>(c.block)) {
            const int n = static_cast<int>(std::min<std::size_t>(c.block, l.size() - pos));
            const float* in[2] = {l.data() + pos, r.data() + pos};
            float* fo[2] = {fl.data() + pos, fr.data() + pos};
            float* so[2] = {sl.data() + pos, sr.data() + pos};
            Params p = c.params;
            if (c.toggles) {
                // Both periods are multiples of the 64-sample block, 47 and 110 blocks. As they
                // differ, all four combinations occur: bypass alone from 3008, listen alone from
                // 7040, and both from 9024.
                p.bypass = (pos / 3008) % 2 == 1;
                p.listen = (pos / 7040) % 2 == 1;
            }
            // The weights pointer advances with the audio, so the processor fills one weight per
            // sample. The reference offers only its latest weight, which is why the comparisons
            // below use the last sample of the block.
            fast.process(in, fo, c.channels, n, p, weights.data() + pos);
            slow.process(in, so, c.channels, n, p);
            ASSERT_EQ(fast.breathWeight(), slow.breathWeight()) << pos;
            // Sample by sample (block 1) this checks every weight written.
            ASSERT_EQ(weights[pos + static_cast<std::size_t>(n) - 1], slow.breathWeight()) << pos;
        }
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(fl[i], sl[i]) << c.rate << " " << i;
            // In the mono case the processors are told of one channel only, so the right buffers
            // carry nothing to compare.
            if (c.channels == 2) {
                ASSERT_EQ(fr[i], sr[i]) << c.rate << " " << i;
            }
        }
    }
}

TEST(BreathProcessor, BypassFadesToTheDelayedInput) {
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 96000);
    Processor plain, switched;
    plain.prepare(kRate, 2);
    switched.prepare(kRate, 2);
    // The output at this point is input sample 40000, inside the first noise burst, so the
    // processed and dry signals clearly differ when bypass is switched on.
    const std::size_t turn = 26623 + 40000;
    Output a = runStereo(plain, l, r, 256, settings(1.0, -100.0));
    std::vector<float> bl(l.size()), br(l.size());
    for (std::size_t pos = 0; pos < l.size(); ++pos) {
        // Single-sample blocks let bypass change at exactly `turn`. The comparison with the run in
        // blocks of 256 relies on the output not depending on the block size.
        const float* in[2] = {l.data() + pos, r.data() + pos};
        float* o[2] = {bl.data() + pos, br.data() + pos};
        Params p = settings(1.0, -100.0);
        p.bypass = pos >= turn;
        switched.process(in, o, 2, 1, p);
    }
    // Decay per sample for a time constant of 0.004 * 48000 = 192 samples.
    const double rate = std::exp(-1.0 / (0.004 * kRate));
    const std::size_t lat = 26623;
    double differs = 0.0;
    for (std::size_t i = turn; i < turn + 4000; ++i) {
        // The fade already moves on the first bypassed sample, hence the + 1: there s is 1 - rate,
        // about 0.005.
        const double s = 1.0 - std::pow(rate, static_cast<double>(i - turn + 1));
        const double dry = l[i - lat];
        const double expected = a.left[i] + s * (dry - a.left[i]);
        ASSERT_NEAR(bl[i], expected, 1e-6) << i;
        differs = std::max(differs, std::fabs(dry - a.left[i]));
    }
    // Makes sure there was a difference to fade across; with equal signals any fade would pass.
    EXPECT_GT(differs, 1e-3);
    // 4 ms time constant: after 192 samples 1/e of the difference is left.
    for (std::size_t i = turn + 5000; i < l.size(); ++i) {
        // After 5000 samples, about 26 time constants, the remaining share is near 5e-12, so the
        // output must match the delayed input closely.
        ASSERT_NEAR(bl[i], l[i - lat], 1e-7) << i;
    }
}

TEST(BreathProcessor, ListenFadesToTheBreathSignal) {
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 70000);
    Processor plain, listening, switched;
    plain.prepare(kRate, 2);
    listening.prepare(kRate, 2);
    switched.prepare(kRate, 2);
    Params p = settings(1.0, -20.0);
    const Output normal = runStereo(plain, l, r, 512, p);
    // The same settings with only listen changed give the two end points of the fade, each from a
    // processor that stays in one state for the whole run.
    p.listen = true;
    const Output heard = runStereo(listening, l, r, 512, p);
    // Output here is input sample 36000, again within the first burst, where the normal and breath
    // signals differ.
    const std::size_t turn = 26623 + 36000;
    std::vector<float> ol(l.size()), orr(l.size());
    for (std::size_t pos = 0; pos < l.size(); ++pos) {
        const float* in[2] = {l.data() + pos, r.data() + pos};
        float* o[2] = {ol.data() + pos, orr.data() + pos};
        p.listen = pos >= turn;
        switched.process(in, o, 2, 1, p);
    }
    const double rate = std::exp(-1.0 / (0.004 * kRate));
    // Before the switch the result must match exactly, although one run used single samples and
    // the other blocks of 512.
    for (std::size_t i = 0; i < turn; ++i) {
        ASSERT_EQ(ol[i], normal.left[i]) << i;
    }
    double differs = 0.0;
    for (std::size_t i = turn; i < l.size(); ++i) {
        const double s = 1.0 - std::pow(rate, static_cast<double>(i - turn + 1));
        // The right channel is used here, while the bypass test follows the left, so between them
        // the fade is checked on both.
        const double expected = normal.right[i] + s * (heard.right[i] - normal.right[i]);
        ASSERT_NEAR(orr[i], expected, 1e-6) << i;
        differs =
            std::max(differs, static_cast<double>(std::fabs(heard.right[i] - normal.right[i])));
    }
    EXPECT_GT(differs, 1e-3);
}

TEST(BreathProcessor, ListenPlaysTheBreathSignalAlone) {
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 96000);
    Processor plain, listening;
    plain.prepare(kRate, 2);
    listening.prepare(kRate, 2);
    Params p = settings(1.0, -100.0);
    const Output normal = runStereo(plain, l, r, 512, p);
    p.listen = true;
    const Output heard = runStereo(listening, l, r, 512, p);
    const std::size_t lat = 26623;
    double breathEnergy = 0.0;
    for (std::size_t i = lat; i < l.size(); ++i) {
        // With gain 0 the removal is the breath signal: both parts add up to the input.
        ASSERT_NEAR(static_cast<double>(normal.left[i]) + heard.left[i], l[i - lat], 1e-6) << i;
        breathEnergy += static_cast<double>(heard.left[i]) * heard.left[i];
    }
    // Without some energy in the breath signal the sum above would also hold for a processor that
    // removes nothing.
    EXPECT_GT(breathEnergy, 1.0);
    // Far from breaths the breath signal is silent.
    for (std::size_t i = lat + 5000; i < lat + 20000; ++i) {
        ASSERT_EQ(heard.left[i], 0.0f) << i;
    }
}

TEST(BreathProcessor, BypassFromTheStartIsExactlyTheDelayedInput) {
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 60000);
    Processor p;
    p.prepare(kRate, 2);
    Params s = settings(1.0, -100.0);
    s.bypass = true;
    const Output out = runStereo(p, l, r, 512, s);
    // The check is exact from the first delayed sample. Bypass set on the first call must
    // therefore take full effect at once, without the fade that follows a switch during a run.
    for (std::size_t i = 26623; i < l.size(); ++i) {
        ASSERT_EQ(out.left[i], l[i - 26623]) << i;
    }
}

TEST(BreathProcessor, ModeOneLeavesQuietBreathsAboveTheTarget) {
    // Target 0 dB (0.1 linear) lies far above this breath's level: gain 1.
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 96000);
    Processor p;
    p.prepare(kRate, 2);
    Params s = settings(1.0, 0.0);
    s.mode = 1;
    const Output out = runStereo(p, l, r, 512, s);
    for (std::size_t i = 26623; i < l.size(); ++i) {
        ASSERT_EQ(out.left[i], l[i - 26623]) << i;
    }
}

TEST(BreathProcessor, ChannelCountRules) {
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 30000);
    // Mono call on a stereo processor: one channel, the second output untouched.
    Processor stereo;
    stereo.prepare(kRate, 2);
    test::literal::Detector mono;
    mono.prepare(kRate, 1);
    // The value 7 fills the second output before the run, so any write to it, even of zeros, would
    // show.
    std::vector<float> a(l.size()), b(l.size(), 7.0f), m(l.size());
    for (std::size_t pos = 0; pos < l.size(); pos += 400) {
        const int n = static_cast<int>(std::min<std::size_t>(400, l.size() - pos));
        const float* in[1] = {l.data() + pos};
        float* o[2] = {a.data() + pos, b.data() + pos};
        float* mo[1] = {m.data() + pos};
        // One channel is passed to a processor prepared for two. The result must equal a detector
        // prepared for mono, so the missing channel must not influence detection.
        stereo.process(in, o, 1, n, settings(1.0, -100.0));
        mono.process(in, mo, 1, n, settings(1.0, -100.0));
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(a[i], m[i]) << i;
        ASSERT_EQ(b[i], 7.0f) << i;
    }
    // Stereo call on a mono processor: ignored.
    Processor single;
    single.prepare(kRate, 1);
    std::vector<float> x(512, 3.0f), y(512, 3.0f);
    const float* in[2] = {l.data(), r.data()};
    float* o[2] = {x.data(), y.data()};
    // Three calls that must do nothing: more channels than prepared, no samples, and no channels.
    // Both buffers keep their 3.
    single.process(in, o, 2, 512, settings(1.0));
    single.process(in, o, 1, 0, settings(1.0));
    single.process(in, o, 0, 512, settings(1.0));
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(x[i], 3.0f);
        ASSERT_EQ(y[i], 3.0f);
    }
    Processor unprepared;
    // Processing before prepare() must return without touching the output.
    unprepared.process(in, o, 1, 512, settings(1.0));
    EXPECT_EQ(x[0], 3.0f);
}

TEST(BreathProcessor, NullPointersReadAsSilenceAndAreNotWritten) {
    Processor p;
    p.prepare(kRate, 2);
    // 40000 samples go beyond the latency of 26623, so the zeros come first from the empty delay
    // and then from the null input itself. The initial 5 shows any sample left unwritten.
    std::vector<float> out(40000, 5.0f);
    float* o[2] = {out.data(), nullptr};
    const float* in[2] = {nullptr, nullptr};
    for (std::size_t pos = 0; pos < out.size(); pos += 1000) {
        float* oo[2] = {out.data() + pos, nullptr};
        p.process(in, oo, 2, 1000, settings(1.0));
        // A call of length 0 between the real ones, with even the channel arrays null, must not
        // disturb the running state.
        p.process(nullptr, nullptr, 2, 0, settings(1.0));
    }
    (void)o;
    for (float v : out) {
        ASSERT_EQ(v, 0.0f);
    }
    // Here the channel arrays themselves are null for a block of real length. The test passes if
    // the call returns, as there is no output to examine.
    p.process(nullptr, nullptr, 2, 1000, settings(1.0));
}

TEST(BreathProcessor, HugeAndNonFiniteInputStaysFinite) {
    Processor p;
    p.prepare(kRate, 2);
    std::vector<float> l(26623 + 20000), r(l.size());
    test::Noise noise(5);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const double u = noise.uniform();
        // Draws beyond 0.9 either way become infinity or NaN. The others reach at most 2.7e38,
        // just within the range of float, so their squares fit only in double.
        l[i] = u > 0.9    ? std::numeric_limits<float>::infinity()
               : u < -0.9 ? std::numeric_limits<float>::quiet_NaN()
                          : static_cast<float>(3e38 * u);
        r[i] = static_cast<float>(1e30 * noise.uniform());
    }
    // The parameters are out of range as well: a NaN sensitivity, an infinite level and an unknown
    // mode. The output must still be finite.
    Params s =
        settings(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    s.mode = 77;
    const Output out = runStereo(p, l, r, 700, s);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i])) << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << i;
    }
}

TEST(BreathProcessor, ProcessIsRealtimeSafe) {
    Processor p;
    p.prepare(kRate, 2);
    std::vector<float> l, r;
    breathyPhrase(l, r, 26623 + 30000);
    // The output buffers are created before the probe starts, so an allocation counted inside it
    // does not come from setting them up.
    std::vector<float> ol(l.size()), orr(l.size());
    const auto report = test::probeRealtime([&] {
        // Only whole blocks are processed and the remainder is dropped. The 110 blocks hold 56320
        // samples, more than twice the latency, so the probe covers both the initial delay and
        // running output.
        for (std::size_t pos = 0; pos + 512 <= l.size(); pos += 512) {
            const float* in[2] = {l.data() + pos, r.data() + pos};
            float* o[2] = {ol.data() + pos, orr.data() + pos};
            p.process(in, o, 2, 512, settings(1.0, -7.0));
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

} // namespace
} // namespace zel::breath
