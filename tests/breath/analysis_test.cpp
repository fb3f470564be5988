/*
 * Checks the stages of breath analysis in turn, from the bin and table helpers through frame
 * scoring to the decision search. Test signals go through framesOf, which windows and transforms
 * them, and the spectra go to an AcousticAnalyzer. Its score and switch weight are what a
 * DecisionTracker takes, though the tracker tests mostly push hand-picked numbers so that the path
 * costs can be worked out on paper. Both classes keep state between calls, so a test takes a fresh
 * object where earlier frames would alter the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "breath/acoustic_analyzer.h"
#include "breath/decision_tracker.h"
#include "breath/fft.h"
#include "breath/power_peaks.h"
#include "tests/breath/breath_signals.h"

namespace zel::breath::detail {
namespace {

constexpr double kRate = 48000.0;
constexpr int kN = 2048;

using Spectra = std::array<std::vector<std::complex<double>>, 2>;

// Both inputs need at least kN samples, since the loop reads that many without a check. The window
// is a Hann shape sampled at half steps and scaled by 4/3.
Spectra framesOf(const std::vector<float>& a, const std::vector<float>& b) {
    Spectra s;
    for (int c = 0; c < 2; ++c) {
        const auto& x = c == 0 ? a : b;
        s[static_cast<std::size_t>(c)].resize(kN);
        for (int i = 0; i < kN; ++i) {
            const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / kN);
            s[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = {
                x[static_cast<std::size_t>(i)] * (4.0 / 3.0) * h, 0.0};
        }
        fft(s[static_cast<std::size_t>(c)], false);
    }
    return s;
}

TEST(BreathBins, EdgesAndTables) {
    EXPECT_EQ(std::log(400.0), 5.991464547107982);
    // 300 Hz lands at 300 x 2048 / 48000 = 12.8 and rounds to bin 13; 5000 Hz lands at 213.3.
    // Frequencies out of range clamp to bin 0 or the Nyquist bin.
    EXPECT_EQ(frequencyBin(300.0, kN, kRate), 13);
    EXPECT_EQ(frequencyBin(5000.0, kN, kRate), 213);
    EXPECT_EQ(frequencyBin(1e9, kN, kRate), kN / 2);
    EXPECT_EQ(frequencyBin(-5.0, kN, kRate), 0);
    const auto edges = shapeBandEdges(kN, kRate);
    EXPECT_EQ(edges[0], 13);
    EXPECT_EQ(edges[17], frequencyBin(10000.0, kN, kRate));
    for (std::size_t k = 1; k < edges.size(); ++k) {
        EXPECT_GE(edges[k], edges[k - 1]);
    }
    // At 8 kHz the top edge is the Nyquist bin.
    EXPECT_EQ(shapeBandEdges(256, 8000.0)[17], 128);
    std::array<double, 17> t1{}, t2{};
    shapeTables(t1, t2);
    EXPECT_EQ(t1[0], 0.5 / 16.0);
    EXPECT_EQ(t2[16], 0.5 / 16.0);
    EXPECT_NEAR(t1[8], 0.0, 1e-17);
    EXPECT_EQ(t2[4], std::cos(2.0 * std::numbers::pi * 4.0 / 16.0) / 16.0);
}

TEST(BreathAnalyzer, SilentFrameScoresOne) {
    AcousticAnalyzer a;
    a.prepare(kRate, kN, kN / 4);
    const std::vector<float> silence(kN, 0.0f);
    const auto f = a.analyze(framesOf(silence, silence), 2);
    EXPECT_EQ(f.score, 1.0);
    EXPECT_EQ(f.powerSum, 0.0);
    EXPECT_EQ(f.switchWeight, 0.5);
    EXPECT_EQ(a.powerAverage(), 0.0);
    // It never favours breath: breath cost x 1 against 1 - 1 = 0.
    DecisionTracker t;
    EXPECT_FALSE(t.push(f.score, f.switchWeight, 1.0));
}

// An unprepared analyzer, empty spectra and a null pair buffer must each give the neutral score of
// 1.
TEST(BreathAnalyzer, MalformedCallsGetASilentFrame) {
    AcousticAnalyzer unprepared;
    Spectra empty;
    const auto f = unprepared.analyze(empty, 2);
    EXPECT_EQ(f.score, 1.0);
    EXPECT_EQ(f.switchWeight, 0.5);
    AcousticAnalyzer a;
    a.prepare(kRate, kN, kN / 4);
    const auto g = a.analyze(empty, 1);
    EXPECT_EQ(g.score, 1.0);
    EXPECT_EQ(a.analyzePair(nullptr, 2).score, 1.0);
}

TEST(BreathAnalyzer, PureToneIsHarmonicAndFlattened) {
    AcousticAnalyzer a;
    a.prepare(kRate, kN, kN / 4);
    const auto tone = test::sine(1000.0, 0.5, kRate, kN);
    const auto f = a.analyze(framesOf(tone, tone), 1);
    EXPECT_GT(f.harmonicRatio, 100.0);
    EXPECT_GT(f.sharpness, 1.0);
    EXPECT_LT(f.floorSum, f.powerSum * 1e-3);
    EXPECT_NEAR(f.score, 1.5, 1e-15);
    EXPECT_GE(0.3 * f.sharpness + f.harmonicRatio, 6.0);
    // A tone above 5 kHz is not harmonic energy.
    AcousticAnalyzer high;
    high.prepare(kRate, kN, kN / 4);
    const auto hiTone = test::sine(7000.0, 0.5, kRate, kN);
    const auto g = high.analyze(framesOf(hiTone, hiTone), 1);
    EXPECT_EQ(g.harmonicRatio, 0.0);
}

TEST(BreathAnalyzer, BreathNoiseScoresLowAndPairLayoutAgrees) {
    std::vector<float> x(kN, 0.0f), y(kN, 0.0f);
    test::addBreathNoise(x, 0, kN, 0.1, 1);
    test::addBreathNoise(y, 0, kN, 0.3, 2);
    const Spectra s = framesOf(x, y);
    AcousticAnalyzer a, b;
    a.prepare(kRate, kN, kN / 4);
    b.prepare(kRate, kN, kN / 4);
    std::vector<double> pair(4 * kN);
    // The pair layout keeps four doubles per bin, both real parts and then both imaginary parts,
    // so bin 3 of the second channel sits at indices 13 and 15.
    for (std::size_t i = 0; i < kN; ++i) {
        pair[4 * i] = s[0][i].real();
        pair[4 * i + 1] = s[1][i].real();
        pair[4 * i + 2] = s[0][i].imag();
        pair[4 * i + 3] = s[1][i].imag();
    }
    // The analyzers carry a running power average, so repeated rounds also compare the state that
    // the two entry points leave behind.
    for (int round = 0; round < 3; ++round) {
        for (int ch : {1, 2}) {
            const auto f = a.analyze(s, ch);
            const auto g = b.analyzePair(pair.data(), ch);
            EXPECT_EQ(f.score, g.score);
            EXPECT_EQ(f.shape, g.shape);
            EXPECT_EQ(f.switchWeight, g.switchWeight);
            EXPECT_EQ(f.powerSum, g.powerSum);
            EXPECT_LT(f.score, 0.6);
            EXPECT_GT(f.powerSum, 1e-9);
        }
    }
    // The first frame is loud against the average: the full switch weight.
    AcousticAnalyzer c;
    c.prepare(kRate, kN, kN / 4);
    EXPECT_EQ(c.analyze(s, 2).switchWeight, 2.5);
    EXPECT_GT(c.powerAverage(), 0.0);
}

TEST(BreathTracker, ResetState) {
    DecisionTracker t;
    t.push(0.2, 1.0, 0.5);
    t.reset();
    EXPECT_EQ(t.count(), 0);
    EXPECT_FALSE(t.full());
    EXPECT_EQ(t.carried(), 0);
    // Cleared entries hold a silent frame's score and weight, and the breath cost of sensitivity
    // 0.5. The decisions read 0, which is also the code for breath, so count() is what shows that
    // nothing was pushed.
    for (const auto& e : t.entries()) {
        EXPECT_EQ(e.score, 1.0);
        EXPECT_EQ(e.weight, 0.5);
        EXPECT_EQ(e.breathCost, 0.6);
    }
    for (auto d : t.decisions()) {
        EXPECT_EQ(d, 0);
    }
}

TEST(BreathTracker, BreathCostsAndThresholds) {
    const struct {
        double sensitivity, cost;
    } cases[] = {{0.0, 1.8974}, {0.6, 0.4766}, {1.0, 0.1897}};
    for (const auto& c : cases) {
        DecisionTracker t;
        t.push(0.5, 0.5, c.sensitivity);
        EXPECT_NEAR(t.entries()[0].breathCost, c.cost, 1e-4);
        // A lone frame is breath while cost x score <= 1 - score, so the decision flips at 1 / (1
        // + cost). For cost 0.4766 that is a score of about 0.677.
        const double threshold = 1.0 / (1.0 + t.entries()[0].breathCost);
        DecisionTracker below, above;
        EXPECT_TRUE(below.push(threshold - 1e-6, 0.5, c.sensitivity));
        EXPECT_FALSE(above.push(threshold + 1e-6, 0.5, c.sensitivity));
    }
}

TEST(BreathTracker, TiesResolveToBreath) {
    // Final state: breath cost 0.6 x 0.625 equals 1 - 0.625.
    ASSERT_EQ(0.6 * 0.625, 1.0 - 0.625);
    DecisionTracker finalTie;
    EXPECT_TRUE(finalTie.push(0.625, 0.5, 0.5));

    // Predecessor of the breath state: B + t equals A (0 + 0.6 = 0.6 x 1).
    DecisionTracker breathPred;
    // The first push leaves breath at 0.6 and the other state at 0. Switching into the second
    // frame costs 2 x 0.3, so both ways into breath total 0.6, and decision 0 for the older frame
    // shows that staying in breath wins.
    breathPred.push(1.0, 0.5, 0.5);
    breathPred.push(0.0, 0.3, 0.5);
    EXPECT_EQ(breathPred.decisions()[1], 0);
    EXPECT_EQ(breathPred.decisions()[0], 0);

    // Predecessor of the other state: B equals A + t (1 = 0 + 2 x 0.5).
    DecisionTracker otherPred;
    // At sensitivity 0 the second frame costs about 1.897 as breath and nothing as the other
    // state, so the path ends in the other state, and the tie decides only the older frame.
    otherPred.push(0.0, 0.5, 0.0);
    otherPred.push(1.0, 0.5, 0.0);
    EXPECT_EQ(otherPred.decisions()[1], 1);
    EXPECT_EQ(otherPred.decisions()[0], 0);
}

TEST(BreathTracker, CarriedDecisionOnceFull) {
    DecisionTracker t;
    test::Noise noise(77);
    int changes = 0;
    std::uint8_t last = 0;
    for (int i = 0; i < 400; ++i) {
        // Once the window is full, a push drops the oldest frame, so the decision now at index 1
        // moves to index 0 and must not change on the way.
        const std::uint8_t before = t.decisions()[1];
        const bool wasFull = t.count() == DecisionTracker::kWindow;
        // Runs of breath-like and voiced frames.
        const double score = ((i / 13) % 2 == 0 ? 0.2 : 1.3) + 0.2 * noise.uniform();
        const bool breath = t.push(score, 0.5 + 0.5 * (noise.uniform() + 1.0), 0.6);
        if (i < DecisionTracker::kWindow) {
            ASSERT_EQ(t.count(), i + 1);
            // full() is still false on the push that brings the count to kWindow and turns true
            // one push later.
            ASSERT_FALSE(t.full());
        } else {
            ASSERT_TRUE(wasFull);
            ASSERT_TRUE(t.full());
            ASSERT_EQ(t.count(), DecisionTracker::kWindow);
            ASSERT_EQ(t.carried(), before) << i;
            ASSERT_EQ(t.decisions()[0], t.carried()) << i;
        }
        // push() reports on the oldest frame in the window, not on the one just given.
        ASSERT_EQ(breath, t.decisions()[0] == 0);
        changes += t.decisions()[0] != last;
        last = t.decisions()[0];
    }
    // Without several flips the carry checks above would compare little more than a constant.
    EXPECT_GT(changes, 4);
}

} // namespace
} // namespace zel::breath::detail
