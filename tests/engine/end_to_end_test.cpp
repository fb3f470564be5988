// The whole engine on a synthetic voice with breaths, a thump, a sibilant and
// rumble: each is lowered at full amount while the voiced tones are kept.
#include "engine/engine.h"

#include "tests/engine/fault_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = std::numbers::pi;

using zel::test::Span;

// Rounds to the nearest sample instead of truncating, so a product just under a whole number does
// not lose a sample: 0.45 s gives 19845.
std::size_t at(double seconds) {
    return static_cast<std::size_t>(std::lround(seconds * kRate));
}

// One-pole low-pass, for measuring.
struct OnePole {
    double state = 0.0, k = 0.0;
    OnePole(double hz) : k(1.0 - std::exp(-2.0 * kPi * hz / kRate)) {}
    double low(double x) { return state += (x - state) * k; }
};

// Energy of x over a span, in dB; the span is shifted by `shift` samples.
double energyDb(const std::vector<float>& x, Span span, std::size_t shift = 0) {
    // Mean square over the span. The tiny added term turns pure silence into -300 dB instead of
    // the log of zero. `x` must hold at least span.end + shift samples.
    double sum = 0.0;
    for (std::size_t i = span.begin; i < span.end; ++i) {
        sum += static_cast<double>(x[i + shift]) * x[i + shift];
    }
    return 10.0 * std::log10(sum / static_cast<double>(span.end - span.begin) + 1e-30);
}

// Level of one frequency over a span, in dB (single-bin correlation).
double toneDb(const std::vector<float>& x, Span span, double hz, std::size_t shift = 0) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = span.begin; i < span.end; ++i) {
        // The phase follows the unshifted index, and summing re² + im² makes the result
        // independent of the tone's phase. A sine of amplitude A reads about A² / 4, so 0.03 gives
        // -36.5 dB; the factor cancels when two levels are subtracted.
        const double w = 2.0 * kPi * hz * static_cast<double>(i) / kRate;
        re += x[i + shift] * std::cos(w);
        im += x[i + shift] * std::sin(w);
    }
    const double n = static_cast<double>(span.end - span.begin);
    return 10.0 * std::log10((re * re + im * im) / (n * n) + 1e-30);
}

// Two one-pole stages in series give a steeper slope than one.
std::vector<float> lowPassed(const std::vector<float>& x, double hz) {
    std::vector<float> out(x.size());
    OnePole a(hz), b(hz);
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<float>(b.low(a.low(x[i])));
    }
    return out;
}

// A band-pass (constant peak gain, Q 2) for measuring.
std::vector<float> bandPassed(const std::vector<float>& x, double hz) {
    const double w = 2.0 * kPi * hz / kRate;
    // This is sin(w) / (2Q) with Q = 2. The numerator has no term for the previous input, which is
    // why `x1` is missing from the sum below.
    const double alpha = std::sin(w) / 4.0;
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> out(x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double y = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values must be moved before the newer ones are overwritten, or both delays
        // would hold the same sample.
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    return out;
}

TEST(EndToEnd, EachFaultIsLoweredAndTheVoiceKept) {
    const zel::test::FaultScene scene = zel::test::makeFaultScene(kRate);
    zel::oneknob::Engine engine;
    ASSERT_TRUE(engine.prepare(kRate, 512, 1));
    const std::size_t latency = static_cast<std::size_t>(engine.latency());

    std::vector<float> input = scene.input;
    input.resize(input.size() + latency, 0.0f);
    std::vector<float> out(input.size());

    for (std::size_t pos = 0; pos < input.size(); pos += 512) {
        const int n = static_cast<int>(std::min<std::size_t>(512, input.size() - pos));
        const float* in[1] = {input.data() + pos};
        float* dst[1] = {out.data() + pos};
        engine.process(in, dst, n, 1.0, false);
    }

    // Voiced tones: each of the first harmonics within 1 dB, away from the edges.
    for (std::size_t k = 0; k < scene.syllables.size(); ++k) {
        const Span syl = scene.syllables[k];
        const Span inner{syl.begin + at(0.06), syl.end - at(0.06)};
        for (int h = 1; h <= 6; ++h) {
            const double hz = scene.pitches[k] * h;
            const double kept = toneDb(out, inner, hz, latency) - toneDb(scene.voice, inner, hz);
            EXPECT_NEAR(kept, 0.0, 1.0) << "syllable " << k << " harmonic " << h;
        }
    }
    for (const auto& b : scene.breaths) {
        const Span inner{b.begin + at(0.05), b.end - at(0.05)};
        const double drop = energyDb(out, inner, latency) - energyDb(scene.input, inner);
        EXPECT_LT(drop, -6.0) << "breath at " << b.begin / kRate;
    }
    {
        const auto lowIn = lowPassed(scene.input, 200.0);
        const auto lowOut = lowPassed(out, 200.0);
        const Span first{scene.thump.begin, scene.thump.begin + at(0.06)};
        const double drop = energyDb(lowOut, first, latency) - energyDb(lowIn, first);
        EXPECT_LT(drop, -1.5) << "thump";
    }
    {
        // In the band the de-esser cuts.
        const auto bandIn = bandPassed(scene.input, 6000.0);
        const auto bandOut = bandPassed(out, 6000.0);
        const Span inner{scene.sibilant.begin + at(0.02), scene.sibilant.end - at(0.02)};
        const double drop = energyDb(bandOut, inner, latency) - energyDb(bandIn, inner);
        EXPECT_LT(drop, -1.5) << "sibilant";
    }
    {
        // Rumble under the last syllables, long after it was first detected.
        const Span late{scene.syllables[5].begin, scene.syllables[6].end};
        double drop = 0.0;
        for (double hz : {26.0, 31.5, 37.0}) {
            drop += (toneDb(out, late, hz, latency) - toneDb(scene.rumble, late, hz)) / 3.0;
        }
        EXPECT_LT(drop, -6.0) << "rumble";
    }
}

} // namespace
