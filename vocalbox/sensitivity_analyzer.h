// Spectral features of the input for the breath sensitivity estimator: band
// power, flatness, band shape and a breath-likeness score of the noise floor.
#pragma once

#include <array>
#include <complex>
#include <vector>

#include "breath/power_peaks.h"

namespace zel::vocalbox::sensitivity_detail {

// Forward radix-2 transform, the breath detector's own.
void fft(std::vector<std::complex<double>>& x);

class InputAnalyzer {
public:
    struct Features {
        double bandPower = 0.0;
        double bandFraction = 0.0;
        double score = 1.0;
        double templateMatch = 0.0;
        double harmonicEvidence = 0.0;
        double flatness = 0.0;
        std::array<double, 17> bandShape{};
    };

    void prepare(double sampleRate, int fftSize);

    // spectrum: N/2 + 1 power values.
    Features analyze(const std::vector<double>& spectrum);

    // analyze in its three parts, for a caller that reads only some features.
    // The levels and band shape come first; false means no signal, and then
    // the other fields keep their defaults.
    bool measureShape(const std::vector<double>& spectrum, Features& f);
    // Of the spectrum measureShape last accepted.
    double flatness() const;
    // Template match, harmonic evidence and score; the same spectrum.
    void measureHarmonics(Features& f);

    int fftSize() const { return fftSize_; }

private:
    std::vector<double> spectrum_;
    std::vector<double> floor_;
    std::vector<int> peaks_;
    breath::ShapeBands bands_{};
    int fftSize_ = 0;
    breath::PeakBins peakBins_{};
    int bin80_ = 0;
    int bin10000_ = 0;
    int bin8000_ = 0;
};

} // namespace zel::vocalbox::sensitivity_detail
