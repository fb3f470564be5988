// Breath detector: classifies overlapping frames of a mono or stereo vocal as
// breath or not and subtracts a band-limited resynthesis of every breath frame,
// scaled by (1 - gain), from the delayed input. Also keeps the breath weight of
// every output sample.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "breath/acoustic_analyzer.h"
#include "breath/decision_tracker.h"
#include "dsp/aligned_vector.h"
#include "dsp/fft.h"

namespace zel::breath {

// Settings passed with every process() call.
struct Params {
    std::int32_t mode = 0;    // 0: fixed gain from level; 1: level is a target
    double level = -30.0;     // dB, -100 ... 0
    double sensitivity = 0.6; // 0 ... 1; 0 turns the removal off
    bool listen = false;      // output the breath signal alone
    bool bypass = false;      // output the delayed input
};

class Processor {
public:
    Processor() = default;

    void prepare(double sampleRate, int channels);
    void reset();

    // Takes count samples of each channel and writes count delayed, processed
    // samples. Null arrays or channel pointers read as silence / are not written.
    // Ignored when unprepared, when channels is below 1 or above the prepared
    // count, or when count is below 1. A non-null `weights` receives the breath
    // weight of every output sample, as breathWeight() gives it after each.
    void process(const float* const* in, float* const* out, int channels, int count,
                 const Params& params, double* weights = nullptr);

    int latency() const { return latency_; }
    // Breath weight (0 ... 1) of the most recent output sample.
    double breathWeight() const { return breathWeight_; }

    bool prepared() const { return channels_ > 0; }
    int channels() const { return channels_; }
    int fftSize() const { return fftSize_; }
    int hop() const { return hop_; }
    double sampleRate() const { return sampleRate_; }

private:
    static Params sanitize(const Params& params);
    // Analyses the frame beginning at sample position start and, when the
    // tracker says so, removes the breath frame 48 hops earlier. Called by
    // process() once a hop, as the frame's last sample arrives.
    void analyzeFrame(long long start, int channels, const Params& params);
    // Windowed frame at start into the interleaved transform buffer, in the
    // transform's bit-reversed order.
    void loadFrame(long long start, int channels);

    std::array<std::vector<double>, 2> input_;
    // Removal, breath signal and weights of positions not yet output. A frame
    // is added as its first position is output, so at most one frame length
    // of positions is pending: these rings hold fftSize() entries.
    std::array<std::vector<double>, 2> removal_;
    std::array<std::vector<double>, 2> breath_;
    // Both channels' transforms, interleaved as FftPlan::transformPair expects.
    dsp::AlignedVector<double> spectra_;
    // One frame's windowed samples, both channels interleaved, in input order.
    std::vector<double> windowed_;
    std::vector<double> weights_;
    std::vector<double> analysisWindow_;
    std::vector<double> synthesisWindow_;
    std::vector<double> windowProduct_;
    std::vector<double> mask_;
    detail::AcousticAnalyzer analyzer_;
    detail::DecisionTracker tracker_;
    dsp::FftPlan fft_;
    double sampleRate_ = 0.0;
    int channels_ = 0;
    int fftSize_ = 0;
    int hop_ = 0;
    int latency_ = 0;
    int ringLength_ = 0;
    int firstBin_ = 0;
    int taperEnd_ = 0; // mask_ is 1 from here on
    int endBin_ = 0;
    long long sampleCounter_ = 0;
    double breathLevel_ = 0.0;
    double levelAttack_ = 0.0;
    double levelRelease_ = 0.0;
    double switchRate_ = 0.0;
    double bypassSwitch_ = 0.0;
    double listenSwitch_ = 0.0;
    bool primed_ = false;
    double breathWeight_ = 0.0;
};

} // namespace zel::breath
