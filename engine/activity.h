// What the repair chain's stages did to one slice: a read-only record each
// stage's section fills while the slice passes, when the slice's owner asks.
// Positions are output frames since the last reset; output frame f carries
// the input frame f - latency().
#pragma once

#include <array>
#include <cstdint>

namespace zel::oneknob {

// A frame counts as acted on when a stage lowers it by more than this, dB.
inline constexpr double kActedOnDb = 0.1;

// One stage's gain over the frames of a slice it processed, which may lie
// ahead of the slice's own output frames (by the latency of the stages after
// it): frames firstFrame .. firstFrame + frames - 1 of the output.
struct GainReading {
    std::int64_t firstFrame = 0;
    std::int32_t frames = 0;
    std::int32_t actedFrames = 0; // frames lowered by more than kActedOnDb
    double minDb = 0.0;           // the lowest gain, dB; 0 when none was below 0
    double actedSumDb = 0.0;      // the gains of the acted-on frames summed, dB

    // The mean gain of the acted-on frames, dB; 0 without any.
    double meanDb() const { return actedFrames > 0 ? actedSumDb / actedFrames : 0.0; }
};

// A run of frames where a detector fired: output frames start .. end - 1,
// and the level of what the stage took in over them (RMS of both channels).
struct ActivityEvent {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double levelDb = 0.0; // dBFS; -inf for silence
};

// The events that ended in a slice's reading (runs less than 50 ms apart are
// one event), and the start of one still running at its end.
struct EventReading {
    static constexpr int kCapacity = 8;
    std::array<ActivityEvent, kCapacity> ended{};
    std::int32_t count = 0;      // events in `ended`, in order
    std::int32_t dropped = 0;    // events past the capacity, not kept
    std::int64_t openSince = -1; // start of the event still running; -1: none
};

// The rumble filter: where it ran and its corner. Its gain, per frame it ran
// on, is the energy change of the slice's engaged frames.
struct RumbleReading {
    GainReading gain;
    std::int32_t engagedFrames = 0; // frames the high-pass ran on
    double cutoffMinHz = 0.0;       // its corner over those frames; 0 without any
    double cutoffMaxHz = 0.0;
    double cutoffSumHz = 0.0; // summed over them: the mean is sum / engagedFrames
    bool engagedAtEnd = false;
};

// One slice's record. The gains of the plosive stage and the rumble filter
// cover later output frames than the slice's own; all others cover the
// slice's output frames past the chain's priming.
struct SliceActivity {
    std::int64_t firstFrame = 0; // output frame of the slice's first frame
    std::int32_t frames = 0;
    // The gain on the part of the low band the plosive softening takes out
    // (1 minus the share removed), and where its adaptive detector fired.
    GainReading plosive;
    EventReading plosives;
    RumbleReading rumble;
    // The breath detector's gain above 300 Hz, 1 - (1 - breath gain) x the
    // breath weight, and the breaths: where the weight is at least 1/2.
    GainReading breath;
    EventReading breaths;
    GainReading deess; // the cut's gain at the centres of its two bands
    GainReading extraBreath;
    GainReading gap;
    // The engine's weight of the repaired signal in its output at the slice's
    // last frame, 0..1 (1 from a chain alone): what the gains above count for.
    double wetShare = 1.0;
};

// Where an engine hands each slice's record, in output order, on the thread
// that runs its back end (Engine::runBack, or process). It must not block.
class ActivitySink {
public:
    virtual void take(const SliceActivity& slice) = 0;

protected:
    ~ActivitySink() = default;
};

} // namespace zel::oneknob
