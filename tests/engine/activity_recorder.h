// A sink for the engine's reading that keeps every record, and a comparison
// of two records field by field, bits for the figures.
#pragma once

#include "engine/activity.h"

#include "tests/common/bit_exact.h"

#include <cstddef>
#include <vector>

namespace zel::test {

// Keeps every record, in room made before the run.
class ActivityRecorder final : public oneknob::ActivitySink {
public:
    // Up to `room` records are stored without the vector growing. A record beyond that may make
    // `take` allocate in the middle of a run, so the room has to cover every slice of the run.
    explicit ActivityRecorder(std::size_t room) { slices.reserve(room); }
    void take(const oneknob::SliceActivity& slice) override { slices.push_back(slice); }
    std::vector<oneknob::SliceActivity> slices;
};

// The levels go through sameBits while the frame counts use plain equality, so there is no
// tolerance: a difference in the last bit is a difference.
inline bool sameGain(const oneknob::GainReading& a, const oneknob::GainReading& b) {
    return a.firstFrame == b.firstFrame && a.frames == b.frames && a.actedFrames == b.actedFrames &&
           sameBits(a.minDb, b.minDb) && sameBits(a.actedSumDb, b.actedSumDb);
}

// The counts are compared before the loop, so one bound serves both readings. Slots of `ended`
// from `count` on are not looked at: with a count of 2, entries 0 and 1 decide.
inline bool sameEvents(const oneknob::EventReading& a, const oneknob::EventReading& b) {
    if (a.count != b.count || a.dropped != b.dropped || a.openSince != b.openSince) {
        return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.count); ++i) {
        if (a.ended[i].start != b.ended[i].start || a.ended[i].end != b.ended[i].end ||
            !sameBits(a.ended[i].levelDb, b.ended[i].levelDb)) {
            return false;
        }
    }
    return true;
}

// Each nested reading goes through its own helper. A field added to SliceActivity stays uncompared
// until it is listed here.
inline bool sameActivity(const oneknob::SliceActivity& a, const oneknob::SliceActivity& b) {
    const oneknob::RumbleReading& ra = a.rumble;
    const oneknob::RumbleReading& rb = b.rumble;
    return a.firstFrame == b.firstFrame && a.frames == b.frames && sameGain(a.plosive, b.plosive) &&
           sameEvents(a.plosives, b.plosives) && sameGain(ra.gain, rb.gain) &&
           ra.engagedFrames == rb.engagedFrames && sameBits(ra.cutoffMinHz, rb.cutoffMinHz) &&
           sameBits(ra.cutoffMaxHz, rb.cutoffMaxHz) && sameBits(ra.cutoffSumHz, rb.cutoffSumHz) &&
           ra.engagedAtEnd == rb.engagedAtEnd && sameGain(a.breath, b.breath) &&
           sameEvents(a.breaths, b.breaths) && sameGain(a.deess, b.deess) &&
           sameGain(a.extraBreath, b.extraBreath) && sameGain(a.gap, b.gap) &&
           sameBits(a.wetShare, b.wetShare);
}

} // namespace zel::test
