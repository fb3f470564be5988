// De-esser: a filter bank run a chunk at a time (two or four biquads per
// vector), the per-sample detector, the gain and the two cuts.
#include "vocalbox/deess_stage.h"

#include "dsp/clamp.h"
#include "dsp/lag_sums.h"
#include "dsp/lanes.h"
#include "dsp/quad_section.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zel::vocalbox {

namespace {

namespace lanes = dsp::lanes;
namespace quad = dsp::quad;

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
    wideBank_ = dsp::vectorWidth() >= dsp::VectorWidth::avx2;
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

// Samples per chunk: the bank runs over a chunk before the detector does, and
// the gain and cuts of a chunk run during the bank's next one.
constexpr int kChunk = 64;

// One sample of the analysis bank, both channels: each x-dependent value the
// detector and the cuts read. A channel pair holds left first; a folded level
// (the larger of the two channels) stands in the first lane of its pair.
struct alignas(32) AnalysedFrame {
    double x[2];
    double cut1[2]; // first cut band-pass of x
    double mix[2];  // 0.5 * voice band-pass + low band: the ring's value
    double in2[2];
    double loSib2[4];   // folded lo^2 in lane 0, sib^2 in lane 2
    double airBp2[4];   // folded air^2 in lane 0, bp^2 in lane 2
    double loSibAbs[4]; // folded |lo| in lane 0, |sib| in lane 2
};

struct AnalysisChunk {
    AnalysedFrame frames[kChunk];
};

// Both channels' analysis biquads, the same order in each: low band, sibilance
// high-pass, sibilance low-pass, air band (two sections each), voice
// band-pass, first cut.
using Bank = std::array<DeessStage::Biquad*, 10>;

using dsp::lanes::foldMax;

// Both channels' input floats at i as doubles, 0 where not finite.
inline lanes::V2 inputPair(const float* const in[2], int i) {
    return dsp::lanes::finitePair(in[0] + i, in[1] + i);
}

// A chunk the detector has been over: what its gain and cuts still need.
struct CutChunk {
    int start = 0; // index of its first sample in the block
    int count = 0;
    const AnalysedFrame* frames = nullptr;
    double target[kChunk];
};

// The gain and the cuts, which run a chunk behind the analysis bank: their
// chain from sample to sample is long and narrow, the bank's wide and short,
// so each hides in the other.
struct CutRun {
    PairBiquad cut2;
    double gain;
    double attack;
    double release;
    double strength;
    const float* in[2];
    float* out[2];
};

// Sample c of `cuts`: the gain follows its target, then both cuts and the
// output. Inlined into the bank's loops, where a call would spill the filters.
__attribute__((always_inline)) inline void cutSample(CutRun& run, const CutChunk& cuts, int c) {
    const double target = cuts.target[c];
    const double rate = run.gain > target ? run.attack : run.release;
    run.gain = run.gain + (target - run.gain) * rate;
    if (run.strength == 0.0) {
        run.gain = 1.0;
    }
    const int i = cuts.start + c;
    const lanes::V2 x = lanes::load(cuts.frames[c].x);
    const lanes::V2 gm1 = lanes::splat(run.gain - 1.0);
    const lanes::V2 u = lanes::add(x, lanes::mul(gm1, lanes::load(cuts.frames[c].cut1)));
    const lanes::V2 y = lanes::add(u, lanes::mul(gm1, tickPair(run.cut2, u)));
    if (run.strength > 0.0) {
        if (run.out[0]) {
            run.out[0][i] = static_cast<float>(lanes::lane0(y));
        }
        if (run.out[1]) {
            run.out[1][i] = static_cast<float>(lanes::lane1(y));
        }
    } else {
        for (int k = 0; k < 2; ++k) {
            if (run.out[k]) {
                run.out[k][i] = run.in[k] ? run.in[k][i] : 0.0f;
            }
        }
    }
}

// The samples of `behind` from `from` on.
inline void finishCuts(CutRun& run, const CutChunk& behind, int from) {
    for (int c = from; c < behind.count; ++c) {
        cutSample(run, behind, c);
    }
}

// The bank on `count` samples of `in` into `chunk`, with the cuts of the
// chunk `behind` alongside.
void analyseSse2(const Bank& lq, const Bank& rq, const float* const in[2], int count,
                 AnalysisChunk& chunk, CutRun& run, const CutChunk& behind) {
    PairBiquad q[10];
    for (int b = 0; b < 10; ++b) {
        q[b] = loadPair(*lq[b], *rq[b]);
    }
    for (int i = 0; i < count; ++i) {
        AnalysedFrame& a = chunk.frames[i];
        const lanes::V2 vx = inputPair(in, i);
        const lanes::V2 vlo = tickPair(q[1], tickPair(q[0], vx));
        const lanes::V2 vsib = tickPair(q[5], tickPair(q[4], tickPair(q[3], tickPair(q[2], vx))));
        const lanes::V2 vair = tickPair(q[7], tickPair(q[6], vx));
        const lanes::V2 vbp = tickPair(q[8], vx);
        lanes::store(a.x, vx);
        lanes::store(a.cut1, tickPair(q[9], vx));
        lanes::store(a.mix, lanes::add(lanes::mul(lanes::splat(0.5), vbp), vlo));
        lanes::store(a.in2, foldMax(lanes::mul(vx, vx)));
        lanes::store(a.loSib2, foldMax(lanes::mul(vlo, vlo)));
        lanes::store(a.loSib2 + 2, foldMax(lanes::mul(vsib, vsib)));
        lanes::store(a.airBp2, foldMax(lanes::mul(vair, vair)));
        lanes::store(a.airBp2 + 2, foldMax(lanes::mul(vbp, vbp)));
        lanes::store(a.loSibAbs, foldMax(dsp::lanes::magnitude(vlo)));
        lanes::store(a.loSibAbs + 2, foldMax(dsp::lanes::magnitude(vsib)));
        if (i < behind.count) {
            cutSample(run, behind, i);
        }
    }
    finishCuts(run, behind, count);
    for (int b = 0; b < 10; ++b) {
        storePair(q[b], *lq[b], *rq[b]);
    }
}

// Four biquads side by side (two channels of two filters), for the AVX2 bank.
using QuadBiquad = quad::Sections;

// `Biquad::tick` on four lanes, the same operations in the same order.
__attribute__((target("avx2"))) inline quad::V4 tickQuad(QuadBiquad& q, quad::V4 x) {
    const quad::V4 y = quad::sectionStep(q, x);
    quad::flush(q.z1, 1e-30);
    quad::flush(q.z2, 1e-30);
    return y;
}

// The two first levels of the AVX2 bank: four biquads (two filters of both
// channels) in each vector.
struct FrontLevels {
    QuadBiquad lowSib0;  // low 0, sibilance high-pass 0
    QuadBiquad airVoice; // air 0, voice band-pass
    QuadBiquad lowSib1;  // low 1, sibilance high-pass 1
    QuadBiquad airCut;   // air 1, first cut
};

// Sample i through the two first levels; stores every field of frame `a`
// but the low and sibilance levels. Returns [low band, sibilance high-pass].
__attribute__((target("avx2"))) inline quad::V4 runFront(FrontLevels& q, const float* const in[2],
                                                         int i, AnalysedFrame& a) {
    const lanes::V2 vx = inputPair(in, i);
    const quad::V4 xx = quad::both(vx);
    const quad::V4 level1a = tickQuad(q.lowSib0, xx);
    const quad::V4 level1b = tickQuad(q.airVoice, xx);
    const quad::V4 level2a = tickQuad(q.lowSib1, level1a);
    // The first cut runs on x beside the air band's second section.
    const quad::V4 level2b = tickQuad(q.airCut, quad::blend<0b1100>(level1b, xx));
    const lanes::V2 vlo = quad::lowHalf(level2a);
    const lanes::V2 vbp = quad::highHalf(level1b);
    const quad::V4 airBp = quad::lowThenHigh(level2b, level1b);
    lanes::store(a.x, vx);
    lanes::store(a.cut1, quad::highHalf(level2b));
    lanes::store(a.mix, lanes::add(lanes::mul(lanes::splat(0.5), vbp), vlo));
    lanes::store(a.in2, foldMax(lanes::mul(vx, vx)));
    quad::store(a.airBp2, quad::foldMaxPairs(quad::mul(airBp, airBp)));
    return level2a;
}

// The low and sibilance levels of frame `a` from [lo, sib].
__attribute__((target("avx2"))) inline void storeLoSib(quad::V4 loSib, AnalysedFrame& a) {
    quad::store(a.loSib2, quad::foldMaxPairs(quad::mul(loSib, loSib)));
    quad::store(a.loSibAbs, quad::foldMaxPairs(quad::abs(loSib)));
}

// analyseSse2's filters grouped by depth. The sibilance low-pass's two
// sections share one vector a sample apart: the first on sample i beside the
// second on sample i - 1. Each section still sees its inputs in order; at the
// ends of the chunk the idle section's states are put back.
__attribute__((target("avx2"))) void analyseAvx2(const Bank& l, const Bank& r,
                                                 const float* const in[2], int count,
                                                 AnalysisChunk& chunk, CutRun& run,
                                                 const CutChunk& behind) {
    if (count <= 0) {
        finishCuts(run, behind, 0);
        return;
    }
    // Lanes: left, right of the first filter, then left, right of the second.
    FrontLevels front{
        quad::load(*l[0], *r[0], *l[2], *r[2]), quad::load(*l[6], *r[6], *l[8], *r[8]),
        quad::load(*l[1], *r[1], *l[3], *r[3]), quad::load(*l[7], *r[7], *l[9], *r[9])};
    QuadBiquad sibLow = quad::load(*l[4], *r[4], *l[5], *r[5]);

    // Sample 0: the first section only.
    quad::V4 level2a = runFront(front, in, 0, chunk.frames[0]);
    const quad::V4 idleZ1 = sibLow.z1;
    const quad::V4 idleZ2 = sibLow.z2;
    quad::V4 sections = tickQuad(sibLow, quad::highDown(level2a));
    sibLow.z1 = quad::blend<0b1100>(sibLow.z1, idleZ1);
    sibLow.z2 = quad::blend<0b1100>(sibLow.z2, idleZ2);
    if (behind.count > 0) {
        cutSample(run, behind, 0);
    }
    for (int i = 1; i < count; ++i) {
        const quad::V4 low = level2a; // [lo, sibilance high-pass] of sample i - 1
        level2a = runFront(front, in, i, chunk.frames[i]);
        // [sibilance high-pass of i, first section's output for i - 1].
        sections = tickQuad(sibLow, quad::highThenLow(level2a, sections));
        storeLoSib(quad::blend<0b1100>(low, sections), chunk.frames[i - 1]);
        if (i < behind.count) {
            cutSample(run, behind, i);
        }
    }
    finishCuts(run, behind, count);
    // The last sample: the second section only.
    const quad::V4 busyZ1 = sibLow.z1;
    const quad::V4 busyZ2 = sibLow.z2;
    const quad::V4 last = level2a;
    sections = tickQuad(sibLow, quad::lowUp(sections));
    sibLow.z1 = quad::blend<0b0011>(sibLow.z1, busyZ1);
    sibLow.z2 = quad::blend<0b0011>(sibLow.z2, busyZ2);
    storeLoSib(quad::blend<0b1100>(last, sections), chunk.frames[count - 1]);

    quad::storeStates(front.lowSib0, *l[0], *r[0], *l[2], *r[2]);
    quad::storeStates(front.airVoice, *l[6], *r[6], *l[8], *r[8]);
    quad::storeStates(front.lowSib1, *l[1], *r[1], *l[3], *r[3]);
    quad::storeStates(front.airCut, *l[7], *r[7], *l[9], *r[9]);
    quad::storeStates(sibLow, *l[4], *r[4], *l[5], *r[5]);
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

// The rings as they stood at the pending analysis point: the search reads the
// 232 samples before it, which the writes since then reach only from the
// 24th on, and those are kept in clobbered_.
double DeessStage::pendingPeriodicity() const {
    std::array<Ring, 2> rings = {ch_[0].ring, ch_[1].ring};
    for (int m = kUntouchedWrites; m < writesSincePending_; ++m) {
        for (int k = 0; k < 2; ++k) {
            rings[k][(pendingPos_ + m) % kRingLength] = clobbered_[k][m - kUntouchedWrites];
        }
    }
    return periodicityOf(rings, pendingPos_);
}

void DeessStage::keepForPendingPoint() {
    const int slot = writesSincePending_ - kUntouchedWrites;
    if (slot >= 0 && slot < kPeriodicityInterval - kUntouchedWrites) {
        for (int k = 0; k < 2; ++k) {
            clobbered_[k][slot] = ch_[k].ring[ringPos_];
        }
    }
    ++writesSincePending_;
}

void DeessStage::deferPeriodicity() {
    if (ringFill_ < 232) {
        periodicityPending_ = false;
        periodicity_ = 0.0;
        return;
    }
    pendingPos_ = ringPos_;
    writesSincePending_ = 0;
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

    Channel& left = ch_[0];
    Channel& right = ch_[1];
    const auto bankOf = [](Channel& c) {
        return Bank{&c.low[0],    &c.low[1], &c.sibHigh[0], &c.sibHigh[1], &c.sibLow[0],
                    &c.sibLow[1], &c.air[0], &c.air[1],     &c.voice,      &c.cut1};
    };
    const Bank leftBank = bankOf(left);
    const Bank rightBank = bankOf(right);
    CutRun run{loadPair(left.cut2, right.cut2),
               gain_,
               attack_,
               release_,
               strength,
               {inCh[0], inCh[1]},
               {outCh[0], outCh[1]}};
    CutChunk cuts; // the chunk before this one, its cuts still to run
    const double cutDepth = -12.0 * strength;
    double lastE = -1.0; // the detection whose target is cached
    double lastTarget = 1.0;
    // Two chunks in turn: the bank fills one while the cuts read the other.
    AnalysisChunk chunks[2];

    for (int start = 0; start < count; start += kChunk) {
        AnalysisChunk& chunk = chunks[(start / kChunk) % 2];
        const int n = std::min(kChunk, count - start);
        // A missing channel reads as a chunk of silence.
        static constexpr float kSilence[kChunk] = {};
        const float* chunkIn[2] = {inCh[0] ? inCh[0] + start : kSilence,
                                   inCh[1] ? inCh[1] + start : kSilence};
        if (wideBank_) {
            analyseAvx2(leftBank, rightBank, chunkIn, n, chunk, run, cuts);
        } else {
            analyseSse2(leftBank, rightBank, chunkIn, n, chunk, run, cuts);
        }

        cuts.start = start;
        cuts.count = n;
        cuts.frames = chunk.frames;
        for (int c = 0; c < n; ++c) {
            const AnalysedFrame& a = chunk.frames[c];
            if (decimationCounter_ == 0) {
                if (periodicityPending_) {
                    keepForPendingPoint();
                }
                left.ring[ringPos_] = a.mix[0];
                right.ring[ringPos_] = a.mix[1];
                ringPos_ = (ringPos_ + 1) % kRingLength;
                ringFill_ = std::min(ringFill_ + 1, kRingLength);
                if (periodicityCounter_ == kPeriodicityInterval - 1) {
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

            lowPeak_ = std::max(peakDecay_ * lowPeak_, a.loSibAbs[0]);
            sibPeak_ = std::max(peakDecay_ * sibPeak_, a.loSibAbs[2]);

            const double in2 = a.in2[0];
            lowEnv_ = lowEnv_ + (a.loSib2[0] - lowEnv_) * envFast_;
            voiceEnv_ = voiceEnv_ + (a.airBp2[2] - voiceEnv_) * envFast_;
            sibEnv_ = sibEnv_ + (a.loSib2[2] - sibEnv_) * envFast_;
            airEnv_ = airEnv_ + (a.airBp2[0] - airEnv_) * envFast_;
            inFast_ = inFast_ + (in2 - inFast_) * envFast_;
            inSlow_ = inSlow_ + (in2 - inSlow_) * envSlow_;

            if (sibPeak_ > lowPeak_) {
                sibilantDominant_ = true;
            } else if (sibPeak_ < 0.707 * lowPeak_) {
                sibilantDominant_ = false;
            }

            const bool transient =
                in2 > 64.0 * (inSlow_ + 1e-24) || inFast_ > 4.0 * (inSlow_ + 1e-24);
            if (transient && !transient_) {
                holdCounter_ = holdLength_;
            }
            transient_ = transient;

            double e = 0.0;
            if (holdCounter_ > 0) {
                holdCounter_ -= 1;
            } else if (sibilantDominant_) {
                // Without sibilant dominance the product below has a factor 0.
                e = detection();
            }

            double target = 1.0;
            if (strength != 0.0) {
                if (e != lastE) {
                    lastE = e;
                    lastTarget = std::pow(10.0, cutDepth * e / 20.0);
                }
                target = lastTarget;
            }
            cuts.target[c] = target;
        }
    }
    finishCuts(run, cuts, 0);
    gain_ = run.gain;
    storePair(run.cut2, left.cut2, right.cut2);
}

double DeessStage::detection() {
    const double h = dsp::clamp01KeepNan((sibEnv_ / (inFast_ + 1e-24) - 0.15) / 0.4);
    const double r = std::sqrt(sibEnv_ / (lowEnv_ + 0.5 * voiceEnv_ + 1e-24));
    const double l = dsp::clamp01KeepNan((r - 1.5) / 2.5);
    const double g = dsp::clamp01KeepNan((r - 0.75) / 1.25);
    const double f = dsp::clamp01KeepNan((sibEnv_ / (sibEnv_ + airEnv_ + 1e-24) - 0.2) / 0.45);
    // With the sibilance factors at 0, e is 0 whatever the periodicity; with
    // the level factor at 1 the periodicity's term drops out. Only otherwise
    // is the lag search run.
    const double sibilance = dsp::smoothstep(f) * dsp::smoothstep(g) * dsp::smoothstep(h);
    const double loud = dsp::smoothstep(l);
    double voiced = 0.0;
    if (sibilance != 0.0 && loud != 1.0) {
        if (periodicityPending_) {
            periodicity_ = pendingPeriodicity();
            periodicityPending_ = false;
        }
        voiced = dsp::smoothstep(dsp::clamp01KeepNan((periodicity_ - 0.45) / 0.45));
    }
    return sibilance * (1.0 - 0.95 * voiced * (1.0 - loud));
}

} // namespace zel::vocalbox
