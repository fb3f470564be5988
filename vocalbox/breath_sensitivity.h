// Adaptive sensitivity for the breath detector: recognises steady, flat,
// non-harmonic background noise in the input and lowers the sensitivity so
// that frames scoring like that noise are no longer taken for breaths.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/aligned_vector.h"
#include "dsp/fft.h"
#include "vocalbox/sensitivity_analyzer.h"

namespace zel::vocalbox {

namespace sensitivity_detail {

// The breath detector sensitivity B at which its threshold
// 1/(1 + 0.6·10^(0.5 − B)) lies at score/1.13, just below a noise scoring
// `score`; clamped to 0.2 ... 1.
double floorSensitivity(double score);

} // namespace sensitivity_detail

class BreathSensitivity {
public:
    void prepare(double sampleRate);
    void reset();

    // Takes one stereo sample (left, right; null is silence) and returns the
    // current sensitivity, 0 ... 1.
    double push(const float* frame, double ceiling, double offsetPercent, bool adaptive);

    // push for count samples of two channels, the sensitivities into out: the
    // same values, with the checks made once per stretch between analyses.
    void pushRun(const float* left, const float* right, int count, double ceiling,
                 double offsetPercent, bool adaptive, double* out);

    // One analysis of the last N samples; returns the quantized factor / 200.
    double update(bool adaptive);

    bool prepared() const { return prepared_; }
    int fftSize() const { return fftSize_; }
    int hop() const { return hop_; }
    double factor() const { return factor_; }
    int quantizedFactor() const { return quantizedFactor_; }

private:
    // The last N stereo samples, left and right side by side; slot s is kept
    // at pair reversed()[s] of the transform, in the order a frame loads them.
    std::vector<double> ring_;
    // The analysis window in the transform's bit-reversed order.
    std::vector<double> reversedWindow_;
    std::vector<double> spectrum_;
    // Both channels' transforms, interleaved as FftPlan::transformPair expects.
    dsp::AlignedVector<double> fftBuffer_;
    sensitivity_detail::InputAnalyzer analyzer_;
    std::array<double, 17> previousBands_{};
    double sampleRate_ = 0.0;
    double hopDuration_ = 0.0;
    double referenceFall_ = 0.0;
    double referenceRiseLimit_ = 0.0;
    double peakDecay_ = 0.0;
    double fluxSmoothing_ = 0.0;
    double noisePull_ = 0.0;
    double factorFall_ = 0.0;
    double factorRise_ = 0.0;
    double referenceLevel_ = 0.0;
    double peakLevel_ = 0.0;
    double flux_ = 0.0;
    double activeTime_ = 0.0;
    double silenceTime_ = 0.0;
    double noiseTime_ = 0.0;
    double factor_ = 1.0;
    int fftSize_ = 0;
    int hop_ = 0;
    int ringPosition_ = 0;
    int quantizedFactor_ = 200;
    // quantizedFactor_ / 200, kept with it: push returns it every sample.
    double steppedFactor_ = 1.0;
    std::uint64_t sampleCounter_ = 0;
    bool prepared_ = false;
    bool started_ = false;
    bool havePrevious_ = false;
    bool lastAdaptive_ = false;
    dsp::FftPlan fft_;
};

} // namespace zel::vocalbox
