/*
 * Runs synthetic stereo signals through the plosive stage and checks the main output, the removed
 * part and the refusal of bad input. Most tests build a voice with a thump at one second, pass it
 * through a newly prepared stage in blocks, and compare the result with the delayed input or with
 * a second run. The stage must be prepared before it processes, and it keeps its state from block
 * to block until it is reset. Its output lags by a hundredth of a second, so output indices are
 * shifted by that delay before they are compared with the input.
 */
#include "vocalbox/plosive_stage.h"

#include "tests/common/realtime.h"
#include "tests/common/signals.h"
#include "tests/vocalbox/plosive_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using zel::vocalbox::PlosiveSettings;
using zel::vocalbox::PlosiveStage;

// Signals, indices and kDelay below belong to this rate; a test that uses another rate works out
// its own delay.
constexpr double kRate = 48000.0;
// One hundredth of a second at kRate: 0.01 * 48000 = 480 samples.
constexpr std::size_t kDelay = 480;

// The default of zero samples lets a test create the object first and assign both vectors
// afterwards. size() looks at l alone, so r must be given the same length.
struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
    std::size_t size() const { return l.size(); }
};

// Both parts are as long as the input. The stage is not flushed, so the last delayed samples of
// the input do not appear in them.
struct Output {
    Stereo out, removed;
};

// Runs `in` through the stage in blocks of `block` samples.
Output run(PlosiveStage& stage, const Stereo& in, const PlosiveSettings& settings,
           std::size_t block = 512) {
    // The stage is neither prepared nor reset here. A second call on the same stage therefore
    // continues where the first one ended, which the reset and move tests depend on.
    Output o{Stereo(in.size()), Stereo(in.size())};
    for (std::size_t pos = 0; pos < in.size(); pos += block) {
        // The last block may be shorter: 72000 samples in blocks of 512 make 140 full blocks and
        // one of 320.
        const int n = static_cast<int>(std::min(block, in.size() - pos));
        const float* ins[2] = {in.l.data() + pos, in.r.data() + pos};
        float* outs[2] = {o.out.l.data() + pos, o.out.r.data() + pos};
        float* rems[2] = {o.removed.l.data() + pos, o.removed.r.data() + pos};
        stage.process(ins, outs, n, settings, rems);
    }
    return o;
}

// Each call has its own stage, so two results can differ only through their input, settings or
// rate.
Output runFresh(const Stereo& in, const PlosiveSettings& settings, double rate = kRate) {
    PlosiveStage stage;
    stage.prepare(rate, 512);
    return run(stage, in, settings);
}

// A periodic voice with a 60 Hz thump entering at one second.
Stereo thumpInVoice(double thumpHz = 60.0, double voiceHz = 110.0) {
    // 72000 samples are 1.5 s: one second of plain voice for the detector to settle on, then half
    // a second that holds the thump and its decay.
    std::vector<double> l = zel::test::voiceTone(voiceHz, kRate, 72000);
    std::vector<double> r = zel::test::voiceTone(voiceHz, kRate, 72000, 0.8);
    // Both channels get the thump on the same sample, at different strengths.
    zel::test::addThump(l, thumpHz, 0.5, 0.03, kRate, 48000);
    zel::test::addThump(r, thumpHz, 0.4, 0.03, kRate, 48000);
    Stereo s;
    // Voice and thump are summed in double and rounded to float once.
    s.l = zel::test::toFloat(l);
    s.r = zel::test::toFloat(r);
    return s;
}

// out == in delayed by D, sample for sample, and removed == 0.
void expectDelayedCopy(const Output& o, const Stereo& in, std::size_t delay) {
    // The assertions compare values exactly, with no tolerance, though -0.0 counts as equal to 0.
    // A failing one leaves only this helper, and the calling test carries on.
    for (std::size_t n = 0; n < in.size(); ++n) {
        const float l = n < delay ? 0.0f : in.l[n - delay];
        const float r = n < delay ? 0.0f : in.r[n - delay];
        ASSERT_EQ(o.out.l[n], l) << n;
        ASSERT_EQ(o.out.r[n], r) << n;
        ASSERT_EQ(o.removed.l[n], 0.0f) << n;
        ASSERT_EQ(o.removed.r[n], 0.0f) << n;
    }
}

// Sums over begin up to but not including end. The cast makes the product a double, so the square
// of any nonzero float stays above zero and a sum of 0.0 means that each sample was exactly zero.
double energy(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t n = begin; n < end; ++n) {
        sum += static_cast<double>(x[n]) * x[n];
    }
    return sum;
}

TEST(PlosiveStage, LatencyAtTheSupportedRates) {
    PlosiveStage stage;
    // Before any prepare the stage already reports the delay for 48 kHz.
    EXPECT_EQ(stage.latency(), 480);
    for (const auto& [rate, delay] : {std::pair{44100.0, 441}, std::pair{48000.0, 480},
                                      std::pair{88200.0, 882}, std::pair{96000.0, 960}}) {
        // One stage is prepared again and again, so the latency must follow the latest rate.
        stage.prepare(rate, 512);
        EXPECT_EQ(stage.latency(), delay) << rate;
    }
}

// The range is 32000 to 192000 with both ends accepted. 31999 and 192001 lie just outside it, and
// the non-finite rates must be refused as well.
TEST(PlosiveStage, PrepareRefusesUnsupportedRates) {
    for (const double rate :
         {22050.0, 31999.0, 192001.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity()}) {
        PlosiveStage stage;
        // A try block instead of EXPECT_THROW, because the message is checked too. The failure
        // below prepare is reached only when nothing was thrown.
        try {
            stage.prepare(rate, 512);
            ADD_FAILURE() << "accepted " << rate;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported plosive sample rate");
        }
    }
    EXPECT_NO_THROW(PlosiveStage().prepare(32000.0, 64));
    EXPECT_NO_THROW(PlosiveStage().prepare(192000.0, 64));
}

// An unprepared stage, and one whose later prepare failed, writes nothing.
TEST(PlosiveStage, UnusableStageWritesNothing) {
    Stereo in(256);
    std::fill(in.l.begin(), in.l.end(), 0.25f);
    std::fill(in.r.begin(), in.r.end(), -0.25f);
    PlosiveStage fresh;
    PlosiveStage failed;
    // The first prepare succeeds, so the failing one has to switch a working stage off; falling
    // back to the earlier 48 kHz setup would write output and fail the test.
    failed.prepare(kRate, 512);
    EXPECT_THROW(failed.prepare(11025.0, 512), std::invalid_argument);
    for (PlosiveStage* stage : {&fresh, &failed}) {
        Stereo out(256);
        // 7.0 is neither the input level nor silence, so even a stage that wrote zeros or passed
        // the input through would be noticed.
        std::fill(out.l.begin(), out.l.end(), 7.0f);
        std::fill(out.r.begin(), out.r.end(), 7.0f);
        const float* ins[2] = {in.l.data(), in.r.data()};
        float* outs[2] = {out.l.data(), out.r.data()};
        // The output buffers also serve as the removed buffers, so a write through either path
        // would disturb the 7.0.
        stage->process(ins, outs, 256, PlosiveSettings{}, outs);
        EXPECT_TRUE(std::all_of(out.l.begin(), out.l.end(), [](float v) { return v == 7.0f; }));
        EXPECT_TRUE(std::all_of(out.r.begin(), out.r.end(), [](float v) { return v == 7.0f; }));
    }
}

// Zero for D samples, then the input delayed by D while nothing is detected;
// a steady tone is periodic and predicted, so nothing ever is.
TEST(PlosiveStage, SteadyToneComesOutDelayedAndUnchanged) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const std::size_t count = static_cast<std::size_t>(rate);
        Stereo in;
        in.l = zel::test::sine(100.0, 0.5, rate, count);
        in.r = zel::test::toFloat(zel::test::voiceTone(150.0, rate, count));
        const Output o = runFresh(in, PlosiveSettings{}, rate);
        // The expected delay is 441, 480 and 960 samples for the three rates.
        expectDelayedCopy(o, in, static_cast<std::size_t>(std::lround(0.01 * rate)));
    }
}

TEST(PlosiveStage, ResetClearsTheDelayLine) {
    const Stereo in = thumpInVoice();
    PlosiveStage stage;
    stage.prepare(kRate, 512);
    const Output first = run(stage, in, PlosiveSettings{});
    // Without this the second run would begin with the last 480 input samples of the first, and
    // with a detector that had already settled.
    stage.reset();
    const Output second = run(stage, in, PlosiveSettings{});
    EXPECT_EQ(first.out.l, second.out.l);
    EXPECT_EQ(first.out.r, second.out.r);
    EXPECT_EQ(first.removed.l, second.removed.l);
    for (std::size_t n = 0; n < kDelay; ++n) {
        ASSERT_EQ(second.out.l[n], 0.0f);
        ASSERT_EQ(second.out.r[n], 0.0f);
    }
}

// Threshold and cutoff keep their defaults; tests that need other values set them on the result.
PlosiveSettings settingsOf(double amount, bool adaptive, bool lowBandOnly, bool listen,
                           bool lookahead) {
    PlosiveSettings s;
    s.amount = amount;
    s.adaptive = adaptive;
    s.lowBandOnly = lowBandOnly;
    s.listenRemoved = listen;
    s.lookahead = lookahead;
    return s;
}

// Amount 0 (or below, or not a number) passes the delayed input in every mode.
TEST(PlosiveStage, AmountZeroPassesTheDelayedInputInEveryMode) {
    const Stereo in = thumpInVoice();
    for (const double amount : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
        // The bits of mode are the switches: 1 is adaptive, 2 is low band only and 4 is lookahead.
        // Mode 5, for example, is adaptive on the whole band with lookahead.
        for (int mode = 0; mode < 8; ++mode) {
            const PlosiveSettings s = settingsOf(amount, mode & 1, mode & 2, false, mode & 4);
            SCOPED_TRACE(mode);
            // Passing in the static low-band modes too means that amount 0 has to lead around the
            // crossover, since the comparison is exact.
            expectDelayedCopy(runFresh(in, s), in, kDelay);
        }
    }
    // With listenRemoved the output is what was removed: nothing.
    const Output o = runFresh(in, settingsOf(0.0, true, true, true, false));
    // An energy of exactly 0.0 needs silence in each sample, and a NaN anywhere would fail it too.
    EXPECT_EQ(energy(o.out.l, 0, in.size()), 0.0);
    EXPECT_EQ(energy(o.removed.r, 0, in.size()), 0.0);
}

// A thump inside a periodic voice is detected and mostly taken out of the low
// band; result plus removed gives back the delayed input.
TEST(PlosiveStage, ThumpInVoiceIsRemoved) {
    for (const double thumpHz : {40.0, 60.0, 80.0}) {
        SCOPED_TRACE(thumpHz);
        const Stereo in = thumpInVoice(thumpHz);
        // The same call that makes the left channel's voice in thumpInVoice, so subtracting it
        // from the left input leaves the thump alone.
        const std::vector<float> voice =
            zel::test::toFloat(zel::test::voiceTone(110.0, kRate, 72000));
        const Output o = runFresh(in, PlosiveSettings{});

        // Nothing is touched before the thump reaches the output.
        for (std::size_t n = 0; n < 48000 + kDelay; ++n) {
            ASSERT_EQ(o.removed.l[n], 0.0f) << n;
            ASSERT_EQ(o.removed.r[n], 0.0f) << n;
        }
        // Thump energy left over the 200 ms after it enters.
        double before = 0.0;
        double after = 0.0;
        for (std::size_t n = 48000 + kDelay; n < 48000 + kDelay + 9600; ++n) {
            // The voice is shifted like the input. a is the thump as it went in; b is what remains
            // of it plus whatever the stage did to the voice, so damage to the voice counts
            // against the result.
            const double v = voice[n - kDelay];
            const double a = in.l[n - kDelay] - v;
            const double b = o.out.l[n] - v;
            before += a * a;
            after += b * b;
        }
        // At least a quarter of the thump's energy has to go, for each of the three thump
        // frequencies.
        EXPECT_LT(after, before * 0.75);
        EXPECT_GT(energy(o.removed.r, 48000 + kDelay, 48000 + kDelay + 9600), 0.0);

        for (std::size_t n = kDelay; n < in.size(); ++n) {
            const float xl = in.l[n - kDelay];
            const float xr = in.r[n - kDelay];
            // A small tolerance, because the output and the removed part are separate floats and
            // their sum need not round to the input exactly.
            ASSERT_NEAR(o.out.l[n] + o.removed.l[n], xl, 1e-7) << n;
            ASSERT_NEAR(o.out.r[n] + o.removed.r[n], xr, 1e-7) << n;
        }

        // Listening to the removed part puts it on the main output.
        PlosiveSettings listen;
        listen.listenRemoved = true;
        const Output heard = runFresh(in, listen);
        // Listening only changes what goes to the main output; the removed buffers carry the same
        // samples with it on or off.
        EXPECT_EQ(heard.out.l, o.removed.l);
        EXPECT_EQ(heard.out.r, o.removed.r);
        EXPECT_EQ(heard.removed.l, o.removed.l);
    }
}

// Without a voice, the ringing thump alone is caught by the oscillation test.
TEST(PlosiveStage, RingingThumpAloneIsSoftened) {
    // Silence up to sample 20000, so there is no periodic signal that the thump could stand out
    // from.
    std::vector<double> x(40000, 0.0);
    zel::test::addThump(x, 50.0, 0.5, 0.03, kRate, 20000);
    Stereo in;
    in.l = zel::test::toFloat(x);
    in.r = in.l;
    const Output o = runFresh(in, PlosiveSettings{});
    const double before = energy(in.l, 20000, 30000);
    // The window moves by kDelay, so both energies cover the same 10000 samples of the signal.
    const double after = energy(o.out.l, 20000 + kDelay, 30000 + kDelay);
    EXPECT_LT(after, before * 0.9);
    // Identical channels must stay identical sample for sample, so neither side may be treated
    // differently.
    EXPECT_EQ(o.out.l, o.out.r);
}

// A pair of setting values that the stage must treat as one and the same, with a label for the
// failure message.
struct EquivalentCase {
    const char* what;
    double a;
    double b;
};

// Static mode exercises both the level detector and the crossover, so the
// threshold and the cutoff show in every output sample.
void expectSameOutput(const EquivalentCase& c, bool cutoff) {
    const Stereo in = thumpInVoice();
    // The cutoff flag chooses which field receives a in s and b in t. The other field keeps its
    // default in both, so any difference in the output comes from the chosen one.
    PlosiveSettings s = settingsOf(0.7, false, true, false, false);
    PlosiveSettings t = s;
    (cutoff ? s.cutoffHz : s.thresholdDb) = c.a;
    (cutoff ? t.cutoffHz : t.thresholdDb) = c.b;
    const Output oa = runFresh(in, s);
    const Output ob = runFresh(in, t);
    EXPECT_EQ(oa.out.l, ob.out.l) << c.what;
    EXPECT_EQ(oa.out.r, ob.out.r) << c.what;
    EXPECT_EQ(oa.removed.l, ob.removed.l) << c.what;
}

// The accepted range is -48 to 0 dB in steps of 0.1. -24.04 goes to the nearest step, -24.0, while
// -24.06 goes to -24.1; minus infinity is clamped like any other low value.
TEST(PlosiveStage, ThresholdIsClampedAndRounded) {
    for (const EquivalentCase& c :
         {EquivalentCase{"-100 as -48", -100.0, -48.0}, EquivalentCase{"+3 as 0", 3.0, 0.0},
          EquivalentCase{"-24.04 as -24.0", -24.04, -24.0},
          EquivalentCase{"-24.06 as -24.1", -24.06, -24.1},
          EquivalentCase{"-inf as -48", -std::numeric_limits<double>::infinity(), -48.0}}) {
        expectSameOutput(c, false);
    }
    // The threshold does act: -24.0 and -24.1 differ.
    const Stereo in = thumpInVoice();
    // s keeps the default threshold, so this check depends on that default not being -24.1. It
    // shows that the equal pairs above are not equal merely because the threshold is ignored.
    PlosiveSettings s = settingsOf(0.7, false, true, false, false);
    PlosiveSettings t = s;
    t.thresholdDb = -24.1;
    EXPECT_NE(runFresh(in, s).out.l, runFresh(in, t).out.l);
}

// A threshold that is not a number never asks for a level reduction: static
// full-band removal then takes nothing away.
TEST(PlosiveStage, NotANumberThresholdRemovesNothing) {
    const Stereo in = thumpInVoice();
    // Whole-band removal is used because it has no crossover in the path. In static low-band mode
    // the all-pass filter would change the samples even with no reduction, and an exact copy could
    // not be expected.
    PlosiveSettings s = settingsOf(1.0, false, false, false, false);
    s.thresholdDb = std::numeric_limits<double>::quiet_NaN();
    expectDelayedCopy(runFresh(in, s), in, kDelay);
}

// Finite values are clamped to 20 to 250 Hz, but infinities are not: plus infinity gives 120, not
// 250. The threshold differs here, as its minus infinity goes to the lower limit.
TEST(PlosiveStage, CutoffIsClampedAndNonFiniteMeans120) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const EquivalentCase& c :
         {EquivalentCase{"10 as 20", 10.0, 20.0}, EquivalentCase{"1000 as 250", 1000.0, 250.0},
          EquivalentCase{"nan as 120", std::numeric_limits<double>::quiet_NaN(), 120.0},
          EquivalentCase{"inf as 120", inf, 120.0}, EquivalentCase{"-inf as 120", -inf, 120.0}}) {
        expectSameOutput(c, true);
    }
    const Stereo in = thumpInVoice();
    PlosiveSettings s = settingsOf(0.7, false, true, false, false);
    PlosiveSettings t = s;
    // Moving the cutoff to 121 must be audible in the samples, which rules out a cutoff that has
    // no effect.
    t.cutoffHz = 121.0;
    EXPECT_NE(runFresh(in, s).out.l, runFresh(in, t).out.l);
}

// A change of cutoff restarts the detector's settling: a thump that arrives
// within int(0.08 fs) + 1 samples of the change is not removed there.
Output runWithCutoffChange(const Stereo& in, std::size_t change, double later) {
    // One sample per call, so the new cutoff takes effect exactly at input sample change and not
    // at the next block boundary. Passing 120 as later gives a run with no change at all.
    PlosiveStage stage;
    stage.prepare(kRate, 512);
    PlosiveSettings s;
    Output o{Stereo(in.size()), Stereo(in.size())};
    for (std::size_t n = 0; n < in.size(); ++n) {
        s.cutoffHz = n < change ? 120.0 : later;
        const float* ins[2] = {&in.l[n], &in.r[n]};
        float* outs[2] = {&o.out.l[n], &o.out.r[n]};
        float* rems[2] = {&o.removed.l[n], &o.removed.r[n]};
        stage.process(ins, outs, 1, s, rems);
    }
    return o;
}

TEST(PlosiveStage, CutoffChangeSilencesTheDetector) {
    const Stereo in = thumpInVoice();
    const std::size_t change = 47000;
    // 47000 + 3840 + 1 = 50841. The thump enters at 48000 and comes out from 48480, well inside
    // this stretch.
    const std::size_t quiet = change + static_cast<std::size_t>(0.08 * kRate) + 1;
    // The control run: the cutoff stays at 120 and the thump is caught before quiet. Without this,
    // zeros in the changed run could simply mean that detection comes later.
    const Output steady = runWithCutoffChange(in, change, 120.0);
    EXPECT_GT(energy(steady.removed.l, 48000, quiet), 0.0);

    const Output changed = runWithCutoffChange(in, change, 100.0);
    for (std::size_t n = 0; n < quiet; ++n) {
        ASSERT_EQ(changed.removed.l[n], 0.0f) << n;
        ASSERT_EQ(changed.removed.r[n], 0.0f) << n;
    }
    // Settled before the thump, the detector catches it at the new cutoff.
    const Output early = runWithCutoffChange(in, 40000, 100.0);
    EXPECT_GT(energy(early.removed.l, 48000, 52000), 0.0);
}

// Only the present channels of `removed` are written.
TEST(PlosiveStage, RemovedChannelsMayBeMissing) {
    const Stereo in = thumpInVoice();
    const Output full = runFresh(in, PlosiveSettings{});
    // Case 0 leaves out the left pointer, case 1 the right one, and case 2 passes no array at all.
    for (int which = 0; which < 3; ++which) {
        PlosiveStage stage;
        stage.prepare(kRate, 512);
        Stereo out(in.size());
        Stereo rem(in.size());
        // 9.0 marks samples that were not written; the zeros of a new buffer could be mistaken for
        // a removed part of nothing.
        std::fill(rem.l.begin(), rem.l.end(), 9.0f);
        std::fill(rem.r.begin(), rem.r.end(), 9.0f);
        const float* ins[2] = {in.l.data(), in.r.data()};
        float* outs[2] = {out.l.data(), out.r.data()};
        float* rems[2] = {which == 0 ? nullptr : rem.l.data(), which == 1 ? nullptr : rem.r.data()};
        // All 72000 samples go in with one call, far more than the 512 given to prepare, and the
        // result must still match the run in blocks of 512.
        stage.process(ins, outs, static_cast<int>(in.size()), PlosiveSettings{},
                      which == 2 ? nullptr : rems);
        EXPECT_EQ(out.l, full.out.l);
        EXPECT_EQ(out.r, full.out.r);
        // The left buffer is filled only when the right pointer is the missing one, and the other
        // way round; in case 2 neither is.
        const bool left = which == 1;
        const bool right = which == 0;
        // A written channel is compared with the full run, an unwritten one with a vector of
        // nines.
        EXPECT_EQ(left ? rem.l : std::vector<float>(in.size(), 9.0f),
                  left ? full.removed.l : rem.l);
        EXPECT_EQ(right ? rem.r : std::vector<float>(in.size(), 9.0f),
                  right ? full.removed.r : rem.r);
    }
}

// In place, in any block size, the output is the same.
TEST(PlosiveStage, InPlaceAndBlockSizeDoNotMatter) {
    const Stereo in = thumpInVoice();
    const Output ref = runFresh(in, PlosiveSettings{});
    // One sample at a time, a size that does not divide the 512 of the reference run, and one
    // larger than the size given to prepare.
    for (const std::size_t block : {std::size_t{1}, std::size_t{37}, std::size_t{4096}}) {
        PlosiveStage stage;
        stage.prepare(kRate, 512);
        Stereo buf = in;
        for (std::size_t pos = 0; pos < buf.size(); pos += block) {
            const int n = static_cast<int>(std::min(block, buf.size() - pos));
            // The same pointers are input and output, so each input sample must be read before its
            // place is overwritten.
            float* io[2] = {buf.l.data() + pos, buf.r.data() + pos};
            stage.process(io, io, n, PlosiveSettings{});
        }
        EXPECT_EQ(buf.l, ref.out.l) << block;
        EXPECT_EQ(buf.r, ref.out.r) << block;
    }
}

// Null channels read as silence and are not written; samples that are not
// finite are processed as 0.
TEST(PlosiveStage, NullChannelsAndNonFiniteSamples) {
    const Stereo in = thumpInVoice();
    Stereo silentRight = in;
    // The right channel is filled with real zeros here, and the null input below has to give the
    // same left output.
    std::fill(silentRight.r.begin(), silentRight.r.end(), 0.0f);
    const Output ref = runFresh(silentRight, PlosiveSettings{});

    PlosiveStage stage;
    stage.prepare(kRate, 512);
    Stereo out(in.size());
    std::fill(out.r.begin(), out.r.end(), 5.0f);
    const float* ins[2] = {in.l.data(), nullptr};
    float* outs[2] = {out.l.data(), nullptr};
    stage.process(ins, outs, static_cast<int>(in.size()), PlosiveSettings{});
    EXPECT_EQ(out.l, ref.out.l);
    EXPECT_TRUE(std::all_of(out.r.begin(), out.r.end(), [](float v) { return v == 5.0f; }));

    // Starts from the silent right channel: if each bad sample counts as 0, the stage sees exactly
    // the input of ref, so that result can be used again.
    Stereo bad = silentRight;
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t n = 0; n < bad.size(); n += 997) {
        // Even multiples of 997 become NaN and odd ones infinity. As 997 is no multiple of the
        // block size, they fall at different places within the blocks.
        bad.r[n] = (n / 997) % 2 ? inf : std::numeric_limits<float>::quiet_NaN();
    }
    const Output o = runFresh(bad, PlosiveSettings{});
    EXPECT_EQ(o.out.l, ref.out.l);
    EXPECT_EQ(o.out.r, ref.out.r);

    // Huge samples are held to +-1e12 and leave nothing behind.
    Stereo huge(8000);
    // 3e38 is still a finite float, so it gets past a test for non-finite samples and has to be
    // caught by the limit on magnitude.
    huge.l[100] = 3e38f;
    huge.r[200] = -3e38f;
    // Static low-band mode sends the samples through the level detector and the crossover, whose
    // state could keep an overflow long after the sample itself.
    PlosiveSettings staticMode = settingsOf(1.0, false, true, false, false);
    const Output h = runFresh(huge, staticMode);
    // Goes to the end of the signal, thousands of samples after the peaks, so a NaN stuck in a
    // filter would be found.
    for (std::size_t n = 0; n < huge.size(); ++n) {
        ASSERT_TRUE(std::isfinite(h.out.l[n]) && std::isfinite(h.out.r[n])) << n;
    }
}

TEST(PlosiveStage, MoveTransfersTheState) {
    const Stereo in = thumpInVoice();
    const Output ref = runFresh(in, PlosiveSettings{});
    // The split comes before the thump at 48000, so the second part gets its removal right only if
    // the detector's history moved along. 30000 is not a multiple of 512 either, so the blocks end
    // elsewhere than in ref.
    const std::size_t half = 30000;
    Stereo a(half), b(in.size() - half);
    std::copy(in.l.begin(), in.l.begin() + half, a.l.begin());
    std::copy(in.r.begin(), in.r.begin() + half, a.r.begin());
    std::copy(in.l.begin() + half, in.l.end(), b.l.begin());
    std::copy(in.r.begin() + half, in.r.end(), b.r.begin());

    PlosiveStage first;
    first.prepare(kRate, 512);
    const Output oa = run(first, a, PlosiveSettings{});
    // The state goes through the move constructor and then through move assignment onto a stage
    // that was never prepared, so both are covered. No prepare follows, since it could hide state
    // that was lost.
    PlosiveStage second(std::move(first));
    PlosiveStage third;
    third = std::move(second);
    const Output ob = run(third, b, PlosiveSettings{});
    EXPECT_TRUE(std::equal(oa.out.l.begin(), oa.out.l.end(), ref.out.l.begin()));
    // The first 480 samples here are the end of a, still in the delay line when the stage was
    // moved.
    EXPECT_TRUE(std::equal(ob.out.l.begin(), ob.out.l.end(), ref.out.l.begin() + half));
    EXPECT_TRUE(std::equal(ob.out.r.begin(), ob.out.r.end(), ref.out.r.begin() + half));

    // A moved-from stage can be assigned to and used again.
    first = PlosiveStage();
    first.prepare(kRate, 512);
    EXPECT_EQ(run(first, in, PlosiveSettings{}).out.l, ref.out.l);
}

// Static low-band mode crossfades to the all-pass path, which is flat in
// level: a mid-band tone keeps its level.
TEST(PlosiveStage, StaticModeKeepsTheHighBand) {
    Stereo in;
    // 2000 Hz is far above the highest cutoff of 250 Hz, so the tone belongs to the band that must
    // be left alone.
    in.l = zel::test::sine(2000.0, 0.5, kRate, 24000);
    in.r = in.l;
    const Output o = runFresh(in, settingsOf(1.0, false, true, false, false));
    // Levels are compared instead of samples because an all-pass filter shifts the phase. The
    // window skips the first 4000 samples, where the filters and the crossfade are still settling.
    const double a = zel::test::rmsDb(in.l, 4000, 20000);
    const double b = zel::test::rmsDb(o.out.l, 4000 + kDelay, 20000 + kDelay);
    EXPECT_NEAR(a, b, 0.01);
}

TEST(PlosiveStage, ProcessIsRealtimeSafe) {
    const Stereo in = thumpInVoice();
    PlosiveStage stage;
    stage.prepare(kRate, 512);
    Stereo out(in.size());
    Stereo rem(in.size());
    // Differs from the default run in mode, lookahead and cutoff, so the last call inside the
    // probe has to switch them all in mid-stream.
    PlosiveSettings other = settingsOf(0.8, false, true, false, true);
    other.cutoffHz = 90.0;
    // Buffers and settings are made before the probe starts, since a vector created inside it
    // would count as an allocation. prepare stays outside too, while reset is held to the same
    // limits as process.
    const zel::test::RealtimeReport report = zel::test::probeRealtime([&] {
        stage.reset();
        // Only full blocks, 140 of them; the last 320 samples are left out.
        for (std::size_t pos = 0; pos + 512 <= in.size(); pos += 512) {
            const float* ins[2] = {in.l.data() + pos, in.r.data() + pos};
            float* outs[2] = {out.l.data() + pos, out.r.data() + pos};
            float* rems[2] = {rem.l.data() + pos, rem.r.data() + pos};
            stage.process(ins, outs, 512, PlosiveSettings{}, rems);
        }
        // Other modes and a cutoff change.
        const float* ins[2] = {in.l.data(), in.r.data()};
        float* outs[2] = {out.l.data(), out.r.data()};
        // 4096 samples in one call, more than the 512 announced to prepare, must not make the
        // stage allocate either. The null argument takes the path without removed outputs.
        stage.process(ins, outs, 4096, other, nullptr);
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
    // A run that detected nothing would skip the costlier work and prove little.
    EXPECT_GT(energy(rem.l, 0, rem.size()), 0.0); // the lock path ran
}

} // namespace
