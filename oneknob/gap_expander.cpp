#include "oneknob/gap_expander.h"

#include "dsp/lag_sums.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::oneknob {

namespace {

constexpr int kRing = GapExpander::kRingLength;

// Whether 10 log10(ratio) exceeds 4 dB. Ratios clearly away from 10^0.4 are
// decided without the logarithm; near it the logarithm decides.
bool riseExceeds4Db(double ratio) {
    constexpr double kAbove = 2.5118864315095806 * (1.0 + 1e-9);
    constexpr double kBelow = 2.5118864315095797 * (1.0 - 1e-9);
    if (ratio > kAbove) {
        return true;
    }
    if (ratio < kBelow) {
        return false;
    }
    return 10.0 * std::log10(ratio) > 4.0;
}

constexpr int kNarrowBlock = 8;
constexpr int kWideBlock = 16;

} // namespace

void GapExpander::prepare(double rate) {
    useWideLags = dsp::wideLagSumsAvailable();
    sampleRate = rate;
    decimationFactor = std::max(1L, std::lround(rate / 8000.0));
    ringRate = rate / decimationFactor;
    analysisInterval = std::max(1L, std::lround(0.005 * rate));
    voiceHold = std::max(1L, std::lround(0.035 * rate));
    onsetHold = std::max(1L, std::lround(0.08 * rate));
    energyRate = 1.0 - std::exp(-1.0 / (0.003 * rate));
    lowPassRate = 1.0 - std::exp(-2.0 * std::numbers::pi * 3000.0 / rate);
    voiceFall = 3.0 / rate;
    backgroundRise = 1.0 / (0.45 * rate);
    backgroundFall = 1.0 / (0.08 * rate);
    averageRate = 1.0 - std::exp(-1.0 / (0.05 * rate));
    fastCoefficient = 1.0 - std::exp(-1.0 / (0.0005 * rate));
    slowCoefficient = 1.0 - std::exp(-1.0 / (0.045 * rate));
    reset();
}

void GapExpander::reset() {
    for (auto& ring : rings) {
        ring.fill(0.0);
    }
    energyLeft = energyRight = 0.0;
    lowPassLeft = lowPassRight = 0.0;
    ringPosition = 0;
    ringFill = 0;
    decimationCounter = 0;
    analysisCounter = 0;
    holdCounter = 0;
    gapCounter = 0;
    periodicity = 0.0;
    appliedAttenuation_ = 0.0;
    levelAverage = 0.0;
    voiceLevel = -100.0;
    backgroundLevel = -100.0;
    voiceKnown = false;
    backgroundKnown = false;
}

double GapExpander::push(const std::array<float, 2>& frame) {
    const double xl = dsp::sanitise(frame[0]);
    const double xr = dsp::sanitise(frame[1]);

    energyLeft = energyLeft + (xl * xl - energyLeft) * energyRate;
    lowPassLeft = lowPassLeft + (xl - lowPassLeft) * lowPassRate;
    energyRight = energyRight + (xr * xr - energyRight) * energyRate;
    lowPassRight = lowPassRight + (xr - lowPassRight) * lowPassRate;
    const double e = std::max(std::max(energyLeft, 0.0), energyRight);

    decimationCounter += 1;
    if (decimationCounter >= decimationFactor) {
        decimationCounter = 0;
        rings[0][ringPosition] = lowPassLeft;
        rings[1][ringPosition] = lowPassRight;
        ringPosition = (ringPosition + 1) % kRing;
        ringFill = std::min(ringFill + 1, kRing);
    }

    const double floored = std::max(e, 1e-30);
    const double t = 10.0 * std::log10(floored);
    levelAverage = levelAverage + (e - levelAverage) * averageRate;

    analysisCounter += 1;
    if (analysisCounter >= analysisInterval) {
        analysisCounter = 0;
        pitch();
    }

    const double v = dsp::smoothstepSpan(periodicity, 0.6, 0.83 - 0.6);

    if (t > -105.0 && v > 0.45) {
        if (!voiceKnown) {
            voiceKnown = true;
            voiceLevel = t;
        } else {
            voiceLevel = std::max(voiceLevel - voiceFall, t);
        }
    } else {
        voiceLevel = std::max(voiceLevel - voiceFall, -105.0);
    }

    const double vr = backgroundKnown ? std::max(voiceLevel, backgroundLevel + 18.0) : voiceLevel;

    const int secondLimit = static_cast<int>(sampleRate);
    const int gapLimit = static_cast<int>(0.08 * sampleRate);
    if (voiceKnown && t > -100.0 && t < vr - 9.0 && periodicity < 0.45) {
        gapCounter = std::min(gapCounter + 1, secondLimit);
        if (gapCounter > gapLimit) {
            if (!backgroundKnown) {
                backgroundKnown = true;
                backgroundLevel = t;
            } else {
                backgroundLevel =
                    backgroundLevel +
                    (t - backgroundLevel) * (backgroundLevel > t ? backgroundFall : backgroundRise);
            }
        }
    } else {
        gapCounter = 0;
    }

    double threshold = -100.0;
    if (voiceKnown) {
        threshold = std::min(std::max(backgroundKnown ? backgroundLevel + 9.0 : -100.0, vr - 12.0),
                             vr - 9.0);
    }

    if (holdCounter > 0) {
        holdCounter -= 1;
    }
    if (v > 0.45 || t > threshold + 3.0) {
        holdCounter = std::max(holdCounter, voiceHold);
    } else if (t > -100.0 && riseExceeds4Db(floored / std::max(levelAverage, 1e-30))) {
        holdCounter = std::max(holdCounter, onsetHold);
    }

    const double delta = threshold - t;
    double d = 0.0;
    if (delta <= -3.0) {
        d = 0.0;
    } else if (delta >= 3.0) {
        d = delta;
    } else {
        d = (delta + 3.0) * (delta + 3.0) / 12.0;
    }

    if (holdCounter != 0 || !voiceKnown) {
        return 0.0;
    }
    return (1.0 - v) * std::min(3.0 * d, 36.0);
}

void GapExpander::pitch() {
    if (ringFill < kRing) {
        return;
    }
    double best = 0.0;
    for (const auto& ring : rings) {
        best = std::max(best, channelScore(ring));
    }
    periodicity = best;
}

double GapExpander::channelScore(const std::array<double, kRingLength>& ring) const {
    // The ring unrolled from its oldest sample, less its mean, and the running
    // sums of squares (energy[m] is the sum over the first m + 1 samples).
    alignas(16) double c[kRing];
    double energy[kRing];

    double sum = 0.0;
    for (int n = 0; n < kRing; ++n) {
        const double x =
            ring[n < kRing - ringPosition ? ringPosition + n : ringPosition + n - kRing];
        c[n] = x;
        sum += x;
    }
    const double mean = sum / kRing;
    double squares = 0.0;
    for (int n = 0; n < kRing; ++n) {
        const double a = c[n] - mean;
        c[n] = a;
        squares += a * a;
        energy[n] = squares;
    }
    if (squares < 1e-18) {
        return -1.0;
    }

    const int lagMin = std::max(2, static_cast<int>(ringRate / 650.0));
    const int lagMax = std::min(145, static_cast<int>(ringRate / 65.0));
    const int first = lagMin - 1;
    const int last = std::min(lagMax + 1, kRing - 1);
    if (lagMin > lagMax) {
        return 0.0;
    }

    // r[L] for first..last, a block of lags at a time; every lag keeps its own
    // sums in ascending pair order, so each equals the plain loop.
    double r[kRing + kWideBlock];
    const auto normalise = [&](int l0, int count, const double* cross, const double* lagged) {
        for (int j = 0; j < count; ++j) {
            const int lag = l0 + j;
            const double aa = energy[kRing - 1 - lag];
            const double product = aa * lagged[j];
            r[lag] = product > 1e-30 ? cross[j] / std::sqrt(product) : 0.0;
        }
    };
    for (int l0 = first; l0 <= last;) {
        if (useWideLags) {
            const int count = std::min(kWideBlock, last - l0 + 1);
            dsp::LagSums<kWideBlock> sums;
            dsp::addLagSumsWide(c, kRing, l0, sums, count);
            normalise(l0, count, sums.cross, sums.lagged);
            l0 += kWideBlock;
        } else {
            const int count = std::min(kNarrowBlock, last - l0 + 1);
            dsp::LagSums<kNarrowBlock> sums;
            dsp::addLagSums<kNarrowBlock>(c, kRing, l0, sums, count);
            normalise(l0, count, sums.cross, sums.lagged);
            l0 += kNarrowBlock;
        }
    }

    double score = 0.0;
    for (int lag = lagMin; lag <= lagMax; ++lag) {
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) {
            score = std::max(score, r[lag]);
        }
    }
    return score;
}

} // namespace zel::oneknob
