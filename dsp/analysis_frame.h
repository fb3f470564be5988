// The short-time analysis frame of the breath detector and the breath
// sensitivity estimator: the rate they run at, the frame length and its window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zel::dsp {

struct AnalysisFrame {
    double sampleRate = 48000.0; // finite, 8 kHz ... 192 kHz
    int length = 8;              // the smallest power of two from 8 up that spans 35 ms
};

inline AnalysisFrame analysisFrame(double sampleRate) {
    AnalysisFrame frame;
    const double fs = std::isfinite(sampleRate) ? sampleRate : 48000.0;
    frame.sampleRate = std::clamp(fs, 8000.0, 192000.0);
    int n = 8;
    while (static_cast<double>(n) < 0.035 * frame.sampleRate) {
        n *= 2;
    }
    frame.length = n;
    return frame;
}

// Sample i of the n-point Hann window taken at the sample centres.
inline double hannAt(std::size_t i, int n) {
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                static_cast<double>(n));
}

} // namespace zel::dsp
