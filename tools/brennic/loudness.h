// Loudness and peaks of a stream of interleaved frames as EBU R128 and
// ITU-R BS.1770 measure them: integrated loudness, loudness range and sample
// peak (libebur128), and the true peak of the signal at 192 kHz.
#pragma once

#include "tools/brennic/resampler.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zel::render {

// What a meter measured; the levels of silence are minus infinity.
struct Loudness {
    static constexpr double kSilent = -std::numeric_limits<double>::infinity();
    double samplePeakDb = kSilent; // dBFS
    double truePeakDb = kSilent;   // dBTP
    double integratedLufs = kSilent;
    double rangeLu = 0.0;
};

class LoudnessMeter {
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // 1 or 2 channels (mono counts as one front channel); false when the
    // library cannot measure at this rate or is out of memory.
    bool prepare(int rate, int channels);
    // Samples that are not finite count as silence, as the engine takes them.
    void add(const float* interleaved, std::int64_t frames);
    // Ends the stream (the converter's last frames) and gives what it measured.
    Loudness result();

private:
    void peakOf(const std::vector<float>& samples);

    void* state_ = nullptr; // libebur128's, whose type has no name to declare
    int channels_ = 0;
    std::vector<float> clean_;
    // libebur128's own true peak reads a few tenths of a dB low on speech;
    // a finer converter finds the peaks between the samples.
    bool upsample_ = false;
    Resampler up_;
    std::vector<float> upsampled_;
    double truePeak_ = 0.0;
    bool ended_ = false;
};

// The gain that brings a repaired signal to a loudness target without its
// true peak passing a ceiling.
struct LoudnessGain {
    bool asked = false;
    double targetLufs = 0.0;
    double ceilingDbtp = 0.0;
    Loudness repaired;             // the repair's output, before the gain
    double gainDb = 0.0;           // 0 for silence, which no gain makes louder
    bool stoppedAtCeiling = false; // less gain than the target wanted
    double gain() const;           // linear, exactly 1 for 0 dB
};

// The gain toward `targetLufs` for a signal that measured `repaired`, at
// most the one that takes its true peak to `ceilingDbtp`.
LoudnessGain gainFor(const Loudness& repaired, double targetLufs, double ceilingDbtp);

// 20 log10 of a linear level; minus infinity for 0.
double decibels(double linear);

// A level in dB as text in `format`; "-inf" where it is not finite.
std::string decibelText(double db, const char* format = "%.1f");

} // namespace zel::render
