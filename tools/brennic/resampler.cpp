/*
 * Feeds interleaved floats through one soxr stream and appends what it yields to the caller's
 * vector. prepare must succeed before process, since it creates the handle and sets the channel
 * count and ratio that process sizes its buffer with.
 */
#include "tools/brennic/resampler.h"

#include "engine/formats.h"

#include <cmath>
#include <soxr.h>

namespace zel::render {

Resampler::~Resampler() {
    if (soxr_ != nullptr) {
        soxr_delete(soxr_);
    }
}

bool Resampler::prepare(double fromRate, double toRate, int channels, std::string& error) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_ = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &err, &io, &quality,
                        nullptr);
    if (soxr_ == nullptr || err != nullptr) {
        error = std::string("cannot convert the sample rate: ") + (err ? err : "unknown error");
        return false;
    }
    channels_ = channels;
    ratio_ = toRate / fromRate;
    return true;
}

bool Resampler::process(const float* in, std::int64_t frames, std::vector<float>& out,
                        std::string& error) {
    if (in != nullptr && frames == 0) {
        return true; // soxr would read a null-looking empty block as the end
    }
    const std::size_t ch = static_cast<std::size_t>(channels_);
    std::size_t consumed = 0;
    const std::size_t total = in == nullptr ? 0 : static_cast<std::size_t>(frames);
    for (;;) {
        // Room for the expected output plus a margin: 4096 frames from 44100 to 48000 Hz give 4459
        // + 1024 = 5483. A flush has no input, so it gets 1024 frames a turn.
        const std::size_t room =
            static_cast<std::size_t>(std::ceil(static_cast<double>(total - consumed) * ratio_)) +
            1024;
        const std::size_t base = out.size();
        out.resize(base + room * ch);
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t err =
            soxr_process(soxr_, in == nullptr ? nullptr : in + consumed * ch, total - consumed,
                         &used, out.data() + base, room, &made);
        out.resize(base + made * ch);
        if (err != nullptr) {
            error = std::string("cannot convert the sample rate: ") + err;
            return false;
        }
        consumed += used;
        // A flush ends when soxr yields nothing more. Otherwise all input must be consumed and the
        // buffer left partly empty, as a full one may mean that more output is waiting.
        if (in == nullptr ? made == 0 : (consumed >= total && made < room)) {
            return true;
        }
    }
}

int processingRate(int rate) {
    if (zel::oneknob::isSupportedRate(rate)) {
        return rate;
    }
    // An unsupported 192000 becomes 96000, an unsupported 22050 becomes 48000.
    return rate > 96000 ? 96000 : 48000;
}

} // namespace zel::render
