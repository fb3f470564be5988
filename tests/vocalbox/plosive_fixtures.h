// Synthetic voice tones and plosive thumps shared by the plosive tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zel::test {

// A steady periodic "voice": fundamental f0 with a few harmonics, one of them
// bright enough to pass the detector's brightness gate.
inline std::vector<double> voiceTone(double f0, double rate, std::size_t count,
                                     double scale = 1.0) {
    std::vector<double> out(count);
    const double w = 2.0 * std::numbers::pi * f0 / rate;
    for (std::size_t n = 0; n < count; ++n) {
        const double p = w * static_cast<double>(n);
        out[n] = scale * (0.2 * std::sin(p) + 0.1 * std::sin(2.0 * p) + 0.05 * std::sin(3.0 * p) +
                          0.03 * std::sin(11.0 * p));
    }
    return out;
}

// A decaying low-frequency thump starting at `start`, added onto `x`.
inline void addThump(std::vector<double>& x, double freqHz, double amplitude, double decaySeconds,
                     double rate, std::size_t start) {
    const double w = 2.0 * std::numbers::pi * freqHz / rate;
    for (std::size_t n = start; n < x.size(); ++n) {
        const double k = static_cast<double>(n - start);
        x[n] += amplitude * std::exp(-k / (decaySeconds * rate)) * std::sin(w * k);
    }
}

inline std::vector<float> toFloat(const std::vector<double>& x) {
    std::vector<float> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        out[n] = static_cast<float>(x[n]);
    }
    return out;
}

} // namespace zel::test
