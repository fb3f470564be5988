#include "vocalbox/adaptive_plosive.h"

#include "dsp/clamp.h"
#include "dsp/sanitise.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zel::vocalbox {

namespace {

constexpr double kPi = std::numbers::pi;

// Position p wrapped into [0, length) by adding the length while negative.
inline double wrapPosition(double p, double length) {
    while (p < 0.0) {
        p += length;
    }
    return p;
}

// a + (b - a)*frac between slot floor(p) and the next one, wrapping by size.
// p is never negative, so truncation is the floor.
inline double interpolate(const double* ring, std::size_t size, double p) {
    const double base = static_cast<double>(static_cast<std::int64_t>(p));
    const double frac = p - base;
    // p may round up onto the length itself after wrapping; that is slot 0.
    std::size_t i0 = static_cast<std::size_t>(base);
    while (i0 >= size) {
        i0 -= size;
    }
    const std::size_t i1 = i0 + 1 == size ? 0 : i0 + 1;
    const double a = ring[i0];
    const double b = ring[i1];
    return a + (b - a) * frac;
}

inline std::size_t wrapIndex(std::int64_t i, std::int64_t length) {
    while (i < 0) {
        i += length;
    }
    return static_cast<std::size_t>(i);
}

} // namespace

void AdaptivePlosive::prepare(double sampleRate, int delay) {
    if (!(sampleRate >= 32000.0 && sampleRate <= 192000.0) ||
        delay != std::lround(0.01 * sampleRate)) {
        for (ChannelState& c : channels_) {
            c = ChannelState{};
        }
        throw std::invalid_argument("Adaptive plosive requires 32\xE2\x80\x93"
                                    "192 kHz and a ten millisecond stage delay");
    }
    sampleRate_ = sampleRate;
    delay_ = delay;
    const double fs = sampleRate_;
    fast_ = std::exp(-1.0 / (0.003 * fs));
    slow_ = std::exp(-1.0 / (0.12 * fs));
    highPass_ = std::exp(-2.0 * kPi * 600.0 / fs);
    bright_ = std::exp(-1.0 / (0.01 * fs));
    osc_ = std::exp(-1.0 / (0.002 * fs));
    decay_ = std::exp(-1.0 / (0.012 * fs));
    maxPeriod_ = static_cast<std::int32_t>(fs / 25.0) + 8;
    tapStep_ = static_cast<std::int64_t>(0.002 * fs);
    if (tapStep_ < 2) {
        tapStep_ = 1;
    }

    // The oscillation test's windows as bounds on r and h. Away from the
    // bounds the outcome is certain; within the margin the test is computed.
    const double tapSpacing = static_cast<double>(tapStep_);
    constexpr double margin = 1e-9;
    const double rLow = std::exp(-tapSpacing / (0.012 * fs));
    const double rHigh = std::exp(-tapSpacing / (0.065 * fs));
    decayRLow_[0] = rLow * (1.0 - margin);
    decayRLow_[1] = rLow * (1.0 + margin);
    decayRHigh_[0] = rHigh * (1.0 + margin);
    decayRHigh_[1] = rHigh * (1.0 - margin);
    decayQLow_ = rLow * rLow * (1.0 - 4.0 * margin);
    decayQHigh_ = rHigh * rHigh * (1.0 + 4.0 * margin);
    const double thetaLow = 25.0 * 2.0 * kPi * tapSpacing / fs;
    const double thetaHigh = 200.0 * 2.0 * kPi * tapSpacing / fs;
    if (thetaLow > 0.01 && thetaHigh < 3.0) {
        const double hHigh = std::cos(thetaLow);
        const double hLow = std::cos(thetaHigh);
        freqHLow_[0] = hLow - margin;
        freqHLow_[1] = hLow + margin;
        freqHHigh_[0] = hHigh + margin;
        freqHHigh_[1] = hHigh - margin;
    } else {
        // No shortcut: every h falls between the bounds.
        freqHLow_[0] = -2.0;
        freqHLow_[1] = 2.0;
        freqHHigh_[0] = 2.0;
        freqHHigh_[1] = -2.0;
    }

    const std::size_t d = static_cast<std::size_t>(delay_);
    const std::size_t p = static_cast<std::size_t>(maxPeriod_);
    const std::size_t brightLength = static_cast<std::size_t>(0.05 * fs) + 1;
    for (ChannelState& c : channels_) {
        c.windowRing.assign(d + 2, 0.0);
        c.firstAvgRing.assign(d + 2, 0.0);
        c.lowBandRing.assign(d + 1, 0.0);
        c.brightRing.assign(brightLength, 0.0);
        c.history.assign(3 * p, 0.0);
        c.templateCycle.assign(p, 0.0);
    }
    reset();
}

void AdaptivePlosive::reset() {
    n_ = 0;
    currentCutoff_ = 0.0;
    windowMinusOne_ = 0;
    windowSlot_ = lowBandSlot_ = historySlot_ = brightnessSlot_ = 0;
    for (ChannelState& c : channels_) {
        std::fill(c.windowRing.begin(), c.windowRing.end(), 0.0);
        std::fill(c.firstAvgRing.begin(), c.firstAvgRing.end(), 0.0);
        std::fill(c.lowBandRing.begin(), c.lowBandRing.end(), 0.0);
        std::fill(c.brightRing.begin(), c.brightRing.end(), 0.0);
        std::fill(c.history.begin(), c.history.end(), 0.0);
        std::fill(c.templateCycle.begin(), c.templateCycle.end(), 0.0);
        c.yFast = c.ySlow = c.holdUntil = c.sum1 = c.sum2 = 0.0;
        c.previousE = c.lastCrossing = c.period = c.previousPeriod = 0.0;
        c.previousLevel = c.cycleCount = c.cycleSum = 0.0;
        c.eFast = c.eSlow = c.detection = c.templatePhase = c.samplesLocked = 0.0;
        c.hp1 = c.hpPrevIn = c.hp2 = c.hpPrev1 = 0.0;
        c.brightPower = c.oscillationScore = 0.0;
        c.fillCount = 0;
        c.periodicCount = 0;
        c.templateLength = 0;
        c.locked = false;
    }
}

void AdaptivePlosive::setCutoff(double cutoff) {
    currentCutoff_ = cutoff;
    // The double moving average of this length is 3 dB down at the cutoff.
    std::int64_t length = std::lround(0.319 * sampleRate_ / cutoff);
    if (length <= 0) {
        length = 1;
    }
    length = std::min<std::int64_t>(length, static_cast<std::int64_t>(delay_) + 1);
    window_ = static_cast<std::int32_t>(length);
    windowMinusOne_ = window_ - 1;
    windowSlot_ = static_cast<std::size_t>(n_ % static_cast<std::uint64_t>(window_));
    for (ChannelState& c : channels_) {
        c.fillCount = 0;
        c.periodicCount = 0;
        c.locked = false;
        c.detection = 0.0;
        c.holdUntil = 0.0;
        c.sum1 = 0.0;
        c.sum2 = 0.0;
    }
    settle_ = static_cast<std::int32_t>(0.08 * sampleRate_) + 1;
}

bool AdaptivePlosive::lockStarts(const ChannelState& c, double residual, double norm,
                                 double brightnessBefore, double brightness) const {
    const double onset =
        dsp::clamp01KeepNan((std::sqrt(c.eFast / std::max(c.eSlow, 1e-18)) - 1.03) / 0.32);
    const double deviation = dsp::clamp01KeepNan(std::abs(residual) / norm - 0.6);
    return deviation * onset * std::min(brightnessBefore, brightness) > 0.2;
}

double AdaptivePlosive::runChannel(ChannelState& c, double x, const RingSlots& slots) {
    const double fs = sampleRate_;
    const double nd = static_cast<double>(n_);
    const std::int32_t windowLength = window_;
    const double divisor = static_cast<double>(windowLength);

    // Double moving average.
    const std::size_t w = slots.window;
    const bool filling = c.fillCount < windowLength;
    c.sum1 += x - (filling ? 0.0 : c.windowRing[w]);
    c.windowRing[w] = x;
    const double m1 = c.sum1 / divisor;
    if (filling) {
        c.sum2 += m1;
        c.fillCount += 1;
    } else {
        c.sum2 += m1 - c.firstAvgRing[w];
    }
    c.firstAvgRing[w] = m1;
    const double y = c.sum2 / divisor;

    // Alignment with the stage delay.
    c.lowBandRing[slots.lowBand] = y;
    const double aligned = c.lowBandRing[slots.aligned];

    const std::size_t historyLength = c.history.size();
    const std::size_t slot = slots.history;
    c.history[slot] = aligned;
    const double e2 = aligned * aligned;
    c.cycleSum += e2;
    c.cycleCount += 1.0;
    c.eFast = e2 + (c.eFast - e2) * fast_;
    c.eSlow = e2 + (c.eSlow - e2) * slow_;

    // Cycle tracking at an upward zero crossing.
    if (c.previousE <= 0.0 && aligned > 0.0) {
        const double crossing = nd - aligned / (aligned - c.previousE);
        const double period = crossing - c.lastCrossing;
        c.lastCrossing = crossing;
        const double level = std::sqrt(c.cycleSum / std::max(1.0, c.cycleCount));
        const bool regular = fs / 250.0 < period && period < fs / 25.0 && c.previousPeriod > 0.0 &&
                             std::abs(period / c.previousPeriod - 1.0) < 0.055 && level > 1e-7 &&
                             c.previousLevel > 0.0 &&
                             std::abs(level / c.previousLevel - 1.0) < 0.18;
        if (regular) {
            c.periodicCount = std::min(c.periodicCount, 5) + 1;
            if (!c.locked) {
                c.period = period;
            }
        } else if (!c.locked) {
            c.periodicCount = std::max(c.periodicCount - 1, 0);
        }
        if (std::abs(level / std::max(c.previousLevel, 1e-12) - 1.0) < 0.025) {
            c.holdUntil = nd + 0.04 * fs;
        }
        c.previousPeriod = period;
        c.previousLevel = level;
        c.cycleSum = 0.0;
        c.cycleCount = 0.0;
    }

    // Brightness: two 600 Hz one-pole high-passes in series.
    c.hp1 = (c.hp1 + x - c.hpPrevIn) * highPass_;
    c.hpPrevIn = x;
    c.hp2 = (c.hp2 + c.hp1 - c.hpPrev1) * highPass_;
    c.hpPrev1 = c.hp1;
    const double hp2sq = c.hp2 * c.hp2;
    c.brightPower = hp2sq + (c.brightPower - hp2sq) * bright_;
    // A numerator of at least the divisor clamps to 1 whatever the quotient.
    const double brightExcess = c.brightPower / std::max(c.eFast, 1e-18) - 0.0008;
    const double brightness =
        brightExcess >= 0.002 ? 1.0 : dsp::clamp01KeepNan(brightExcess / 0.002);
    const double brightnessBefore = c.brightRing[slots.brightness];
    c.brightRing[slots.brightness] = brightness;

    // Residual against the voice prediction.
    double residual = aligned;
    double v = 0.0;
    if (c.periodicCount >= 2 && c.period > 0.0) {
        const double voicePeriod = c.period;
        const double hl = static_cast<double>(historyLength);
        const double hd = static_cast<double>(slot);
        const double p1 =
            interpolate(c.history.data(), historyLength, wrapPosition(hd - voicePeriod, hl));
        const double norm = std::max(c.previousLevel, 1e-7);
        if (!c.locked) {
            residual = aligned - p1;
            // Below 0.6 norms (with a margin) the deviation is 0 and no lock
            // can start, so the onset is not needed.
            if (nd < c.holdUntil && !(std::abs(residual) < 0.6 * norm * (1.0 - 1e-9)) &&
                lockStarts(c, residual, norm, brightnessBefore, brightness)) {
                c.locked = true;
                c.samplesLocked = 0.0;
                const double up = std::ceil(voicePeriod);
                c.templateLength =
                    up < 2.0 ? 2 : std::min(maxPeriod_, static_cast<std::int32_t>(up));
                const double len = static_cast<double>(c.templateLength);
                for (std::int32_t j = 0; j < c.templateLength; ++j) {
                    const double pos =
                        hd - 2.0 * voicePeriod + static_cast<double>(j) * voicePeriod / len;
                    c.templateCycle[static_cast<std::size_t>(j)] =
                        interpolate(c.history.data(), historyLength, wrapPosition(pos, hl));
                }
                c.templatePhase = 0.0;
            }
        }
        if (c.locked) {
            const std::size_t tl = static_cast<std::size_t>(c.templateLength);
            const double len = static_cast<double>(c.templateLength);
            const double pred = interpolate(c.templateCycle.data(), tl, c.templatePhase);
            c.templatePhase += len / voicePeriod;
            while (c.templatePhase >= len) {
                c.templatePhase -= len;
            }
            c.samplesLocked += 1.0;
            residual = aligned - pred;
            v = c.samplesLocked > 0.09 * fs
                    ? 0.0
                    : dsp::clamp01KeepNan((std::abs(residual) / norm - 0.14) / 0.6);
        }
    }

    // Decaying-oscillation test on the undelayed low band.
    const double y0 = y;
    const double y1 = c.lowBandRing[slots.taps[0]];
    const double y2 = c.lowBandRing[slots.taps[1]];
    const double y3 = c.lowBandRing[slots.taps[2]];
    const double y0sq = y0 * y0;
    c.yFast = y0sq + (c.yFast - y0sq) * fast_;
    c.ySlow = y0sq + (c.ySlow - y0sq) * slow_;
    const double test = oscillationTest(y0, y1, y2, y3) ? 1.0 : 0.0;
    c.oscillationScore = test + (c.oscillationScore - test) * osc_;
    if (c.periodicCount <= 1 && !c.locked && c.oscillationScore > 0.97 &&
        std::sqrt(c.yFast / std::max(c.ySlow, 1e-18)) > 1.1) {
        v = std::max(v, dsp::clamp01KeepNan((c.oscillationScore - 0.97) / 0.02));
    }

    // Smoothed detection.
    if (v > c.detection) {
        c.detection = v;
    } else {
        c.detection = v + (c.detection - v) * decay_;
    }
    if (c.detection < 1e-6) {
        c.detection = 0.0;
    }
    if (c.locked && c.detection == 0.0) {
        c.locked = false;
        c.periodicCount = 0;
    }
    if (settle_ > 0) {
        c.detection = 0.0;
        residual = 0.0;
    }
    c.previousE = aligned;
    return residual;
}

// Fits a two-pole resonance to four samples Y apart: true when it rings
// between 25 and 200 Hz and decays in 12 to 65 ms.
// y0 is the newest sample, y3 the oldest; a2 is the fit's second coefficient
// (-r² for a decaying pole pair), r the pole radius per Y samples and h the
// cosine of the pole angle.
bool AdaptivePlosive::oscillationTest(double y0, double y1, double y2, double y3) const {
    const double det = y1 * y3 - y2 * y2;
    if (!(std::abs(det) > 0.015 * (y0 * y0 + y1 * y1 + y2 * y2 + y3 * y3) + 1e-15)) {
        return false;
    }
    const double num = y1 * y1 - y0 * y2;
    // a2 = num/det < 0 needs opposite signs; r = sqrt(-a2) < 1 needs
    // |num| < |det|; the decay window needs -a2 inside (rLow^2, rHigh^2).
    if (num == 0.0 || (num < 0.0) == (det < 0.0)) {
        return false;
    }
    const double an = std::abs(num);
    const double ad = std::abs(det);
    if (an >= ad || an <= ad * decayQLow_ || an >= ad * decayQHigh_) {
        return false;
    }
    const double a2 = num / det;
    if (!(a2 < 0.0)) {
        return false;
    }
    const double r = std::sqrt(-a2);
    if (!(r < 1.0)) {
        return false;
    }
    const double fs = sampleRate_;
    const double tapSpacing = static_cast<double>(tapStep_);
    // Decay time -Y/(fs ln r) within 12..65 ms, decided by r where certain.
    if (r <= decayRLow_[0] || r >= decayRHigh_[0]) {
        return false;
    }
    if (!(r >= decayRLow_[1] && r <= decayRHigh_[1])) {
        const double decayTime = -tapSpacing / (fs * std::log(r));
        if (!(0.012 < decayTime && decayTime < 0.065)) {
            return false;
        }
    }
    const double h = ((y0 * y3 - y1 * y2) / det) / (2.0 * r);
    if (!(std::abs(h) < 1.0)) {
        return false;
    }
    // Frequency acos(h) fs/(2 pi Y) within 25..200 Hz, decided by h where certain.
    if (h <= freqHLow_[0] || h >= freqHHigh_[0]) {
        return false;
    }
    if (h >= freqHLow_[1] && h <= freqHHigh_[1]) {
        return true;
    }
    const double frequency = std::acos(h) * fs / (2.0 * kPi * tapSpacing);
    return 25.0 < frequency && frequency < 200.0;
}

std::array<double, 3> AdaptivePlosive::processStereo(const double* input, double cutoffHz) {
    if (channels_[0].history.empty()) {
        return {0.0, 0.0, 0.0};
    }
    const double cutoff = std::isfinite(cutoffHz) ? std::clamp(cutoffHz, 20.0, 250.0) : 120.0;
    if (cutoff != currentCutoff_) {
        setCutoff(cutoff);
    }
    const std::int64_t lowLength = static_cast<std::int64_t>(delay_) + 1;
    const std::int64_t newest = static_cast<std::int64_t>(lowBandSlot_);
    RingSlots slots;
    slots.window = windowSlot_;
    slots.lowBand = lowBandSlot_;
    slots.aligned =
        wrapIndex(newest - (static_cast<std::int64_t>(delay_) - window_ + 1), lowLength);
    for (int k = 0; k < 3; ++k) {
        slots.taps[k] = wrapIndex(newest - (k + 1) * tapStep_, lowLength);
    }
    slots.history = historySlot_;
    slots.brightness = brightnessSlot_;

    const double r0 = runChannel(channels_[0], dsp::sanitise(input[0]), slots);
    const double r1 = runChannel(channels_[1], dsp::sanitise(input[1]), slots);
    const double weight = std::max(std::max(0.0, channels_[0].detection), channels_[1].detection);
    if (settle_ > 0) {
        settle_ -= 1;
    }
    n_ += 1;
    if (++windowSlot_ == static_cast<std::size_t>(window_)) {
        windowSlot_ = 0;
    }
    if (++lowBandSlot_ == static_cast<std::size_t>(lowLength)) {
        lowBandSlot_ = 0;
    }
    if (++historySlot_ == channels_[0].history.size()) {
        historySlot_ = 0;
    }
    if (++brightnessSlot_ == channels_[0].brightRing.size()) {
        brightnessSlot_ = 0;
    }
    return {r0, r1, weight};
}

} // namespace zel::vocalbox
