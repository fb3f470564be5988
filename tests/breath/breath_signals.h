// Synthetic fixtures for the breath tests: breath-like noise bursts, voiced
// harmonic tones, and helpers to run a detector over whole buffers.
#pragma once

#include <cmath>
#include <cstddef>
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

} // namespace zel::test
