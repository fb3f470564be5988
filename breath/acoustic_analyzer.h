// Per-frame acoustic features of the breath detector: how breath-like a
// frame's noise floor is, how harmonic the frame is, and how strongly the
// frame resists a change of the breath decision.
#pragma once

#include <array>
#include <complex>
#include <vector>

#include "breath/power_peaks.h"

namespace zel::breath::detail {

class AcousticAnalyzer {
public:
    struct Features {
        std::array<double, 2> shape{}; // c1, c2
        double harmonicRatio = 0.0;
        double sharpness = 0.0;
        double floorSum = 0.0;
        double powerSum = 0.0;
        double switchWeight = 0.0;
        double score = 0.0;
    };

    void prepare(double sampleRate, int fftSize, int hop);

    // Clears the slow power average.
    void reset() { powerAverage_ = 0.0; }

    // spectra: the frame's N-point transforms; with two channels the louder bin
    // of the two counts, otherwise only the first spectrum is read.
    Features analyze(const std::array<std::vector<std::complex<double>>, 2>& spectra, int channels);

    // The same for transforms stored in FftPlan::transformPair's interleaved layout.
    Features analyzePair(const double* pair, int channels);

    double powerAverage() const { return powerAverage_; }
    int fftSize() const { return fftSize_; }

private:
    Features analyzeSpectrum();

    std::vector<double> spectrum_;
    std::vector<double> floor_;
    std::vector<int> peaks_;
    ShapeBands bands_{};
    int fftSize_ = 0;
    PeakBins bins_{};
    double powerAverage_ = 0.0;
    double powerRate_ = 0.0;
};

} // namespace zel::breath::detail
