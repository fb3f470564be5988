// Streaming sample-rate conversion of interleaved float frames (libsoxr,
// very high quality, linear phase; the output is aligned with the input).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct soxr;

namespace zel::render {

class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool prepare(double fromRate, double toRate, int channels, std::string& error);

    // Converts `frames` input frames (none is fine), appending the output to
    // `out`. A null input flushes what the converter still holds (call once at
    // the end).
    bool process(const float* in, std::int64_t frames, std::vector<float>& out, std::string& error);

private:
    soxr* soxr_ = nullptr;
    int channels_ = 0;
    double ratio_ = 1.0;
};

// The rate the engine runs at for a file of `rate`: the rate itself when the
// engine takes it, otherwise 96 kHz above 96 kHz and 48 kHz below.
int processingRate(int rate);

} // namespace zel::render
