// Rumble stage: pass-through while idle, detection timing, the voice-tone
// veto, the cutoff target, onset reset, release and fade-out.
#include "vocalbox/rumble_stage.h"

#include "tests/common/bit_exact.h"
#include "tests/common/realtime.h"
#include "tests/common/signals.h"
#include "tests/common/vector_width.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using zel::vocalbox::RumbleStage;

// Feeds a RumbleStage synthetic voice and rumble tones and checks when it engages, which cutoff it
// settles on and how it lets go. Tests of behaviour over time build a signal with voiceWithRumble,
// push it through run, and search the resulting Trace with firstTrue and firstFalse, so a flag
// change becomes a sample index. The stage keeps its state between calls, so a second run on the
// same object continues the stream instead of starting again. The remaining tests call process,
// inspect, pitch or the filter functions directly, to compare code paths bit for bit or to check
// one calculation by itself.
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A voiced tone: six harmonics of f0 falling as 1/k, plus an optional rumble sine.
std::vector<float> voiceWithRumble(double f0, double voiceAmp, double rumbleHz, double rumbleAmp,
                                   double seconds, double rate = kRate) {
    // The length is truncated to whole samples. Each signal starts at phase zero, so two signals
    // join without a click when the first holds whole cycles: 3 s of 30 Hz is 90 cycles and ends
    // on a zero crossing.
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        // An f0 of 0 leaves the voice out whatever voiceAmp is, which gives a bare rumble tone.
        if (f0 > 0.0) {
            for (int k = 1; k <= 6; ++k) {
                v += voiceAmp / k * std::sin(kTwoPi * k * f0 * t);
            }
        }
        v += rumbleAmp * std::sin(kTwoPi * rumbleHz * t);
        out[i] = static_cast<float>(v);
    }
    return out;
}

// Per-sample record of one run (mono signal on both channels).
struct Trace {
    std::vector<float> out;
    std::vector<char> detected;
    std::vector<char> active;
    std::vector<char> fading;
    std::vector<double> cutoff;
    std::vector<double> score;
};

// Calls process with one frame at a time so that the state can be read after every sample. It
// neither prepares nor resets the stage, so the caller decides whether the run starts fresh or
// continues an earlier one.
Trace run(RumbleStage& stage, const std::vector<float>& x, double strength = 0.5) {
    Trace t;
    const std::size_t n = x.size();
    t.out.resize(n);
    t.detected.resize(n);
    t.active.resize(n);
    t.fading.resize(n);
    t.cutoff.resize(n);
    t.score.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float* in[2] = {&x[i], &x[i]};
        // The right output is scratch. Both channels get the same input, and only the left result
        // is recorded.
        float right = 0.0f;
        float* out[2] = {&t.out[i], &right};
        stage.process(in, out, 1, strength);
        t.detected[i] = stage.detected();
        t.active[i] = stage.active();
        t.fading[i] = stage.fading();
        t.cutoff[i] = stage.cutoff();
        t.score[i] = stage.score();
    }
    return t;
}

// Returns an index counted from the start of v, even when from is not zero, or -1 if no entry is
// set. The signed result is what makes the -1 possible, so callers check the sign before using it
// as an index.
long firstTrue(const std::vector<char>& v, std::size_t from = 0) {
    for (std::size_t i = from; i < v.size(); ++i) {
        if (v[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long firstFalse(const std::vector<char>& v, std::size_t from = 0) {
    for (std::size_t i = from; i < v.size(); ++i) {
        if (!v[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Amplitude of the component at `hz` over [begin, end) (a whole number of cycles).
double amplitudeAt(const std::vector<float>& x, double hz, std::size_t begin, std::size_t end) {
    // Correlating with both cosine and sine makes the result independent of phase. Over whole
    // cycles a sine of amplitude A sums to A * N / 2, hence the factor 2 / N at the end. The angle
    // uses kRate, so x must be a 48 kHz signal.
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double w = kTwoPi * hz * static_cast<double>(i) / kRate;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(end - begin);
}

// The accepted range is 8000 to 192000 Hz, and a rate that is not finite becomes 48000. The fade
// is a quarter of a second at the clamped rate, not the requested one: 1000 Hz becomes 8000 Hz and
// gives 2000 samples.
TEST(RumbleStage, PrepareClampsTheRateAndDerivesTheFadeLength) {
    struct Case {
        double rate;
        double expected;
        int fade;
    };
    const Case cases[] = {
        {44100.0, 44100.0, 11025},
        {48000.0, 48000.0, 12000},
        {88200.0, 88200.0, 22050},
        {96000.0, 96000.0, 24000},
        {1000.0, 8000.0, 2000},
        {1e6, 192000.0, 48000},
        {std::numeric_limits<double>::quiet_NaN(), 48000.0, 12000},
        {std::numeric_limits<double>::infinity(), 48000.0, 12000},
    };
    for (const Case& c : cases) {
        RumbleStage stage;
        stage.prepare(c.rate, 512);
        EXPECT_EQ(stage.sampleRate(), c.expected) << c.rate;
        EXPECT_EQ(stage.fadeLength(), c.fade) << c.rate;
        EXPECT_EQ(stage.latency(), 0);
        EXPECT_EQ(stage.tail(), 0);
    }
}

TEST(RumbleStage, UnpreparedStageBehavesAsPreparedAt48k) {
    const auto x = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 2.5);
    RumbleStage fresh;
    RumbleStage prepared;
    prepared.prepare(48000.0, 512);
    const Trace a = run(fresh, x);
    const Trace b = run(prepared, x);
    // Requires an engagement partway through the run. Without it, two idle stages copying their
    // input would pass the comparison below.
    ASSERT_EQ(firstTrue(a.active) > 0, true);
    ASSERT_TRUE(zel::test::sameSamples(a.out, b.out));
}

TEST(RumbleStage, ButterworthSectionsHaveTheirCornerGain) {
    // 4th-order low-pass and high-pass are 3 dB down at their corner, and the
    // low-pass passes DC while the high-pass blocks it.
    const double f = 220.0;
    // The filters take the corner as tan(pi * f / rate), which cancels the frequency warping of
    // the bilinear transform. For 220 Hz at 48 kHz, g is about 0.0144.
    const double g = std::tan(std::numbers::pi * f / kRate);
    RumbleStage::Fourth lp{};
    RumbleStage::Fourth hp{};
    double sumIn = 0.0;
    double sumLp = 0.0;
    double sumHp = 0.0;
    const int n = 48000;
    for (int i = 0; i < n; ++i) {
        const double x = std::sin(kTwoPi * f * i / kRate);
        const double yl = RumbleStage::lowPass(x, lp, g);
        const double yh = RumbleStage::highPass(x, hp, g);
        // The first half second lets the start-up transient die away. The second half holds 110
        // whole cycles of 220 Hz, so the energy ratios are not skewed by a partial cycle. Half the
        // power is 10 * log10(0.5) = -3.0103 dB.
        if (i >= n / 2) {
            sumIn += x * x;
            sumLp += yl * yl;
            sumHp += yh * yh;
        }
    }
    EXPECT_NEAR(10.0 * std::log10(sumLp / sumIn), -3.0103, 0.05);
    EXPECT_NEAR(10.0 * std::log10(sumHp / sumIn), -3.0103, 0.05);

    // Fresh filter states keep the history of the sine run out of the DC check.
    RumbleStage::Fourth dcLp{};
    RumbleStage::Fourth dcHp{};
    double yl = 0.0;
    double yh = 0.0;
    for (int i = 0; i < n; ++i) {
        yl = RumbleStage::lowPass(1.0, dcLp, g);
        yh = RumbleStage::highPass(1.0, dcHp, g);
    }
    EXPECT_NEAR(yl, 1.0, 1e-9);
    EXPECT_NEAR(yh, 0.0, 1e-9);
}

// The rings are treated as 1000 Hz signals, so 100 Hz has a period of 10 entries. Lags 20, 30 and
// 40 match just as well, and reporting one of those would give 50 Hz or lower. The 200 Hz part is
// shifted in phase on the second channel, so the channels are not copies of each other.
TEST(RumbleStage, PitchFindsTheShortestPeriod) {
    RumbleStage stage; // empty rings, ring position 0
    RumbleStage::Ring ring{};
    for (int ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < RumbleStage::kRingLength; ++n) {
            ring[ch][n] = std::sin(kTwoPi * 100.0 * n / 1000.0) +
                          0.5 * std::sin(kTwoPi * 200.0 * n / 1000.0 + ch);
        }
    }
    // The second argument is the lowest frequency to look for. 20 Hz puts the longest lag near
    // 1000 / 20 = 50 entries, which is why the 66-entry period below is out of reach.
    const auto [f, c] = stage.pitch(ring, 20.0);
    EXPECT_NEAR(f, 100.0, 0.5);
    EXPECT_GT(c, 0.9);

    // A period longer than the search (15 Hz, lag 66) yields nothing; so does silence.
    RumbleStage::Ring slow{};
    for (int ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < RumbleStage::kRingLength; ++n) {
            slow[ch][n] = std::sin(kTwoPi * 15.0 * n / 1000.0);
        }
    }
    EXPECT_EQ(stage.pitch(slow, 20.0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(stage.pitch(RumbleStage::Ring{}, 20.0), std::make_pair(0.0, 0.0));
    // A 40 Hz minimum still finds a 60 Hz tone.
    RumbleStage::Ring sixty{};
    for (int ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < RumbleStage::kRingLength; ++n) {
            sixty[ch][n] = std::sin(kTwoPi * 60.0 * n / 1000.0);
        }
    }
    // The true period is 16.67 entries. Whole lags would give 1000 / 17 = 58.8 Hz or 1000 / 16 =
    // 62.5 Hz, so the 0.5 Hz tolerance needs a result finer than one lag.
    EXPECT_NEAR(stage.pitch(sixty, 40.0).first, 60.0, 0.5);
    // Too high a minimum frequency leaves no lag to search.
    EXPECT_EQ(stage.pitch(sixty, 1000.0), std::make_pair(0.0, 0.0));
}

TEST(RumbleStage, IdleOutputIsTheSanitisedInputBitForBit) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    std::vector<float> left = zel::test::whiteNoise(0.3, 48000, 7);
    std::vector<float> right = zel::test::whiteNoise(0.3, 48000, 8);
    // The bad values sit at different indices in the two channels, so the check also shows that
    // one channel's replacement leaves the other's sample alone. The largest float is finite and
    // has to come through unchanged.
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[200] = std::numeric_limits<float>::infinity();
    left[300] = -std::numeric_limits<float>::infinity();
    right[301] = std::numeric_limits<float>::max();
    // The prefill of 9 makes any sample that process fails to write show up in the comparison.
    std::vector<float> outL(left.size(), 9.0f);
    std::vector<float> outR(left.size(), 9.0f);
    for (std::size_t p = 0; p < left.size(); p += 512) {
        // 48000 is not a multiple of 512, so the last block is 384 samples long.
        const int n = static_cast<int>(std::min<std::size_t>(512, left.size() - p));
        const float* in[2] = {left.data() + p, right.data() + p};
        float* out[2] = {outL.data() + p, outR.data() + p};
        stage.process(in, out, n, 0.5);
        ASSERT_FALSE(stage.active());
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
        const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
        ASSERT_TRUE(zel::test::sameBits(outL[i], l)) << i;
        ASSERT_TRUE(zel::test::sameBits(outR[i], r)) << i;
    }
}

TEST(RumbleStage, SilenceNeverDetectsAndNullBuffersAreTolerated) {
    RumbleStage stage;
    stage.prepare(44100.0, 512);
    // Prefilled with a non-zero value to prove that a null input is written out as zeros, not
    // skipped.
    std::vector<float> outL(1024, 5.0f);
    std::vector<float> outR(1024, 5.0f);
    float* out[2] = {outL.data(), outR.data()};
    const float* nullChannels[2] = {nullptr, nullptr};
    // Each pass covers four shapes of missing buffer: no input array, null input channels, one
    // null output channel and no output array.
    for (int block = 0; block < 200; ++block) {
        stage.process(nullptr, out, 1024, 0.5);
        stage.process(nullChannels, out, 1024, 0.5);
        float* leftOnly[2] = {outL.data(), nullptr};
        stage.process(nullChannels, leftOnly, 1024, 0.5);
        stage.process(nullChannels, nullptr, 1024, 0.5);
    }
    EXPECT_FALSE(stage.detected());
    EXPECT_FALSE(stage.active());
    // Null input still advances the analysis as silence, and the fill count stops at the ring
    // length instead of counting on.
    EXPECT_EQ(stage.ringFill(), RumbleStage::kRingLength);
    for (std::size_t i = 0; i < outL.size(); ++i) {
        ASSERT_EQ(outL[i], 0.0f);
        ASSERT_EQ(outR[i], 0.0f);
    }
    // Zero or negative counts do nothing.
    stage.process(nullptr, out, 0, 0.5);
    stage.process(nullptr, out, -3, 0.5);
}

TEST(RumbleStage, NoDecisionBeforeTheRingsAreFull) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto x = voiceWithRumble(0.0, 0.0, 30.0, 0.05, 1.0);
    const Trace t = run(stage, x);
    // 512 ring writes take 512 * 48 samples; the first analysis with full
    // rings comes at ring write 550.
    const std::size_t firstAnalysis = 550 * 48 - 1;
    for (std::size_t i = 0; i < firstAnalysis; ++i) {
        ASSERT_EQ(t.score[i], 0.0) << i;
    }
    EXPECT_GT(t.score[firstAnalysis], 0.0);
}

// The rows vary rate, voice and rumble pitch, but the onset is compared in seconds, so a single
// window serves them all. In rows with f0 of 0 the rumble stands alone.
TEST(RumbleStage, SteadyRumbleUnderAVoiceEngagesAfterAboutEightTenthsOfASecond) {
    struct Case {
        double rate;
        double f0;
        double rumbleHz;
    };
    const Case cases[] = {
        {48000.0, 125.0, 30.0}, {48000.0, 0.0, 20.0},   {48000.0, 0.0, 35.0},
        {44100.0, 125.0, 25.0}, {96000.0, 125.0, 30.0},
    };
    for (const Case& c : cases) {
        RumbleStage stage;
        stage.prepare(c.rate, 512);
        const auto x = voiceWithRumble(c.f0, 0.05, c.rumbleHz, 0.02, 3.0, c.rate);
        const Trace t = run(stage, x);
        const long onset = firstTrue(t.detected);
        ASSERT_GT(onset, 0) << c.rate << " " << c.rumbleHz;
        // The first full analysis at about 0.55 s plus 0.8 s of evidence gives about 1.35 s, the
        // middle of the window below.
        const double seconds = onset / c.rate;
        // Rings full after about 0.51 s, then 0.8 s of evidence.
        EXPECT_GT(seconds, 1.25) << c.rate << " " << c.rumbleHz;
        EXPECT_LT(seconds, 1.45) << c.rate << " " << c.rumbleHz;
        EXPECT_EQ(firstTrue(t.active), onset);
        // The cutoff glides towards the 41.25 Hz cap from 0.
        EXPECT_LT(t.cutoff[onset], 0.01);
        // The cap at strength 0.5 is 44 * (1 - 0.5^4) = 41.25 Hz. The 3 s signal leaves a little
        // over 1.5 s of glide, hence the loose 2 Hz tolerance, and the approach must stay below
        // the target.
        EXPECT_NEAR(t.cutoff.back(), 41.25, 2.0);
        EXPECT_LT(t.cutoff.back(), 41.25);
    }
}

TEST(RumbleStage, EngagedFilterRemovesTheRumbleAndKeepsTheVoice) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto x = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 8.0);
    const Trace t = run(stage, x);
    ASSERT_TRUE(t.active.back());
    // Over the last second: the 30 Hz rumble drops by more than 15 dB (6th order at 41 Hz),
    // the 125 Hz fundamental by less than 0.5 dB.
    const std::size_t from = x.size() - 48000;
    const double rumbleDrop = 20.0 * std::log10(amplitudeAt(t.out, 30.0, from, x.size()) /
                                                amplitudeAt(x, 30.0, from, x.size()));
    const double voiceDrop = 20.0 * std::log10(amplitudeAt(t.out, 125.0, from, x.size()) /
                                               amplitudeAt(x, 125.0, from, x.size()));
    EXPECT_LT(rumbleDrop, -15.0);
    EXPECT_GT(voiceDrop, -0.5);
}

TEST(RumbleStage, TargetIsCappedByStrengthAndBelowTheVoicePitch) {
    struct Case {
        double f0;
        double voiceAmp;
        double rumbleHz;
        double rumbleAmp;
        double strength;
        bool followsVoice; // target 0.72 x voice pitch instead of the cap
    };
    const Case cases[] = {
        {55.0, 0.03, 30.0, 0.05, 0.5, true},    {60.0, 0.05, 28.0, 0.03, 0.5, false},
        {125.0, 0.05, 30.0, 0.02, 0.5, false},  {125.0, 0.05, 30.0, 0.02, 1.0, false},
        {125.0, 0.05, 30.0, 0.02, 0.25, false},
    };
    for (const Case& c : cases) {
        RumbleStage stage;
        stage.prepare(48000.0, 512);
        const auto x = voiceWithRumble(c.f0, c.voiceAmp, c.rumbleHz, c.rumbleAmp, 9.0);
        const Trace t = run(stage, x, c.strength);
        ASSERT_TRUE(t.detected.back()) << c.f0;
        // Strength 1 gives 44 Hz, 0.5 gives 41.25 Hz and 0.25 gives about 30.08 Hz.
        const double cap = 44.0 * (1.0 - std::pow(1.0 - c.strength, 4.0));
        // Uses the pitch the stage measured, not c.f0. An allowed pitch error of 0.5 Hz would move
        // the target by 0.36 Hz, far beyond the 0.01 Hz tolerance on the cutoff.
        const double expected = c.followsVoice ? 0.72 * stage.voicePitch() : cap;
        EXPECT_NEAR(stage.voicePitch(), c.f0, 0.5);
        EXPECT_NEAR(t.cutoff.back(), expected, 0.01) << c.f0 << " " << c.strength;
    }
}

// Strength gates the filter but not the detector: the rumble is still reported while the output
// stays identical to the input. Negative and NaN strengths behave like 0.
TEST(RumbleStage, StrengthZeroNeverEngages) {
    for (double strength : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        RumbleStage stage;
        stage.prepare(48000.0, 512);
        const auto x = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 3.0);
        const Trace t = run(stage, x, strength);
        EXPECT_TRUE(t.detected.back());
        EXPECT_EQ(firstTrue(t.active), -1);
        ASSERT_TRUE(zel::test::sameSamples(t.out, x));
    }
}

TEST(RumbleStage, LowVoiceToneBetween39And53HzIsVetoed) {
    // Tones below 39 Hz are rumble; tones from 39 Hz up to 53 Hz whose rumble
    // band repeats with the low-passed signal belong to the voice.
    struct Case {
        double hz;
        bool engages;
    };
    const Case cases[] = {{36.0, true}, {40.0, false}, {45.0, false}, {52.0, false}};
    for (const Case& c : cases) {
        RumbleStage stage;
        stage.prepare(48000.0, 512);
        const auto x = voiceWithRumble(0.0, 0.0, c.hz, 0.05, 4.0);
        const Trace t = run(stage, x);
        // firstTrue returns -1 when detection never happens, so this compares whether the stage
        // detected at any point in the 4 s with the expected outcome.
        EXPECT_EQ(firstTrue(t.detected) >= 0, c.engages) << c.hz;
    }
}

TEST(RumbleStage, RumbleWhosePeriodDividesTheVoicePeriodCountsAsAVoiceTone) {
    // Under an exact 150 Hz tone, 25 Hz and 30 Hz repeat with the low-passed
    // signal (one voice period in six or five) and are left alone; 27 and
    // 28 Hz do not and are removed.
    struct Case {
        double hz;
        bool engages;
    };
    // The period of 25 Hz is 40 ms, exactly six cycles of 150 Hz, and that of 30 Hz is five. 27
    // and 28 Hz span about 5.56 and 5.36 cycles, so the mix does not repeat after one rumble
    // period.
    const Case cases[] = {{25.0, false}, {27.0, true}, {28.0, true}, {30.0, false}};
    for (const Case& c : cases) {
        RumbleStage stage;
        stage.prepare(48000.0, 512);
        auto x = voiceWithRumble(0.0, 0.0, c.hz, 0.05, 3.0);
        // A single sine is used because voiceWithRumble would add five more harmonics to the
        // voice.
        const auto voice = zel::test::sine(150.0, 0.05, kRate, x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += voice[i];
        }
        const Trace t = run(stage, x);
        EXPECT_EQ(firstTrue(t.detected) >= 0, c.engages) << c.hz;
    }
}

TEST(RumbleStage, VoiceToneCancelsARunningDetection) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto rumble = voiceWithRumble(0.0, 0.0, 30.0, 0.05, 3.0);
    const Trace a = run(stage, rumble);
    ASSERT_TRUE(a.detected.back());
    const auto tone = voiceWithRumble(0.0, 0.0, 45.0, 0.05, 1.5);
    // Continues on the same stage while the detection is running, so indices in b count from the
    // moment the tone changes from 30 to 45 Hz.
    const Trace b = run(stage, tone);
    const long off = firstFalse(b.detected);
    ASSERT_GE(off, 0);
    // Far sooner than the 2 s release, and the score is zeroed with it.
    EXPECT_LT(off / kRate, 1.0);
    EXPECT_EQ(b.score[off], 0.0);
}

// An onset does two things: it clears the score gathered so far, and it holds off new evidence for
// a quarter of a second.
TEST(RumbleStage, OnsetResetsTheScoreAndBlocksEvidence) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto quiet = voiceWithRumble(0.0, 0.0, 30.0, 0.02, 1.0);
    const Trace a = run(stage, quiet);
    // One second leaves about 0.45 s of evidence after the first full analysis: enough to have
    // something to clear, but short of the 0.8 s that would trigger detection.
    ASSERT_GT(a.score.back(), 0.3);
    ASSERT_FALSE(a.detected.back());
    // A loud burst: the fast full-band energy jumps above 4x the slow one.
    auto burst = voiceWithRumble(0.0, 0.0, 30.0, 0.02, 1.0);
    // 480 samples are 10 ms, or ten whole cycles of 1 kHz, at 25 times the rumble's amplitude.
    for (std::size_t i = 0; i < 480; ++i) {
        burst[i] += static_cast<float>(0.5 * std::sin(kTwoPi * 1000.0 * i / kRate));
    }
    const Trace b = run(stage, burst);
    // The score enters this run above 0.3, so the first exact zero marks the reset.
    long reset = -1;
    for (std::size_t i = 0; i < b.score.size(); ++i) {
        if (b.score[i] == 0.0) {
            reset = static_cast<long>(i);
            break;
        }
    }
    ASSERT_GE(reset, 0);
    EXPECT_LT(reset, 480);
    // No evidence for 0.25 s after the last onset sample.
    for (std::size_t i = reset; i < static_cast<std::size_t>(reset + 0.25 * kRate); ++i) {
        // The window is counted from the first reset. Later onset samples in the burst can only
        // push the end of the hold further out, so it lies inside the hold.
        ASSERT_EQ(b.score[i], 0.0) << i;
    }
    // Burst and hold together take about 0.26 s, which leaves the rest of the second for evidence
    // to build up again.
    EXPECT_GT(b.score.back(), 0.0);
}

TEST(RumbleStage, ReleasesTwoSecondsAfterTheRumbleAndFadesOverTheFadeLength) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto engaged = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 4.0);
    const Trace a = run(stage, engaged);
    ASSERT_TRUE(a.active.back());
    // The same voice without its rumble. The first signal ends on whole cycles of both tones, so
    // the voice continues without a jump that could count as an onset.
    const auto voice = voiceWithRumble(125.0, 0.05, 30.0, 0.0, 6.0);
    const Trace b = run(stage, voice);
    const long off = firstFalse(b.detected);
    ASSERT_GT(off, 0);
    // Evidence ends within a few tenths of a second; then the 2 s release runs.
    EXPECT_GT(off / kRate, 2.0);
    EXPECT_LT(off / kRate, 2.6);
    // Losing the detection does not start the fade at once. The cutoff first glides down, and the
    // fade begins on the first sample where it is below 2 Hz.
    const long fadeStart = firstTrue(b.fading);
    ASSERT_GT(fadeStart, off);
    EXPECT_LT(b.cutoff[fadeStart], 2.0);
    EXPECT_GE(b.cutoff[fadeStart - 1], 2.0);
    const long inactive = firstFalse(b.active);
    ASSERT_GT(inactive, fadeStart);
    // The fading flag is raised at the fade's first sample and the filter
    // stops after exactly the fade length.
    EXPECT_EQ(inactive - fadeStart, stage.fadeLength() - 1);
    for (long i = fadeStart; i < inactive; ++i) {
        ASSERT_TRUE(b.fading[i]);
        ASSERT_EQ(b.cutoff[i], b.cutoff[fadeStart]) << "the cutoff holds during the fade";
    }
    EXPECT_EQ(b.cutoff[inactive], 0.0);
    // Starts one past inactive because the sample at inactive still belongs to the fade. After it
    // the output is the input again, bit for bit.
    for (std::size_t i = inactive + 1; i < voice.size(); ++i) {
        ASSERT_TRUE(zel::test::sameBits(b.out[i], voice[i])) << i;
    }
}

TEST(RumbleStage, ResetReturnsToIdleAndRepeatsTheRun) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto x = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 2.0);
    const Trace a = run(stage, x);
    // Makes sure reset has a running filter to clear; the repeat would prove little after an idle
    // run.
    ASSERT_TRUE(stage.active());
    stage.reset();
    EXPECT_FALSE(stage.detected());
    EXPECT_FALSE(stage.active());
    EXPECT_EQ(stage.ringFill(), 0);
    EXPECT_EQ(stage.cutoff(), 0.0);
    // Reset clears the signal state but keeps the prepared rate.
    EXPECT_EQ(stage.sampleRate(), 48000.0);
    const Trace b = run(stage, x);
    ASSERT_TRUE(zel::test::sameSamples(a.out, b.out));
}

TEST(RumbleStage, BlockSizeAndInPlaceDoNotChangeTheResult) {
    const auto left = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 2.5);
    // A different pitch and level on the right channel makes swapped or mixed channels visible.
    const auto right = voiceWithRumble(130.0, 0.04, 30.0, 0.02, 2.5);
    RumbleStage a;
    RumbleStage b;
    std::vector<float> outL(left.size());
    std::vector<float> outR(left.size());
    {
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {outL.data(), outR.data()};
        a.process(in, out, static_cast<int>(left.size()), 0.5);
    }
    std::vector<float> l = left;
    std::vector<float> r = right;
    for (std::size_t p = 0; p < l.size(); p += 333) {
        const int n = static_cast<int>(std::min<std::size_t>(333, l.size() - p));
        // The same pointers serve as input and output, so every input sample has to be read before
        // its place is overwritten. The 333-sample blocks end with a shorter one of 120.
        float* io[2] = {l.data() + p, r.data() + p};
        b.process(io, io, n, 0.5);
    }
    ASSERT_TRUE(a.active());
    ASSERT_TRUE(zel::test::sameSamples(outL, l));
    ASSERT_TRUE(zel::test::sameSamples(outR, r));
}

// process runs the analysis on two-lane registers; the scalar inspect must
// reach the same decisions sample for sample, stereo and through a detection.
TEST(RumbleStage, PairedAnalysisInProcessMatchesTheScalarInspect) {
    const auto left = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 3.0);
    const auto right = voiceWithRumble(125.0, 0.04, 30.0, 0.018, 3.0);
    RumbleStage paired;
    RumbleStage scalar;
    bool engaged = false;
    std::vector<float> l(1), r(1);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float* in[2] = {left.data() + i, right.data() + i};
        float* out[2] = {l.data(), r.data()};
        paired.process(in, out, 1, 0.5);
        const double frame[2] = {left[i], right[i]};
        // Inspect runs the analysis on one stereo frame without producing audio. The comparisons
        // that follow are exact, since a rounding difference in either path could later shift a
        // decision by a sample.
        scalar.inspect(frame);
        ASSERT_EQ(paired.score(), scalar.score()) << i;
        ASSERT_EQ(paired.voicePitch(), scalar.voicePitch()) << i;
        ASSERT_EQ(paired.detected(), scalar.detected()) << i;
        ASSERT_EQ(paired.onsetHold(), scalar.onsetHold()) << i;
        ASSERT_EQ(paired.release(), scalar.release()) << i;
        // Latched so that the final check can prove the comparison covered a detection, not just
        // the idle state.
        engaged = engaged || paired.detected();
    }
    EXPECT_TRUE(engaged);
}

// 256-bit registers (analysis filters, pitch sums, high-pass constants) give
// the same bits as 128-bit ones, through engage, glide, release and fade, in
// blocks that split the chunks.
TEST(RumbleStage, WideRegistersMatchThePlainOnes) {
    if (!zel::test::hasWideRegisters()) {
        GTEST_SKIP() << "no 256-bit registers here";
    }
    // Three seconds with rumble engage the filter, and five without it leave time for the 2 s
    // release, the glide down and the fade.
    auto left = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 3.0);
    auto right = voiceWithRumble(125.0, 0.04, 30.0, 0.018, 3.0);
    const auto quiet = voiceWithRumble(125.0, 0.05, 30.0, 0.0, 5.0);
    left.insert(left.end(), quiet.begin(), quiet.end());
    right.insert(right.end(), quiet.begin(), quiet.end());
    // The order matters: wide is built before the override and plain under it. The two assertions
    // confirm that each stage has the width it is meant to test, and both then run side by side.
    RumbleStage wide;
    ASSERT_TRUE(wide.wideRegisters());
    const zel::test::ScopedVectorWidth narrow(zel::dsp::VectorWidth::sse2);
    RumbleStage plain;
    ASSERT_FALSE(plain.wideRegisters());
    std::vector<float> plainL(left.size()), plainR(left.size());
    std::vector<float> wideL(left.size()), wideR(left.size());
    bool engaged = false;
    // 97 is odd and prime, so block edges keep falling at different places relative to any even
    // chunk size.
    for (std::size_t p = 0; p < left.size(); p += 97) {
        const int n = static_cast<int>(std::min<std::size_t>(97, left.size() - p));
        const float* in[2] = {left.data() + p, right.data() + p};
        float* outPlain[2] = {plainL.data() + p, plainR.data() + p};
        float* outWide[2] = {wideL.data() + p, wideR.data() + p};
        plain.process(in, outPlain, n, 0.5);
        wide.process(in, outWide, n, 0.5);
        ASSERT_EQ(plain.score(), wide.score()) << p;
        ASSERT_EQ(plain.voicePitch(), wide.voicePitch()) << p;
        ASSERT_EQ(plain.cutoff(), wide.cutoff()) << p;
        engaged = engaged || plain.active();
    }
    EXPECT_TRUE(engaged);
    // With the latched flag above, this shows that the run went through a complete engagement and
    // back to idle.
    EXPECT_FALSE(plain.active());
    EXPECT_TRUE(zel::test::sameSamples(plainL, wideL));
    EXPECT_TRUE(zel::test::sameSamples(plainR, wideR));
}

TEST(RumbleStage, ProcessIsRealtimeSafeIdleAndEngaged) {
    RumbleStage stage;
    stage.prepare(48000.0, 512);
    const auto x = voiceWithRumble(125.0, 0.05, 30.0, 0.02, 2.0);
    std::vector<float> out(x.size());
    const float* in[2] = {x.data(), x.data()};
    // Both channels write to the same buffer. That is fine here because the samples are not
    // examined, only what process does while running.
    float* outs[2] = {out.data(), out.data()};
    // Idle: the first second (no detection yet), in blocks of 512.
    auto idle = zel::test::probeRealtime([&] {
        // 93 blocks cover just under one second, well before the earliest detection at about 1.25
        // s, so the probe sees the idle path.
        for (int p = 0; p + 512 <= 48000; p += 512) {
            const float* i2[2] = {in[0] + p, in[1] + p};
            float* o2[2] = {outs[0] + p, outs[1] + p};
            stage.process(i2, o2, 512, 0.5);
        }
    });
    EXPECT_EQ(idle.allocations, 0u);
    EXPECT_TRUE(idle.noSystemCalls);
    // Engaged: run the whole fixture so the filter is on, then probe more of it.
    stage.process(in, outs, static_cast<int>(x.size()), 0.5);
    ASSERT_TRUE(stage.active());
    auto engaged =
        zel::test::probeRealtime([&] { stage.process(in, outs, static_cast<int>(x.size()), 0.5); });
    EXPECT_EQ(engaged.allocations, 0u);
    EXPECT_TRUE(engaged.noSystemCalls);
}

} // namespace
