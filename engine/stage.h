// The vocal repair chain: plosive softening, rumble removal, breath lowering,
// de-essing, extra breath attenuation and gap expansion on a stereo float
// signal, with the stages' latencies aligned and the amount smoothed.
#pragma once

#include <cstdint>
#include <memory>

namespace zel::oneknob {

struct StageSnapshot;

class Stage {
public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Accepts 44100, 48000, 88200 or 96000 Hz and a block size above 0; false
    // (and unprepared) otherwise or when a stage cannot be prepared.
    bool prepare(double sampleRate, int maxBlock);
    void reset();
    std::int32_t latency() const;
    std::int32_t tail() const;

    // Two input and two output channels of `frames` samples; `amount` is the
    // chain amount, 0.5..1. Null channels read as silence / are not written.
    void process(const float* const* in, float* const* out, int frames, double amount);

private:
    struct Impl;
    // The tests' read-only view (engine/stage_probe.h).
    friend StageSnapshot snapshot(const Stage& stage);

    std::unique_ptr<Impl> impl_;
};

} // namespace zel::oneknob
