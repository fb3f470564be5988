// De-esser: bit-exact bypass paths, the cut on sibilance after a vowel, the
// voiced protection, the transient hold and the gain floor.
#include "vocalbox/deess_stage.h"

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

using zel::vocalbox::DeessStage;

// These tests drive a de-esser stage with synthetic vowels and hiss and compare its output, gain
// and periodicity with exact or bounded expectations. The generators build deterministic mono
// signals, which are joined end to end and fed to the stage either in blocks or one sample at a
// time, so that the gain can be read after each sample. The stage keeps its state between process
// calls, so the order of signals within a test matters, and prepare or reset marks a fresh start.
// Paths that promise identical bits are compared exactly; the cut itself is checked against limits
// in dB.
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A vowel-like tone: harmonics of f0 up to 3.5 kHz shaped by two formants.
std::vector<float> vowel(double seconds, double f0 = 150.0, double rate = kRate) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        // The bound on k * f0 keeps harmonics under 3.5 kHz whatever f0 is: at 150 Hz the last one
        // is k = 23, at 3450 Hz.
        for (int k = 1; k * f0 < 3500.0; ++k) {
            const double f = k * f0;
            // Each formant is a resonance curve that halves 300 Hz from its centre, and 0.05 keeps
            // distant harmonics present. At 750 Hz the weight is 0.973 + 0.154 + 0.05, about 1.18;
            // at 3450 Hz it is about 0.07, so little energy lies near the sibilance band.
            const double w = 1.0 / (1.0 + std::pow((f - 700.0) / 300.0, 2.0)) +
                             0.5 / (1.0 + std::pow((f - 1200.0) / 300.0, 2.0)) + 0.05;
            // The phase offset of k radians differs per harmonic, so the partials do not all cross
            // zero together at the start of each period.
            v += w * std::sin(kTwoPi * f * t + k);
        }
        out[i] = static_cast<float>(0.1 * v);
    }
    return out;
}

// Hiss: white noise through two band-pass sections at 6 kHz.
std::vector<float> hiss(double seconds, double amplitude, std::uint64_t seed = 3,
                        double rate = kRate) {
    const double w = kTwoPi * 6000.0 / rate;
    // Dividing the sine by 2 sets a Q of 1, a broad band. With b0 = alpha / a0 and the matching
    // negative term two samples back, the section has unity gain at its centre.
    const double alpha = std::sin(w) / 2.0;
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0;
    const double a1 = -2.0 * std::cos(w) / a0;
    const double a2 = (1.0 - alpha) / a0;
    // One row per section, holding the last two inputs in slots 0 and 1 and the last two outputs
    // in slots 2 and 3. It starts at zero, so equal arguments give equal samples.
    double s[2][4] = {};
    zel::test::Noise noise(seed);
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x = noise.uniform();
        for (auto& st : s) {
            const double y = b0 * x - b0 * st[1] - a1 * st[2] - a2 * st[3];
            // The older slot has to be filled before the newer one is overwritten, otherwise both
            // would hold the same sample.
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = y;
            // The output of the first section becomes the input of the second, which steepens the
            // skirts on both sides of 6 kHz.
            x = y;
        }
        out[i] = static_cast<float>(amplitude * x);
    }
    return out;
}

// Takes the first signal by value and appends to that copy, so the caller's vectors stay as they
// were. There is no crossfade: the second signal starts right at index a.size(), which tests use
// as the boundary.
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expects a positive gain: 1 gives 0 dB and 0.5 gives about -6.02 dB, so a deeper cut is a smaller
// number and an upper limit on the result demands at least that much cut.
double db(double gain) {
    return 20.0 * std::log10(gain);
}

// Runs a mono signal on both channels one sample at a time; returns the gain per sample.
std::vector<double> gains(DeessStage& stage, const std::vector<float>& x, double strength,
                          std::vector<float>* out = nullptr) {
    std::vector<double> g(x.size());
    if (out) {
        out->resize(x.size());
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float* in[2] = {&x[i], &x[i]};
        float y[2] = {};
        float* o[2] = {&y[0], &y[1]};
        stage.process(in, o, 1, strength);
        g[i] = stage.gain();
        if (out) {
            (*out)[i] = y[0];
        }
    }
    return g;
}

// The expected counts follow from the rate: decimation is the rate over 8 kHz, rounded, and hold
// is 3 ms, rounded. For 88200 Hz that gives 11.025 to 11 and 264.6 to 265. Rates outside 22050 to
// 192000 Hz, or not finite, fall back to 48 kHz; 22049 and 192001 probe just beyond each end.
TEST(DeessStage, PrepareValidatesTheRateAndDerivesCounts) {
    struct Case {
        double rate;
        double expected;
        int decimation;
        int hold;
    };
    const Case cases[] = {
        {44100.0, 44100.0, 6, 132},
        {48000.0, 48000.0, 6, 144},
        {88200.0, 88200.0, 11, 265},
        {96000.0, 96000.0, 12, 288},
        {22050.0, 22050.0, 3, 66},
        {192000.0, 192000.0, 24, 576},
        {22049.0, 48000.0, 6, 144},
        {192001.0, 48000.0, 6, 144},
        {std::numeric_limits<double>::quiet_NaN(), 48000.0, 6, 144},
        {-std::numeric_limits<double>::infinity(), 48000.0, 6, 144},
    };
    for (const Case& c : cases) {
        DeessStage stage;
        EXPECT_FALSE(stage.prepared());
        stage.prepare(c.rate, 512);
        EXPECT_TRUE(stage.prepared());
        EXPECT_EQ(stage.sampleRate(), c.expected) << c.rate;
        EXPECT_EQ(stage.decimation(), c.decimation) << c.rate;
        EXPECT_EQ(stage.holdLength(), c.hold) << c.rate;
        EXPECT_EQ(stage.gain(), 1.0);
        EXPECT_EQ(stage.latency(), 0);
        EXPECT_EQ(stage.tail(), 0);
    }
}

TEST(DeessStage, CoefficientDesignsHaveTheirGains) {
    // Butterworth sections: unity at DC (low-pass) or Nyquist (high-pass);
    // band-pass: unity at its centre.
    DeessStage::Biquad q;
    DeessStage::butter(q, 1200.0, kRate, 0.7653668647301796, false);
    // At DC z is 1, so the response is the plain sum of coefficients. At Nyquist z is -1, which
    // flips the sign of the b1 and a1 terms in the high-pass check below.
    EXPECT_NEAR((q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2), 1.0, 1e-12);
    DeessStage::butter(q, 3500.0, kRate, 1.8477590650225735, true);
    EXPECT_NEAR((q.b0 - q.b1 + q.b2) / (1.0 - q.a1 + q.a2), 1.0, 1e-12);
    q.z1 = 0.5;
    DeessStage::bandpass(q, 5000.0, kRate, 1.7);
    EXPECT_EQ(q.z1, 0.5) << "designers leave the states alone";
    // Clears the 0.5 planted in the state above, which would otherwise leak into the measurement
    // that follows.
    q.reset();
    EXPECT_EQ(q.b1, 0.0);
    double sumIn = 0.0;
    double sumOut = 0.0;
    for (int i = 0; i < 48000; ++i) {
        const double x = std::sin(kTwoPi * 5000.0 * i / kRate);
        const double y = q.tick(x);
        // Only the second half second is summed, once the start-up transient has died away. It
        // spans 2500 whole periods of 5 kHz, so the power ratio is not skewed by a partial cycle.
        if (i >= 24000) {
            sumIn += x * x;
            sumOut += y * y;
        }
    }
    EXPECT_NEAR(sumOut / sumIn, 1.0, 1e-3);
}

TEST(DeessStage, StrengthZeroIsBitExact) {
    const auto x = concat(vowel(0.2), hiss(0.2, 0.3));
    // A strength that is negative or not finite must act exactly like zero. Treating NaN as a
    // valid amount would spread it through the gain into every later sample.
    for (double strength : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
        DeessStage stage;
        stage.prepare(kRate, 512);
        std::vector<float> in = x;
        // On the bypass path even NaN and infinity must come out with their bits intact, unlike
        // the filtering path, which replaces them with silence.
        in[1000] = std::numeric_limits<float>::quiet_NaN();
        in[2000] = std::numeric_limits<float>::infinity();
        std::vector<float> outL(in.size());
        std::vector<float> outR(in.size());
        const float* ins[2] = {in.data(), in.data()};
        float* outs[2] = {outL.data(), outR.data()};
        // The whole signal goes through in a single call, far longer than the 512 given to
        // prepare.
        stage.process(ins, outs, static_cast<int>(in.size()), strength);
        EXPECT_EQ(stage.gain(), 1.0);
        ASSERT_TRUE(zel::test::sameSamples(outL, in));
        ASSERT_TRUE(zel::test::sameSamples(outR, in));
    }
}

TEST(DeessStage, UnpreparedStagePassesAudioUnchanged) {
    DeessStage stage;
    std::vector<float> x = hiss(0.1, 0.3);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out(x.size());
    const float* in[2] = {x.data(), x.data()};
    // A null output channel is allowed and must simply be skipped, while the other one still
    // receives the audio. Full strength shows that the bypass here comes from the missing prepare,
    // not from the strength.
    float* outs[2] = {out.data(), nullptr};
    stage.process(in, outs, static_cast<int>(x.size()), 1.0);
    ASSERT_TRUE(zel::test::sameSamples(out, x));
    EXPECT_EQ(stage.gain(), 1.0);
}

TEST(DeessStage, SilenceKeepsUnityGainAndSilentOutput) {
    DeessStage stage;
    stage.prepare(kRate, 512);
    // Filled with ones so that the zeros checked below prove the stage wrote to the buffers rather
    // than left them alone.
    std::vector<float> outL(4096, 1.0f);
    std::vector<float> outR(4096, 1.0f);
    float* outs[2] = {outL.data(), outR.data()};
    const float* nullChannels[2] = {nullptr, nullptr};
    for (int b = 0; b < 10; ++b) {
        // Three forms of absent data: no input array, an array of null channels, and no output
        // array at all. Missing input counts as silence and must not move the gain.
        stage.process(nullptr, outs, 4096, 0.5);
        stage.process(nullChannels, outs, 4096, 1.0);
        stage.process(nullChannels, nullptr, 4096, 1.0);
    }
    EXPECT_EQ(stage.gain(), 1.0);
    EXPECT_EQ(stage.periodicity(), 0.0);
    for (std::size_t i = 0; i < outL.size(); ++i) {
        ASSERT_EQ(outL[i], 0.0f);
        ASSERT_EQ(outR[i], 0.0f);
    }
    // Counts of zero and below must return without reading or writing anything through the
    // pointers.
    stage.process(nullptr, outs, 0, 0.5);
    stage.process(nullptr, outs, -1, 0.5);
}

TEST(DeessStage, SibilanceAfterAVowelPullsTheGainTowardsTheFloor) {
    struct Case {
        double rate;
        double strength;
    };
    const Case cases[] = {
        {48000.0, 0.5}, {44100.0, 0.5}, {96000.0, 0.5}, {48000.0, 1.0}, {48000.0, 0.25}};
    for (const Case& c : cases) {
        DeessStage stage;
        stage.prepare(c.rate, 512);
        const auto v = vowel(0.3, 150.0, c.rate);
        const auto x = concat(v, hiss(0.2, 0.3, 3, c.rate));
        const auto g = gains(stage, x, c.strength);
        // Full strength allows a 12 dB cut and the floor scales with it: 0.5 gives -6 dB and 0.25
        // gives -3 dB. At 0.5 the minimum on hiss must therefore lie between -6 and -4.8 dB.
        const double floorDb = -12.0 * c.strength;
        double vowelMin = 1.0;
        // Skips the first 50 ms, which includes the 29 ms after a fresh start during which
        // periodicity still reads zero and cannot mark the vowel as voiced.
        for (std::size_t i = static_cast<std::size_t>(0.05 * c.rate); i < v.size(); ++i) {
            vowelMin = std::min(vowelMin, g[i]);
        }
        double sibMin = 1.0;
        for (std::size_t i = v.size(); i < x.size(); ++i) {
            sibMin = std::min(sibMin, g[i]);
        }
        EXPECT_GT(db(vowelMin), -0.3) << c.rate << " " << c.strength;
        EXPECT_LT(db(sibMin), 0.8 * floorDb) << c.rate << " " << c.strength;
        // The small allowance covers rounding in the conversion to dB; the floor is otherwise a
        // hard limit.
        EXPECT_GE(db(sibMin), floorDb - 1e-9) << c.rate << " " << c.strength;
        // The 5 kHz band of the output drops on the hiss.
        EXPECT_LT(db(g.back()), 0.7 * floorDb);
    }
}

TEST(DeessStage, CutLowersTheSibilanceBandOfTheOutput) {
    DeessStage stage;
    stage.prepare(kRate, 512);
    const auto h = hiss(0.4, 0.3);
    std::vector<float> out;
    gains(stage, h, 0.5, &out);
    // Measures the second half only, after the gain has settled. At strength 0.5 the floor is -6
    // dB, so the level over the full band should drop by somewhat less than that, or close to it.
    const std::size_t from = h.size() / 2;
    const double drop = zel::test::rmsDb(out, from, h.size()) - zel::test::rmsDb(h, from, h.size());
    EXPECT_LT(drop, -3.0);
    EXPECT_GT(drop, -6.5);
}

TEST(DeessStage, ClickHoldsDetectionForThreeMilliseconds) {
    DeessStage stage;
    stage.prepare(kRate, 512);
    const auto h = hiss(0.15, 0.3);
    const auto before = gains(stage, h, 0.5);
    // Two preconditions: the gain must already be well down, or a rise would prove little, and no
    // earlier hold may be running, or the count from the click would be off.
    ASSERT_LT(db(before.back()), -5.0);
    ASSERT_EQ(stage.holdCounter(), 0);
    // A different seed continues the hiss with new noise. The stage is not reset, so its slow
    // input level and lowered gain carry over into the click.
    auto after = hiss(0.02, 0.3, 11);
    after[0] = 1.0f; // a click, far above 8x the slow input RMS
    const auto g = gains(stage, after, 0.5);
    // Detection is suspended for hold length samples from the click on: the
    // gain only rises, with the 45 ms release.
    const int hold = stage.holdLength();
    ASSERT_EQ(hold, 144);
    // The per-sample step for a 45 ms time constant, about 0.00046 at 48 kHz. Over 144 samples it
    // closes some 6.5 % of the distance to unity, so a gain of 0.5 would reach about 0.532.
    const double release = 1.0 - std::exp(-1.0 / (0.045 * kRate));
    double expected = before.back();
    for (int i = 0; i < hold; ++i) {
        // Equality is exact, so this line must keep the same order of operations as the release in
        // the stage. Rewriting it in an algebraically equal form could change the last bit.
        expected = expected + (1.0 - expected) * release;
        ASSERT_EQ(g[i], expected) << i;
    }
    EXPECT_GT(g[hold - 1], before.back());
    // Afterwards the hiss pulls it down again.
    EXPECT_LT(g.back(), g[hold - 1]);
}

TEST(DeessStage, GainFallsFastAndRecoversSlowly) {
    DeessStage stage;
    stage.prepare(kRate, 512);
    // Segment lengths are 4800, 4800 and 14400 samples, which puts the two boundaries used below
    // at 4800 and 9600.
    const auto x = concat(concat(vowel(0.1), hiss(0.1, 0.3)), vowel(0.3));
    const auto g = gains(stage, x, 0.5);
    const auto onHiss = static_cast<std::size_t>(0.1 * kRate);
    const auto onVowel = static_cast<std::size_t>(0.2 * kRate);
    // Once the vowel has left the periodicity window, the 1 ms attack takes
    // the gain near the floor within 30 ms of hiss.
    EXPECT_LT(db(g[onHiss + 1440]), -4.0);
    // The 45 ms release: still well down 10 ms into the vowel, back near
    // unity after 300 ms.
    EXPECT_LT(db(g[onVowel + 480]), -3.0);
    // With a 45 ms time constant, 300 ms leaves about 0.13 % of the distance. Starting at 0.5, the
    // gain would be near 0.53 dB-free unity, roughly 0.999.
    EXPECT_GT(db(g.back()), -0.3);
}

TEST(DeessStage, NonFiniteInputIsFilteredAsSilence) {
    DeessStage a;
    DeessStage b;
    a.prepare(kRate, 512);
    b.prepare(kRate, 512);
    auto x = concat(vowel(0.05), hiss(0.05, 0.3));
    auto clean = x;
    // The bad samples fall in both parts: index 100 lies in the vowel, the others in the hiss that
    // begins at 2400. The twin signal holds plain zeros at the same places, so equal bits show
    // that nothing lingers in the filter states.
    for (std::size_t i : {100u, 2500u, 3000u}) {
        x[i] = std::numeric_limits<float>::quiet_NaN();
        clean[i] = 0.0f;
    }
    x[4000] = -std::numeric_limits<float>::infinity();
    clean[4000] = 0.0f;
    std::vector<float> outA;
    std::vector<float> outB;
    gains(a, x, 0.5, &outA);
    gains(b, clean, 0.5, &outB);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(std::isfinite(outA[i])) << i;
        ASSERT_TRUE(zel::test::sameBits(outA[i], outB[i])) << i;
    }
}

TEST(DeessStage, ResetRestoresSilenceAndBlocksDoNotMatter) {
    // The channels differ, and one is voiced while the other hisses, so swapped or mixed channels
    // would show up in the comparison.
    const auto left = concat(vowel(0.2), hiss(0.2, 0.3, 5));
    const auto right = concat(hiss(0.2, 0.2, 6), vowel(0.2, 180.0));
    DeessStage a;
    a.prepare(kRate, 512);
    std::vector<float> outL(left.size());
    std::vector<float> outR(left.size());
    {
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {outL.data(), outR.data()};
        a.process(in, out, static_cast<int>(left.size()), 0.5);
    }
    a.reset();
    EXPECT_EQ(a.gain(), 1.0);
    EXPECT_EQ(a.periodicity(), 0.0);
    EXPECT_EQ(a.holdCounter(), 0);
    EXPECT_TRUE(a.prepared());
    // Again after reset, in place, in uneven blocks: the same bits.
    std::vector<float> l = left;
    std::vector<float> r = right;
    // A block of 301 leaves a remainder of 1 against the decimation of 6, so block starts step
    // through every decimation phase. The last block is shorter, 237 samples.
    for (std::size_t p = 0; p < l.size(); p += 301) {
        const int n = static_cast<int>(std::min<std::size_t>(301, l.size() - p));
        float* io[2] = {l.data() + p, r.data() + p};
        // Input and output are the same buffers, so the stage has to read each sample before it
        // overwrites it.
        a.process(io, io, n, 0.5);
    }
    ASSERT_TRUE(zel::test::sameSamples(outL, l));
    ASSERT_TRUE(zel::test::sameSamples(outR, r));
}

// The filter bank at every vector width the processor has gives the SSE2
// bank's bits: outputs, gain and periodicity, in uneven blocks, on vowels,
// hiss, clicks, non-finite and huge samples, at each rate and strength.
TEST(DeessStage, EveryVectorWidthGivesTheSameBits) {
    if (!zel::test::hasWideRegisters()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    struct Case {
        const char* name;
        double rate;
        double strength;
    };
    const Case cases[] = {
        {"44.1 kHz, half strength", 44100.0, 0.5},
        {"48 kHz, full strength", 48000.0, 1.0},
        {"96 kHz, half strength", 96000.0, 0.5},
        {"32 kHz, strength 0", 32000.0, 0.0},
        {"48 kHz, weak", 48000.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto left = concat(concat(vowel(0.15, 150.0, c.rate), hiss(0.15, 0.3, 5, c.rate)),
                           vowel(0.1, 210.0, c.rate));
        auto right = concat(concat(hiss(0.1, 0.2, 6, c.rate), vowel(0.2, 180.0, c.rate)),
                            hiss(0.1, 0.5, 7, c.rate));
        // Each segment length is truncated separately, so the two sums may differ by a sample at
        // some rates. Both channels are read with the same offsets and must be equally long.
        right.resize(left.size());
        left[1000] = 0.9f;
        left[5000] = std::numeric_limits<float>::quiet_NaN();
        right[7000] = std::numeric_limits<float>::infinity();
        // Finite but close to the largest float, so a check for NaN or infinity lets it through
        // and the filters have to process it.
        right[9000] = 3e38f;
        DeessStage wide;
        DeessStage narrow;
        wide.prepare(c.rate, 512);
        {
            // The width is picked during prepare: the override ends with this scope, yet the
            // narrow stage stays on SSE2 for all later calls.
            const zel::test::ScopedVectorWidth sse2(zel::dsp::VectorWidth::sse2);
            narrow.prepare(c.rate, 512);
        }
        ASSERT_TRUE(wide.wideBank());
        ASSERT_FALSE(narrow.wideBank());
        std::vector<float> wl(left.size());
        std::vector<float> wr(left.size());
        std::vector<float> nl(left.size());
        std::vector<float> nr(left.size());
        std::size_t step = 1;
        // Steps run 1, 8, 57, 400, 1301, 108 and so on, staying between 1 and 1500. Short and odd
        // blocks exercise the leftover samples that do not fill a vector.
        for (std::size_t p = 0; p < left.size(); p += step, step = step * 7 % 1500 + 1) {
            const int n = static_cast<int>(std::min(step, left.size() - p));
            const float* in[2] = {left.data() + p, right.data() + p};
            float* wo[2] = {wl.data() + p, wr.data() + p};
            float* no[2] = {nl.data() + p, nr.data() + p};
            wide.process(in, wo, n, c.strength);
            narrow.process(in, no, n, c.strength);
            // Checking after each block, with the offset in the message, locates the first
            // divergence; the audio is compared once at the end.
            ASSERT_TRUE(zel::test::sameBits(wide.gain(), narrow.gain())) << p;
            ASSERT_TRUE(zel::test::sameBits(wide.periodicity(), narrow.periodicity())) << p;
        }
        EXPECT_TRUE(zel::test::sameSamples(wl, nl));
        EXPECT_TRUE(zel::test::sameSamples(wr, nr));
        // A missing right input reads as silence on both widths.
        const float* monoIn[2] = {left.data(), nullptr};
        float* wo[2] = {wl.data(), wr.data()};
        float* no[2] = {nl.data(), nr.data()};
        // Only the first 700 samples are overwritten. The rest already matched above, so comparing
        // whole vectors still tests just this call.
        wide.process(monoIn, wo, 700, c.strength);
        narrow.process(monoIn, no, 700, c.strength);
        EXPECT_TRUE(zel::test::sameSamples(wl, nl));
        EXPECT_TRUE(zel::test::sameSamples(wr, nr));
    }
}

TEST(DeessStage, VoicedSoundRaisesThePeriodicity) {
    DeessStage stage;
    stage.prepare(kRate, 512);
    gains(stage, vowel(0.1), 0.5);
    EXPECT_GT(stage.periodicity(), 0.9);
    // Runs on without a reset, so the high value left by the vowel has to be pushed out by the
    // hiss.
    gains(stage, hiss(0.1, 0.3), 0.5);
    EXPECT_LT(stage.periodicity(), 0.5);
    // Periodicity waits for 232 ring samples after a reset (29 ms at 8 kHz).
    stage.reset();
    // 28 ms is about 1344 samples, or 224 after decimation by 6, just short of the 232 needed. The
    // result must be exactly zero even for a voiced signal.
    gains(stage, vowel(0.028), 0.5);
    EXPECT_EQ(stage.periodicity(), 0.0);
}

TEST(DeessStage, ProcessIsRealtimeSafe) {
    DeessStage stage;
    stage.prepare(kRate, 512);
    // Signals and buffers are allocated before the probe starts, and prepare has run too, so
    // whatever the probe counts comes from process alone.
    const auto x = concat(vowel(0.2), hiss(0.2, 0.3));
    std::vector<float> outL(x.size());
    std::vector<float> outR(x.size());
    const float* in[2] = {x.data(), x.data()};
    float* out[2] = {outL.data(), outR.data()};
    const auto report = zel::test::probeRealtime([&] {
        // Runs whole blocks only: 19200 samples give 37 blocks of 512, and the final 256 samples
        // are left out. The signal still covers both vowel and hiss.
        for (std::size_t p = 0; p + 512 <= x.size(); p += 512) {
            const float* i2[2] = {in[0] + p, in[1] + p};
            float* o2[2] = {out[0] + p, out[1] + p};
            stage.process(i2, o2, 512, 0.5);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

} // namespace
