#include "oneknob/gap_expander.h"

#include "dsp/lag_sums.h"
#include "dsp/lanes.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"
#include "dsp/vector_width.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

// log2(1 + i/256) for i = 0 .. 256, to bracket a logarithm by its leading
// mantissa bits.
const std::array<double, 257> kLog2Steps = [] {
    std::array<double, 257> steps{};
    for (int i = 0; i <= 256; ++i) {
        steps[static_cast<std::size_t>(i)] = std::log2(1.0 + i / 256.0);
    }
    return steps;
}();
const double kDbPerOctave = 10.0 * std::log10(2.0);

// The level 10 log10(x) dB of an energy x >= 1e-30, with the logarithm taken
// only where a comparison cannot be decided from a bracket of it.
class LazyLevel {
public:
    explicit LazyLevel(double x) : x_(x) {
        if (!(x < 1e30)) {
            exact();
            return;
        }
        // x = 2^k (1 + f) with f in [i/256, (i+1)/256), so log2 x lies between
        // k + log2(1 + i/256) and k + log2(1 + (i+1)/256). The libm level, the
        // table and this arithmetic are each within 1e-12 dB of the true value
        // here (|level| <= 300 dB), well inside the slack.
        const auto bits = std::bit_cast<std::uint64_t>(x);
        const int octave = static_cast<int>(bits >> 52) - 1023;
        const auto step = static_cast<std::size_t>((bits >> 44) & 0xff);
        low_ = kDbPerOctave * (octave + kLog2Steps[step]) - kSlackDb;
        high_ = kDbPerOctave * (octave + kLog2Steps[step + 1]) + kSlackDb;
    }

    double exact() {
        if (!known_) {
            level_ = 10.0 * std::log10(x_);
            known_ = true;
        }
        return level_;
    }
    // level > limit
    bool above(double limit) {
        if (!known_ && low_ > limit) {
            return true;
        }
        if (!known_ && high_ <= limit) {
            return false;
        }
        return exact() > limit;
    }
    // level < limit
    bool below(double limit) {
        if (!known_ && high_ < limit) {
            return true;
        }
        if (!known_ && low_ >= limit) {
            return false;
        }
        return exact() < limit;
    }

private:
    static constexpr double kSlackDb = 1e-9;
    double x_;
    double low_ = 0.0;
    double high_ = 0.0;
    double level_ = 0.0;
    bool known_ = false;
};

constexpr int kNarrowBlock = 8;
constexpr int kWideBlock = 16;

// How far a rough correlation may lie from the exact one. With x = c·2^k below
// 1 in magnitude, each float x[n] is within u|x[n]| + 2^-150 of it (u = 2^-24),
// each float product within (2u + u^2)|x x'| + 3·2^-150 of the exact one, and
// the float sum of at most 320 terms adds gamma(320) < 1.91e-5 of the sum of
// |products|. By Cauchy-Schwarz that sum is at most S = sqrt(aa·bb) of the
// scaled windows, so the cross sum is off by under 2.04e-5 S + 2^-139; with
// S >= 2^-90 that is under 2.05e-5 S. The denominators (tail sums, 1e-13) and
// the exact path's own rounding (about 1e-13) leave the total under 2.1e-5.
constexpr double kRoughError = 1e-4;
// The smallest scaled norm S for which the bound above holds.
constexpr double kRoughNormFloor = 0x1p-90;

} // namespace

void GapExpander::prepare(double rate) {
    useWideLags = dsp::vectorWidth() >= dsp::VectorWidth::avx2;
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
    // t, the level in dB.
    LazyLevel t(floored);
    levelAverage = levelAverage + (e - levelAverage) * averageRate;

    analysisCounter += 1;
    if (analysisCounter >= analysisInterval) {
        analysisCounter = 0;
        pitch();
    }

    const double v = dsp::smoothstepSpan(periodicity, 0.6, 0.83 - 0.6);

    if (v > 0.45 && t.above(-105.0)) {
        if (!voiceKnown) {
            voiceKnown = true;
            voiceLevel = t.exact();
        } else {
            // std::max(fallen, t)
            const double fallen = voiceLevel - voiceFall;
            voiceLevel = t.above(fallen) ? t.exact() : fallen;
        }
    } else {
        voiceLevel = std::max(voiceLevel - voiceFall, -105.0);
    }

    const double vr = backgroundKnown ? std::max(voiceLevel, backgroundLevel + 18.0) : voiceLevel;

    const int secondLimit = static_cast<int>(sampleRate);
    const int gapLimit = static_cast<int>(0.08 * sampleRate);
    if (voiceKnown && periodicity < 0.45 && t.above(-100.0) && t.below(vr - 9.0)) {
        gapCounter = std::min(gapCounter + 1, secondLimit);
        if (gapCounter > gapLimit) {
            const double level = t.exact();
            if (!backgroundKnown) {
                backgroundKnown = true;
                backgroundLevel = level;
            } else {
                backgroundLevel = backgroundLevel +
                                  (level - backgroundLevel) *
                                      (backgroundLevel > level ? backgroundFall : backgroundRise);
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
    if (v > 0.45 || t.above(threshold + 3.0)) {
        holdCounter = std::max(holdCounter, voiceHold);
    } else if (t.above(-100.0) && riseExceeds4Db(floored / std::max(levelAverage, 1e-30))) {
        holdCounter = std::max(holdCounter, onsetHold);
    }

    if (holdCounter != 0 || !voiceKnown) {
        return 0.0;
    }
    const double delta = threshold - t.exact();
    double d = 0.0;
    if (delta <= -3.0) {
        d = 0.0;
    } else if (delta >= 3.0) {
        d = delta;
    } else {
        d = (delta + 3.0) * (delta + 3.0) / 12.0;
    }
    return (1.0 - v) * std::min(3.0 * d, 36.0);
}

// Both rings unrolled from their oldest sample and less their means, with
// their running sums of squares (energy[m] is the sum over the first m + 1
// samples), the sums of squares from each sample to the end (rough ones, for
// bounds) and the largest magnitude.
struct GapExpander::Centred {
    alignas(16) double c[2][kRing];
    double energy[2][kRing];
    double tail[2][kRing + 1];
    double peak[2];
    bool flat[2];
};

void GapExpander::pitch() {
    if (ringFill < kRing) {
        return;
    }
    Centred centred;
    centre(centred);
    double rough[2][kRing + 1];
    bool roughUsable[2] = {false, false};
    const int lagMin = std::max(2, static_cast<int>(ringRate / 650.0));
    const int lagMax = std::min(145, static_cast<int>(ringRate / 65.0));
    if (lagMin <= lagMax) {
        roughCorrelations(centred, lagMin - 1, std::min(lagMax + 1, kRing - 1), rough, roughUsable);
    }
    double best = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
        if (centred.flat[ch]) {
            continue;
        }
        best = std::max(best, channelScore(centred.c[ch], centred.energy[ch],
                                           roughUsable[ch] ? rough[ch] : nullptr));
    }
    periodicity = best;
}

void GapExpander::centre(Centred& out) const {
    namespace lanes = dsp::lanes;
    // Left in lane 0, right in lane 1: each lane's sums are the channel's own.
    lanes::V2 sum = lanes::zero();
    for (int n = 0; n < kRing; ++n) {
        const int at = n < kRing - ringPosition ? ringPosition + n : ringPosition + n - kRing;
        const double left = rings[0][at];
        const double right = rings[1][at];
        out.c[0][n] = left;
        out.c[1][n] = right;
        sum = lanes::add(sum, lanes::make(left, right));
    }
    const lanes::V2 mean = lanes::div(sum, lanes::splat(static_cast<double>(kRing)));
    lanes::V2 squares = lanes::zero();
    lanes::V2 highest = lanes::zero();
    lanes::V2 lowest = lanes::zero();
    for (int n = 0; n < kRing; ++n) {
        const lanes::V2 a = lanes::sub(lanes::make(out.c[0][n], out.c[1][n]), mean);
        out.c[0][n] = lanes::lane0(a);
        out.c[1][n] = lanes::lane1(a);
        squares = lanes::add(squares, lanes::mul(a, a));
        out.energy[0][n] = lanes::lane0(squares);
        out.energy[1][n] = lanes::lane1(squares);
        highest = lanes::max(highest, a);
        lowest = lanes::min(lowest, a);
    }
    out.flat[0] = lanes::lane0(squares) < 1e-18;
    out.flat[1] = lanes::lane1(squares) < 1e-18;
    const lanes::V2 peak = lanes::max(highest, lanes::sub(lanes::zero(), lowest));
    out.peak[0] = lanes::lane0(peak);
    out.peak[1] = lanes::lane1(peak);
    // Within 1e-13 of the exact sums over the same terms, all positive.
    lanes::V2 tail = lanes::zero();
    out.tail[0][kRing] = 0.0;
    out.tail[1][kRing] = 0.0;
    for (int n = kRing - 1; n >= 0; --n) {
        const lanes::V2 a = lanes::make(out.c[0][n], out.c[1][n]);
        tail = lanes::add(tail, lanes::mul(a, a));
        out.tail[0][n] = lanes::lane0(tail);
        out.tail[1][n] = lanes::lane1(tail);
    }
}

double GapExpander::channelScore(const double* c, const double* energy, const double* rough) const {
    const int lagMin = std::max(2, static_cast<int>(ringRate / 650.0));
    const int lagMax = std::min(145, static_cast<int>(ringRate / 65.0));
    const int first = lagMin - 1;
    const int last = std::min(lagMax + 1, kRing - 1);
    if (lagMin > lagMax) {
        return 0.0;
    }

    // r[L] for a block of lags from l0 on; every lag keeps its own sums in
    // ascending pair order, so each equals the plain loop.
    double r[kRing + kWideBlock];
    bool exact[kRing + kWideBlock] = {};
    const auto correlate = [&](int l0) {
        const auto normalise = [&](int count, const double* cross, const double* lagged) {
            for (int j = 0; j < count; ++j) {
                const int lag = l0 + j;
                const double aa = energy[kRing - 1 - lag];
                const double product = aa * lagged[j];
                r[lag] = product > 1e-30 ? cross[j] / std::sqrt(product) : 0.0;
                exact[lag] = true;
            }
        };
        if (useWideLags) {
            const int count = std::min(kWideBlock, last - l0 + 1);
            dsp::LagSums<kWideBlock> sums;
            dsp::addLagSumsWide(c, kRing, l0, sums, count);
            normalise(count, sums.cross, sums.lagged);
            return l0 + kWideBlock;
        }
        const int count = std::min(kNarrowBlock, last - l0 + 1);
        dsp::LagSums<kNarrowBlock> sums;
        dsp::addLagSums<kNarrowBlock>(c, kRing, l0, sums, count);
        normalise(count, sums.cross, sums.lagged);
        return l0 + kNarrowBlock;
    };
    const auto peakScore = [&](double score, int lag) {
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) {
            score = std::max(score, r[lag]);
        }
        return score;
    };

    if (rough == nullptr) {
        for (int l0 = first; l0 <= last;) {
            l0 = correlate(l0);
        }
        double score = 0.0;
        for (int lag = lagMin; lag <= lagMax; ++lag) {
            score = peakScore(score, lag);
        }
        return score;
    }

    // Each rough value lies within kRoughError of the exact one, so a lag can be
    // an exact local peak above 0 only where its rough value allows it. Taken
    // from the highest bound down, the search stops at the first bound that
    // cannot beat the best exact peak so far: every lag left is at or below it.
    bool open[kRing] = {};
    for (int lag = lagMin; lag <= lagMax; ++lag) {
        const double bound = rough[lag] + kRoughError;
        open[lag] = bound > 0.0 && bound + kRoughError > rough[lag - 1] &&
                    bound + kRoughError >= rough[lag + 1];
    }
    double score = 0.0;
    for (;;) {
        int lag = -1;
        for (int l = lagMin; l <= lagMax; ++l) {
            if (open[l] && (lag < 0 || rough[l] > rough[lag])) {
                lag = l;
            }
        }
        if (lag < 0 || rough[lag] + kRoughError <= score) {
            return score;
        }
        open[lag] = false;
        if (!exact[lag - 1] || !exact[lag] || !exact[lag + 1]) {
            correlate(lag - 1);
        }
        score = peakScore(score, lag);
    }
}

void GapExpander::roughCorrelations(const Centred& centred, int first, int last,
                                    double (&rough)[2][kRing + 1], bool (&usable)[2]) const {
    namespace lanes = dsp::lanes;
    // Scaled by a power of two to below 1 in magnitude: exact, and r does not
    // change with the scale.
    double scale[2];
    double unscale[2];
    float x[2][kRing + dsp::kRoughLags] = {};
    for (int ch = 0; ch < 2; ++ch) {
        int exponent = 0;
        std::frexp(centred.peak[ch], &exponent);
        scale[ch] = std::ldexp(1.0, -exponent);
        unscale[ch] = std::ldexp(1.0, 2 * exponent);
        for (int n = 0; n < kRing; ++n) {
            x[ch][n] = static_cast<float>(centred.c[ch][n] * scale[ch]);
        }
    }
    const lanes::V2 unscales = lanes::make(unscale[0], unscale[1]);
    const lanes::V2 normFloors =
        lanes::make(kRoughNormFloor * unscale[0], kRoughNormFloor * unscale[1]);

    // Lanes are channels; a bit stays set while the channel's bound holds.
    int holds = 3;
    float cross[2][dsp::kRoughLags];
    for (int l0 = first; l0 <= last; l0 += dsp::kRoughLags) {
        dsp::roughCrossSums(x[0], kRing - l0, l0, cross[0], useWideLags);
        dsp::roughCrossSums(x[1], kRing - l0, l0, cross[1], useWideLags);
        for (int k = 0; k < dsp::kRoughLags && l0 + k <= last; ++k) {
            const int lag = l0 + k;
            const lanes::V2 product = lanes::mul(
                lanes::make(centred.energy[0][kRing - 1 - lag], centred.energy[1][kRing - 1 - lag]),
                lanes::make(centred.tail[0][lag], centred.tail[1][lag]));
            const lanes::V2 norm = lanes::sqrt(product);
            // The exact product is then surely above 1e-30, so r is the
            // quotient; and the scaled norm is large enough for the bound.
            holds &=
                ~lanes::lessBits(product, lanes::splat(2e-30)) & ~lanes::lessBits(norm, normFloors);
            const lanes::V2 sums = lanes::make(cross[0][k], cross[1][k]);
            const lanes::V2 r = lanes::div(lanes::mul(sums, unscales), norm);
            rough[0][lag] = lanes::lane0(r);
            rough[1][lag] = lanes::lane1(r);
        }
    }
    usable[0] = (holds & 1) != 0;
    usable[1] = (holds & 2) != 0;
}

} // namespace zel::oneknob
