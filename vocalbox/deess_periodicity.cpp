#include "vocalbox/deess_periodicity.h"

#include "dsp/clamp.h"
#include "dsp/lag_sums.h"

#include <algorithm>
#include <cmath>

namespace zel::vocalbox {

namespace {

constexpr int kRing = DeessPeriodicity::kRingLength;
// The window: the newest 120 samples.
constexpr int kWindow = 120;
// Pitches searched: 420 Hz down to 75 Hz, at most 112 samples back.
constexpr double kHighestPitchHz = 420.0;
constexpr double kLowestPitchHz = 75.0;
constexpr int kLongestLag = 112;
// A window quieter than this has no periodicity.
constexpr double kSilentWindow = 1e-24;

// Best normalised correlation of one channel's newest 120 ring samples with
// the same window `lag` samples earlier, over every second lag from lagMin.
// Lags run twelve at a time; each lag's sums keep their own ascending order.
double channelPeriodicity(const DeessPeriodicity::Ring& ring, int pos, int lagMin, int lagMax) {
    // lin[k] is the sample k writes back; split into even and odd k so that
    // lags two apart sit next to each other.
    alignas(16) double lin[kRing];
    for (int k = 0; k < kRing; ++k) {
        lin[k] = ring[(pos - k) & (kRing - 1)];
    }
    double e = 0.0;
    for (int j = 1; j <= kWindow; ++j) {
        e += lin[j] * lin[j];
    }
    if (e < kSilentWindow) {
        return 0.0;
    }
    alignas(16) double half[2][kRing / 2];
    for (int m = 0; m < kRing / 2; ++m) {
        for (int par = 0; par < 2; ++par) {
            half[par][m] = lin[2 * m + par];
        }
    }
    bool tried = false;
    double rho = 0.0;
    for (int base = lagMin; base <= lagMax; base += 24) {
        // Lane k holds the lag base + 2k; the window runs over j = 1 .. 120.
        dsp::LagSums<12> sums;
        const auto row = [&half, base](int n) {
            const int t = n + 1 + base;
            return half[t & 1] + (t >> 1);
        };
        dsp::addWindowLagSums<12>(lin + 1, kWindow, row, sums);
        for (int lane = 0; lane < 12; ++lane) {
            const int lag = base + 2 * lane;
            if (lag > lagMax) {
                break;
            }
            const double r =
                sums.cross[lane] / std::sqrt(e * sums.lagged[lane] + kSilentWindow * kSilentWindow);
            if (!tried || r > rho) {
                rho = r;
            }
            tried = true;
        }
    }
    return tried ? dsp::clamp01KeepNan(rho) : 0.0;
}

} // namespace

void DeessPeriodicity::prepare(double ringRate) {
    lagMin_ = std::max(1, static_cast<int>(ringRate / kHighestPitchHz));
    lagMax_ = std::min(kLongestLag, static_cast<int>(ringRate / kLowestPitchHz));
    reset();
}

void DeessPeriodicity::reset() {
    for (Ring& ring : rings_) {
        ring.fill(0.0);
    }
    position_ = 0;
    fill_ = 0;
    writesSincePoint_ = 0;
    value_ = 0.0;
    hasPending_ = false;
}

void DeessPeriodicity::push(double left, double right) {
    if (hasPending_) {
        // The writes from the 24th on overwrite samples the point's search reads.
        const int slot = writesSincePending_ - kUntouchedWrites;
        if (slot >= 0 && slot < kInterval - kUntouchedWrites) {
            for (int k = 0; k < 2; ++k) {
                overwritten_[k][slot] = rings_[k][position_];
            }
        }
        ++writesSincePending_;
    }
    rings_[0][position_] = left;
    rings_[1][position_] = right;
    position_ = (position_ + 1) % kRingLength;
    fill_ = std::min(fill_ + 1, kRingLength);
    if (writesSincePoint_ != kInterval - 1) {
        ++writesSincePoint_;
        return;
    }
    writesSincePoint_ = 0;
    if (fill_ < kSearchedSamples) {
        hasPending_ = false;
        value_ = 0.0;
        return;
    }
    pendingPosition_ = position_;
    writesSincePending_ = 0;
    hasPending_ = true;
}

double DeessPeriodicity::value() {
    if (hasPending_) {
        value_ = pending();
        hasPending_ = false;
    }
    return value_;
}

double DeessPeriodicity::peek() const {
    return hasPending_ ? pending() : value_;
}

double DeessPeriodicity::search(const std::array<Ring, 2>& rings, int pos) const {
    double best = 0.0;
    for (const Ring& ring : rings) {
        best = std::max(best, channelPeriodicity(ring, pos, lagMin_, lagMax_));
    }
    return best;
}

double DeessPeriodicity::pending() const {
    std::array<Ring, 2> rings = rings_;
    for (int m = kUntouchedWrites; m < writesSincePending_; ++m) {
        for (int k = 0; k < 2; ++k) {
            rings[k][(pendingPosition_ + m) % kRingLength] = overwritten_[k][m - kUntouchedWrites];
        }
    }
    return search(rings, pendingPosition_);
}

} // namespace zel::vocalbox
