/*
 * Turns one frame's transform into the features that score it as breath or not. analyze and
 * analyzePair differ only in input layout: each fills spectrum_ with power per bin and hands over
 * to analyzeSpectrum, which flattens prominent peaks into floor_ and derives the features from
 * both. prepare must run first, since an empty spectrum_ makes every call return the refused
 * features. The slow power average carries over between calls, so frames have to arrive in time
 * order.
 */
#include "breath/acoustic_analyzer.h"

#include <algorithm>
#include <cmath>

namespace zel::breath::detail {

namespace {

// What a malformed call gets: the features of a silent frame, which never
// favour the breath state.
AcousticAnalyzer::Features refused() {
    AcousticAnalyzer::Features f;
    f.switchWeight = 0.5;
    f.score = 1.0;
    return f;
}

} // namespace

void AcousticAnalyzer::prepare(double sampleRate, int fftSize, int hop) {
    fftSize_ = fftSize;
    const std::size_t bins = static_cast<std::size_t>(fftSize / 2 + 1);
    spectrum_.assign(bins, 0.0);
    floor_.assign(bins, 0.0);
    peaks_.assign(bins, 0);
    bins_ = peakBins(fftSize, sampleRate);
    bands_.prepare(fftSize, sampleRate);
    // One-pole smoothing with a two-second time constant: a hop of 512 at 48000 Hz gives a rate of
    // about 0.0053 per frame.
    powerRate_ = 1.0 - std::exp(-(static_cast<double>(hop) / (2.0 * sampleRate)));
    powerAverage_ = 0.0;
}

AcousticAnalyzer::Features
AcousticAnalyzer::analyze(const std::array<std::vector<std::complex<double>>, 2>& spectra,
                          int channels) {
    const std::size_t bins = spectrum_.size();
    // The second spectrum is checked only when it will be read. A refused frame leaves the power
    // average untouched.
    if (bins == 0 || spectra[0].size() < bins || (channels >= 2 && spectra[1].size() < bins)) {
        return refused();
    }
    for (std::size_t k = 0; k < bins; ++k) {
        const std::complex<double> x = spectra[0][k];
        double p = x.real() * x.real() + x.imag() * x.imag();
        if (channels >= 2) {
            const std::complex<double> y = spectra[1][k];
            p = std::max(p, y.real() * y.real() + y.imag() * y.imag());
        }
        spectrum_[k] = p;
    }
    return analyzeSpectrum();
}

AcousticAnalyzer::Features AcousticAnalyzer::analyzePair(const double* pair, int channels) {
    const std::size_t bins = spectrum_.size();
    if (bins == 0 || pair == nullptr) {
        return refused();
    }
    if (channels >= 2) {
        for (std::size_t k = 0; k < bins; ++k) {
            // Each bin takes four doubles: real parts of channels 0 and 1, then their imaginary
            // parts.
            const double* x = pair + 4 * k;
            const double p0 = x[0] * x[0] + x[2] * x[2];
            const double p1 = x[1] * x[1] + x[3] * x[3];
            spectrum_[k] = std::max(p0, p1);
        }
    } else {
        for (std::size_t k = 0; k < bins; ++k) {
            const double* x = pair + 4 * k;
            spectrum_[k] = x[0] * x[0] + x[2] * x[2];
        }
    }
    return analyzeSpectrum();
}

AcousticAnalyzer::Features AcousticAnalyzer::analyzeSpectrum() {
    Features f;
    const int bins = static_cast<int>(spectrum_.size());
    const double* power = spectrum_.data();
    // flattenPeaks rewrites only prominent peaks, so floor_ must already hold the power everywhere
    // else.
    std::copy(spectrum_.begin(), spectrum_.end(), floor_.begin());

    const PeakSums sums = flattenPeaks(power, floor_.data(), peaks_.data(), bins, bins_);
    f.sharpness = sums.sharpness;

    double floorSum = 0.0;
    double powerSum = 0.0;
    for (int k = bins_.lowHarm; k <= bins_.highHarm; ++k) {
        floorSum += floor_[static_cast<std::size_t>(k)];
        powerSum += power[k];
    }
    f.floorSum = floorSum;
    f.powerSum = powerSum;
    f.harmonicRatio = sums.harmonicEnergy / (floorSum + 1e-12);

    floorShape(floor_.data(), bands_, f.shape[0], f.shape[1]);

    powerAverage_ = powerAverage_ + (powerSum - powerAverage_) * powerRate_;
    // Flushes a decaying average to zero before long silence can drive it into subnormal numbers.
    if (powerAverage_ < 1e-36) {
        powerAverage_ = 0.0;
    }
    // Runs from 0.5 to 2.5 and saturates once the frame has a quarter of the average power. At a
    // hundredth of it the root is 0.1, giving 0.9.
    f.switchWeight = 0.5 + 4.0 * std::min(0.5, std::sqrt(powerSum / (powerAverage_ + 1e-36)));

    if (powerSum <= 1e-9) {
        f.score = 1.0;
    } else {
        // w peaks at 1 when the shape is (-0.0625, -0.40625) and falls off around it; a rises from
        // 0 to 1 as the peak measure goes from 2 to 6. The score is 0 for a perfect shape without
        // peaks, and 1.5 for any shape when a is 1.
        const double a1 = (f.shape[0] + 0.0625) / 0.9375;
        const double a2 = (f.shape[1] + 0.40625) / 0.625;
        const double w = std::exp(-(a1 * a1 + a2 * a2));
        const double a = std::clamp((0.3 * f.sharpness + f.harmonicRatio - 2.0) * 0.25, 0.0, 1.0);
        f.score = (1.0 - w) + (w + 0.5) * a;
    }
    return f;
}

} // namespace zel::breath::detail
