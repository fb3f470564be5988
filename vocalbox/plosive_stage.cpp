#include "vocalbox/plosive_stage.h"

#include "dsp/clamp.h"
#include "dsp/lanes.h"
#include "dsp/ramp.h"
#include "dsp/sanitise.h"
#include "dsp/section.h"
#include "vocalbox/adaptive_plosive.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zel::vocalbox {

namespace {

namespace lanes = dsp::lanes;

// One analysis frame of the delay ring. The detector's residual and weight
// are only read for the newest sample, so they are not kept. Frame{} is the
// cleared frame (all zero).
struct Frame {
    double input[2];
    double low[2];
    double allPass[2];
    // The level gain is kept as each channel's gain in dB and turned into the
    // linear gain, the smaller of 1 and both channels' 10^(dB/20), only when a
    // removal needs it. 0 dB in both is the cleared frame's gain of 1.
    double gainDb[2];
};

// Samples worked through each pass of the stage at a time.
constexpr int kChunk = 64;

inline double dbToGain(double db) {
    return db == 0.0 ? 1.0 : std::pow(10.0, db / 20.0);
}

// min(1, 10^(dB0/20), 10^(dB1/20)). All gains are at most 1; when the two dB
// values lie clearly apart, the smaller one's gain is the minimum.
inline double levelGain(const Frame& f) {
    const double db0 = f.gainDb[0];
    const double db1 = f.gainDb[1];
    if (db0 < db1 - 1e-9) {
        return std::min(1.0, dbToGain(db0));
    }
    if (db1 < db0 - 1e-9) {
        return std::min(1.0, dbToGain(db1));
    }
    return std::min(std::min(1.0, dbToGain(db0)), dbToGain(db1));
}

// The crossover and level detector of both channels, lane 0 left and lane 1
// right; both channels share the coefficients.
struct Crossover {
    // First-order section: b, a; previous input and output.
    double b = 0.0;
    double a = 0.0;
    lanes::V2 x1 = lanes::splat(0.0);
    lanes::V2 y1 = lanes::splat(0.0);
    // Second-order low-pass, transposed direct form II.
    dsp::SectionCoefficients lowPass;
    lanes::V2 s1 = lanes::splat(0.0);
    lanes::V2 s2 = lanes::splat(0.0);
    // All-pass: numerator (a2, a1, 1) over (1, a1, a2).
    dsp::SectionCoefficients allPass{0.0, 0.0, 1.0, 0.0, 0.0};
    lanes::V2 apS1 = lanes::splat(0.0);
    lanes::V2 apS2 = lanes::splat(0.0);
    // Level detector: mean squares of input and low band, smoothed excess (dB).
    lanes::V2 fullPower = lanes::splat(0.0);
    lanes::V2 lowPower = lanes::splat(0.0);
    double excess[2] = {0.0, 0.0};

    void clearState() {
        x1 = y1 = s1 = s2 = apS1 = apS2 = fullPower = lowPower = lanes::splat(0.0);
        excess[0] = excess[1] = 0.0;
    }
};

// What the output of one chunk reads besides the ring.
struct ChunkOutput {
    const Frame* fresh;                    // the chunk's new frames
    const std::array<double, 3>* detected; // the detector's residuals and weight
    int start;                             // first sample of the chunk in the call
    int count;
    float* outs[2];
    float* rems[2];
    PlosiveTrace trace; // written only where the mode asks for it
    double u;
    double target;
    double blendStep;
    bool lookahead;
    bool listen;
};

// Writes the chunk's frames into the delay ring and the output of each
// sample, in the mode of the call (removing: amount above 0), so that the
// mode's tests leave the loop; traced, it writes the trace too. Returns the
// ring position after the chunk.
template <bool kRemoving, bool kAdaptive, bool kLowBandOnly, bool kTraced>
std::uint64_t writeChunk(Frame* ring, std::uint64_t ringLength, std::uint64_t pos, double& blend,
                         const ChunkOutput& c) {
    const double u = c.u;
    for (int j = 0; j < c.count; ++j) {
        const int i = c.start + j;
        const double t = c.detected[j][2];
        const Frame& newest = c.fresh[j];
        ring[pos] = newest;

        // The old frame, written D samples ago, is the next slot.
        const std::uint64_t oldPos = pos + 1 == ringLength ? 0 : pos + 1;
        const Frame& old = ring[oldPos];
        pos = oldPos;

        blend = dsp::slewToward(blend, c.target, c.blendStep);

        // o = 1 - g lies in [0, 1]; when the detection is 0 its value cannot
        // change t*u*o*r, so the gain is only worked out when it counts.
        double o = 0.0;
        if (kRemoving && (!kAdaptive || t != 0.0)) {
            o = 1.0 - levelGain(c.lookahead ? newest : old);
        }
        // The share of the signal taken away, t*u*o or u*o as the products
        // below group it.
        const double share = !kRemoving ? 0.0 : kAdaptive ? t * u * o : u * o;
        if constexpr (kTraced) {
            c.trace.detection[i] = t;
            c.trace.removal[i] = share;
        }

        for (int ch = 0; ch < 2; ++ch) {
            const double xd = old.input[ch];
            double result = 0.0;
            float rem = 0.0f;
            if (!kRemoving) {
                result = xd;
                rem = 0.0f;
            } else if (kAdaptive) {
                const double d = share * (kLowBandOnly ? c.detected[j][ch] : xd);
                result = xd - d;
                rem = static_cast<float>(xd) - static_cast<float>(result);
            } else {
                const double d = share * (kLowBandOnly ? old.low[ch] : xd);
                result = xd + (kLowBandOnly ? blend * (old.allPass[ch] - xd) : 0.0) - d;
                rem = static_cast<float>(d);
            }
            if (c.outs[ch]) {
                c.outs[ch][i] = c.listen ? rem : static_cast<float>(result);
            }
            if (c.rems[ch]) {
                c.rems[ch][i] = rem;
            }
        }
    }
    return pos;
}

inline double sanitiseThreshold(double v) {
    if (v < -48.0) {
        return -48.0;
    }
    if (v > 0.0) {
        return 0.0;
    }
    return std::floor(10.0 * v + 0.5) / 10.0;
}

inline double sanitiseCutoff(double v) {
    return std::isfinite(v) ? std::clamp(v, 20.0, 250.0) : 120.0;
}

} // namespace

struct PlosiveStage::State {
    AdaptivePlosive detector;
    double sampleRate = 48000.0;
    double crossoverCutoff = 120.0;
    std::int32_t delay = 480;
    std::uint64_t ringPosition = 0;
    Crossover crossover;
    std::vector<Frame> ring;
    double follower = 0.0;
    double attack = 0.0;
    double release = 0.0;
    double blend = 0.0;

    void setCrossover(double f) {
        crossoverCutoff = f;
        const double K = std::tan(std::numbers::pi * f / sampleRate);
        const double KK = K * K;
        const double n = 1.0 + K + KK;
        Crossover& c = crossover;
        c.b = K / (K + 1.0);
        c.a = (K - 1.0) / (K + 1.0);
        dsp::SectionCoefficients& lp = c.lowPass;
        lp.b0 = KK / n;
        lp.b1 = 2.0 * KK / n;
        lp.b2 = KK / n;
        lp.a1 = 2.0 * (KK - 1.0) / n;
        lp.a2 = (1.0 - K + KK) / n;
        c.allPass = {lp.a2, lp.a1, 1.0, lp.a1, lp.a2};
    }
};

PlosiveStage::PlosiveStage() : state_(std::make_unique<State>()) {}

PlosiveStage::~PlosiveStage() = default;

PlosiveStage::PlosiveStage(PlosiveStage&& other) noexcept : state_(std::move(other.state_)) {}

PlosiveStage& PlosiveStage::operator=(PlosiveStage&& other) noexcept {
    if (this != &other) {
        state_.reset();
        state_ = std::move(other.state_);
    }
    return *this;
}

void PlosiveStage::prepare(double sampleRate, int /*maxBlock*/) {
    if (!state_) {
        state_ = std::make_unique<State>();
    }
    State& s = *state_;
    if (!(sampleRate >= 32000.0 && sampleRate <= 192000.0)) {
        s.ring.clear();
        throw std::invalid_argument("Unsupported plosive sample rate");
    }
    s.sampleRate = sampleRate;
    s.delay = static_cast<std::int32_t>(std::lround(0.01 * sampleRate));
    s.ring.assign(static_cast<std::size_t>(s.delay) + 1, Frame{});
    try {
        s.detector.prepare(s.sampleRate, s.delay);
    } catch (...) {
        s.ring.clear();
        throw;
    }
    s.follower = std::exp(-1.0 / (0.002 * s.sampleRate));
    s.attack = std::exp(-1.0 / (0.001 * s.sampleRate));
    s.release = std::exp(-1.0 / (0.1 * s.sampleRate));
    reset();
}

void PlosiveStage::reset() {
    if (!state_) {
        return;
    }
    State& s = *state_;
    s.detector.reset();
    s.ringPosition = 0;
    s.crossover.clearState();
    s.blend = 0.0;
    std::fill(s.ring.begin(), s.ring.end(), Frame{});
    s.setCrossover(120.0);
}

std::int32_t PlosiveStage::latency() const {
    return state_ ? state_->delay : 480;
}

void PlosiveStage::process(const float* const* in, float* const* out, int count,
                           const PlosiveSettings& settings, float* const* removed,
                           const PlosiveTrace* trace) {
    if (!state_ || state_->ring.empty() || count <= 0) {
        return;
    }
    State& s = *state_;
    const std::uint64_t ringLength = s.ring.size();
    const float* inL = in ? in[0] : nullptr;
    const float* inR = in ? in[1] : nullptr;
    float* outs[2] = {out ? out[0] : nullptr, out ? out[1] : nullptr};
    float* rems[2] = {removed ? removed[0] : nullptr, removed ? removed[1] : nullptr};
    const double blendStep = 1.0 / (0.002 * s.sampleRate);

    // The settings cannot change during the call, so they are read once.
    const double cutoff = sanitiseCutoff(settings.cutoffHz);
    if (cutoff != s.crossoverCutoff) {
        s.setCrossover(cutoff);
    }
    const double threshold = sanitiseThreshold(settings.thresholdDb);
    const double u = dsp::clamp01NanToZero(settings.amount);
    const bool adaptive = settings.adaptive;
    const bool lowBandOnly = settings.lowBandOnly;
    const bool listen = settings.listenRemoved;
    const bool lookahead = settings.lookahead;
    const double target = (u > 0.0 && !adaptive) ? 1.0 : 0.0;
    const double follower = s.follower;
    const double attack = s.attack;
    const double release = s.release;
    Frame* const ring = s.ring.data();
    std::uint64_t pos = s.ringPosition;

    using namespace lanes;
    Crossover& c = s.crossover;
    const V2 cB = splat(c.b), cA = splat(c.a);
    const dsp::PairSectionCoefficients lowPass = dsp::splat(c.lowPass);
    const dsp::PairSectionCoefficients allPass = dsp::splat(c.allPass);
    const V2 vFollower = splat(follower);
    const V2 vAttack = splat(attack), vRelease = splat(release);
    const V2 zero = splat(0.0);
    const V2 powerFloor = splat(1e-6);
    // A low-band share below this mean-square ratio (with a margin) makes the
    // level detector's input I exactly 0, with no logarithm needed.
    const V2 quietShare = splat(std::pow(10.0, (threshold - 1.6) / 10.0) * (1.0 - 1e-8));

    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        Frame fresh[kChunk];
        double ratios[2][kChunk];
        int quiet[kChunk];
        double excessIn[2 * kChunk]; // I by sample, both channels
        double inputs[2 * kChunk];
        std::array<double, 3> detected[kChunk];

        // Crossover of both channels; the filter states stay in registers.
        // A missing input channel reads as silence.
        {
            static constexpr float kSilence[kChunk] = {};
            const float* const left = inL ? inL + start : kSilence;
            const float* const right = inR ? inR + start : kSilence;
            V2 x1 = c.x1, y1 = c.y1, s1 = c.s1, s2 = c.s2, apS1 = c.apS1, apS2 = c.apS2;
            for (int j = 0; j < n; ++j) {
                Frame& frame = fresh[j];
                const V2 x = lanes::sanitise(make(left[j], right[j]));
                store(frame.input, x);
                store(inputs + 2 * j, x);
                const V2 first = sub(mul(cB, add(x, x1)), mul(cA, y1));
                x1 = x;
                y1 = first;
                store(frame.low, dsp::sectionStep(lowPass, s1, s2, first));
                store(frame.allPass, dsp::sectionStep(allPass, apS1, apS2, x));
            }
            c.x1 = x1;
            c.y1 = y1;
            c.s1 = s1;
            c.s2 = s2;
            c.apS1 = apS1;
            c.apS2 = apS2;
        }

        // Power followers and the low band's share of the power.
        {
            V2 fullPower = c.fullPower, lowPower = c.lowPower;
            for (int j = 0; j < n; ++j) {
                const V2 x = load(inputs + 2 * j);
                const V2 lo = load(fresh[j].low);
                const V2 x2 = mul(x, x);
                fullPower = add(x2, mul(sub(fullPower, x2), vFollower));
                const V2 lo2 = mul(lo, lo);
                lowPower = add(lo2, mul(sub(lowPower, lo2), vFollower));
                const V2 lowShare = max(lowPower, zero);
                const V2 fullShare = max(fullPower, powerFloor);
                quiet[j] = lessBits(lowShare, mul(fullShare, quietShare));
                const V2 ratio = sqrt(div(lowShare, fullShare));
                ratios[0][j] = lane0(ratio);
                ratios[1][j] = lane1(ratio);
            }
            c.fullPower = fullPower;
            c.lowPower = lowPower;
        }

        // The level detector's input; the logarithms of a chunk do not
        // depend on each other.
        for (int j = 0; j < n; ++j) {
            for (int ch = 0; ch < 2; ++ch) {
                excessIn[2 * j + ch] =
                    (quiet[j] >> ch) & 1
                        ? 0.0
                        : std::max(0.0, 20.0 * std::log10(std::max(ratios[ch][j], 1e-20)) -
                                            threshold + 1.6);
            }
        }

        // Smoothed excess and gain computer, both channels as lanes; each
        // piece of the gain curve is worked out and the right one chosen.
        {
            V2 L = load(c.excess);
            for (int j = 0; j < n; ++j) {
                const V2 I = load(excessIn + 2 * j);
                const V2 k = select(greater(I, L), vAttack, vRelease);
                L = add(I, mul(sub(L, I), k));
                const V2 over = sub(L, splat(1.6));
                const V2 t = add(over, splat(1.5));
                const V2 knee = mul(splat(-0.125), mul(t, t));
                const V2 ratioPart = mul(splat(-0.75), over);
                const V2 curve = select(less(over, splat(1.5)), knee, ratioPart);
                store(fresh[j].gainDb, bitAndNot(lessEqual(over, splat(-1.5)), curve));
            }
            store(c.excess, L);
        }

        s.detector.processBlock(inputs, n, cutoff, detected);

        const ChunkOutput chunk{fresh,
                                detected,
                                start,
                                n,
                                {outs[0], outs[1]},
                                {rems[0], rems[1]},
                                trace != nullptr ? *trace : PlosiveTrace{},
                                u,
                                target,
                                blendStep,
                                lookahead,
                                listen};
        const auto write = [&]<bool kTraced>() {
            if (!(u > 0.0)) {
                return writeChunk<false, false, false, kTraced>(ring, ringLength, pos, s.blend,
                                                                chunk);
            }
            if (adaptive) {
                return lowBandOnly ? writeChunk<true, true, true, kTraced>(ring, ringLength, pos,
                                                                           s.blend, chunk)
                                   : writeChunk<true, true, false, kTraced>(ring, ringLength, pos,
                                                                            s.blend, chunk);
            }
            return lowBandOnly ? writeChunk<true, false, true, kTraced>(ring, ringLength, pos,
                                                                        s.blend, chunk)
                               : writeChunk<true, false, false, kTraced>(ring, ringLength, pos,
                                                                         s.blend, chunk);
        };
        pos = trace != nullptr ? write.template operator()<true>()
                               : write.template operator()<false>();
    }
    s.ringPosition = pos;
}

} // namespace zel::vocalbox
