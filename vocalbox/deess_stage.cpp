#include "vocalbox/deess_stage.h"

#include "dsp/clamp.h"
#include "dsp/lag_sums.h"
#include "dsp/lanes.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::vocalbox {

namespace {

namespace lanes = dsp::lanes;

constexpr double kPi = std::numbers::pi;
// Butterworth 4th order: the lighter-damped section runs first.
constexpr double kDampFirst = 0.7653668647301796;
constexpr double kDampSecond = 1.8477590650225735;

} // namespace

void DeessStage::butter(Biquad& q, double frequency, double sampleRate, double damping,
                        bool highPass) {
    const double t = std::tan(kPi * frequency / sampleRate);
    const double n = 1.0 / (1.0 + damping * t + t * t);
    if (highPass) {
        q.b0 = n;
        q.b1 = -2.0 * n;
        q.b2 = n;
    } else {
        q.b0 = t * t * n;
        q.b1 = 2.0 * (t * t) * n;
        q.b2 = t * t * n;
    }
    q.a1 = 2.0 * (t * t - 1.0) * n;
    q.a2 = (1.0 - damping * t + t * t) * n;
}

void DeessStage::bandpass(Biquad& section, double frequency, double sampleRate, double q) {
    const double w = 2.0 * kPi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double n = 1.0 / (1.0 + alpha);
    section.b0 = alpha * n;
    section.b1 = 0.0;
    section.b2 = -alpha * n;
    section.a1 = -2.0 * std::cos(w) * n;
    section.a2 = (1.0 - alpha) * n;
}

void DeessStage::prepare(double sampleRate, int /*maxBlock*/) {
    const double fs = (std::isfinite(sampleRate) && sampleRate >= 22050.0 && sampleRate <= 192000.0)
                          ? sampleRate
                          : 48000.0;
    sampleRate_ = fs;
    const double airHz = 11000.0 * std::min(fs / 26000.0, 1.0);
    for (Channel& c : ch_) {
        butter(c.low[0], 1200.0, fs, kDampFirst, false);
        butter(c.low[1], 1200.0, fs, kDampSecond, false);
        butter(c.sibHigh[0], 3500.0, fs, kDampFirst, true);
        butter(c.sibHigh[1], 3500.0, fs, kDampSecond, true);
        butter(c.sibLow[0], 9500.0, fs, kDampFirst, false);
        butter(c.sibLow[1], 9500.0, fs, kDampSecond, false);
        butter(c.air[0], airHz, fs, kDampFirst, true);
        butter(c.air[1], airHz, fs, kDampSecond, true);
        bandpass(c.voice, 2200.0, fs, 0.8);
        bandpass(c.cut1, 5000.0, fs, 1.7);
        bandpass(c.cut2, 7500.0, fs, 1.7);
    }
    envFast_ = 1.0 - std::exp(-1.0 / (0.004 * fs));
    envSlow_ = 1.0 - std::exp(-1.0 / (0.03 * fs));
    peakDecay_ = std::exp(-1.0 / (0.002 * fs));
    attack_ = 1.0 - std::exp(-1.0 / (0.001 * fs));
    release_ = 1.0 - std::exp(-1.0 / (0.045 * fs));
    decimation_ = static_cast<int>(std::max(1L, std::lround(fs / 8000.0)));
    holdLength_ = static_cast<int>(std::max(1L, std::lround(0.003 * fs)));
    prepared_ = true;
    reset();
}

void DeessStage::reset() {
    for (Channel& c : ch_) {
        for (Biquad* q : {&c.low[0], &c.low[1], &c.sibHigh[0], &c.sibHigh[1], &c.sibLow[0],
                          &c.sibLow[1], &c.air[0], &c.air[1], &c.voice, &c.cut1, &c.cut2}) {
            q->reset();
        }
        c.ring.fill(0.0);
    }
    lowEnv_ = 0.0;
    voiceEnv_ = 0.0;
    sibEnv_ = 0.0;
    airEnv_ = 0.0;
    inFast_ = 0.0;
    inSlow_ = 0.0;
    lowPeak_ = 0.0;
    sibPeak_ = 0.0;
    periodicity_ = 0.0;
    periodicityPending_ = false;
    gain_ = 1.0;
    decimationCounter_ = 0;
    ringPos_ = 0;
    ringFill_ = 0;
    periodicityCounter_ = 0;
    holdCounter_ = 0;
    sibilantDominant_ = false;
    transient_ = false;
}

namespace {

// Both channels' copies of one biquad side by side: left in the low lane.
struct PairBiquad : dsp::PairSectionCoefficients {
    lanes::V2 z1, z2;
};

// `Biquad::tick` on both channels at once.
inline lanes::V2 tickPair(PairBiquad& q, lanes::V2 x) {
    const lanes::V2 y = dsp::sectionStep(q, q.z1, q.z2, x);
    q.z1 = lanes::flush(q.z1, 1e-30);
    q.z2 = lanes::flush(q.z2, 1e-30);
    return y;
}

inline PairBiquad loadPair(const DeessStage::Biquad& l, const DeessStage::Biquad& r) {
    return {dsp::pairOf(l, r), lanes::make(l.z1, r.z1), lanes::make(l.z2, r.z2)};
}

inline void storePair(const PairBiquad& p, DeessStage::Biquad& l, DeessStage::Biquad& r) {
    l.z1 = lanes::lane0(p.z1);
    r.z1 = lanes::lane1(p.z1);
    l.z2 = lanes::lane0(p.z2);
    r.z2 = lanes::lane1(p.z2);
}

// Best normalised correlation of one channel's newest 120 ring samples with
// the same window `lag` samples earlier, over every second lag from lagMin.
// Lags run twelve at a time; each lag's sums keep their own ascending order.
double channelPeriodicity(const std::array<double, DeessStage::kRingLength>& ring, int pos,
                          int lagMin, int lagMax) {
    constexpr int kLen = DeessStage::kRingLength;
    constexpr int kWindow = 120;
    // lin[k] is the sample k writes back; split into even and odd k so that
    // lags two apart sit next to each other.
    alignas(16) double lin[kLen];
    for (int k = 0; k < kLen; ++k) {
        lin[k] = ring[(pos - k) & (kLen - 1)];
    }
    double e = 0.0;
    for (int j = 1; j <= kWindow; ++j) {
        e += lin[j] * lin[j];
    }
    if (e < 1e-24) {
        return 0.0;
    }
    alignas(16) double half[2][kLen / 2];
    for (int m = 0; m < kLen / 2; ++m) {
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
            const double r = sums.cross[lane] / std::sqrt(e * sums.lagged[lane] + 1e-24 * 1e-24);
            if (!tried || r > rho) {
                rho = r;
            }
            tried = true;
        }
    }
    return tried ? dsp::clamp01KeepNan(rho) : 0.0;
}

} // namespace

double DeessStage::periodicityOf(const std::array<Ring, 2>& rings, int pos) const {
    const double rate = sampleRate_ / decimation_;
    const int lagMin = std::max(1, static_cast<int>(rate / 420.0));
    const int lagMax = std::min(112, static_cast<int>(rate / 75.0));
    double best = 0.0;
    for (const Ring& ring : rings) {
        best = std::max(best, channelPeriodicity(ring, pos, lagMin, lagMax));
    }
    return best;
}

void DeessStage::updatePeriodicity() {
    periodicityPending_ = false;
    if (ringFill_ < 232) {
        periodicity_ = 0.0;
        return;
    }
    periodicity_ = periodicityOf({ch_[0].ring, ch_[1].ring}, ringPos_);
}

void DeessStage::deferPeriodicity() {
    if (ringFill_ < 232) {
        periodicityPending_ = false;
        periodicity_ = 0.0;
        return;
    }
    pendingRings_[0] = ch_[0].ring;
    pendingRings_[1] = ch_[1].ring;
    pendingPos_ = ringPos_;
    periodicityPending_ = true;
}

void DeessStage::process(const float* const* in, float* const* out, int count, double strength) {
    if (!std::isfinite(strength)) {
        strength = 0.0;
    }
    strength = std::clamp(strength, 0.0, 1.0);
    if (count <= 0) {
        return;
    }
    const float* inCh[2] = {in ? in[0] : nullptr, in ? in[1] : nullptr};
    float* outCh[2] = {out ? out[0] : nullptr, out ? out[1] : nullptr};
    if (!prepared_) {
        for (int k = 0; k < 2; ++k) {
            if (!outCh[k]) {
                continue;
            }
            for (int i = 0; i < count; ++i) {
                outCh[k][i] = inCh[k] ? inCh[k][i] : 0.0f;
            }
        }
        return;
    }

    // Every biquad of both channels, paired for the block.
    Channel& left = ch_[0];
    Channel& right = ch_[1];
    Biquad* const lq[11] = {&left.low[0],    &left.low[1],    &left.sibHigh[0], &left.sibHigh[1],
                            &left.sibLow[0], &left.sibLow[1], &left.air[0],     &left.air[1],
                            &left.voice,     &left.cut1,      &left.cut2};
    Biquad* const rq[11] = {&right.low[0],     &right.low[1],    &right.sibHigh[0],
                            &right.sibHigh[1], &right.sibLow[0], &right.sibLow[1],
                            &right.air[0],     &right.air[1],    &right.voice,
                            &right.cut1,       &right.cut2};
    PairBiquad q[11];
    for (int b = 0; b < 11; ++b) {
        q[b] = loadPair(*lq[b], *rq[b]);
    }
    const double cutDepth = -12.0 * strength;
    double lastE = -1.0; // the detection whose target is cached
    double lastTarget = 1.0;

    for (int i = 0; i < count; ++i) {
        float raw[2];
        double x[2];
        for (int k = 0; k < 2; ++k) {
            raw[k] = inCh[k] ? inCh[k][i] : 0.0f;
            x[k] = dsp::zeroIfNotFinite(static_cast<double>(raw[k]));
        }
        const lanes::V2 vx = lanes::make(x[0], x[1]);
        const lanes::V2 vlo = tickPair(q[1], tickPair(q[0], vx));
        const lanes::V2 vsib = tickPair(q[5], tickPair(q[4], tickPair(q[3], tickPair(q[2], vx))));
        const lanes::V2 vair = tickPair(q[7], tickPair(q[6], vx));
        const lanes::V2 vbp = tickPair(q[8], vx);
        if (decimationCounter_ == 0) {
            const lanes::V2 mix = lanes::add(lanes::mul(lanes::splat(0.5), vbp), vlo);
            left.ring[ringPos_] = lanes::lane0(mix);
            right.ring[ringPos_] = lanes::lane1(mix);
        }
        const double lo[2] = {lanes::lane0(vlo), lanes::lane1(vlo)};
        const double sib[2] = {lanes::lane0(vsib), lanes::lane1(vsib)};
        const double air[2] = {lanes::lane0(vair), lanes::lane1(vair)};
        const double bp[2] = {lanes::lane0(vbp), lanes::lane1(vbp)};
        const double in2 = std::max(x[0] * x[0], x[1] * x[1]);
        const double lo2 = std::max(lo[0] * lo[0], lo[1] * lo[1]);
        const double bp2 = std::max(bp[0] * bp[0], bp[1] * bp[1]);
        const double sib2 = std::max(sib[0] * sib[0], sib[1] * sib[1]);
        const double air2 = std::max(air[0] * air[0], air[1] * air[1]);
        const double loAbs = std::max(std::abs(lo[0]), std::abs(lo[1]));
        const double sibAbs = std::max(std::abs(sib[0]), std::abs(sib[1]));

        if (decimationCounter_ == 0) {
            ringPos_ = (ringPos_ + 1) % kRingLength;
            ringFill_ = std::min(ringFill_ + 1, kRingLength);
            if (periodicityCounter_ == 31) {
                periodicityCounter_ = 0;
                deferPeriodicity();
            } else {
                ++periodicityCounter_;
            }
        }
        decimationCounter_ = decimationCounter_ + 1;
        if (decimationCounter_ >= decimation_) {
            decimationCounter_ = 0;
        }

        lowPeak_ = std::max(peakDecay_ * lowPeak_, loAbs);
        sibPeak_ = std::max(peakDecay_ * sibPeak_, sibAbs);

        lowEnv_ = lowEnv_ + (lo2 - lowEnv_) * envFast_;
        voiceEnv_ = voiceEnv_ + (bp2 - voiceEnv_) * envFast_;
        sibEnv_ = sibEnv_ + (sib2 - sibEnv_) * envFast_;
        airEnv_ = airEnv_ + (air2 - airEnv_) * envFast_;
        inFast_ = inFast_ + (in2 - inFast_) * envFast_;
        inSlow_ = inSlow_ + (in2 - inSlow_) * envSlow_;

        if (sibPeak_ > lowPeak_) {
            sibilantDominant_ = true;
        } else if (sibPeak_ < 0.707 * lowPeak_) {
            sibilantDominant_ = false;
        }

        const bool transient = in2 > 64.0 * (inSlow_ + 1e-24) || inFast_ > 4.0 * (inSlow_ + 1e-24);
        if (transient && !transient_) {
            holdCounter_ = holdLength_;
        }
        transient_ = transient;

        double e = 0.0;
        if (holdCounter_ > 0) {
            holdCounter_ -= 1;
        } else if (sibilantDominant_) {
            // Without sibilant dominance the product below has a factor 0.
            const double h = dsp::clamp01KeepNan((sibEnv_ / (inFast_ + 1e-24) - 0.15) / 0.4);
            const double r = std::sqrt(sibEnv_ / (lowEnv_ + 0.5 * voiceEnv_ + 1e-24));
            const double l = dsp::clamp01KeepNan((r - 1.5) / 2.5);
            const double g = dsp::clamp01KeepNan((r - 0.75) / 1.25);
            const double f =
                dsp::clamp01KeepNan((sibEnv_ / (sibEnv_ + airEnv_ + 1e-24) - 0.2) / 0.45);
            // With the sibilance factors at 0, e is 0 whatever the periodicity;
            // with the level factor at 1 the periodicity's term drops out. Only
            // otherwise is the lag search run.
            const double sibilance = dsp::smoothstep(f) * dsp::smoothstep(g) * dsp::smoothstep(h);
            const double loud = dsp::smoothstep(l);
            double voiced = 0.0;
            if (sibilance != 0.0 && loud != 1.0) {
                if (periodicityPending_) {
                    periodicity_ = periodicityOf(pendingRings_, pendingPos_);
                    periodicityPending_ = false;
                }
                voiced = dsp::smoothstep(dsp::clamp01KeepNan((periodicity_ - 0.45) / 0.45));
            }
            e = sibilance * (1.0 - 0.95 * voiced * (1.0 - loud));
        }

        double target = 1.0;
        if (strength != 0.0) {
            if (e != lastE) {
                lastE = e;
                lastTarget = std::pow(10.0, cutDepth * e / 20.0);
            }
            target = lastTarget;
        }
        const double rate = gain_ > target ? attack_ : release_;
        gain_ = gain_ + (target - gain_) * rate;
        if (strength == 0.0) {
            gain_ = 1.0;
        }

        const lanes::V2 gm1 = lanes::splat(gain_ - 1.0);
        const lanes::V2 u = lanes::add(vx, lanes::mul(gm1, tickPair(q[9], vx)));
        const lanes::V2 y = lanes::add(u, lanes::mul(gm1, tickPair(q[10], u)));
        if (strength > 0.0) {
            if (outCh[0]) {
                outCh[0][i] = static_cast<float>(lanes::lane0(y));
            }
            if (outCh[1]) {
                outCh[1][i] = static_cast<float>(lanes::lane1(y));
            }
        } else {
            for (int k = 0; k < 2; ++k) {
                if (outCh[k]) {
                    outCh[k][i] = raw[k];
                }
            }
        }
    }

    for (int b = 0; b < 11; ++b) {
        storePair(q[b], *lq[b], *rq[b]);
    }
}

} // namespace zel::vocalbox
