// A synthetic voice with each fault the chain repairs placed at a known time:
// harmonic syllables from 2.4 s on, over rumble and faint hiss, with breaths,
// a low thump and a sibilant burst in the gaps.
#pragma once

#include "tests/common/signals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zel::test {

struct Span {
    std::size_t begin, end;
};

// The rumble under the scene: a beating chord of 26, 31.5 and 37 Hz all the
// way through, or a quiet 23 Hz hum from 0.3 s to 4 s.
enum class SceneRumble { chord, hum };

struct FaultScene {
    double rate = 0.0;
    std::vector<float> input;  // everything mixed
    std::vector<float> voice;  // the voiced tones alone
    std::vector<float> rumble; // the rumble tone alone
    std::vector<Span> syllables, breaths;
    std::vector<double> pitches;
    Span thump{}, sibilant{}, rumbleSpan{};

    std::size_t at(double seconds) const {
        return static_cast<std::size_t>(std::lround(seconds * rate));
    }
};

inline FaultScene makeFaultScene(double rate, SceneRumble rumble = SceneRumble::chord) {
    constexpr double kPi = std::numbers::pi;
    constexpr double kVoiceStart = 2.4;
    // One-pole filters for shaping noise.
    struct OnePole {
        double state = 0.0, k = 0.0;
        OnePole(double hz, double fs) : k(1.0 - std::exp(-2.0 * kPi * hz / fs)) {}
        double low(double x) { return state += (x - state) * k; }
        double high(double x) { return x - low(x); }
    };

    FaultScene s;
    s.rate = rate;
    const std::size_t n = s.at(8.4);
    s.input.assign(n, 0.0f);
    s.voice.assign(n, 0.0f);
    s.rumble.assign(n, 0.0f);
    Noise noise(77);

    // Rumble and faint hiss from the start; the hum fades in and out over 50 ms.
    s.rumbleSpan = rumble == SceneRumble::chord ? Span{0, n} : Span{s.at(0.3), s.at(4.0)};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        if (rumble == SceneRumble::chord) {
            s.rumble[i] = static_cast<float>(0.03 * (std::sin(2.0 * kPi * 26.0 * t) +
                                                     std::sin(2.0 * kPi * 31.5 * t + 1.0) +
                                                     std::sin(2.0 * kPi * 37.0 * t + 2.0)));
        } else if (i >= s.rumbleSpan.begin && i < s.rumbleSpan.end) {
            const double edge =
                static_cast<double>(std::min(i - s.rumbleSpan.begin, s.rumbleSpan.end - i));
            const double fade = std::min(1.0, edge / (0.05 * rate));
            s.rumble[i] = static_cast<float>(0.008 * fade * std::sin(2.0 * kPi * 23.0 * t));
        }
        s.input[i] = s.rumble[i] + static_cast<float>(1e-4 * noise.uniform());
    }

    // Syllables: harmonic tones with smooth edges, from 2.4 s on, once the
    // rumble filter has settled.
    const double pitches[] = {140.0, 165.0, 150.0, 180.0, 155.0, 170.0, 145.0};
    for (int k = 0; k < 7; ++k) {
        const double start = kVoiceStart + 0.8 * k;
        const Span span{s.at(start), s.at(start + 0.45)};
        s.syllables.push_back(span);
        s.pitches.push_back(pitches[k]);
        for (std::size_t i = span.begin; i < span.end; ++i) {
            const double u = static_cast<double>(i - span.begin) / (span.end - span.begin);
            const double env = std::min(1.0, std::min(u, 1.0 - u) / 0.08);
            const double t = static_cast<double>(i) / rate;
            double v = 0.0;
            for (int h = 1; h <= 10; ++h) {
                v += (h == 1 ? 0.6 : 1.0) * std::sin(2.0 * kPi * pitches[k] * h * t + h) /
                     (h * std::sqrt(h));
            }
            s.voice[i] = static_cast<float>(0.12 * env * v);
        }
    }

    // Gap events: breaths, a thump, a sibilant.
    auto gap = [&](int k, double offset, double length) {
        const double start = kVoiceStart + 0.8 * k + 0.45 + offset;
        return Span{s.at(start), s.at(start + length)};
    };
    s.breaths = {gap(0, 0.03, 0.29), gap(3, 0.03, 0.29), gap(5, 0.03, 0.29)};
    for (const auto& b : s.breaths) {
        OnePole hp(500.0, rate), lp(4500.0, rate);
        for (std::size_t i = b.begin; i < b.end; ++i) {
            const double u = static_cast<double>(i - b.begin) / (b.end - b.begin);
            const double env = std::sin(kPi * u);
            s.input[i] += static_cast<float>(0.09 * env * lp.low(hp.high(noise.uniform())));
        }
    }
    s.thump = gap(1, 0.1, 0.12);
    for (std::size_t i = s.thump.begin; i < s.thump.end; ++i) {
        const double t = static_cast<double>(i - s.thump.begin) / rate;
        s.input[i] +=
            static_cast<float>(0.6 * std::exp(-t / 0.025) * std::sin(2.0 * kPi * 70.0 * t));
    }
    s.sibilant = gap(2, 0.1, 0.15);
    {
        OnePole hp(4500.0, rate), lp(9000.0, rate);
        for (std::size_t i = s.sibilant.begin; i < s.sibilant.end; ++i) {
            const double u =
                static_cast<double>(i - s.sibilant.begin) / (s.sibilant.end - s.sibilant.begin);
            const double env = std::min(1.0, std::min(u, 1.0 - u) / 0.1);
            s.input[i] += static_cast<float>(0.5 * env * lp.low(hp.high(noise.uniform())));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        s.input[i] += s.voice[i];
    }
    return s;
}

} // namespace zel::test
