// How the sections fill their part of a slice's activity record: a stage's
// gain summed frame by frame, and a detector's firing turned into events
// that may run across many slices.
#pragma once

#include "engine/activity.h"
#include "engine/chain_slice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel::oneknob {

// The sum of squares of a (left, right) frame.
inline double energyOf(double left, double right) {
    return left * left + right * right;
}

// Sums gains frame by frame into a reading.
class GainTally {
public:
    explicit GainTally(const SliceView& slice) {
        const int first = slice.firstLive();
        reading_.firstFrame = slice.outputFrame(first);
        reading_.frames = slice.frames() - first;
    }
    // A gain in dB, of one frame or of `frames` frames.
    void addDb(double db, std::int32_t frames = 1) {
        if (frames <= 0) {
            return;
        }
        reading_.minDb = std::min(reading_.minDb, db);
        if (db < -kActedOnDb) {
            reading_.actedFrames += frames;
            reading_.actedSumDb += db * frames;
        }
    }
    // A linear gain, 1 or below and above 1e-150. The acted-on ones are
    // multiplied up and taken to dB a product at a time: the sum of their
    // dB values without a logarithm for each.
    void addGain(double gain) {
        lowest_ = std::min(lowest_, gain);
        if (gain < kActedGain) {
            reading_.actedFrames += 1;
            if (product_ < kSmallestProduct) {
                takeProduct();
            }
            product_ *= gain;
        }
    }
    GainReading reading() {
        takeProduct();
        if (lowest_ < 1.0) {
            reading_.minDb = std::min(reading_.minDb, 20.0 * std::log10(lowest_));
        }
        return reading_;
    }

private:
    void takeProduct() {
        if (product_ != 1.0) {
            reading_.actedSumDb += 20.0 * std::log10(product_);
            product_ = 1.0;
        }
    }

    inline static const double kActedGain = std::pow(10.0, -kActedOnDb / 20.0);
    static constexpr double kSmallestProduct = 1e-150;
    GainReading reading_;
    double lowest_ = 1.0;
    double product_ = 1.0;
};

// The linear gain of every frame the view's section processed, gain(k)
// for frame k.
template <class Gain> GainReading readGain(const SliceView& slice, Gain&& gain) {
    GainTally tally(slice);
    for (int k = slice.firstLive(); k < slice.frames(); ++k) {
        tally.addGain(gain(k));
    }
    return tally.reading();
}

// A gain section's loop, apply(first, end, chunk), over each chunk the
// view's section processes. When the slice is read (`reading` not null) the
// same loop runs a frame at a time and each frame's attenuation,
// attenuationDb() after it, goes into the reading, so that the signal's loop
// stays the one it always is; a chunk over which still(first, end, chunk)
// says none is or will be applied runs whole and adds nothing (a gain of
// 0 dB changes no reading).
template <class Apply, class Still, class Attenuation>
void applyAndRead(SliceView& slice, GainReading* reading, Apply&& apply, Still&& still,
                  Attenuation&& attenuationDb) {
    GainTally tally(slice);
    slice.forEachChunk([&](int first, int end, const ChainSlice::Chunk& chunk) {
        if (reading == nullptr || still(first, end, chunk)) {
            apply(first, end, chunk);
            return;
        }
        for (int k = first; k < end; ++k) {
            apply(k, k + 1, chunk);
            tally.addDb(-attenuationDb());
        }
    });
    if (reading != nullptr) {
        *reading = tally.reading();
    }
}

// A stage's events, kept by the stage's section from slice to slice.
class EventTracker {
public:
    void prepare(double sampleRate) {
        bridge_ = static_cast<std::int64_t>(std::lround(kBridgeSeconds * sampleRate));
        reset();
    }
    void reset() {
        start_ = -1;
        next_ = -1;
    }

    // The events of the frames the view's section processed into `out`;
    // firing(k) tells whether the detector fired at frame k, energy(k) the
    // sum of squares of both channels the stage took in there. An event
    // still running is dropped when a slice does not follow on from the last
    // one read (the reading was off in between).
    template <class Firing, class Energy>
    void read(const SliceView& slice, EventReading& out, Firing&& firing, Energy&& energy) {
        const int first = slice.firstLive();
        const std::int64_t origin = slice.outputFrame(0);
        if (origin + first != next_) {
            start_ = -1;
        }
        for (int k = first; k < slice.frames(); ++k) {
            const std::int64_t at = origin + k;
            if (firing(k)) {
                if (start_ < 0) {
                    start_ = at;
                    energy_ = 0.0;
                    quietEnergy_ = 0.0;
                }
                energy_ += quietEnergy_ + energy(k);
                quietEnergy_ = 0.0;
                lastFiring_ = at;
            } else if (start_ >= 0) {
                if (at - lastFiring_ > bridge_) {
                    close(out);
                } else {
                    quietEnergy_ += energy(k);
                }
            }
        }
        next_ = origin + slice.frames();
        out.openSince = start_;
    }

private:
    // Runs less than this apart are one event.
    static constexpr double kBridgeSeconds = 0.05;

    void close(EventReading& out) {
        if (out.count < EventReading::kCapacity) {
            const std::int64_t end = lastFiring_ + 1;
            const double meanSquare = energy_ / (2.0 * static_cast<double>(end - start_));
            out.ended[static_cast<std::size_t>(out.count)] = {start_, end,
                                                              10.0 * std::log10(meanSquare)};
            out.count += 1;
        } else {
            out.dropped += 1;
        }
        start_ = -1;
    }

    std::int64_t bridge_ = 0;
    std::int64_t start_ = -1; // first frame of the event running, or -1
    std::int64_t lastFiring_ = -1;
    std::int64_t next_ = -1; // the frame after the last one read
    // Energy of the event through its last firing frame, and since.
    double energy_ = 0.0;
    double quietEnergy_ = 0.0;
};

} // namespace zel::oneknob
