#include "vocalbox/rumble_stage.h"

#include "dsp/clamp.h"
#include "dsp/flush.h"
#include "dsp/lag_sums.h"
#include "dsp/lanes.h"
#include "dsp/quad_section.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"
#include "dsp/vector_width.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::vocalbox {

namespace {

namespace lanes = dsp::lanes;
namespace quad = dsp::quad;

constexpr double kPi = std::numbers::pi;

// Butterworth dampings: 4th order (analysis), 6th order (the repair high-pass).
constexpr double kFourthDamping[2] = {1.8477590650225735, 0.7653668647301792};
constexpr double kSixthDamping[3] = {1.9318516525781346, 1.414213562373094, 0.5176380902050414};

constexpr double kFlush = 1e-25;
constexpr double kFloatMax = 3.4028234663852886e+38;

// Rates the stage accepts, and the one it takes when the given one is not finite.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 192000.0;
constexpr double kDefaultRate = 48000.0;
// The rings take one sample in floor(fs / 1000): about 1 kHz.
constexpr double kRingRateHz = 1000.0;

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
// Band corners of the analysis filters, Hz: the rumble band is the 42 Hz
// low-pass less the 5 Hz one, the voice band the 45 Hz high-pass of the
// 220 Hz low-pass; and the exponent 2 * 4 of a 4th-order Butterworth's
// squared magnitude, for the band-energy corrections.
constexpr double kRumbleTopHz = 42.0;
constexpr double kRumbleBottomHz = 5.0;
constexpr double kVoiceBottomHz = 45.0;
constexpr double kVoiceTopHz = 220.0;
constexpr double kButterworthPower = 8.0;
// Time constants: the slow followers of the rumble and voice bands, the fast
// ones of the rumble and the full band, the slow full-band follower and the
// cutoff's glide.
constexpr double kSlowSeconds = 0.18;
constexpr double kFastSeconds = 0.02;
constexpr double kFullSlowSeconds = 0.3;
constexpr double kGlideSeconds = 0.45;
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
// it has glided back under 2 Hz, over a quarter of a second.
constexpr double kCutoffCapHz = 44.0;
constexpr double kVoicePitchCap = 0.72;
constexpr double kEngageHz = 0.01;
constexpr double kFadeOutHz = 2.0;
constexpr double kFadeSeconds = 0.25;

// The bodies from here to the pop serve several widths: T or Four may be
// quad::V4, whose instances are inlined into target("avx2") functions only,
// so the ABI their standalone form would have never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The flush of a section's new states, for each lane type.
[[gnu::always_inline]] inline void flushState(double& v) {
    v = dsp::flush(v, kFlush);
}
[[gnu::always_inline]] inline void flushState(lanes::V2& v) {
    v = lanes::flush(v, kFlush);
}
[[gnu::always_inline]] inline void flushState(quad::V4& v) {
    quad::flush(v, kFlush);
}
[[gnu::always_inline]] inline void flushState(quad::Pairs& v) {
    quad::flush(v, kFlush);
}

// 2 in every lane of each lane type.
[[gnu::always_inline]] inline void setTwo(double& v) {
    v = 2.0;
}
[[gnu::always_inline]] inline void setTwo(lanes::V2& v) {
    v = lanes::splat(2.0);
}
template <class Four> [[gnu::always_inline]] inline void setTwo(Four& v) {
    quad::splat(v, 2.0);
}

// The section equations on one lane (double), two (lanes::V2) or four
// (quad::V4, quad::Pairs). Every type's operators are the lanes' own IEEE
// operations, so each lane gets the numbers of the one-lane form.
template <class T>
[[gnu::always_inline]] inline void sectionTick(T& s1, T& s2, const T& x, const T& a, const T& ag,
                                               const T& agg, T& y1, T& y2) {
    T two;
    setTwo(two);
    const T w = x - s2;
    y1 = a * s1 + ag * w;
    y2 = (s2 + ag * s1) + agg * w;
    s1 = two * y1 - s1;
    s2 = two * y2 - s2;
    flushState(s1);
    flushState(s2);
}

// A high-pass output from a section's outputs: (x - k y1) - y2.
template <class T>
[[gnu::always_inline]] inline T highPassOut(const T& x, const T& k, const T& y1, const T& y2) {
    return x - k * y1 - y2;
}

#pragma GCC diagnostic pop

// One sample through section `s` of a Fourth with constants `c`.
inline void tickFourth(RumbleStage::Filter& f, double x, const RumbleStage::SectionConstants& c,
                       double& y1, double& y2) {
    sectionTick(f.s1, f.s2, x, c.a, c.ag, c.agg, y1, y2);
}

// One sample through lane `k` of a pair of sections in lanes.
template <int Lanes>
inline void tickLane(RumbleStage::SectionLanes<Lanes>& f, int k, double x, double& y1, double& y2) {
    sectionTick(f.s1[k], f.s2[k], x, f.a[k], f.ag[k], f.agg[k], y1, y2);
}

template <int Lanes>
double lowPassLane(double x, std::array<RumbleStage::SectionLanes<Lanes>, 2>& f, int k) {
    double y1 = 0.0;
    double y2 = 0.0;
    tickLane(f[0], k, x, y1, y2);
    tickLane(f[1], k, y2, y1, y2);
    return y2;
}

double highPassLane(double x, std::array<RumbleStage::SectionLanes<2>, 2>& f, int k) {
    double y1 = 0.0;
    double y2 = 0.0;
    tickLane(f[0], k, x, y1, y2);
    const double h = highPassOut(x, kFourthDamping[0], y1, y2);
    tickLane(f[1], k, h, y1, y2);
    return highPassOut(h, kFourthDamping[1], y1, y2);
}

// Lane k of `lanes` set to a section's constants.
template <int Lanes>
void setConstants(RumbleStage::SectionLanes<Lanes>& lanes, int k,
                  const RumbleStage::SectionConstants& c) {
    lanes.a[k] = c.a;
    lanes.ag[k] = c.ag;
    lanes.agg[k] = c.agg;
}

} // namespace

template <int Lanes> void RumbleStage::SectionLanes<Lanes>::clearStates() {
    std::fill(std::begin(s1), std::end(s1), 0.0);
    std::fill(std::begin(s2), std::end(s2), 0.0);
}

RumbleStage::RumbleStage() {
    prepare(kDefaultRate, 0);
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
    double y1 = 0.0;
    double y2 = 0.0;
    tickFourth(f[0], x, c[0], y1, y2);
    tickFourth(f[1], y2, c[1], y1, y2);
    return y2;
}

double RumbleStage::highPassWith(double x, Fourth& f, const FourthConstants& c) {
    double y1 = 0.0;
    double y2 = 0.0;
    tickFourth(f[0], x, c[0], y1, y2);
    const double y = highPassOut(x, kFourthDamping[0], y1, y2);
    tickFourth(f[1], y, c[1], y1, y2);
    return highPassOut(y, kFourthDamping[1], y1, y2);
}

double RumbleStage::lowPass(double x, Fourth& f, double g) {
    return lowPassWith(x, f, fourthConstants(g));
}

double RumbleStage::highPass(double x, Fourth& f, double g) {
    return highPassWith(x, f, fourthConstants(g));
}

void RumbleStage::prepare(double sampleRate, int /*maxBlock*/) {
    wideRegisters_ = dsp::vectorWidth() >= dsp::VectorWidth::avx2;
    sampleRate_ = std::isfinite(sampleRate) ? std::clamp(sampleRate, kLowestRate, kHighestRate)
                                            : kDefaultRate;
    decimation_ = std::max(1, static_cast<int>(std::floor(sampleRate_ / kRingRateHz)));
    analysisRate_ = sampleRate_ / decimation_;
    const double fs = sampleRate_;
    const FourthConstants rumbleTop = fourthConstants(std::tan(kPi * kRumbleTopHz / fs));
    const FourthConstants rumbleBottom = fourthConstants(std::tan(kPi * kRumbleBottomHz / fs));
    const FourthConstants voiceTop = fourthConstants(std::tan(kPi * kVoiceTopHz / fs));
    const FourthConstants voiceBottom = fourthConstants(std::tan(kPi * kVoiceBottomHz / fs));
    for (int s = 0; s < 2; ++s) {
        for (int ch = 0; ch < 2; ++ch) {
            setConstants(analysis_.low[s], ch, rumbleTop[s]);
            setConstants(analysis_.low[s], 2 + ch, rumbleBottom[s]);
            setConstants(analysis_.l220[s], ch, voiceTop[s]);
            setConstants(analysis_.hp45[s], ch, voiceBottom[s]);
        }
    }
    slowCoefficient_ = std::exp(-1.0 / (kSlowSeconds * fs));
    fastCoefficient_ = std::exp(-1.0 / (kFastSeconds * fs));
    fullSlowCoefficient_ = std::exp(-1.0 / (kFullSlowSeconds * fs));
    glideCoefficient_ = std::exp(-1.0 / (kGlideSeconds * fs));
    fadeLength_ = std::max(1, static_cast<int>(std::ceil(kFadeSeconds * fs)));
    mainCutoff_ = -1.0;
    reset();
}

void RumbleStage::reset() {
    for (auto* group : {&analysis_.l220, &analysis_.hp45}) {
        for (SectionLanes<2>& s : *group) {
            s.clearStates();
        }
    }
    for (SectionLanes<4>& s : analysis_.low) {
        s.clearStates();
    }
    main_ = {};
    ringL220_ = {};
    ringV_ = {};
    ringR_ = {};
    followers_ = {};
    score_ = 0.0;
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

void RumbleStage::inspect(const double* frame) {
    double l42[2];
    double l5[2];
    double l220[2];
    double b[2];
    for (int ch = 0; ch < 2; ++ch) {
        const double x = frame[ch];
        l42[ch] = lowPassLane(x, analysis_.low, ch);
        l5[ch] = lowPassLane(x, analysis_.low, 2 + ch);
        l220[ch] = lowPassLane(x, analysis_.l220, ch);
        b[ch] = highPassLane(l220[ch], analysis_.hp45, ch);
    }
    track(followers_, frame, l220, b, l42[0] - l5[0], l42[1] - l5[1]);
}

[[gnu::always_inline]] inline void RumbleStage::track(Followers& f, const double* frame,
                                                      const double* l220, const double* b,
                                                      double rL, double rR) {
    const double er = 0.5 * (rL * rL + rR * rR);
    const double ev = 0.5 * (b[0] * b[0] + b[1] * b[1]);
    const double ef = 0.5 * (frame[0] * frame[0] + frame[1] * frame[1]);

    const double cSlow = slowCoefficient_;
    const double cFast = fastCoefficient_;
    const double cFull = fullSlowCoefficient_;
    f.rumbleSlow = cSlow * f.rumbleSlow + (1.0 - cSlow) * er;
    f.rumbleFast = cFast * f.rumbleFast + (1.0 - cFast) * er;
    f.voiceSlow = cSlow * f.voiceSlow + (1.0 - cSlow) * ev;
    f.fullFast = cFast * f.fullFast + (1.0 - cFast) * ef;
    f.fullSlow = cFull * f.fullSlow + (1.0 - cFull) * ef;

    if (f.fullFast > kOnsetFloor && f.fullFast > kOnsetRise * f.fullSlow) {
        score_ = 0.0;
        f.onsetHold = kOnsetHoldSeconds;
    }
    f.onsetHold = std::max(0.0, f.onsetHold - 1.0 / sampleRate_);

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
            analyse(f);
        }
    }
}

namespace {

using Ring = double[2][RumbleStage::kRingLength];

// Normalised autocorrelation for the eight lags lag0 .. lag0 + 7 over both
// channels of a ring unrolled oldest first, channel 0's terms first.
void correlateEightPlain(const Ring& lin, int lag0, double* r) {
    dsp::LagSums<8> sums;
    for (int ch = 0; ch < 2; ++ch) {
        dsp::addLagSums<8, true>(lin[ch], RumbleStage::kRingLength, lag0, sums);
    }
    for (int j = 0; j < 8; ++j) {
        r[j] = sums.cross[j] / std::sqrt(std::max(sums.lead[j] * sums.lagged[j], 1e-30));
    }
}

// The same sums in 256-bit registers.
__attribute__((target("avx2"))) void correlateEightWide(const Ring& lin, int lag0, double* r) {
    dsp::LagSums<8> sums;
    for (int ch = 0; ch < 2; ++ch) {
        dsp::addLagSumsWide<8, true>(lin[ch], RumbleStage::kRingLength, lag0, sums);
    }
    for (int j = 0; j < 8; ++j) {
        r[j] = sums.cross[j] / std::sqrt(std::max(sums.lead[j] * sums.lagged[j], 1e-30));
    }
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

void RumbleStage::analyse(Followers followers) {
    if (ringFill_ < kRingLength) {
        return;
    }
    const double rumbleSlow = followers.rumbleSlow;
    const double voiceSlow = followers.voiceSlow;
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
        voiceTone = voiceSlow > 1.5 * rumbleSlow *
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
        leak = 1.15 * voiceSlow * (1.0 + std::pow(kVoiceBottomHz / p, kButterworthPower)) *
               (1.0 + std::pow(p / kVoiceTopHz, kButterworthPower)) /
               (1.0 + std::pow(p / kRumbleTopHz, kButterworthPower));
    }
    const double excess = std::max(rumbleSlow - leak, 0.0);
    const double ratio = excess / std::max(voiceSlow, 1e-20);
    // Evidence m: the rumble's RMS level from 0.001 to 0.004 and its share of
    // the voice band's energy from 0.035 to 0.15, each through a smoothstep.
    const double u1 = dsp::clamp01NanToZero((std::sqrt(excess) - 0.001) / 0.003);
    const double span = 0.15 - 0.035;
    const double u2 = dsp::clamp01NanToZero((ratio - 0.035) / span);
    const double m = dsp::smoothstep(u1) * dsp::smoothstep(u2);

    // Steady rumble (the fast follower keeps a quarter of the slow one) adds
    // to the score; anything else takes away twice as fast.
    const bool evidence = m > 0.25 && !voiceTone && followers.onsetHold <= 0.0 &&
                          followers.rumbleFast > 0.25 * rumbleSlow;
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
// sample the 42 Hz and 5 Hz low-passes (lanes as in AnalysisFilters::low),
// the 220 Hz low-pass and the voice band, the numbers `inspect` computes.
struct ChunkBands {
    alignas(32) double low[kChunk][4];
    lanes::V2 l220[kChunk];
    lanes::V2 band[kChunk];
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Four lanes of sections in registers: their states and constants.
template <class Four> struct FourRegisters { Four s1, s2, a, ag, agg; };

template <class Four>
[[gnu::always_inline]] inline void loadSection(FourRegisters<Four>& r,
                                               const RumbleStage::SectionLanes<4>& f) {
    quad::load(r.s1, f.s1);
    quad::load(r.s2, f.s2);
    quad::load(r.a, f.a);
    quad::load(r.ag, f.ag);
    quad::load(r.agg, f.agg);
}

// One sample through two lanes of sections: the states in registers, the
// constants read where they are.
[[gnu::always_inline]] inline void tickPair(lanes::V2& s1, lanes::V2& s2, const lanes::V2& x,
                                            const RumbleStage::SectionLanes<2>& f, lanes::V2& y1,
                                            lanes::V2& y2) {
    sectionTick(s1, s2, x, lanes::load(f.a), lanes::load(f.ag), lanes::load(f.agg), y1, y2);
}

template <class Four>
[[gnu::always_inline]] inline void filterChunkBody(RumbleStage::AnalysisFilters& filters,
                                                   const lanes::V2* frames, int count,
                                                   ChunkBands& bands) {
    FourRegisters<Four> low[2];
    lanes::V2 l220[2][2]; // section, then s1 and s2
    lanes::V2 hp45[2][2];
    for (int s = 0; s < 2; ++s) {
        loadSection(low[s], filters.low[s]);
        l220[s][0] = lanes::load(filters.l220[s].s1);
        l220[s][1] = lanes::load(filters.l220[s].s2);
        hp45[s][0] = lanes::load(filters.hp45[s].s1);
        hp45[s][1] = lanes::load(filters.hp45[s].s2);
    }
    for (int i = 0; i < count; ++i) {
        const lanes::V2 x = frames[i];
        Four x4;
        quad::repeat(x4, x);
        Four q1;
        Four q2;
        sectionTick(low[0].s1, low[0].s2, x4, low[0].a, low[0].ag, low[0].agg, q1, q2);
        sectionTick(low[1].s1, low[1].s2, q2, low[1].a, low[1].ag, low[1].agg, q1, q2);
        quad::store(bands.low[i], q2);
        lanes::V2 y1;
        lanes::V2 y2;
        tickPair(l220[0][0], l220[0][1], x, filters.l220[0], y1, y2);
        tickPair(l220[1][0], l220[1][1], y2, filters.l220[1], y1, y2);
        const lanes::V2 voiceTop = y2;
        tickPair(hp45[0][0], hp45[0][1], voiceTop, filters.hp45[0], y1, y2);
        const lanes::V2 h0 = highPassOut(voiceTop, lanes::splat(kFourthDamping[0]), y1, y2);
        tickPair(hp45[1][0], hp45[1][1], h0, filters.hp45[1], y1, y2);
        bands.l220[i] = voiceTop;
        bands.band[i] = highPassOut(h0, lanes::splat(kFourthDamping[1]), y1, y2);
    }
    for (int s = 0; s < 2; ++s) {
        quad::store(filters.low[s].s1, low[s].s1);
        quad::store(filters.low[s].s2, low[s].s2);
        lanes::store(filters.l220[s].s1, l220[s][0]);
        lanes::store(filters.l220[s].s2, l220[s][1]);
        lanes::store(filters.hp45[s].s1, hp45[s][0]);
        lanes::store(filters.hp45[s].s2, hp45[s][1]);
    }
}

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
    quad::splat(one, 1.0);
    for (int i = 0; i < count; i += 4) {
        Four g;
        quad::load(g, tunings + i);
        for (int s = 0; s < 3; ++s) {
            Four k;
            quad::splat(k, kSixthDamping[s]);
            const Four a = one / (one + g * (g + k));
            const Four ag = a * g;
            quad::store(out.a[s] + i, a);
            quad::store(out.ag[s] + i, ag);
            quad::store(out.agg[s] + i, ag * g);
        }
    }
}

#pragma GCC diagnostic pop

void filterChunkPlain(RumbleStage::AnalysisFilters& filters, const lanes::V2* frames, int count,
                      ChunkBands& bands) {
    filterChunkBody<quad::Pairs>(filters, frames, count, bands);
}

// The same operations in 256-bit registers.
__attribute__((target("avx2"))) void filterChunkWide(RumbleStage::AnalysisFilters& filters,
                                                     const lanes::V2* frames, int count,
                                                     ChunkBands& bands) {
    filterChunkBody<quad::V4>(filters, frames, count, bands);
}

void mainConstantsPlain(const double* tunings, int count, MainConstants& out) {
    mainConstantsBody<quad::Pairs>(tunings, count, out);
}

// The same operations in 256-bit registers.
__attribute__((target("avx2"))) void mainConstantsWide(const double* tunings, int count,
                                                       MainConstants& out) {
    mainConstantsBody<quad::V4>(tunings, count, out);
}

// A missing input channel reads as this.
constexpr float kSilentChunk[kChunk] = {};

} // namespace

void RumbleStage::process(const float* const* in, float* const* out, int count, double strength,
                          double* cutoffs) {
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
    const double cCut = glideCoefficient_;

    // The main high-pass states of both channels, held in registers for the block.
    struct MainPair {
        lanes::V2 s1;
        lanes::V2 s2;
    };
    MainPair mainPair[3];
    for (int s = 0; s < 3; ++s) {
        mainPair[s] = {lanes::load(main_[s].s1), lanes::load(main_[s].s2)};
    }

    // A chunk at a time: the analysis filters for all of it, then the
    // decisions sample by sample, then the main high-pass.
    lanes::V2 frames[kChunk];
    ChunkBands bands;
    double mixes[kChunk];
    double chunkCutoffs[kChunk];
    bool filtered[kChunk];
    bool fadeEnds[kChunk];
    MainConstants constants;
    Followers f = followers_;
    for (int base = 0; base < count; base += kChunk) {
        const int n = std::min(kChunk, count - base);
        const float* inLeft = inCh[0] ? inCh[0] + base : kSilentChunk;
        const float* inRight = inCh[1] ? inCh[1] + base : kSilentChunk;
        for (int i = 0; i < n; ++i) {
            frames[i] = lanes::zeroIfNotFinite(lanes::make(inLeft[i], inRight[i]));
        }
        if (wideRegisters_) {
            filterChunkWide(analysis_, frames, n, bands);
        } else {
            filterChunkPlain(analysis_, frames, n, bands);
        }

        for (int i = 0; i < n; ++i) {
            const double frame[2] = {lanes::lane0(frames[i]), lanes::lane1(frames[i])};
            const double l220s[2] = {lanes::lane0(bands.l220[i]), lanes::lane1(bands.l220[i])};
            const double bandv[2] = {lanes::lane0(bands.band[i]), lanes::lane1(bands.band[i])};
            const double* low = bands.low[i];
            track(f, frame, l220s, bandv, low[0] - low[2], low[1] - low[3]);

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
            chunkCutoffs[i] = cutoff_;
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
        // a = 1/(1 + g(g + k)), a g and (a g) g.
        alignas(32) double tunings[kChunk] = {};
        bool anyFiltered = false;
        for (int i = 0; i < n; ++i) {
            if (filtered[i]) {
                anyFiltered = true;
                const double fc = std::max(chunkCutoffs[i], 1e-9);
                if (fc != mainCutoff_) {
                    mainCutoff_ = fc;
                    mainG_ = std::tan(kPi * fc / sampleRate_);
                }
                tunings[i] = mainG_;
            }
        }
        if (cutoffs != nullptr) {
            for (int i = 0; i < n; ++i) {
                cutoffs[base + i] = filtered[i] ? std::max(chunkCutoffs[i], 1e-9) : 0.0;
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
                    sectionTick(mainPair[s].s1, mainPair[s].s2, hp, lanes::splat(constants.a[s][i]),
                                lanes::splat(constants.ag[s][i]), lanes::splat(constants.agg[s][i]),
                                y1, y2);
                    hp = highPassOut(hp, lanes::splat(kSixthDamping[s]), y1, y2);
                }
                const lanes::V2 mixed =
                    lanes::add(vx, lanes::mul(lanes::sub(hp, vx), lanes::splat(mixes[i])));
                y = lanes::sanitise(mixed, kFloatMax);
            }
            left[i] = static_cast<float>(lanes::lane0(y));
            right[i] = static_cast<float>(lanes::lane1(y));
            if (fadeEnds[i]) {
                for (MainPair& p : mainPair) {
                    p = {lanes::zero(), lanes::zero()};
                }
            }
        }
    }

    followers_ = f;
    for (int s = 0; s < 3; ++s) {
        lanes::store(main_[s].s1, mainPair[s].s1);
        lanes::store(main_[s].s2, mainPair[s].s2);
    }
}

} // namespace zel::vocalbox
