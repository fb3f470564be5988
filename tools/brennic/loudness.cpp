/*
 * Measures loudness, loudness range and peaks of a sound fed in blocks, and works out the gain
 * that brings it to a target. prepare() must succeed first; add() then passes each block to
 * libebur128 and, below 192 kHz, also through a resampler whose output gives the true peak.
 * result() drains that resampler before reading the figures, so it comes after the last block.
 * gainFor() turns those figures into a gain in decibels, held under a peak ceiling.
 */
#include "tools/brennic/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ebur128.h>

namespace zel::render {

namespace {

// The rate the true peak is read at, as ITU-R BS.1770 reads it: four times 48 kHz.
constexpr int kTruePeakRate = 192000;

ebur128_state* stateOf(void* state) {
    return static_cast<ebur128_state*>(state);
}

// Clears the caller's pointer too, so a second call does nothing.
void destroy(void*& state) {
    if (state != nullptr) {
        ebur128_state* s = stateOf(state);
        ebur128_destroy(&s);
        state = nullptr;
    }
}

} // namespace

LoudnessMeter::~LoudnessMeter() {
    destroy(state_);
}

bool LoudnessMeter::prepare(int rate, int channels) {
    destroy(state_);
    channels_ = channels;
    truePeak_ = 0.0;
    ended_ = false;
    ebur128_state* s =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
    // A lone channel counts once here; libebur128's dual mono setting would count it twice, about
    // 3 LU louder.
    if (s != nullptr && channels == 1) {
        ebur128_set_channel(s, 0, EBUR128_CENTER);
    }
    state_ = s;
    // At 192 kHz and above the samples themselves are read.
    upsample_ = rate < kTruePeakRate;
    std::string ignored;
    // Without the resampler the meter is dropped as well, so add() does nothing and result()
    // returns a default Loudness.
    if (upsample_ && !up_.prepare(rate, kTruePeakRate, channels, ignored)) {
        destroy(state_);
    }
    return state_ != nullptr;
}

void LoudnessMeter::peakOf(const std::vector<float>& samples) {
    for (const float x : samples) {
        truePeak_ = std::max(truePeak_, std::abs(static_cast<double>(x)));
    }
}

void LoudnessMeter::add(const float* interleaved, std::int64_t frames) {
    if (state_ == nullptr || frames <= 0) {
        return;
    }
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    clean_.resize(count);
    // One NaN or infinity would linger in the recursive loudness filter and spoil later blocks, so
    // it becomes silence.
    std::transform(interleaved, interleaved + count, clean_.begin(),
                   [](float x) { return std::isfinite(x) ? x : 0.0f; });
    ebur128_add_frames_float(stateOf(state_), clean_.data(), static_cast<std::size_t>(frames));
    if (!upsample_) {
        peakOf(clean_);
        return;
    }
    std::string ignored;
    upsampled_.clear();
    up_.process(clean_.data(), frames, upsampled_, ignored);
    peakOf(upsampled_);
}

Loudness LoudnessMeter::result() {
    Loudness l;
    if (state_ == nullptr) {
        return l;
    }
    // ended_ lets the resampler be drained only once, however often result() is called.
    if (upsample_ && !ended_) {
        std::string ignored;
        upsampled_.clear();
        up_.process(nullptr, 0, upsampled_, ignored);
        peakOf(upsampled_);
    }
    ended_ = true;
    double samplePeak = 0.0;
    for (int c = 0; c < channels_; ++c) {
        double sp = 0.0;
        ebur128_sample_peak(stateOf(state_), static_cast<unsigned>(c), &sp);
        samplePeak = std::max(samplePeak, sp);
    }
    // Never below the samples' own peak.
    l.samplePeakDb = decibels(samplePeak);
    l.truePeakDb = decibels(std::max(truePeak_, samplePeak));
    double integrated = 0.0;
    // Silence can succeed with minus infinity; the field then keeps its default.
    if (ebur128_loudness_global(stateOf(state_), &integrated) == EBUR128_SUCCESS &&
        std::isfinite(integrated)) {
        l.integratedLufs = integrated;
    }
    double range = 0.0;
    if (ebur128_loudness_range(stateOf(state_), &range) == EBUR128_SUCCESS &&
        std::isfinite(range)) {
        l.rangeLu = range;
    }
    return l;
}

LoudnessGain gainFor(const Loudness& repaired, double targetLufs, double ceilingDbtp) {
    LoudnessGain g;
    g.asked = true;
    g.targetLufs = targetLufs;
    g.ceilingDbtp = ceilingDbtp;
    g.repaired = repaired;
    if (!std::isfinite(repaired.integratedLufs)) {
        return g;
    }
    g.gainDb = targetLufs - repaired.integratedLufs;
    // At -23 LUFS with a -3 dB peak, target -14 asks for +9; a ceiling of -1 allows only +2.
    if (std::isfinite(repaired.truePeakDb) && repaired.truePeakDb + g.gainDb > ceilingDbtp) {
        g.gainDb = ceilingDbtp - repaired.truePeakDb;
        g.stoppedAtCeiling = true;
    }
    return g;
}

double LoudnessGain::gain() const {
    return gainDb == 0.0 ? 1.0 : std::pow(10.0, gainDb / 20.0);
}

double decibels(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : Loudness::kSilent;
}

std::string decibelText(double db, const char* format) {
    if (!std::isfinite(db)) {
        return "-inf";
    }
    char buf[32];
    // Text beyond 31 characters is cut; the format must take exactly one double.
    std::snprintf(buf, sizeof buf, format, db);
    return buf;
}

} // namespace zel::render
