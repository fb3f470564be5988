#include "vocalbox/adaptive_plosive.h"

#include "dsp/clamp.h"
#include "dsp/lanes.h"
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

// The next ring slot.
inline void advance(std::size_t& slot, std::size_t length) {
    if (++slot == length) {
        slot = 0;
    }
}

// The slot `back` places before `slot` in a ring of `length`, back <= length.
inline std::size_t slotBefore(std::size_t slot, std::size_t back, std::size_t length) {
    return slot >= back ? slot - back : slot + length - back;
}

namespace lanes = dsp::lanes;

} // namespace

void AdaptivePlosive::prepare(double sampleRate, int delay) {
    if (!(sampleRate >= 32000.0 && sampleRate <= 192000.0) ||
        delay != std::lround(0.01 * sampleRate)) {
        for (ChannelState& c : channels_) {
            c = ChannelState{};
        }
        pair_ = PairState{};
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
    pair_.windowRing.assign(2 * (d + 2), 0.0);
    pair_.firstAvgRing.assign(2 * (d + 2), 0.0);
    pair_.lowBandRing.assign(2 * (d + 1), 0.0);
    pair_.brightRing.assign(2 * brightLength, 0.0);
    for (ChannelState& c : channels_) {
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
        std::vector<double> history = std::move(c.history);
        std::vector<double> templateCycle = std::move(c.templateCycle);
        std::fill(history.begin(), history.end(), 0.0);
        std::fill(templateCycle.begin(), templateCycle.end(), 0.0);
        c = ChannelState{};
        c.history = std::move(history);
        c.templateCycle = std::move(templateCycle);
    }
    PairState& q = pair_;
    std::fill(q.windowRing.begin(), q.windowRing.end(), 0.0);
    std::fill(q.firstAvgRing.begin(), q.firstAvgRing.end(), 0.0);
    std::fill(q.lowBandRing.begin(), q.lowBandRing.end(), 0.0);
    std::fill(q.brightRing.begin(), q.brightRing.end(), 0.0);
    for (int ch = 0; ch < 2; ++ch) {
        q.sum1[ch] = q.sum2[ch] = q.eFast[ch] = q.eSlow[ch] = q.yFast[ch] = q.ySlow[ch] = 0.0;
        q.cycleSum[ch] = q.cycleCount[ch] = q.previousE[ch] = 0.0;
        q.hp1[ch] = q.hpPrevIn[ch] = q.hp2[ch] = q.hpPrev1[ch] = 0.0;
        q.brightPower[ch] = q.oscillationScore[ch] = 0.0;
    }
    q.fillCount = 0;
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
        c.periodicCount = 0;
        c.locked = false;
        c.detection = 0.0;
        c.holdUntil = 0.0;
    }
    pair_.fillCount = 0;
    for (int ch = 0; ch < 2; ++ch) {
        pair_.sum1[ch] = 0.0;
        pair_.sum2[ch] = 0.0;
    }
    settle_ = static_cast<std::int32_t>(0.08 * sampleRate_) + 1;
}

bool AdaptivePlosive::lockStarts(double eFast, double eSlow, double residual, double norm,
                                 double brightnessBefore, double brightness) const {
    const double onset =
        dsp::clamp01KeepNan((std::sqrt(eFast / std::max(eSlow, 1e-18)) - 1.03) / 0.32);
    const double deviation = dsp::clamp01KeepNan(std::abs(residual) / norm - 0.6);
    return deviation * onset * std::min(brightnessBefore, brightness) > 0.2;
}

// Both channels' moving averages, followers, high-passes and oscillation
// fits for `count` samples, lane 0 left and lane 1 right; none of them
// depends on the branching state, so they run ahead of it. Three loops, each
// with few enough values live to stay in registers.
void AdaptivePlosive::runPairs(const double* input, int count, PairSample* samples) {
    using namespace lanes;
    PairState& q = pair_;
    const V2 vFast = splat(fast_), vSlow = splat(slow_);

    const std::size_t lowBandStart = lowBandSlot_;

    // Double moving average, alignment with the stage delay, E followers.
    {
        const std::size_t windowLength = static_cast<std::size_t>(window_);
        const std::size_t lowLength = static_cast<std::size_t>(delay_) + 1;
        const std::size_t historyLength = channels_[0].history.size();
        // D - e + 1 lies in 0..D, so one wrap places the aligned slot.
        const std::size_t lag = static_cast<std::size_t>(delay_ - window_ + 1);
        // Dividing by a power of two and multiplying by its reciprocal both
        // round the same exact quotient once, so they agree bit for bit.
        const bool powerOfTwo = (window_ & (window_ - 1)) == 0;
        const V2 divisor = splat(static_cast<double>(window_));
        const V2 reciprocal = splat(1.0 / static_cast<double>(window_));
        double* const windowRing = q.windowRing.data();
        double* const firstAvgRing = q.firstAvgRing.data();
        double* const lowBandRing = q.lowBandRing.data();
        double* const history0 = channels_[0].history.data();
        double* const history1 = channels_[1].history.data();
        V2 sum1 = load(q.sum1), sum2 = load(q.sum2);
        V2 eFast = load(q.eFast), eSlow = load(q.eSlow);
        V2 cycleSum = load(q.cycleSum), cycleCount = load(q.cycleCount);
        V2 previousE = load(q.previousE);
        const V2 one = splat(1.0);
        std::size_t w = windowSlot_, b = lowBandSlot_, h = historySlot_;
        for (int j = 0; j < count; ++j) {
            PairSample& out = samples[j];
            const V2 x = sanitise(load(input + 2 * j));
            store(out.input, x);

            const bool filling = q.fillCount < window_;
            sum1 = add(sum1, sub(x, filling ? zero() : load(windowRing + 2 * w)));
            store(windowRing + 2 * w, x);
            const V2 m1 = powerOfTwo ? mul(sum1, reciprocal) : div(sum1, divisor);
            if (filling) {
                sum2 = add(sum2, m1);
                q.fillCount += 1;
            } else {
                sum2 = add(sum2, sub(m1, load(firstAvgRing + 2 * w)));
            }
            store(firstAvgRing + 2 * w, m1);
            const V2 y = powerOfTwo ? mul(sum2, reciprocal) : div(sum2, divisor);

            store(lowBandRing + 2 * b, y);
            const V2 aligned = load(lowBandRing + 2 * slotBefore(b, lag, lowLength));
            store(out.aligned, aligned);
            history0[h] = lane0(aligned);
            history1[h] = lane1(aligned);
            const V2 e2 = mul(aligned, aligned);
            eFast = add(e2, mul(sub(eFast, e2), vFast));
            eSlow = add(e2, mul(sub(eSlow, e2), vSlow));
            store(out.eFast, eFast);
            store(out.eSlow, eSlow);

            // The sums of the cycle so far, cleared after an upward zero
            // crossing of E (where the tracking reads them).
            cycleSum = add(cycleSum, e2);
            cycleCount = add(cycleCount, one);
            store(out.cycleSum, cycleSum);
            store(out.cycleCount, cycleCount);
            store(out.previousE, previousE);
            const V2 crossing = bitAnd(lessEqual(previousE, zero()), greater(aligned, zero()));
            out.crossings = bits(crossing);
            cycleSum = bitAndNot(crossing, cycleSum);
            cycleCount = bitAndNot(crossing, cycleCount);
            previousE = aligned;

            advance(w, windowLength);
            advance(b, lowLength);
            advance(h, historyLength);
        }
        store(q.sum1, sum1);
        store(q.sum2, sum2);
        store(q.eFast, eFast);
        store(q.eSlow, eSlow);
        store(q.cycleSum, cycleSum);
        store(q.cycleCount, cycleCount);
        store(q.previousE, previousE);
        windowSlot_ = w;
        lowBandSlot_ = b;
        historySlot_ = h;
    }

    // Brightness: two 600 Hz one-pole high-passes in series.
    {
        const std::size_t brightLength = q.brightRing.size() / 2;
        const V2 vHighPass = splat(highPass_), vBright = splat(bright_);
        const V2 one = splat(1.0), powerFloor = splat(1e-18);
        const V2 brightOffset = splat(0.0008), brightSpan = splat(0.002);
        double* const brightRing = q.brightRing.data();
        V2 hp1 = load(q.hp1), hpPrevIn = load(q.hpPrevIn), hp2 = load(q.hp2),
           hpPrev1 = load(q.hpPrev1);
        V2 brightPower = load(q.brightPower);
        std::size_t bs = brightnessSlot_;
        for (int j = 0; j < count; ++j) {
            PairSample& out = samples[j];
            const V2 x = load(out.input);
            hp1 = mul(sub(add(hp1, x), hpPrevIn), vHighPass);
            hpPrevIn = x;
            hp2 = mul(sub(add(hp2, hp1), hpPrev1), vHighPass);
            hpPrev1 = hp1;
            const V2 hp2sq = mul(hp2, hp2);
            brightPower = add(hp2sq, mul(sub(brightPower, hp2sq), vBright));
            // A numerator of at least the divisor clamps to 1 whatever the quotient.
            const V2 brightExcess =
                sub(div(brightPower, max(load(out.eFast), powerFloor)), brightOffset);
            // Below 0 the quotient is negative too (500 times the excess, so
            // never rounded to 0) and clamps to +0: only lanes in 0..0.002
            // (or NaN) need the division.
            const V2 saturated = greaterEqual(brightExcess, brightSpan);
            const V2 settled = bitOr(saturated, less(brightExcess, zero()));
            const V2 brightness =
                bits(settled) == 3
                    ? bitAnd(saturated, one)
                    : select(saturated, one, clamp01KeepNan(div(brightExcess, brightSpan)));
            store(out.brightnessBefore, load(brightRing + 2 * bs));
            store(brightRing + 2 * bs, brightness);
            store(out.brightness, brightness);
            advance(bs, brightLength);
        }
        store(q.hp1, hp1);
        store(q.hpPrevIn, hpPrevIn);
        store(q.hp2, hp2);
        store(q.hpPrev1, hpPrev1);
        store(q.brightPower, brightPower);
        brightnessSlot_ = bs;
    }

    // Decaying-oscillation fit on the undelayed low band, read back from its
    // ring: a slot is overwritten D + 1 samples later, and the oldest tap,
    // 3Y back, is still there for a pass of up to D + 1 - 3Y > 0.004 fs
    // samples (over 128, more than kPass).
    {
        const std::size_t lowLength = static_cast<std::size_t>(delay_) + 1;
        // 3Y < D + 1, so one wrap places every tap.
        const std::size_t tapStep = static_cast<std::size_t>(tapStep_);
        const double* const lowBandRing = q.lowBandRing.data();
        std::size_t b = lowBandStart;
        const V2 vOsc = splat(osc_);
        const V2 decayQLow = splat(decayQLow_), decayQHigh = splat(decayQHigh_);
        V2 yFast = load(q.yFast), ySlow = load(q.ySlow), score = load(q.oscillationScore);
        for (int j = 0; j < count; ++j) {
            PairSample& out = samples[j];
            const V2 y = load(lowBandRing + 2 * b);
            const V2 y1 = load(lowBandRing + 2 * slotBefore(b, tapStep, lowLength));
            const V2 y2 = load(lowBandRing + 2 * slotBefore(b, 2 * tapStep, lowLength));
            const V2 y3 = load(lowBandRing + 2 * slotBefore(b, 3 * tapStep, lowLength));
            const V2 y0sq = mul(y, y);
            yFast = add(y0sq, mul(sub(yFast, y0sq), vFast));
            ySlow = add(y0sq, mul(sub(ySlow, y0sq), vSlow));
            store(out.yFast, yFast);
            store(out.ySlow, ySlow);
            // The test's conditions on det and num for both lanes at once; only a
            // lane that meets them all computes the pole itself.
            const V2 y1sq = mul(y1, y1);
            const V2 det = sub(mul(y1, y3), mul(y2, y2));
            const V2 energy = add(add(add(y0sq, y1sq), mul(y2, y2)), mul(y3, y3));
            const V2 bound = add(mul(splat(0.015), energy), splat(1e-15));
            const V2 num = sub(y1sq, mul(y, y2));
            const V2 an = magnitude(num);
            const V2 ad = magnitude(det);
            // num != 0 (true for NaN, as !(num == 0)) and the signs differ.
            const V2 opposite =
                bitAnd(notEqual(num, zero()), bitXor(less(num, zero()), less(det, zero())));
            const V2 inside =
                bitAnd(bitAnd(notGreaterEqual(an, ad), notLessEqual(an, mul(ad, decayQLow))),
                       notGreaterEqual(an, mul(ad, decayQHigh)));
            const int fits = bits(bitAnd(bitAnd(greater(ad, bound), opposite), inside));
            double test[2] = {0.0, 0.0};
            if (fits != 0) {
                double ys[4][2];
                double nums[2];
                double dets[2];
                store(ys[0], y);
                store(ys[1], y1);
                store(ys[2], y2);
                store(ys[3], y3);
                store(nums, num);
                store(dets, det);
                for (int ch = 0; ch < 2; ++ch) {
                    if ((fits >> ch) & 1) {
                        test[ch] = oscillationFits(ys[0][ch], ys[1][ch], ys[2][ch], ys[3][ch],
                                                   nums[ch], dets[ch])
                                       ? 1.0
                                       : 0.0;
                    }
                }
            }
            const V2 tested = load(test);
            score = add(tested, mul(sub(score, tested), vOsc));
            store(out.oscillationScore, score);
            advance(b, lowLength);
        }
        store(q.yFast, yFast);
        store(q.ySlow, ySlow);
        store(q.oscillationScore, score);
    }
}

// The cycle tracking, voice prediction and detection of one channel for
// `count` samples, after runPairs. History slots written ahead by runPairs
// (at most kPass - 1) are never read: the prediction reaches back at most
// 2 Tp + 1 < 2P of the 3P slots.
void AdaptivePlosive::runChannel(ChannelState& c, int ch, const PairSample* samples, int count,
                                 std::size_t historyStart, std::array<double, 3>* out) {
    const double fs = sampleRate_;
    const std::size_t historyLength = c.history.size();
    std::size_t slot = historyStart;
    // n + j is exact in double while n stays below 2^53.
    const double n0 = static_cast<double>(n_);
    // Copies the compiler can keep in registers past the buffer writes.
    double detection = c.detection;
    std::int32_t periodicCount = c.periodicCount;
    bool locked = c.locked;

    for (int j = 0; j < count; ++j) {
        const PairSample& pair = samples[j];
        const double nd = n0 + static_cast<double>(j);
        const double aligned = pair.aligned[ch];

        // Cycle tracking at an upward zero crossing.
        if ((pair.crossings >> ch) & 1) {
            const double crossing = nd - aligned / (aligned - pair.previousE[ch]);
            const double period = crossing - c.lastCrossing;
            c.lastCrossing = crossing;
            const double level = std::sqrt(pair.cycleSum[ch] / std::max(1.0, pair.cycleCount[ch]));
            const bool regular =
                fs / 250.0 < period && period < fs / 25.0 && c.previousPeriod > 0.0 &&
                std::abs(period / c.previousPeriod - 1.0) < 0.055 && level > 1e-7 &&
                c.previousLevel > 0.0 && std::abs(level / c.previousLevel - 1.0) < 0.18;
            if (regular) {
                periodicCount = std::min(periodicCount, 5) + 1;
                if (!locked) {
                    c.period = period;
                }
            } else if (!locked) {
                periodicCount = std::max(periodicCount - 1, 0);
            }
            if (std::abs(level / std::max(c.previousLevel, 1e-12) - 1.0) < 0.025) {
                c.holdUntil = nd + 0.04 * fs;
            }
            c.previousPeriod = period;
            c.previousLevel = level;
        }

        // Residual against the voice prediction.
        double residual = aligned;
        double v = 0.0;
        if (periodicCount >= 2 && c.period > 0.0) {
            const double voicePeriod = c.period;
            const double hl = static_cast<double>(historyLength);
            const double hd = static_cast<double>(slot);
            const double p1 =
                interpolate(c.history.data(), historyLength, wrapPosition(hd - voicePeriod, hl));
            const double norm = std::max(c.previousLevel, 1e-7);
            if (!locked) {
                residual = aligned - p1;
                // Below 0.6 norms (with a margin) the deviation is 0 and no
                // lock can start, so the onset is not needed.
                if (nd < c.holdUntil && !(std::abs(residual) < 0.6 * norm * (1.0 - 1e-9)) &&
                    lockStarts(pair.eFast[ch], pair.eSlow[ch], residual, norm,
                               pair.brightnessBefore[ch], pair.brightness[ch])) {
                    locked = true;
                    c.samplesLocked = 0.0;
                    const double up = std::ceil(voicePeriod);
                    c.templateLength =
                        up < 2.0 ? 2 : std::min(maxPeriod_, static_cast<std::int32_t>(up));
                    const double len = static_cast<double>(c.templateLength);
                    for (std::int32_t k = 0; k < c.templateLength; ++k) {
                        const double pos =
                            hd - 2.0 * voicePeriod + static_cast<double>(k) * voicePeriod / len;
                        c.templateCycle[static_cast<std::size_t>(k)] =
                            interpolate(c.history.data(), historyLength, wrapPosition(pos, hl));
                    }
                    c.templatePhase = 0.0;
                }
            }
            if (locked) {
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

        // A ringing thump while no voice is tracked.
        const double score = pair.oscillationScore[ch];
        if (periodicCount <= 1 && !locked && score > 0.97 &&
            std::sqrt(pair.yFast[ch] / std::max(pair.ySlow[ch], 1e-18)) > 1.1) {
            v = std::max(v, dsp::clamp01KeepNan((score - 0.97) / 0.02));
        }

        // Smoothed detection.
        if (v > detection) {
            detection = v;
        } else {
            detection = v + (detection - v) * decay_;
        }
        if (detection < 1e-6) {
            detection = 0.0;
        }
        if (locked && detection == 0.0) {
            locked = false;
            periodicCount = 0;
        }
        if (j < settle_) {
            detection = 0.0;
            residual = 0.0;
        }
        out[j][static_cast<std::size_t>(ch)] = residual;
        // The weight is the larger of the two channels' detections.
        out[j][2] = ch == 0 ? detection : std::max(std::max(0.0, out[j][2]), detection);
        advance(slot, historyLength);
    }
    c.detection = detection;
    c.periodicCount = periodicCount;
    c.locked = locked;
}

// Fits a two-pole resonance to four samples Y apart: true when it rings
// between 25 and 200 Hz and decays in 12 to 65 ms.
// y0 is the newest sample, y3 the oldest; det = y1 y3 - y2^2 and
// num = y1^2 - y0 y2. a2 = num/det is the fit's second coefficient (-r^2 for
// a decaying pole pair), r the pole radius per Y samples and h the cosine of
// the pole angle. runPairs has already ruled out what follows from det and
// num alone: |det| within the energy bound (the fit is ill-conditioned);
// num = 0 or num and det of one sign (a2 < 0 fails); |num| >= |det|
// (r < 1 fails); |num| outside |det| (rLow^2, rHigh^2), with margin (the
// decay time fails).
bool AdaptivePlosive::oscillationFits(double y0, double y1, double y2, double y3, double num,
                                      double det) const {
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

void AdaptivePlosive::processBlock(const double* input, int count, double cutoffHz,
                                   std::array<double, 3>* out) {
    if (count <= 0) {
        return;
    }
    if (channels_[0].history.empty()) {
        std::fill(out, out + count, std::array<double, 3>{0.0, 0.0, 0.0});
        return;
    }
    const double cutoff = std::isfinite(cutoffHz) ? std::clamp(cutoffHz, 20.0, 250.0) : 120.0;
    if (cutoff != currentCutoff_) {
        setCutoff(cutoff);
    }
    PairSample samples[kPass];
    for (int start = 0; start < count; start += kPass) {
        const int n = std::min(kPass, count - start);
        const std::size_t historyStart = historySlot_;
        runPairs(input + 2 * start, n, samples);
        runChannel(channels_[0], 0, samples, n, historyStart, out + start);
        runChannel(channels_[1], 1, samples, n, historyStart, out + start);
        settle_ -= std::min(settle_, n);
        n_ += static_cast<std::uint64_t>(n);
    }
}

std::array<double, 3> AdaptivePlosive::processStereo(const double* input, double cutoffHz) {
    std::array<double, 3> out{0.0, 0.0, 0.0};
    processBlock(input, 1, cutoffHz, &out);
    return out;
}

} // namespace zel::vocalbox
