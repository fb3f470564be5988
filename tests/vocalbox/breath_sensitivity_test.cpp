#include "vocalbox/breath_sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/breath/breath_signals.h"
#include "tests/common/realtime.h"
#include "vocalbox/sensitivity_analyzer.h"

namespace zel::vocalbox {
namespace {

constexpr double kRate = 48000.0;

// Pushes a mono signal on both channels; returns every returned sensitivity.
std::vector<double> pushAll(BreathSensitivity& s, const std::vector<float>& x, double ceiling = 1.0,
                            double offset = 0.0, bool adaptive = true) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float frame[2] = {x[i], x[i]};
        out[i] = s.push(frame, ceiling, offset, adaptive);
    }
    return out;
}

std::vector<float> noise(double seconds, double pole, std::uint64_t seed = 3) {
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate), 0.0f);
    test::addBreathNoise(x, 0, x.size(), 0.05, seed, pole);
    return x;
}

TEST(BreathSensitivity, SilenceStaysAtOne) {
    BreathSensitivity s;
    s.prepare(kRate);
    EXPECT_EQ(s.fftSize(), 2048);
    EXPECT_EQ(s.hop(), 512);
    for (int i = 0; i < 3 * 48000; ++i) {
        const float zero[2] = {0.0f, 0.0f};
        ASSERT_EQ(s.push(i % 2 ? zero : nullptr, 1.0, 0.0, true), 1.0) << i;
    }
    EXPECT_EQ(s.factor(), 1.0);
}

TEST(BreathSensitivity, CleanVoiceWithQuietPausesStaysAtOne) {
    std::vector<float> x(static_cast<std::size_t>(5 * kRate), 0.0f);
    const std::size_t syllable = static_cast<std::size_t>(0.5 * kRate);
    const std::size_t pause = static_cast<std::size_t>(0.45 * kRate);
    test::addBreathNoise(x, 0, x.size(), 1e-5, 8, 0.0);
    double f0 = 120.0;
    for (std::size_t pos = 0; pos + syllable < x.size(); pos += syllable + pause) {
        test::addVoice(x, pos, pos + syllable, f0, 0.1, kRate);
        f0 = f0 > 200.0 ? 120.0 : f0 + 17.0;
    }
    BreathSensitivity s;
    s.prepare(kRate);
    const auto out = pushAll(s, x);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 1.0) << i;
    }
}

TEST(BreathSensitivity, SteadyNoiseLowersItOnlyAfterTheFirstSecond) {
    BreathSensitivity white;
    white.prepare(kRate);
    const auto w = pushAll(white, noise(5.0, 0.0));
    BreathSensitivity hiss;
    hiss.prepare(kRate);
    const auto h = pushAll(hiss, noise(5.0, -0.8));
    for (std::size_t i = 0; i < 49000; ++i) {
        ASSERT_EQ(w[i], 1.0) << i;
        ASSERT_EQ(h[i], 1.0) << i;
    }
    // White noise scores near the bottom of the noisiness window: a small fall.
    EXPECT_LT(w.back(), 0.99);
    EXPECT_GT(w.back(), 0.85);
    // Brighter noise scores higher and falls further.
    EXPECT_LT(h.back(), w.back());
    // Steps of 0.005.
    for (double v : h) {
        ASSERT_EQ(std::round(v * 200.0), v * 200.0);
    }
}

TEST(BreathSensitivity, ReturnsToOneWhenTheNoiseStops) {
    BreathSensitivity s;
    s.prepare(kRate);
    const auto a = pushAll(s, noise(4.0, -0.8));
    ASSERT_LT(a.back(), 0.95);
    const auto b = pushAll(s, std::vector<float>(static_cast<std::size_t>(2.0 * kRate), 0.0f));
    // 0.25 s time constant: still below 1 shortly after, back at 1 after 2 s.
    EXPECT_LT(b[4800], 1.0);
    EXPECT_GT(b[24000], a.back());
    EXPECT_EQ(b.back(), 1.0);
}

TEST(BreathSensitivity, OffsetCeilingAndAdaptiveFlag) {
    BreathSensitivity s;
    s.prepare(kRate);
    const auto x = noise(4.0, -0.8);
    const auto a = pushAll(s, x);
    const double fallen = a.back();
    ASSERT_LT(fallen, 0.95);
    const float frame[2] = {0.01f, -0.01f};
    const auto factor = [&s] { return static_cast<double>(s.quantizedFactor()) / 200.0; };
    double v = s.push(frame, 1.0, 20.0, true);
    EXPECT_EQ(v, std::min(1.0, factor() + 0.01 * 20.0));
    v = s.push(frame, 1.0, -20.0, true);
    EXPECT_EQ(v, factor() + 0.01 * -20.0);
    v = s.push(frame, 1.0, 500.0, true);
    EXPECT_EQ(v, std::min(1.0, factor() + 0.01 * 20.0));
    v = s.push(frame, 0.5, 0.0, true);
    EXPECT_EQ(v, std::min(0.5, factor()));
    EXPECT_LT(std::fabs(factor() - fallen), 0.011);
    // Switching the flag resets the factor at once; without adaptation the
    // ceiling comes back and the factor stays 1.
    EXPECT_EQ(s.push(frame, 0.7, 0.0, false), 0.7);
    EXPECT_EQ(s.factor(), 1.0);
    const auto off = pushAll(s, x, 0.7, 0.0, false);
    for (double v : off) {
        ASSERT_EQ(v, 0.7);
    }
    EXPECT_EQ(s.factor(), 1.0);
    EXPECT_EQ(s.push(frame, 1.0, 0.0, true), 1.0);
}

TEST(BreathSensitivity, SanitisesArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BreathSensitivity unprepared;
    EXPECT_EQ(unprepared.push(nullptr, 0.5, 10.0, true), 0.6);
    EXPECT_EQ(unprepared.push(nullptr, nan, nan, true), 1.0);
    BreathSensitivity s;
    s.prepare(nan);
    EXPECT_EQ(s.fftSize(), 2048);
    const float frame[2] = {std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(s.push(frame, 2.0, 0.0, true), 1.0);
    EXPECT_EQ(s.push(frame, -1.0, 0.0, true), 0.0);
    EXPECT_EQ(s.push(frame, -1.0, -20.0, true), 0.0);
    EXPECT_EQ(s.push(frame, 1.0, -20.0, true), 0.8);
    EXPECT_EQ(s.push(frame, std::numeric_limits<double>::infinity(), 0.0, true), 1.0);
    // Huge and non-finite samples never break the estimate.
    std::vector<float> wild(static_cast<std::size_t>(2 * kRate));
    test::Noise n(4);
    for (auto& v : wild) {
        const double u = n.uniform();
        v = u > 0.8 ? std::numeric_limits<float>::infinity() : static_cast<float>(3e38 * u);
    }
    for (double v : pushAll(s, wild)) {
        ASSERT_TRUE(v >= 0.0 && v <= 1.0);
    }
    s.reset();
    EXPECT_EQ(s.factor(), 1.0);
    EXPECT_EQ(s.quantizedFactor(), 200);
}

TEST(BreathSensitivity, InputAnalyzerEdgeCases) {
    sensitivity_detail::InputAnalyzer a;
    a.prepare(kRate, 2048);
    std::vector<double> spectrum(1025, 0.0);
    auto f = a.analyze(spectrum);
    EXPECT_EQ(f.score, 1.0);
    EXPECT_EQ(f.bandPower, 0.0);
    EXPECT_EQ(f.flatness, 0.0);
    // A flat spectrum: perfectly flat, no harmonic evidence, all power in the bands.
    std::fill(spectrum.begin(), spectrum.end(), 1.0);
    f = a.analyze(spectrum);
    EXPECT_NEAR(f.flatness, 1.0, 1e-12);
    EXPECT_EQ(f.harmonicEvidence, 0.0);
    EXPECT_EQ(f.bandFraction, 425.0 / 1025.0);
    EXPECT_NEAR(f.bandPower, (1.0 * (427 - 3 + 1)) / (2048.0 * 2048.0), 1e-15);
    // Power below 80 Hz only: no band power, no signal.
    std::fill(spectrum.begin(), spectrum.end(), 0.0);
    spectrum[1] = 1e6;
    f = a.analyze(spectrum);
    EXPECT_EQ(f.bandPower, 0.0);
    EXPECT_EQ(f.score, 1.0);
}

TEST(BreathSensitivity, PushIsRealtimeSafe) {
    BreathSensitivity s;
    s.prepare(kRate);
    const auto x = noise(1.5, -0.5);
    double last = 0.0;
    const auto report = test::probeRealtime([&] {
        for (float v : x) {
            const float frame[2] = {v, v};
            last = s.push(frame, 1.0, 0.0, true);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
    EXPECT_LE(last, 1.0);
}

} // namespace
} // namespace zel::vocalbox
