// The de-esser's voicing measure: how periodic the decimated low voice band
// is, from the best normalised correlation of its newest 120 samples with
// the same window a pitch period earlier, taken every 32 ring writes. The
// search of an analysis point runs only when the detector reads it; until
// then the samples the later writes overwrite are kept.
#pragma once

#include <array>

namespace zel::vocalbox {

class DeessPeriodicity {
public:
    static constexpr int kRingLength = 256;
    using Ring = std::array<double, kRingLength>;

    // The lag range for rings written at `ringRate` samples per second.
    void prepare(double ringRate);
    // Empty rings and no periodicity.
    void reset();

    // One decimated sample of each channel; every 32nd makes an analysis point.
    void push(double left, double right);

    // The periodicity, 0..1, of the latest analysis point (0 until the rings
    // hold 232 samples), its search run now if it has not been.
    double value();
    // The same, leaving a search still to run where it was.
    double peek() const;

private:
    // Best correlation of either channel's window in `rings`, whose newest
    // sample stands before `pos`.
    double search(const std::array<Ring, 2>& rings, int pos) const;
    // The pending point's periodicity, from the rings as they stood there.
    double pending() const;

    std::array<Ring, 2> rings_{};
    int position_ = 0; // next slot to write
    int fill_ = 0;
    int writesSincePoint_ = 0;
    int lagMin_ = 1;
    int lagMax_ = 1;
    double value_ = 0.0;

    // The writes after a point that leave the samples its search reads alone;
    // the next point comes kInterval writes after it.
    static constexpr int kSearchedSamples = 232;
    static constexpr int kInterval = 32;
    static constexpr int kUntouchedWrites = kRingLength - kSearchedSamples;
    // The pending point: where it stood, the writes since, and the samples
    // they overwrote.
    std::array<std::array<double, kInterval - kUntouchedWrites>, 2> overwritten_{};
    int pendingPosition_ = 0;
    int writesSincePending_ = 0;
    bool hasPending_ = false;
};

} // namespace zel::vocalbox
