#include "vocalbox/rumble_stage.h"

#include "dsp/clamp.h"
#include "dsp/flush.h"
#include "dsp/lag_sums.h"
#include "dsp/lanes.h"
#include "dsp/ops.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"
#include "dsp/vector_width.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::vocalbox {

namespace {

namespace lanes = dsp::lanes;

constexpr double kPi = std::numbers::pi;

// Butterworth dampings: 4th order (analysis), 6th order (the repair high-pass).
constexpr double kFourthDamping[2] = {1.8477590650225735, 0.7653668647301792};
constexpr double kSixthDamping[3] = {1.9318516525781346, 1.414213562373094, 0.5176380902050414};

constexpr double kFlush = 1e-25;
constexpr double kFloatMax = 3.4028234663852886e+38;

// Analysis: one decision every 50 ring writes (about 50 ms).
constexpr int kWritesPerAnalysis = 50;
// Pitch search: periods from 1/180 s up to at most 52 decimated samples; a
// lag counts once its normalised correlation reaches 0.84.
constexpr double kHighestPitchHz = 180.0;
constexpr double kLongestLag = 52.0;
constexpr double kPeriodicCorrelation = 0.84;
// Lowest fundamentals searched in the low-passed and rumble rings (20 Hz)
// and in the voice band (40 Hz).
constexpr double kLowestRumbleHz = 20.0;
constexpr double kLowestVoiceHz = 40.0;
// The rumble band repeats with the low-passed signal's period: correlation
// of at least 0.995 at a period within 5 %.
constexpr double kCoherentCorrelation = 0.995;
constexpr double kCoherentPeriodTolerance = 0.05;
// Band corners of the analysis filters, Hz, as the band-energy corrections use
// them, and the exponent 2 * 4 of a 4th-order Butterworth's squared magnitude.
constexpr double kRumbleTopHz = 42.0;
constexpr double kVoiceBottomHz = 45.0;
constexpr double kVoiceTopHz = 220.0;
constexpr double kButterworthPower = 8.0;
// Low periodic tones from 39 Hz up to 53 Hz are the voice's own; from 53 Hz
// a tone is a voice pitch the cutoff stays under.
constexpr double kVoiceToneLowHz = 39.0;
constexpr double kVoicePitchLowHz = 53.0;
// Onset: the fast full-band follower above 4 times the slow one (and above
// 1e-8) blocks new evidence for 0.25 s.
constexpr double kOnsetFloor = 1e-8;
constexpr double kOnsetRise = 4.0;
constexpr double kOnsetHoldSeconds = 0.25;
// Detection: the score (seconds of evidence, at most 1.5) detects at 0.8; a
// detection is released 2 s after the rumble stops.
constexpr double kScoreCap = 1.5;
constexpr double kDetectScore = 0.8;
constexpr double kReleaseSeconds = 2.0;

// Repair filter: the cutoff goes up to 44 Hz at full strength and stays
// under 0.72 times a voice pitch; it engages above 0.01 Hz and fades out once
// it has glided back under 2 Hz.
constexpr double kCutoffCapHz = 44.0;
constexpr double kVoicePitchCap = 0.72;
constexpr double kEngageHz = 0.01;
constexpr double kFadeOutHz = 2.0;

// One sample through a section; returns y1 and y2.
struct SectionOut {
    double y1;
    double y2;
};

// The section equations, on one channel (double) or both at once (lanes::V2).
template <class State, class Constants, class T>
inline void sectionTick(State& f, T x, const Constants& c, T& y1, T& y2) {
    using namespace dsp::ops;
    const T w = sub(x, f.s2);
    y1 = add(mul(c.a, f.s1), mul(c.ag, w));
    y2 = add(add(f.s2, mul(c.ag, f.s1)), mul(c.agg, w));
    const T two = splatLike(2.0, x);
    f.s1 = flush(sub(mul(two, y1), f.s1), kFlush);
    f.s2 = flush(sub(mul(two, y2), f.s2), kFlush);
}

template <class Constants>
inline SectionOut tick(RumbleStage::Filter& f, double x, const Constants& c) {
    SectionOut out{};
    sectionTick(f, x, c, out.y1, out.y2);
    return out;
}

} // namespace

RumbleStage::RumbleStage() {
    prepare(48000.0, 0);
}

RumbleStage::FourthConstants RumbleStage::fourthConstants(double g) {
    FourthConstants c{};
    for (int s = 0; s < 2; ++s) {
        const double a = 1.0 / (1.0 + g * (g + kFourthDamping[s]));
        c[s].a = a;
        c[s].ag = a * g;
        c[s].agg = (a * g) * g;
    }
    return c;
}

double RumbleStage::lowPassWith(double x, Fourth& f, const FourthConstants& c) {
    const double y = tick(f[0], x, c[0]).y2;
    return tick(f[1], y, c[1]).y2;
}

double RumbleStage::highPassWith(double x, Fourth& f, const FourthConstants& c) {
    const SectionOut o0 = tick(f[0], x, c[0]);
    const double y = x - kFourthDamping[0] * o0.y1 - o0.y2;
    const SectionOut o1 = tick(f[1], y, c[1]);
    return y - kFourthDamping[1] * o1.y1 - o1.y2;
}

double RumbleStage::lowPass(double x, Fourth& f, double g) {
    return lowPassWith(x, f, fourthConstants(g));
}

double RumbleStage::highPass(double x, Fourth& f, double g) {
    return highPassWith(x, f, fourthConstants(g));
}

void RumbleStage::prepare(double sampleRate, int /*maxBlock*/) {
    wideRegisters_ = dsp::vectorWidth() >= dsp::VectorWidth::avx2;
    sampleRate_ = std::isfinite(sampleRate) ? std::clamp(sampleRate, 8000.0, 192000.0) : 48000.0;
    decimation_ = std::max(1, static_cast<int>(std::floor(sampleRate_ / 1000.0)));
    analysisRate_ = sampleRate_ / decimation_;
    const double fs = sampleRate_;
    tunings_ = {std::tan(kPi * 42.0 / fs), std::tan(kPi * 5.0 / fs), std::tan(kPi * 220.0 / fs),
                std::tan(kPi * 45.0 / fs)};
    coefficients_ = {std::exp(-1.0 / (0.18 * fs)), std::exp(-1.0 / (0.02 * fs)),
                     std::exp(-1.0 / (0.3 * fs)), std::exp(-1.0 / (0.45 * fs))};
    fadeLength_ = std::max(1, static_cast<int>(std::ceil(0.25 * fs)));
    for (int i = 0; i < 4; ++i) {
        analysisConstants_[i] = fourthConstants(tunings_[i]);
    }
    mainCutoff_ = -1.0;
    reset();
}

void RumbleStage::reset() {
    lp42_ = {};
    lp5_ = {};
    lp220_ = {};
    hp45_ = {};
    main_ = {};
    ringL220_ = {};
    ringV_ = {};
    ringR_ = {};
    rumbleSlow_ = 0.0;
    rumbleFast_ = 0.0;
    voiceSlow_ = 0.0;
    fullFast_ = 0.0;
    fullSlow_ = 0.0;
    score_ = 0.0;
    onsetHold_ = 0.0;
    release_ = 0.0;
    voicePitch_ = 0.0;
    cutoff_ = 0.0;
    decimationCounter_ = 0;
    ringPos_ = 0;
    ringFill_ = 0;
    analysisCounter_ = 0;
    fadePos_ = 0;
    detected_ = false;
    active_ = false;
    fading_ = false;
}

namespace {

// Both channels of one section side by side: left in the low lane.
struct PairState {
    lanes::V2 s1;
    lanes::V2 s2;
};

struct PairConstants {
    lanes::V2 a;
    lanes::V2 ag;
    lanes::V2 agg;
};

inline lanes::V2 highPassOut(lanes::V2 x, double k, lanes::V2 y1, lanes::V2 y2) {
    return lanes::sub(lanes::sub(x, lanes::mul(lanes::splat(k), y1)), y2);
}

// Both lanes of a section's constants (a SectionConstants).
template <class Section> inline PairConstants pairConstants(const Section& c) {
    return {lanes::splat(c.a), lanes::splat(c.ag), lanes::splat(c.agg)};
}

inline PairState loadPair(const RumbleStage::Filter& left, const RumbleStage::Filter& right) {
    return {lanes::make(left.s1, right.s1), lanes::make(left.s2, right.s2)};
}

inline void storePair(const PairState& p, RumbleStage::Filter& left, RumbleStage::Filter& right) {
    left.s1 = lanes::lane0(p.s1);
    right.s1 = lanes::lane1(p.s1);
    left.s2 = lanes::lane0(p.s2);
    right.s2 = lanes::lane1(p.s2);
}

} // namespace

namespace {

// Four lanes of doubles, every lane its own IEEE operation: one 256-bit
// register (Quad) where the processor has them, else two 128-bit ones
// (TwoPairs). The same bodies run on either, so the numbers are the same.
using Quad = double __attribute__((vector_size(32)));
using QuadBits = long long __attribute__((vector_size(32)));
using UnalignedQuad = double __attribute__((vector_size(32), aligned(8), may_alias));

struct TwoPairs {
    lanes::V2 low;
    lanes::V2 high;
};

inline TwoPairs operator+(TwoPairs a, TwoPairs b) {
    return {lanes::add(a.low, b.low), lanes::add(a.high, b.high)};
}
inline TwoPairs operator-(TwoPairs a, TwoPairs b) {
    return {lanes::sub(a.low, b.low), lanes::sub(a.high, b.high)};
}
inline TwoPairs operator*(TwoPairs a, TwoPairs b) {
    return {lanes::mul(a.low, b.low), lanes::mul(a.high, b.high)};
}
inline TwoPairs operator/(TwoPairs a, TwoPairs b) {
    return {lanes::div(a.low, b.low), lanes::div(a.high, b.high)};
}
inline TwoPairs& operator+=(TwoPairs& a, TwoPairs b) {
    a = a + b;
    return a;
}

// Quads go by reference: these helpers are always inlined, and a Quad by
// value would change the calling convention of the 128-bit build.
inline void load4(TwoPairs& v, const double* p) {
    v = {lanes::load(p), lanes::load(p + 2)};
}
[[gnu::always_inline]] inline void load4(Quad& v, const double* p) {
    v = *reinterpret_cast<const UnalignedQuad*>(p);
}
inline void store4(double* p, const TwoPairs& v) {
    lanes::store(p, v.low);
    lanes::store(p + 2, v.high);
}
[[gnu::always_inline]] inline void store4(double* p, const Quad& v) {
    *reinterpret_cast<UnalignedQuad*>(p) = v;
}
inline void splat4(TwoPairs& v, double x) {
    v = {lanes::splat(x), lanes::splat(x)};
}
[[gnu::always_inline]] inline void splat4(Quad& v, double x) {
    v = Quad{x, x, x, x};
}
// Lanes (a, b, a, b).
inline void pair4(TwoPairs& v, lanes::V2 ab) {
    v = {ab, ab};
}
[[gnu::always_inline]] inline void pair4(Quad& v, lanes::V2 ab) {
    const double a = lanes::lane0(ab);
    const double b = lanes::lane1(ab);
    v = Quad{a, b, a, b};
}

// v := flush(v, kFlush) lane by lane: +0 where |v| < kFlush, NaN kept.
inline void flush4(TwoPairs& v) {
    v = {lanes::flush(v.low, kFlush), lanes::flush(v.high, kFlush)};
}
[[gnu::always_inline]] inline void flush4(Quad& v) {
    const QuadBits bits = __builtin_bit_cast(QuadBits, v);
    const Quad magnitude = __builtin_bit_cast(Quad, bits & 0x7fffffffffffffffLL);
    const Quad threshold = {kFlush, kFlush, kFlush, kFlush};
    const QuadBits tiny = magnitude < threshold;
    v = __builtin_bit_cast(Quad, bits & ~tiny);
}

template <class Four> struct FourState {
    Four s1;
    Four s2;
};

template <class Four> struct FourConstants {
    Four a;
    Four ag;
    Four agg;
};

// The section equations of sectionTick on four lanes.
template <class Four>
[[gnu::always_inline]] inline void fourTick(FourState<Four>& f, const Four& x,
                                            const FourConstants<Four>& c, Four& y1, Four& y2) {
    Four two;
    splat4(two, 2.0);
    const Four w = x - f.s2;
    y1 = c.a * f.s1 + c.ag * w;
    y2 = (f.s2 + c.ag * f.s1) + c.agg * w;
    f.s1 = two * y1 - f.s1;
    f.s2 = two * y2 - f.s2;
    flush4(f.s1);
    flush4(f.s2);
}

// Both channels' analysis filters side by side, held in registers for a block.
// The 42 Hz and 5 Hz low-passes take four lanes (left 42, right 42, left 5,
// right 5): per section the states s1, s2 and the constants a, ag, agg. The
// 220 Hz low-pass and the 45 Hz high-pass take two.
struct AnalysisLanes {
    alignas(32) double low[2][5][4];
    PairState l220[2];
    PairConstants l220Constants[2];
    PairState hp45[2];
    PairConstants hp45Constants[2];
};

} // namespace

void RumbleStage::inspect(const double* frame) {
    double l42[2];
    double l5[2];
    double l220[2];
    double b[2];
    for (int ch = 0; ch < 2; ++ch) {
        const double x = frame[ch];
        l42[ch] = lowPassWith(x, lp42_[ch], analysisConstants_[0]);
        l5[ch] = lowPassWith(x, lp5_[ch], analysisConstants_[1]);
        l220[ch] = lowPassWith(x, lp220_[ch], analysisConstants_[2]);
        b[ch] = highPassWith(l220[ch], hp45_[ch], analysisConstants_[3]);
    }
    Tracking t = tracking();
    track(t, frame, l220, b, l42[0] - l5[0], l42[1] - l5[1]);
    keep(t);
}

RumbleStage::Tracking RumbleStage::tracking() const {
    return {rumbleSlow_, rumbleFast_, voiceSlow_, fullFast_, fullSlow_, onsetHold_};
}

void RumbleStage::keep(const Tracking& t) {
    rumbleSlow_ = t.rumbleSlow;
    rumbleFast_ = t.rumbleFast;
    voiceSlow_ = t.voiceSlow;
    fullFast_ = t.fullFast;
    fullSlow_ = t.fullSlow;
    onsetHold_ = t.onsetHold;
}

[[gnu::always_inline]] inline void RumbleStage::track(Tracking& t, const double* frame,
                                                      const double* l220, const double* b,
                                                      double rL, double rR) {
    const double er = 0.5 * (rL * rL + rR * rR);
    const double ev = 0.5 * (b[0] * b[0] + b[1] * b[1]);
    const double ef = 0.5 * (frame[0] * frame[0] + frame[1] * frame[1]);

    const double cSlow = coefficients_[0];
    const double cFast = coefficients_[1];
    const double cFull = coefficients_[2];
    t.rumbleSlow = cSlow * t.rumbleSlow + (1.0 - cSlow) * er;
    t.rumbleFast = cFast * t.rumbleFast + (1.0 - cFast) * er;
    t.voiceSlow = cSlow * t.voiceSlow + (1.0 - cSlow) * ev;
    t.fullFast = cFast * t.fullFast + (1.0 - cFast) * ef;
    t.fullSlow = cFull * t.fullSlow + (1.0 - cFull) * ef;

    if (t.fullFast > kOnsetFloor && t.fullFast > kOnsetRise * t.fullSlow) {
        score_ = 0.0;
        t.onsetHold = kOnsetHoldSeconds;
    }
    t.onsetHold = std::max(0.0, t.onsetHold - 1.0 / sampleRate_);

    if (++decimationCounter_ >= decimation_) {
        decimationCounter_ = 0;
        for (int ch = 0; ch < 2; ++ch) {
            ringL220_[ch][ringPos_] = l220[ch];
            ringV_[ch][ringPos_] = b[ch];
        }
        ringR_[0][ringPos_] = rL;
        ringR_[1][ringPos_] = rR;
        ringPos_ = (ringPos_ + 1) % kRingLength;
        ringFill_ = std::min(ringFill_ + 1, kRingLength);
        if (++analysisCounter_ >= kWritesPerAnalysis) {
            analysisCounter_ = 0;
            keep(t);
            analyse();
        }
    }
}

namespace {

using Ring = double[2][RumbleStage::kRingLength];

// Normalised autocorrelation for the eight lags lag0 .. lag0 + 7 over both
// channels of a ring unrolled oldest first; channel 0's terms come first.
// Each lag keeps its own sums in ascending n (the terms all eight lags have in
// two Quads per sum, then each lag's own last terms), as the plain loop adds them.
template <class Four>
[[gnu::always_inline]] inline void correlateEightBody(const Ring& lin, int lag0, double* r) {
    constexpr int kLength = RumbleStage::kRingLength;
    alignas(32) double cross[8] = {};
    alignas(32) double lagged[8] = {};
    alignas(32) double lead[8] = {};
    const int common = kLength - (lag0 + 7);
    for (int ch = 0; ch < 2; ++ch) {
        const double* x = lin[ch];
        Four sums[6];
        for (int v = 0; v < 2; ++v) {
            load4(sums[v], cross + 4 * v);
            load4(sums[2 + v], lagged + 4 * v);
            load4(sums[4 + v], lead + 4 * v);
        }
        for (int n = 0; n < common; ++n) {
            const double a = x[n];
            Four lead4;
            splat4(lead4, a);
            Four square4;
            splat4(square4, a * a);
            Four b0;
            Four b1;
            load4(b0, x + n + lag0);
            load4(b1, x + n + lag0 + 4);
            sums[0] += lead4 * b0;
            sums[1] += lead4 * b1;
            sums[2] += b0 * b0;
            sums[3] += b1 * b1;
            sums[4] += square4;
            sums[5] += square4;
        }
        for (int v = 0; v < 2; ++v) {
            store4(cross + 4 * v, sums[v]);
            store4(lagged + 4 * v, sums[2 + v]);
            store4(lead + 4 * v, sums[4 + v]);
        }
        for (int k = 0; k < 8; ++k) {
            const int lag = lag0 + k;
            for (int n = common; n < kLength - lag; ++n) {
                const double v = x[n + lag];
                cross[k] += x[n] * v;
                lagged[k] += v * v;
                lead[k] += x[n] * x[n];
            }
        }
    }
    for (int j = 0; j < 8; ++j) {
        r[j] = cross[j] / std::sqrt(std::max(lead[j] * lagged[j], 1e-30));
    }
}

void correlateEightPlain(const Ring& lin, int lag0, double* r) {
    correlateEightBody<TwoPairs>(lin, lag0, r);
}

// The same sums in 256-bit registers.
__attribute__((target("avx2"))) void correlateEightWide(const Ring& lin, int lag0, double* r) {
    correlateEightBody<Quad>(lin, lag0, r);
}

} // namespace

std::pair<double, double> RumbleStage::pitch(const Ring& ring, double minFrequency) const {
    const double rate = analysisRate_;
    const int lagMin = std::max(2, static_cast<int>(rate / kHighestPitchHz));
    const double lagCeil = std::min(kLongestLag, std::ceil(rate / minFrequency));
    if (!(lagCeil >= lagMin)) {
        return {0.0, 0.0};
    }
    const int lagMax = static_cast<int>(lagCeil);

    // The ring oldest first.
    alignas(16) double lin[2][kRingLength];
    for (int ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < kRingLength; ++n) {
            lin[ch][n] = ring[ch][(ringPos_ + n) & (kRingLength - 1)];
        }
    }
    // r[L] for L from lagMin - 1, filled eight lags at a time as the scan needs them.
    double r[72];
    int filled = lagMin - 1; // r is known below this lag
    for (int lag = lagMin; lag <= lagMax; ++lag) {
        while (filled <= lag + 1) {
            if (wideRegisters_) {
                correlateEightWide(lin, filled, r + filled);
            } else {
                correlateEightPlain(lin, filled, r + filled);
            }
            filled += 8;
        }
        if (r[lag] >= kPeriodicCorrelation && r[lag - 1] <= r[lag] && r[lag + 1] < r[lag]) {
            // Parabolic refinement of the peak; a flat top stays on the lag.
            const double d = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
            double delta = 0.0;
            if (!(std::abs(d) <= 1e-12)) {
                delta = std::clamp(0.5 * (r[lag - 1] - r[lag + 1]) / d, -0.5, 0.5);
            }
            return {rate / (lag + delta), r[lag]};
        }
    }
    return {0.0, 0.0};
}

void RumbleStage::analyse() {
    if (ringFill_ < kRingLength) {
        return;
    }
    // Seconds per analysis, and the fundamentals of the low-passed signal (fA),
    // the voice band (fB) and the rumble band (fR, with its correlation cR).
    const double dt = kWritesPerAnalysis / analysisRate_;
    const double fA = pitch(ringL220_, kLowestRumbleHz).first;
    const double fB = pitch(ringV_, kLowestVoiceHz).first;
    voicePitch_ = fB;

    // Coherence only counts for fA from kLowestRumbleHz up to kVoicePitchLowHz;
    // elsewhere the rumble band's scan is not run.
    bool coherent = false;
    if (kLowestRumbleHz <= fA && fA < kVoicePitchLowHz) {
        const auto [fR, cR] = pitch(ringR_, kLowestRumbleHz);
        coherent = cR >= kCoherentCorrelation && std::abs(fR / fA - 1.0) < kCoherentPeriodTolerance;
    }
    bool voiceTone = coherent && kVoiceToneLowHz <= fA && fA < kVoicePitchLowHz;
    if (coherent && kLowestRumbleHz <= fA && fA < kVoiceToneLowHz) {
        // A voice tone when the voice band holds over 1.5 times what a tone at
        // fA accounting for the rumble band would put there.
        voiceTone = voiceSlow_ > 1.5 * rumbleSlow_ *
                                         (1.0 + std::pow(fA / kRumbleTopHz, kButterworthPower)) /
                                         ((1.0 + std::pow(kVoiceBottomHz / fA, kButterworthPower)) *
                                          (1.0 + std::pow(fA / kVoiceTopHz, kButterworthPower))) +
                                     1e-9;
    }
    if (fA >= kVoicePitchLowHz && (voicePitch_ == 0.0 || voicePitch_ > fA)) {
        voicePitch_ = fA;
    }
    // The voice fundamental's expected share of the rumble band, with a 15 %
    // margin.
    double leak = 0.0;
    if (kVoicePitchLowHz <= voicePitch_ && voicePitch_ <= kHighestPitchHz) {
        const double p = voicePitch_;
        leak = 1.15 * voiceSlow_ * (1.0 + std::pow(kVoiceBottomHz / p, kButterworthPower)) *
               (1.0 + std::pow(p / kVoiceTopHz, kButterworthPower)) /
               (1.0 + std::pow(p / kRumbleTopHz, kButterworthPower));
    }
    const double excess = std::max(rumbleSlow_ - leak, 0.0);
    const double ratio = excess / std::max(voiceSlow_, 1e-20);
    // Evidence m: the rumble's RMS level from 0.001 to 0.004 and its share of
    // the voice band's energy from 0.035 to 0.15, each through a smoothstep.
    const double u1 = dsp::clamp01NanToZero((std::sqrt(excess) - 0.001) / 0.003);
    const double span = 0.15 - 0.035;
    const double u2 = dsp::clamp01NanToZero((ratio - 0.035) / span);
    const double m = dsp::smoothstep(u1) * dsp::smoothstep(u2);

    // Steady rumble (the fast follower keeps a quarter of the slow one) adds
    // to the score; anything else takes away twice as fast.
    const bool evidence =
        m > 0.25 && !voiceTone && onsetHold_ <= 0.0 && rumbleFast_ > 0.25 * rumbleSlow_;
    const double step = evidence ? dt : -2.0 * dt;
    score_ = std::clamp(score_ + step, 0.0, kScoreCap);

    if (voiceTone) {
        detected_ = false;
        release_ = 0.0;
        score_ = 0.0;
    } else if (detected_) {
        // Still rumble: some excess energy and a little evidence.
        if (excess > 1e-6 && m > 0.03) {
            release_ = kReleaseSeconds;
        } else {
            release_ = std::max(0.0, release_ - dt);
            if (release_ <= 0.0) {
                detected_ = false;
            }
        }
    } else if (score_ >= kDetectScore) {
        detected_ = true;
        release_ = kReleaseSeconds;
    }
}

namespace {

constexpr int kChunk = 64;

// The analysis filters' outputs over a chunk, both channels side by side: per
// sample the 220 Hz low-pass, the voice band and the rumble band (42 Hz
// low-pass minus 5 Hz low-pass), the same numbers `inspect` computes.
struct ChunkBands {
    alignas(32) double low[kChunk][4]; // 42 Hz and 5 Hz low-passes, lanes as in AnalysisLanes
    lanes::V2 l220[kChunk];
    lanes::V2 band[kChunk];
};

template <class Four>
[[gnu::always_inline]] inline void filterChunkBody(AnalysisLanes& filters, const lanes::V2* frames,
                                                   int count, ChunkBands& bands) {
    FourState<Four> low[2];
    FourConstants<Four> lowConstants[2];
    for (int s = 0; s < 2; ++s) {
        load4(low[s].s1, filters.low[s][0]);
        load4(low[s].s2, filters.low[s][1]);
        load4(lowConstants[s].a, filters.low[s][2]);
        load4(lowConstants[s].ag, filters.low[s][3]);
        load4(lowConstants[s].agg, filters.low[s][4]);
    }
    PairState l220State[2] = {filters.l220[0], filters.l220[1]};
    PairState hp45State[2] = {filters.hp45[0], filters.hp45[1]};
    const PairConstants* l220Constants = filters.l220Constants;
    const PairConstants* hp45Constants = filters.hp45Constants;
    for (int i = 0; i < count; ++i) {
        const lanes::V2 x = frames[i];
        Four x4;
        pair4(x4, x);
        Four q1;
        Four q2;
        fourTick(low[0], x4, lowConstants[0], q1, q2);
        fourTick(low[1], q2, lowConstants[1], q1, q2);
        store4(bands.low[i], q2);
        lanes::V2 y1;
        lanes::V2 y2;
        sectionTick(l220State[0], x, l220Constants[0], y1, y2);
        sectionTick(l220State[1], y2, l220Constants[1], y1, y2);
        const lanes::V2 l220 = y2;
        sectionTick(hp45State[0], l220, hp45Constants[0], y1, y2);
        const lanes::V2 h0 = highPassOut(l220, kFourthDamping[0], y1, y2);
        sectionTick(hp45State[1], h0, hp45Constants[1], y1, y2);
        bands.l220[i] = l220;
        bands.band[i] = highPassOut(h0, kFourthDamping[1], y1, y2);
    }
    for (int s = 0; s < 2; ++s) {
        store4(filters.low[s][0], low[s].s1);
        store4(filters.low[s][1], low[s].s2);
        filters.l220[s] = l220State[s];
        filters.hp45[s] = hp45State[s];
    }
}

void filterChunkPlain(AnalysisLanes& filters, const lanes::V2* frames, int count,
                      ChunkBands& bands) {
    filterChunkBody<TwoPairs>(filters, frames, count, bands);
}

// The same operations in 256-bit registers.
__attribute__((target("avx2"))) void
filterChunkWide(AnalysisLanes& filters, const lanes::V2* frames, int count, ChunkBands& bands) {
    filterChunkBody<Quad>(filters, frames, count, bands);
}

// A missing input channel reads as this.
constexpr float kSilentChunk[kChunk] = {};

// The main high-pass section constants of a chunk, sample by sample.
struct MainConstants {
    alignas(32) double a[3][kChunk];
    alignas(32) double ag[3][kChunk];
    alignas(32) double agg[3][kChunk];
};

// a = 1/(1 + g(g + k)), a g and (a g) g of every section for the tunings g of
// samples 0 .. count - 1, four samples at a time.
template <class Four>
[[gnu::always_inline]] inline void mainConstantsBody(const double* tunings, int count,
                                                     MainConstants& out) {
    Four one;
    splat4(one, 1.0);
    for (int i = 0; i < count; i += 4) {
        Four g;
        load4(g, tunings + i);
        for (int s = 0; s < 3; ++s) {
            Four k;
            splat4(k, kSixthDamping[s]);
            const Four a = one / (one + g * (g + k));
            const Four ag = a * g;
            store4(out.a[s] + i, a);
            store4(out.ag[s] + i, ag);
            store4(out.agg[s] + i, ag * g);
        }
    }
}

void mainConstantsPlain(const double* tunings, int count, MainConstants& out) {
    mainConstantsBody<TwoPairs>(tunings, count, out);
}

// The same operations in 256-bit registers.
__attribute__((target("avx2"))) void mainConstantsWide(const double* tunings, int count,
                                                       MainConstants& out) {
    mainConstantsBody<Quad>(tunings, count, out);
}

} // namespace

void RumbleStage::process(const float* const* in, float* const* out, int count, double strength) {
    if (count <= 0) {
        return;
    }
    if (!std::isfinite(strength)) {
        strength = 0.0;
    }
    strength = std::clamp(strength, 0.0, 1.0);
    const double cap = kCutoffCapHz * (1.0 - std::pow(1.0 - strength, 4.0));
    const float* inCh[2] = {in ? in[0] : nullptr, in ? in[1] : nullptr};
    float* outCh[2] = {out ? out[0] : nullptr, out ? out[1] : nullptr};
    const double cCut = coefficients_[3];

    // The analysis and main filter states of both channels, held in lanes
    // for the block.
    AnalysisLanes analysis;
    for (int s = 0; s < 2; ++s) {
        const Filter* low[4] = {&lp42_[0][s], &lp42_[1][s], &lp5_[0][s], &lp5_[1][s]};
        const SectionConstants* c[4] = {&analysisConstants_[0][s], &analysisConstants_[0][s],
                                        &analysisConstants_[1][s], &analysisConstants_[1][s]};
        for (int k = 0; k < 4; ++k) {
            analysis.low[s][0][k] = low[k]->s1;
            analysis.low[s][1][k] = low[k]->s2;
            analysis.low[s][2][k] = c[k]->a;
            analysis.low[s][3][k] = c[k]->ag;
            analysis.low[s][4][k] = c[k]->agg;
        }
        analysis.l220[s] = loadPair(lp220_[0][s], lp220_[1][s]);
        analysis.l220Constants[s] = pairConstants(analysisConstants_[2][s]);
        analysis.hp45[s] = loadPair(hp45_[0][s], hp45_[1][s]);
        analysis.hp45Constants[s] = pairConstants(analysisConstants_[3][s]);
    }
    PairState mainPair[3];
    for (int s = 0; s < 3; ++s) {
        mainPair[s] = loadPair(main_[0][s], main_[1][s]);
    }

    // A chunk at a time: the analysis filters for all of it, then the
    // decisions sample by sample, then the main high-pass.
    lanes::V2 frames[kChunk];
    ChunkBands bands;
    double mixes[kChunk];
    double cutoffs[kChunk];
    bool filtered[kChunk];
    bool fadeEnds[kChunk];
    MainConstants constants;
    Tracking t = tracking();
    for (int base = 0; base < count; base += kChunk) {
        const int n = std::min(kChunk, count - base);
        const float* inLeft = inCh[0] ? inCh[0] + base : kSilentChunk;
        const float* inRight = inCh[1] ? inCh[1] + base : kSilentChunk;
        for (int i = 0; i < n; ++i) {
            frames[i] = lanes::zeroIfNotFinite(lanes::make(inLeft[i], inRight[i]));
        }
        if (wideRegisters_) {
            filterChunkWide(analysis, frames, n, bands);
        } else {
            filterChunkPlain(analysis, frames, n, bands);
        }

        for (int i = 0; i < n; ++i) {
            const double frame[2] = {lanes::lane0(frames[i]), lanes::lane1(frames[i])};
            const double l220s[2] = {lanes::lane0(bands.l220[i]), lanes::lane1(bands.l220[i])};
            const double bandv[2] = {lanes::lane0(bands.band[i]), lanes::lane1(bands.band[i])};
            const double* low = bands.low[i];
            track(t, frame, l220s, bandv, low[0] - low[2], low[1] - low[3]);

            double target = detected_ ? cap : 0.0;
            if (voicePitch_ >= kVoicePitchLowHz) {
                target = std::min(kVoicePitchCap * voicePitch_, target);
            }
            if (!active_ && target > kEngageHz) {
                active_ = true;
                cutoff_ = 0.0;
            }
            if (active_ && !fading_) {
                cutoff_ = cCut * cutoff_ + (1.0 - cCut) * target;
                if (target == 0.0 && cutoff_ < kFadeOutHz) {
                    fading_ = true;
                    fadePos_ = 0;
                }
            }
            double mix = 1.0;
            if (fading_) {
                mix = 0.5 * (1.0 + std::cos(kPi * fadePos_ / fadeLength_));
            }
            mixes[i] = mix;
            cutoffs[i] = cutoff_;
            filtered[i] = active_;
            fadeEnds[i] = false;
            if (fading_) {
                if (++fadePos_ >= fadeLength_) {
                    active_ = false;
                    fading_ = false;
                    cutoff_ = 0.0;
                    fadeEnds[i] = true;
                }
            }
        }

        // The high-pass constants of every filtered sample first, so that the
        // filter never waits on a tan call: the tunings g = tan(pi fc / fs),
        // each worked out once per distinct cutoff, then the sections'
        // a = 1/(1 + g(g + k)), the first two in one division, the third alone.
        alignas(32) double tunings[kChunk] = {};
        bool anyFiltered = false;
        for (int i = 0; i < n; ++i) {
            if (filtered[i]) {
                anyFiltered = true;
                const double fc = std::max(cutoffs[i], 1e-9);
                if (fc != mainCutoff_) {
                    mainCutoff_ = fc;
                    mainG_ = std::tan(kPi * fc / sampleRate_);
                }
                tunings[i] = mainG_;
            }
        }
        if (anyFiltered) {
            if (wideRegisters_) {
                mainConstantsWide(tunings, n, constants);
            } else {
                mainConstantsPlain(tunings, n, constants);
            }
        }
        // A missing output channel is written to a scratch chunk.
        float unused[kChunk];
        float* left = outCh[0] ? outCh[0] + base : unused;
        float* right = outCh[1] ? outCh[1] + base : unused;
        for (int i = 0; i < n; ++i) {
            const lanes::V2 vx = frames[i];
            lanes::V2 y = vx;
            if (filtered[i]) {
                lanes::V2 hp = vx;
                // Unrolled, so that the states stay in registers.
#pragma GCC unroll 3
                for (int s = 0; s < 3; ++s) {
                    lanes::V2 y1;
                    lanes::V2 y2;
                    const PairConstants c = {lanes::splat(constants.a[s][i]),
                                             lanes::splat(constants.ag[s][i]),
                                             lanes::splat(constants.agg[s][i])};
                    sectionTick(mainPair[s], hp, c, y1, y2);
                    hp = highPassOut(hp, kSixthDamping[s], y1, y2);
                }
                const lanes::V2 mixed =
                    lanes::add(vx, lanes::mul(lanes::sub(hp, vx), lanes::splat(mixes[i])));
                y = lanes::sanitise(mixed, kFloatMax);
            }
            left[i] = static_cast<float>(lanes::lane0(y));
            right[i] = static_cast<float>(lanes::lane1(y));
            if (fadeEnds[i]) {
                for (PairState& p : mainPair) {
                    p = {lanes::zero(), lanes::zero()};
                }
            }
        }
    }

    keep(t);
    for (int s = 0; s < 2; ++s) {
        Filter* low[4] = {&lp42_[0][s], &lp42_[1][s], &lp5_[0][s], &lp5_[1][s]};
        for (int k = 0; k < 4; ++k) {
            low[k]->s1 = analysis.low[s][0][k];
            low[k]->s2 = analysis.low[s][1][k];
        }
        storePair(analysis.l220[s], lp220_[0][s], lp220_[1][s]);
        storePair(analysis.hp45[s], hp45_[0][s], hp45_[1][s]);
    }
    for (int s = 0; s < 3; ++s) {
        storePair(mainPair[s], main_[0][s], main_[1][s]);
    }
}

} // namespace zel::vocalbox
