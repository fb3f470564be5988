// De-esser: the analysis bank run a chunk at a time (two or four biquads per
// vector), the detector sample by sample, then the gain and the two cuts.
#include "vocalbox/deess_stage.h"

#include "dsp/clamp.h"
#include "dsp/lanes.h"
#include "dsp/quad_section.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numbers>

namespace zel::vocalbox {

namespace {

namespace lanes = dsp::lanes;
namespace quad = dsp::quad;

constexpr double kPi = std::numbers::pi;
// Butterworth 4th order: the lighter-damped section runs first.
constexpr double kDampFirst = 0.7653668647301796;
constexpr double kDampSecond = 1.8477590650225735;

// The rates the stage designs for, and the one it takes for any other.
constexpr double kLowestRate = 22050.0;
constexpr double kHighestRate = 192000.0;
constexpr double kDefaultRate = 48000.0;

// The bands, Hz: low band, sibilance band, air band (lowered below 26 kHz
// rates so that it stays under Nyquist), the voice band-pass and its Q, and
// the two cuts and their Q.
constexpr double kLowBandHz = 1200.0;
constexpr double kSibilanceBottomHz = 3500.0;
constexpr double kSibilanceTopHz = 9500.0;
constexpr double kAirHz = 11000.0;
constexpr double kAirFullRate = 26000.0;
constexpr double kVoiceHz = 2200.0;
constexpr double kVoiceQ = 0.8;
constexpr double kFirstCutHz = 5000.0;
constexpr double kSecondCutHz = 7500.0;
constexpr double kCutQ = 1.7;

// Time constants, s: the band envelopes and the fast input envelope, the
// slow input envelope, the peaks' decay, the gain's attack and release, and
// the hold after a transient.
constexpr double kEnvelopeSeconds = 0.004;
constexpr double kSlowEnvelopeSeconds = 0.03;
constexpr double kPeakSeconds = 0.002;
constexpr double kAttackSeconds = 0.001;
constexpr double kReleaseSeconds = 0.045;
constexpr double kHoldSeconds = 0.003;
// The periodicity rings take samples at about 8 kHz.
constexpr double kRingRateHz = 8000.0;

// Sibilance dominates once its peak passes the low band's, and stops once it
// falls below 0.707 of it.
constexpr double kDominanceRelease = 0.707;
// A transient: a sample 64 times the slow input energy, or the fast envelope
// 4 times it.
constexpr double kTransientSample = 64.0;
constexpr double kTransientEnvelope = 4.0;
// The deepest cut at full strength, dB.
constexpr double kDeepestCutDb = 12.0;
// Keeps the ratios finite in silence.
constexpr double kTiny = 1e-24;
constexpr double kFlush = 1e-30;

// Samples per chunk: the bank runs over a chunk before the detector does, and
// the gain and cuts of a chunk run during the bank's next one.
constexpr int kChunk = 64;

template <class T>
constexpr T DeessStage::Bank<T>::*kSlots[] = {
    &DeessStage::Bank<T>::low1,           &DeessStage::Bank<T>::low2,
    &DeessStage::Bank<T>::sibilanceHigh1, &DeessStage::Bank<T>::sibilanceHigh2,
    &DeessStage::Bank<T>::sibilanceLow1,  &DeessStage::Bank<T>::sibilanceLow2,
    &DeessStage::Bank<T>::air1,           &DeessStage::Bank<T>::air2,
    &DeessStage::Bank<T>::voice,          &DeessStage::Bank<T>::cut1};

// Both channels' states of one section beside its design, in two lanes:
// left in the low one.
struct PairBiquad : dsp::PairSectionCoefficients {
    lanes::V2 z1, z2;
};

// One sample of both channels through a section.
inline lanes::V2 tickPair(PairBiquad& q, lanes::V2 x) {
    const lanes::V2 y = dsp::sectionStep(q, q.z1, q.z2, x);
    q.z1 = lanes::flush(q.z1, kFlush);
    q.z2 = lanes::flush(q.z2, kFlush);
    return y;
}

inline PairBiquad loadPair(const dsp::SectionCoefficients& design,
                           const DeessStage::SectionState& left,
                           const DeessStage::SectionState& right) {
    return {dsp::splat(design), lanes::make(left.z1, right.z1), lanes::make(left.z2, right.z2)};
}

inline void storePair(const PairBiquad& p, DeessStage::SectionState& left,
                      DeessStage::SectionState& right) {
    left.z1 = lanes::lane0(p.z1);
    right.z1 = lanes::lane1(p.z1);
    left.z2 = lanes::lane0(p.z2);
    right.z2 = lanes::lane1(p.z2);
}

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
// so each hides in the other. The bank calls `beside(i)` after its sample i.
// Traced, each sample's gain also goes to `gains`.
class CutsBehind {
public:
    CutsBehind(const dsp::SectionCoefficients& design, DeessStage::SectionState& left,
               DeessStage::SectionState& right, double gain, double attack, double release,
               double strength, const float* const in[2], float* const out[2], double* gains)
        : cut2_(loadPair(design, left, right)), left_(left), right_(right), gain_(gain),
          attack_(attack), release_(release),
          strength_(strength), in_{in[0], in[1]}, out_{out[0], out[1]}, gains_(gains) {}

    // The chunk whose cuts run beside the bank's next one.
    void follow(const CutChunk& chunk) { behind_ = &chunk; }

    // Sample i of the chunk behind, if it has one. Inlined into the bank's
    // loops, where a call would spill the filters.
    template <bool kTraced> __attribute__((always_inline)) void beside(int i) {
        if (i < behind_->count) {
            cutSample<kTraced>(i);
        }
    }
    // The samples of the chunk behind from `from` on.
    template <bool kTraced> void finish(int from) {
        for (int c = from; c < behind_->count; ++c) {
            cutSample<kTraced>(c);
        }
    }
    // Puts the second cut's states and the gain back.
    double close() {
        storePair(cut2_, left_, right_);
        return gain_;
    }

private:
    // The gain follows its target, then both cuts and the output.
    template <bool kTraced> __attribute__((always_inline)) void cutSample(int c) {
        const CutChunk& cuts = *behind_;
        const double target = cuts.target[c];
        const double rate = gain_ > target ? attack_ : release_;
        gain_ = gain_ + (target - gain_) * rate;
        if (strength_ == 0.0) {
            gain_ = 1.0;
        }
        const int i = cuts.start + c;
        if constexpr (kTraced) {
            gains_[i] = gain_;
        }
        const lanes::V2 x = lanes::load(cuts.frames[c].x);
        const lanes::V2 gm1 = lanes::splat(gain_ - 1.0);
        const lanes::V2 u = lanes::add(x, lanes::mul(gm1, lanes::load(cuts.frames[c].cut1)));
        const lanes::V2 y = lanes::add(u, lanes::mul(gm1, tickPair(cut2_, u)));
        if (strength_ > 0.0) {
            if (out_[0]) {
                out_[0][i] = static_cast<float>(lanes::lane0(y));
            }
            if (out_[1]) {
                out_[1][i] = static_cast<float>(lanes::lane1(y));
            }
        } else {
            for (int k = 0; k < 2; ++k) {
                if (out_[k]) {
                    out_[k][i] = in_[k] ? in_[k][i] : 0.0f;
                }
            }
        }
    }

    PairBiquad cut2_;
    DeessStage::SectionState& left_;
    DeessStage::SectionState& right_;
    double gain_;
    double attack_;
    double release_;
    double strength_;
    const float* in_[2];
    float* out_[2];
    double* gains_;
    // None at first: the first chunk has no chunk behind it.
    static constexpr CutChunk kNone{};
    const CutChunk* behind_ = &kNone;
};

using Design = DeessStage::Bank<dsp::SectionCoefficients>;
using States = DeessStage::Bank<DeessStage::SectionState>;

// The bank on `count` samples of `in` into `chunk`, the cuts beside it.
template <bool kTraced>
void analyseSse2(const Design& design, States& left, States& right, const float* const in[2],
                 int count, AnalysisChunk& chunk, CutsBehind& cuts) {
    using State = DeessStage::SectionState;
    DeessStage::Bank<PairBiquad> q;
    for (std::size_t k = 0; k < std::size(kSlots<PairBiquad>); ++k) {
        q.*kSlots<PairBiquad>[k] = loadPair(design.*kSlots<dsp::SectionCoefficients>[k],
                                            left.*kSlots<State>[k], right.*kSlots<State>[k]);
    }
    for (int i = 0; i < count; ++i) {
        AnalysedFrame& a = chunk.frames[i];
        const lanes::V2 vx = inputPair(in, i);
        const lanes::V2 vlo = tickPair(q.low2, tickPair(q.low1, vx));
        const lanes::V2 vsib = tickPair(
            q.sibilanceLow2,
            tickPair(q.sibilanceLow1, tickPair(q.sibilanceHigh2, tickPair(q.sibilanceHigh1, vx))));
        const lanes::V2 vair = tickPair(q.air2, tickPair(q.air1, vx));
        const lanes::V2 vbp = tickPair(q.voice, vx);
        lanes::store(a.x, vx);
        lanes::store(a.cut1, tickPair(q.cut1, vx));
        lanes::store(a.mix, lanes::add(lanes::mul(lanes::splat(0.5), vbp), vlo));
        lanes::store(a.in2, foldMax(lanes::mul(vx, vx)));
        lanes::store(a.loSib2, foldMax(lanes::mul(vlo, vlo)));
        lanes::store(a.loSib2 + 2, foldMax(lanes::mul(vsib, vsib)));
        lanes::store(a.airBp2, foldMax(lanes::mul(vair, vair)));
        lanes::store(a.airBp2 + 2, foldMax(lanes::mul(vbp, vbp)));
        lanes::store(a.loSibAbs, foldMax(dsp::lanes::magnitude(vlo)));
        lanes::store(a.loSibAbs + 2, foldMax(dsp::lanes::magnitude(vsib)));
        cuts.beside<kTraced>(i);
    }
    cuts.finish<kTraced>(count);
    for (std::size_t k = 0; k < std::size(kSlots<PairBiquad>); ++k) {
        storePair(q.*kSlots<PairBiquad>[k], left.*kSlots<State>[k], right.*kSlots<State>[k]);
    }
}

// Four biquads side by side (two channels of two filters), for the AVX2 bank.
using QuadBiquad = quad::Sections;

// `Biquad::tick` on four lanes, the same operations in the same order.
__attribute__((target("avx2"))) inline quad::V4 tickQuad(QuadBiquad& q, quad::V4 x) {
    const quad::V4 y = quad::sectionStep(q, x);
    quad::flush(q.z1, kFlush);
    quad::flush(q.z2, kFlush);
    return y;
}

// Sections f (lanes 0, 1) and g (lanes 2, 3) of both channels.
__attribute__((target("avx2"))) inline QuadBiquad
loadQuad(const Design& design, const States& left, const States& right,
         dsp::SectionCoefficients Design::*f, DeessStage::SectionState States::*fs,
         dsp::SectionCoefficients Design::*g, DeessStage::SectionState States::*gs) {
    return quad::load(design.*f, left.*fs, right.*fs, design.*g, left.*gs, right.*gs);
}

// The two first levels of the AVX2 bank: four biquads (two filters of both
// channels) in each vector.
struct FrontLevels {
    QuadBiquad lowSib1;  // low 1, sibilance high-pass 1
    QuadBiquad airVoice; // air 1, voice band-pass
    QuadBiquad lowSib2;  // low 2, sibilance high-pass 2
    QuadBiquad airCut;   // air 2, first cut
};

// Sample i through the two first levels; stores every field of frame `a`
// but the low and sibilance levels. Returns [low band, sibilance high-pass].
// Inlined into both forms of the bank, as a call would spill its filters.
__attribute__((target("avx2"), always_inline)) inline quad::V4
frontLevels(FrontLevels& q, const float* const in[2], int i, AnalysedFrame& a) {
    const lanes::V2 vx = inputPair(in, i);
    const quad::V4 xx = quad::both(vx);
    const quad::V4 level1a = tickQuad(q.lowSib1, xx);
    const quad::V4 level1b = tickQuad(q.airVoice, xx);
    const quad::V4 level2a = tickQuad(q.lowSib2, level1a);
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
template <bool kTraced>
__attribute__((target("avx2"))) void analyseAvx2(const Design& design, States& l, States& r,
                                                 const float* const in[2], int count,
                                                 AnalysisChunk& chunk, CutsBehind& cuts) {
    if (count <= 0) {
        cuts.finish<kTraced>(0);
        return;
    }
    using S = States;
    using D = Design;
    // Lanes: left, right of the first filter, then left, right of the second.
    FrontLevels front{
        loadQuad(design, l, r, &D::low1, &S::low1, &D::sibilanceHigh1, &S::sibilanceHigh1),
        loadQuad(design, l, r, &D::air1, &S::air1, &D::voice, &S::voice),
        loadQuad(design, l, r, &D::low2, &S::low2, &D::sibilanceHigh2, &S::sibilanceHigh2),
        loadQuad(design, l, r, &D::air2, &S::air2, &D::cut1, &S::cut1)};
    QuadBiquad sibLow = loadQuad(design, l, r, &D::sibilanceLow1, &S::sibilanceLow1,
                                 &D::sibilanceLow2, &S::sibilanceLow2);

    // Sample 0: the first section only.
    quad::V4 level2a = frontLevels(front, in, 0, chunk.frames[0]);
    const quad::V4 idleZ1 = sibLow.z1;
    const quad::V4 idleZ2 = sibLow.z2;
    quad::V4 sections = tickQuad(sibLow, quad::highDown(level2a));
    sibLow.z1 = quad::blend<0b1100>(sibLow.z1, idleZ1);
    sibLow.z2 = quad::blend<0b1100>(sibLow.z2, idleZ2);
    cuts.beside<kTraced>(0);
    for (int i = 1; i < count; ++i) {
        const quad::V4 low = level2a; // [lo, sibilance high-pass] of sample i - 1
        level2a = frontLevels(front, in, i, chunk.frames[i]);
        // [sibilance high-pass of i, first section's output for i - 1].
        sections = tickQuad(sibLow, quad::highThenLow(level2a, sections));
        storeLoSib(quad::blend<0b1100>(low, sections), chunk.frames[i - 1]);
        cuts.beside<kTraced>(i);
    }
    cuts.finish<kTraced>(count);
    // The last sample: the second section only.
    const quad::V4 busyZ1 = sibLow.z1;
    const quad::V4 busyZ2 = sibLow.z2;
    const quad::V4 last = level2a;
    sections = tickQuad(sibLow, quad::lowUp(sections));
    sibLow.z1 = quad::blend<0b0011>(sibLow.z1, busyZ1);
    sibLow.z2 = quad::blend<0b0011>(sibLow.z2, busyZ2);
    storeLoSib(quad::blend<0b1100>(last, sections), chunk.frames[count - 1]);

    quad::storeStates(front.lowSib1, l.low1, r.low1, l.sibilanceHigh1, r.sibilanceHigh1);
    quad::storeStates(front.airVoice, l.air1, r.air1, l.voice, r.voice);
    quad::storeStates(front.lowSib2, l.low2, r.low2, l.sibilanceHigh2, r.sibilanceHigh2);
    quad::storeStates(front.airCut, l.air2, r.air2, l.cut1, r.cut1);
    quad::storeStates(sibLow, l.sibilanceLow1, r.sibilanceLow1, l.sibilanceLow2, r.sibilanceLow2);
}

} // namespace

void DeessStage::butter(dsp::SectionCoefficients& q, double frequency, double sampleRate,
                        double damping, bool highPass) {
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

void DeessStage::bandpass(dsp::SectionCoefficients& section, double frequency, double sampleRate,
                          double q) {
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
    const double fs =
        (std::isfinite(sampleRate) && sampleRate >= kLowestRate && sampleRate <= kHighestRate)
            ? sampleRate
            : kDefaultRate;
    sampleRate_ = fs;
    const double airHz = kAirHz * std::min(fs / kAirFullRate, 1.0);
    Bank<dsp::SectionCoefficients>& d = bankDesign_;
    butter(d.low1, kLowBandHz, fs, kDampFirst, false);
    butter(d.low2, kLowBandHz, fs, kDampSecond, false);
    butter(d.sibilanceHigh1, kSibilanceBottomHz, fs, kDampFirst, true);
    butter(d.sibilanceHigh2, kSibilanceBottomHz, fs, kDampSecond, true);
    butter(d.sibilanceLow1, kSibilanceTopHz, fs, kDampFirst, false);
    butter(d.sibilanceLow2, kSibilanceTopHz, fs, kDampSecond, false);
    butter(d.air1, airHz, fs, kDampFirst, true);
    butter(d.air2, airHz, fs, kDampSecond, true);
    bandpass(d.voice, kVoiceHz, fs, kVoiceQ);
    bandpass(d.cut1, kFirstCutHz, fs, kCutQ);
    bandpass(cut2Design_, kSecondCutHz, fs, kCutQ);
    envFast_ = 1.0 - std::exp(-1.0 / (kEnvelopeSeconds * fs));
    envSlow_ = 1.0 - std::exp(-1.0 / (kSlowEnvelopeSeconds * fs));
    peakDecay_ = std::exp(-1.0 / (kPeakSeconds * fs));
    attack_ = 1.0 - std::exp(-1.0 / (kAttackSeconds * fs));
    release_ = 1.0 - std::exp(-1.0 / (kReleaseSeconds * fs));
    decimation_ = static_cast<int>(std::max(1L, std::lround(fs / kRingRateHz)));
    holdLength_ = static_cast<int>(std::max(1L, std::lround(kHoldSeconds * fs)));
    periodicity_.prepare(sampleRate_ / decimation_);
    wideBank_ = dsp::vectorWidth() >= dsp::VectorWidth::avx2;
    prepared_ = true;
    reset();
}

void DeessStage::reset() {
    bankStates_ = {};
    cut2States_ = {};
    periodicity_.reset();
    levels_ = {};
    gain_ = 1.0;
    decimationCounter_ = 0;
    holdCounter_ = 0;
    sibilantDominant_ = false;
    transient_ = false;
}

void DeessStage::process(const float* const* in, float* const* out, int count, double strength,
                         double* gains) {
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

    CutsBehind cuts(cut2Design_, cut2States_[0], cut2States_[1], gain_, attack_, release_, strength,
                    inCh, outCh, gains);
    CutChunk behind; // the chunk before this one, its cuts still to run
    const double cutDepth = -kDeepestCutDb * strength;
    double lastE = -1.0; // the detection whose target is cached
    double lastTarget = 1.0;
    // Two chunks in turn: the bank fills one while the cuts read the other.
    AnalysisChunk chunks[2];
    Levels& v = levels_;

    for (int start = 0; start < count; start += kChunk) {
        AnalysisChunk& chunk = chunks[(start / kChunk) % 2];
        const int n = std::min(kChunk, count - start);
        // A missing channel reads as a chunk of silence.
        static constexpr float kSilence[kChunk] = {};
        const float* chunkIn[2] = {inCh[0] ? inCh[0] + start : kSilence,
                                   inCh[1] ? inCh[1] + start : kSilence};
        // Only the bank and the cuts beside it differ when traced.
        if (wideBank_ && gains != nullptr) {
            analyseAvx2<true>(bankDesign_, bankStates_[0], bankStates_[1], chunkIn, n, chunk, cuts);
        } else if (wideBank_) {
            analyseAvx2<false>(bankDesign_, bankStates_[0], bankStates_[1], chunkIn, n, chunk,
                               cuts);
        } else if (gains != nullptr) {
            analyseSse2<true>(bankDesign_, bankStates_[0], bankStates_[1], chunkIn, n, chunk, cuts);
        } else {
            analyseSse2<false>(bankDesign_, bankStates_[0], bankStates_[1], chunkIn, n, chunk,
                               cuts);
        }

        behind.start = start;
        behind.count = n;
        behind.frames = chunk.frames;
        cuts.follow(behind);
        for (int c = 0; c < n; ++c) {
            const AnalysedFrame& a = chunk.frames[c];
            if (decimationCounter_ == 0) {
                periodicity_.push(a.mix[0], a.mix[1]);
            }
            decimationCounter_ = decimationCounter_ + 1;
            if (decimationCounter_ >= decimation_) {
                decimationCounter_ = 0;
            }

            v.lowPeak = std::max(peakDecay_ * v.lowPeak, a.loSibAbs[0]);
            v.sibilancePeak = std::max(peakDecay_ * v.sibilancePeak, a.loSibAbs[2]);

            const double in2 = a.in2[0];
            v.lowEnvelope = v.lowEnvelope + (a.loSib2[0] - v.lowEnvelope) * envFast_;
            v.voiceEnvelope = v.voiceEnvelope + (a.airBp2[2] - v.voiceEnvelope) * envFast_;
            v.sibilanceEnvelope =
                v.sibilanceEnvelope + (a.loSib2[2] - v.sibilanceEnvelope) * envFast_;
            v.airEnvelope = v.airEnvelope + (a.airBp2[0] - v.airEnvelope) * envFast_;
            v.inputFast = v.inputFast + (in2 - v.inputFast) * envFast_;
            v.inputSlow = v.inputSlow + (in2 - v.inputSlow) * envSlow_;

            if (v.sibilancePeak > v.lowPeak) {
                sibilantDominant_ = true;
            } else if (v.sibilancePeak < kDominanceRelease * v.lowPeak) {
                sibilantDominant_ = false;
            }

            const bool transient = in2 > kTransientSample * (v.inputSlow + kTiny) ||
                                   v.inputFast > kTransientEnvelope * (v.inputSlow + kTiny);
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
            behind.target[c] = target;
        }
    }
    if (gains != nullptr) {
        cuts.finish<true>(0);
    } else {
        cuts.finish<false>(0);
    }
    gain_ = cuts.close();
}

double DeessStage::detection() {
    const Levels& v = levels_;
    // The sibilance band's share of the input, from 15 % to 55 %.
    const double inputShare =
        dsp::clamp01KeepNan((v.sibilanceEnvelope / (v.inputFast + kTiny) - 0.15) / 0.4);
    // Sibilance over the low and voice bands, in amplitude: it dominates
    // from 0.75 to 2, and from 1.5 to 4 outweighs them clearly.
    const double overVoice =
        std::sqrt(v.sibilanceEnvelope / (v.lowEnvelope + 0.5 * v.voiceEnvelope + kTiny));
    const double clearly = dsp::clamp01KeepNan((overVoice - 1.5) / 2.5);
    const double dominance = dsp::clamp01KeepNan((overVoice - 0.75) / 1.25);
    // The sibilance band's share against the air band, from 20 % to 65 %.
    const double belowAir = dsp::clamp01KeepNan(
        (v.sibilanceEnvelope / (v.sibilanceEnvelope + v.airEnvelope + kTiny) - 0.2) / 0.45);
    // With the sibilance factors at 0, e is 0 whatever the periodicity; with
    // the clear lead at 1 the periodicity's term drops out. Only otherwise
    // is the lag search run.
    const double sibilance =
        dsp::smoothstep(belowAir) * dsp::smoothstep(dominance) * dsp::smoothstep(inputShare);
    const double loud = dsp::smoothstep(clearly);
    double voiced = 0.0;
    if (sibilance != 0.0 && loud != 1.0) {
        voiced = dsp::smoothstep(dsp::clamp01KeepNan((periodicity_.value() - 0.45) / 0.45));
    }
    return sibilance * (1.0 - 0.95 * voiced * (1.0 - loud));
}

} // namespace zel::vocalbox
