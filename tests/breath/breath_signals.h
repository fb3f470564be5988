// Synthetic fixtures for the breath tests: breath-like noise bursts, voiced
// harmonic tones, and helpers to run a detector over whole buffers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tests/common/signals.h"

namespace zel::test {

// Low-passed noise (one pole at 0.6): the analysis scores it as strongly breath-like.
inline void addBreathNoise(std::vector<float>& x, std::size_t begin, std::size_t end,
                           double amplitude, std::uint64_t seed, double pole = 0.6) {
    Noise noise(seed);
    double y = 0.0;
    for (std::size_t n = begin; n < end && n < x.size(); ++n) {
        y = noise.uniform() + pole * y;
        x[n] += static_cast<float>(amplitude * y);
    }
}

// A voiced tone: harmonics of f0 falling 6 dB per octave.
inline void addVoice(std::vector<float>& x, std::size_t begin, std::size_t end, double f0,
                     double amplitude, double rate) {
    for (std::size_t n = begin; n < end && n < x.size(); ++n) {
        double v = 0.0;
        for (int h = 1; h * f0 < 5000.0; ++h) {
            v += std::sin(2.0 * std::numbers::pi * f0 * h * static_cast<double>(n) / rate) / h;
        }
        x[n] += static_cast<float>(amplitude * v);
    }
}

// Speech recorded in a noisy room: phrases of four voiced syllables (a soft
// onset and end, a rising pitch, harmonics falling 6 dB per octave) with a
// 1 s pause after each phrase, over a steady bright hiss (white noise through
// 1 - tilt/z) that runs until `noiseEnd`. The speech ends at `speechEnd`.
inline std::vector<float> speechInNoisyRoom(double rate, double seconds, double speechEnd,
                                            double noiseEnd, double tilt = 0.7,
                                            std::uint64_t seed = 7) {
    const auto at = [rate](double t) { return static_cast<std::size_t>(t * rate); };
    std::vector<float> x(at(seconds), 0.0f);
    Noise noise(seed);
    double previous = 0.0;
    for (std::size_t n = 0; n < at(noiseEnd) && n < x.size(); ++n) {
        const double white = 0.02 * noise.uniform();
        x[n] = static_cast<float>(white - tilt * previous);
        previous = white;
    }
    double t = 0.4;
    for (int syllable = 0; t < speechEnd; ++syllable) {
        const double length = 0.2 + 0.05 * (syllable % 3);
        const double f0 = 120.0 + 12.0 * (syllable % 5);
        const std::size_t begin = at(t);
        const std::size_t end = std::min(at(t + length), x.size());
        for (std::size_t n = begin; n < end; ++n) {
            const double u = static_cast<double>(n - begin) / static_cast<double>(end - begin);
            const double time = static_cast<double>(n - begin) / rate;
            // The pitch glides up by a tenth over the syllable.
            const double phase = 2.0 * std::numbers::pi * f0 * time * (1.0 + 0.05 * u);
            double v = 0.0;
            for (int h = 1; h * f0 * (1.0 + 0.1 * u) < 5000.0; ++h) {
                v += std::sin(h * phase) / h;
            }
            x[n] += static_cast<float>(0.03 * std::sin(std::numbers::pi * u) * v);
        }
        t += length + 0.06;
        if (syllable % 4 == 3) {
            t += 1.0;
        }
    }
    return x;
}

} // namespace zel::test
