/*
 * Checks a stereo detector that returns two residuals and one detection value for each sample
 * pair. Signals usually go through run, which feeds a prepared detector sample by sample and
 * collects a Trace for the assertions. The detector has memory: it is silent while it settles,
 * needs time to follow a periodic voice, and holds a lock after a thump, so the signals are long
 * and many checks start late. Several tests drive two detectors and require bit-identical traces,
 * which shows that two inputs or two starting states are treated alike.
 */
#include "vocalbox/adaptive_plosive.h"

#include "tests/common/signals.h"
#include "tests/vocalbox/plosive_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zel::vocalbox::AdaptivePlosive;

// Holds one entry per input sample, in the order of the returned array: the two residuals, then
// the detection.
struct Trace {
    std::vector<double> res0, res1, det;
};

// Runs both channels through the detector; `cutoffAt` gives the cutoff per sample.
template <typename Cutoff>
Trace run(AdaptivePlosive& detector, const std::vector<double>& left,
          const std::vector<double>& right, Cutoff cutoffAt) {
    Trace r;
    r.res0.resize(left.size());
    r.res1.resize(left.size());
    r.det.resize(left.size());
    // The left channel sets the length, so right must hold at least as many samples. The detector
    // keeps its state between calls, so a second run on the same object carries on where the first
    // one stopped.
    for (std::size_t n = 0; n < left.size(); ++n) {
        const double in[2] = {left[n], right[n]};
        const std::array<double, 3> out = detector.processStereo(in, cutoffAt(n));
        r.res0[n] = out[0];
        r.res1[n] = out[1];
        r.det[n] = out[2];
    }
    return r;
}

Trace run(AdaptivePlosive& detector, const std::vector<double>& x) {
    return run(detector, x, x, [](std::size_t) { return 120.0; });
}

std::vector<double> noise(double amplitude, std::size_t count, std::uint64_t seed) {
    zel::test::Noise gen(seed);
    std::vector<double> out(count);
    for (double& v : out) {
        v = amplitude * gen.uniform();
    }
    return out;
}

// An empty result means that prepare accepted the arguments. Only std::invalid_argument is turned
// into text; another exception type would escape and fail the calling test.
std::string prepareError(double rate, int delay) {
    AdaptivePlosive detector;
    try {
        detector.prepare(rate, delay);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(AdaptivePlosive, PrepareAcceptsOnlyTenMillisecondDelayInRange) {
    // The literal is split after the last byte escape because a hex escape takes in each hex digit
    // that follows, so the 1 of 192 would become part of it.
    const std::string message = "Adaptive plosive requires 32\xE2\x80\x93"
                                "192 kHz and a ten millisecond stage delay";
    EXPECT_EQ(prepareError(48000.0, 480), "");
    EXPECT_EQ(prepareError(44100.0, 441), "");
    EXPECT_EQ(prepareError(96000.0, 960), "");
    EXPECT_EQ(prepareError(32000.0, 320), "");
    EXPECT_EQ(prepareError(192000.0, 1920), "");
    // The expected delay is a hundredth of the rate, 480 samples here, so these two are one sample
    // off on either side.
    EXPECT_EQ(prepareError(48000.0, 479), message);
    EXPECT_EQ(prepareError(48000.0, 481), message);
    // From here the delay fits the rate after rounding (220.5 gives 221, 319.99 gives 320, 1920.01
    // gives 1920), so the rate alone must cause the refusal.
    EXPECT_EQ(prepareError(22050.0, 221), message);
    EXPECT_EQ(prepareError(31999.0, 320), message);
    EXPECT_EQ(prepareError(192001.0, 1920), message);
    // Comparisons with NaN are false, so a range test passes it unless it is written to accept
    // only what lies inside.
    EXPECT_EQ(prepareError(std::numeric_limits<double>::quiet_NaN(), 480), message);
}

TEST(AdaptivePlosive, UnpreparedOrFailedPrepareReturnsZeros) {
    AdaptivePlosive detector;
    const double in[2] = {0.5, -0.5};
    EXPECT_EQ(detector.processStereo(in, 120.0), (std::array<double, 3>{0.0, 0.0, 0.0}));

    // A refused prepare must also cancel the earlier good one instead of leaving the old setup
    // running.
    detector.prepare(48000.0, 480);
    EXPECT_THROW(detector.prepare(48000.0, 100), std::invalid_argument);
    // 5000 samples are more than the 3841 of the settling period at 48 kHz, so a detector that was
    // still prepared would show a residual before the loop ends.
    for (int n = 0; n < 5000; ++n) {
        ASSERT_EQ(detector.processStereo(in, 120.0), (std::array<double, 3>{0.0, 0.0, 0.0}));
    }
}

struct SettleCase {
    double rate;
    int settle;
};

class AdaptivePlosiveSettle : public ::testing::TestWithParam<SettleCase> {};

// After a reset and after every change of cutoff nothing is reported for
// int(0.08 fs) + 1 samples; the residual appears at the very next sample.
TEST_P(AdaptivePlosiveSettle, SilencesResidualAndDetection) {
    const auto [rate, settle] = GetParam();
    // Ties the table to the rule: at 48 kHz, int(3840) + 1 = 3841.
    ASSERT_EQ(static_cast<int>(0.08 * rate) + 1, settle);
    AdaptivePlosive detector;
    detector.prepare(rate, static_cast<int>(std::lround(0.01 * rate)));

    // The cutoff changes 2000 samples after the first settling period is over. At 48 kHz that is
    // sample 5841, so the second silence covers 5841 to 9681 and the residual returns at 9682,
    // within the total of 9782.
    const std::size_t change = static_cast<std::size_t>(settle) + 2000;
    const std::size_t total = change + static_cast<std::size_t>(settle) + 100;
    // Different seeds give the channels different noise, so each residual is checked on its own
    // signal. Noise has no cycle to predict, which keeps the residual away from zero.
    const std::vector<double> left = noise(0.3, total, 11);
    const std::vector<double> right = noise(0.3, total, 12);
    const Trace r =
        run(detector, left, right, [&](std::size_t n) { return n < change ? 120.0 : 80.0; });

    const std::size_t s = static_cast<std::size_t>(settle);
    for (std::size_t start : {std::size_t{0}, change}) {
        for (std::size_t n = start; n < start + s; ++n) {
            ASSERT_EQ(r.res0[n], 0.0) << n;
            ASSERT_EQ(r.res1[n], 0.0) << n;
            ASSERT_EQ(r.det[n], 0.0) << n;
        }
        EXPECT_NE(r.res0[start + s], 0.0) << start;
        EXPECT_NE(r.res1[start + s], 0.0) << start;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AdaptivePlosiveSettle,
                         ::testing::Values(SettleCase{44100.0, 3529}, SettleCase{48000.0, 3841},
                                           SettleCase{88200.0, 7057}, SettleCase{96000.0, 7681}));

// Cutoffs that clamp to the one in force, and a non-finite cutoff (read as
// 120 Hz), are no change: they do not start a new settling period.
TEST(AdaptivePlosive, CutoffIsSanitisedBeforeComparing) {
    const std::size_t total = 12000;
    const std::vector<double> x = noise(0.3, total, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double first, later;
    };
    // The infinities pair with 120 because they are replaced, not clamped: clamping -inf would
    // give the lowest cutoff. In the next two cases, 10 must act like 20 and 1000 like 250.
    for (const Case c : {Case{120.0, nan}, Case{120.0, inf}, Case{120.0, -inf}, Case{20.0, 10.0},
                         Case{250.0, 1000.0}, Case{250.0, 250.0}}) {
        AdaptivePlosive a;
        AdaptivePlosive b;
        a.prepare(48000.0, 480);
        b.prepare(48000.0, 480);
        // Sample 5000 lies after the first settling period of 3841 samples. If the later value
        // counted as a change, this trace would fall silent there while the other one went on.
        const Trace ra = run(a, x, x, [&](std::size_t n) { return n < 5000 ? c.first : c.later; });
        const Trace rb = run(b, x, x, [&](std::size_t) { return c.first; });
        EXPECT_EQ(ra.res0, rb.res0) << c.first << " then " << c.later;
        EXPECT_EQ(ra.det, rb.det) << c.first << " then " << c.later;
    }
}

// A steady sine is periodic and matches its own previous cycle.
TEST(AdaptivePlosive, SteadySineIsPredictedAndNotDetected) {
    for (const double rate : {44100.0, 48000.0}) {
        AdaptivePlosive detector;
        detector.prepare(rate, static_cast<int>(std::lround(0.01 * rate)));
        const std::size_t total = static_cast<std::size_t>(rate);
        std::vector<double> x(total);
        for (std::size_t n = 0; n < total; ++n) {
            // At 100 Hz one cycle is 441 or 480 samples at these rates, a whole number equal to
            // the stage delay.
            x[n] = 0.5 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(n) / rate);
        }
        const Trace r = run(detector, x);
        double worst = 0.0;
        // The first quarter second is skipped, 12000 samples at 48 kHz, which covers settling and
        // leaves time to find the period.
        for (std::size_t n = static_cast<std::size_t>(0.25 * rate); n < total; ++n) {
            ASSERT_EQ(r.det[n], 0.0) << n;
            worst = std::max(worst, std::abs(r.res0[n]));
        }
        EXPECT_LT(worst, 1e-3) << rate;
        EXPECT_EQ(r.res0, r.res1);
    }
}

// A thump inside a periodic voice locks the prediction; the detection rises
// at once, falls to a raw 0 after 0.09 fs locked samples and then decays with
// the 12 ms coefficient until the lock ends.
TEST(AdaptivePlosive, ThumpInVoiceLocksThenDecays) {
    const double rate = 48000.0;
    const std::size_t start = 48000;
    std::vector<double> x = zel::test::voiceTone(110.0, rate, 84000);
    zel::test::addThump(x, 60.0, 0.5, 0.03, rate, start);
    AdaptivePlosive detector;
    detector.prepare(rate, 480);
    const Trace r = run(detector, x);

    std::size_t first = 0;
    // If nothing is detected, first ends at x.size() and the assertion below stops the test before
    // r.det is indexed past its end.
    while (first < x.size() && r.det[first] == 0.0) {
        ++first;
    }
    ASSERT_GT(first, start);
    ASSERT_LT(first, start + 960); // within 20 ms of the thump entering
    double peak = 0.0;
    for (std::size_t n = first; n < first + 2000; ++n) {
        peak = std::max(peak, r.det[n]);
    }
    EXPECT_GT(peak, 0.9);

    // The decay is 576 samples long at 48 kHz. From 1 down to 1e-6 takes about 13.8 times that,
    // some 7960 samples, so the tail fits well within the 84000.
    const double k = std::exp(-1.0 / (0.012 * rate));
    const std::size_t rawZero = first + static_cast<std::size_t>(0.09 * rate);
    std::size_t n = rawZero;
    ASSERT_GT(r.det[n - 1], 0.0);
    for (; n < x.size() && r.det[n] > 0.0; ++n) {
        // Exact equality holds only if the detector multiplies its previous output by this same k,
        // with nothing added.
        ASSERT_EQ(r.det[n], r.det[n - 1] * k) << n;
    }
    ASSERT_LT(n, x.size());
    // The next decay step would have been below 1e-6, so the drop to exactly 0 came at that level
    // and did not cut off an audible value.
    EXPECT_LT(r.det[n - 1] * k, 1e-6);
    // The lock has ended; the voice alone is periodic again and undetected.
    for (std::size_t m = n; m < x.size(); ++m) {
        ASSERT_EQ(r.det[m], 0.0) << m;
    }
}

// Without a tracked voice, a ringing low-frequency thump is recognised by the
// decaying-oscillation test.
TEST(AdaptivePlosive, RingingThumpWithoutVoiceIsDetected) {
    const double rate = 48000.0;
    for (const double freq : {40.0, 60.0, 80.0}) {
        std::vector<double> x(30000, 0.0);
        zel::test::addThump(x, freq, 0.5, 0.03, rate, 10000);
        AdaptivePlosive detector;
        detector.prepare(rate, 480);
        const Trace r = run(detector, x);
        double before = 0.0;
        double during = 0.0;
        for (std::size_t n = 0; n < 10000; ++n) {
            before = std::max(before, r.det[n]);
        }
        // These 3000 samples are 62.5 ms, or 2.5 cycles of the 40 Hz thump and 5 of the 80 Hz one.
        for (std::size_t n = 10000; n < 13000; ++n) {
            during = std::max(during, r.det[n]);
        }
        EXPECT_EQ(before, 0.0) << freq;
        EXPECT_GT(during, 0.5) << freq;
    }
}

// Samples that are not finite count as 0 and huge ones are held to +-1e12,
// so nothing poisons the detector's state.
TEST(AdaptivePlosive, BadSamplesAreSanitised) {
    const double rate = 48000.0;
    std::vector<double> clean = zel::test::voiceTone(110.0, rate, 20000);
    zel::test::addThump(clean, 60.0, 0.5, 0.03, rate, 9000);
    std::vector<double> bad = clean;
    std::vector<double> held = clean;
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t n = 500; n < bad.size(); n += 1500) {
        // The kinds rotate: sample 500 is NaN, 2000 is inf, 3500 is -inf, and so on through the
        // thump at 9000.
        const int kind = static_cast<int>(n / 1500) % 3;
        bad[n] = kind == 0 ? std::numeric_limits<double>::quiet_NaN() : (kind == 1 ? inf : -inf);
        held[n] = 0.0;
    }
    bad[300] = 1e300;
    held[300] = 1e12;
    AdaptivePlosive a;
    AdaptivePlosive b;
    a.prepare(rate, 480);
    b.prepare(rate, 480);
    const Trace ra = run(a, bad);
    const Trace rb = run(b, held);
    EXPECT_EQ(ra.res0, rb.res0);
    EXPECT_EQ(ra.det, rb.det);
    // Equal traces could still both hold infinities, since inf equals inf, so finiteness is
    // checked separately.
    EXPECT_TRUE(
        std::all_of(ra.res0.begin(), ra.res0.end(), [](double v) { return std::isfinite(v); }));
}

TEST(AdaptivePlosive, ResetRestoresTheInitialState) {
    const double rate = 48000.0;
    std::vector<double> x = zel::test::voiceTone(120.0, rate, 30000);
    zel::test::addThump(x, 50.0, 0.4, 0.03, rate, 12000);
    const std::vector<double> other = noise(0.5, 7000, 3);

    AdaptivePlosive fresh;
    fresh.prepare(rate, 480);
    const Trace expected = run(fresh, x);

    AdaptivePlosive used;
    used.prepare(rate, 480);
    // Leaves as much state behind as possible: the cutoff change at 3000 restarts settling until
    // 6841, so the last samples are live, and the cutoff ends at 200 where the next run starts at
    // 120.
    run(used, other, other, [](std::size_t n) { return n < 3000 ? 70.0 : 200.0; });
    used.reset();
    const Trace got = run(used, x);
    EXPECT_EQ(got.res0, expected.res0);
    EXPECT_EQ(got.res1, expected.res1);
    EXPECT_EQ(got.det, expected.det);
}

} // namespace
