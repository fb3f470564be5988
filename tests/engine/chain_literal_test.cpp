// Holds the repair chain and the engine to a plain, step-by-step restatement
// of their procedures, sample for sample.
#include "breath/processor.h"
#include "engine/chain.h"
#include "engine/chain_probe.h"
#include "engine/engine.h"
#include "tests/breath/breath_signals.h"
#include "tests/oneknob/literal.h"
#include "vocalbox/breath_sensitivity.h"
#include "vocalbox/deess_stage.h"
#include "vocalbox/plosive_stage.h"
#include "vocalbox/rumble_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using zel::test::literal::Frame;

// The chain written out plainly: no cached gains, ring indices by signed
// modulo, the breath detector's mode chosen per run exactly as described.
struct PlainChain {
    zel::vocalbox::PlosiveStage plosive;
    zel::vocalbox::RumbleStage rumble;
    zel::vocalbox::BreathSensitivity sensitivity;
    zel::breath::Processor detector;
    zel::test::literal::ExtraGain extra;
    zel::test::literal::Gap gap;
    // gapHistory is a ring indexed through `at`; gapDepth and weights hold one slice and use the
    // frame index within the chunk.
    std::vector<double> gapHistory, gapDepth, weights;
    std::vector<Frame> frameHistory, delayed;
    // One slice per side after each step: the cleaned input, then the outputs of the plosive
    // stage, the rumble stage and the breath detector.
    std::vector<float> inL, inR, plL, plR, ruL, ruR, brL, brR;
    // Frames that have come out of the plosive stage's latency so far; it places each of them in
    // the rings.
    std::int64_t counter = 0;
    std::int64_t ring = 0;
    int slice = 0, lead = 0, plosiveLatency = 0, breathLatency = 0;
    // Leading frames still to be dropped while each of the two latencies fills; both only count
    // down.
    int plosiveLeft = 0, breathLeft = 0;
    double rate = 0.0, smoothed = 0.5, target = 0.5, step = 0.0;
    int rampLeft = 0;
    bool started = false;
    // Above 0: the breath detector runs at this sensitivity instead of the
    // estimator's, which then only listens.
    double pinnedSensitivity = 0.0;
    // Frames the detector's breath weight marked as breath.
    std::int64_t breathFrames = 0;

    // Meant for one call on a new object: it sizes the buffers and sets the latencies, but leaves
    // `counter`, `started` and the amount ramp as they are.
    void prepare(double fs, int block) {
        rate = fs;
        slice = std::min(block, 2048);
        plosive.prepare(fs, slice);
        rumble.prepare(fs, slice);
        sensitivity.prepare(fs);
        detector.prepare(fs, 2);
        extra = {};
        extra.rates(fs);
        gap.prepare(fs);
        lead = static_cast<int>(std::lround(0.008 * fs));
        deess.prepare(fs, slice);
        plosiveLatency = plosive.latency();
        breathLatency = detector.latency();
        // Finds the smallest power of two above the breath latency, so the frame written that many
        // steps ago is still in the ring when the newest has gone in. A latency of 1000 gives
        // 1024, and one of 1024 gives 2048.
        ring = 1;
        while (ring <= breathLatency) {
            ring *= 2;
        }
        for (auto* b : {&inL, &inR, &plL, &plR, &ruL, &ruR, &brL, &brR}) {
            b->assign(slice, 0.0f);
        }
        gapDepth.assign(slice, 0.0);
        weights.assign(slice, 0.0);
        delayed.assign(slice, Frame{});
        gapHistory.assign(ring, 0.0);
        frameHistory.assign(ring, Frame{});
        plosiveLeft = plosiveLatency;
        breathLeft = breathLatency;
    }
    zel::vocalbox::DeessStage deess;

    // The remainder of a negative index is negative in C++, so the ring length is added and the
    // remainder taken again: -3 in a ring of 1024 gives 1021. Negative indices occur until
    // `counter` has passed the breath latency, and they then land on entries still zero from
    // prepare.
    std::int64_t at(std::int64_t index) const { return ((index % ring) + ring) % ring; }

    void process(const float* const* in, float* const* out, int frames, double amount) {
        // The finite test has to come first, because clamp hands a NaN back unchanged. An infinite
        // amount also becomes 0.5, not the nearer end.
        amount = std::isfinite(amount) ? std::clamp(amount, 0.5, 1.0) : 0.5;
        if (!started) {
            smoothed = target = amount;
            started = true;
        } else if (amount != target) {
            target = amount;
            // At 48000 Hz this is 240 frames. The floor of 1 keeps the division below from
            // dividing by zero. A new target during a ramp starts again from the value reached,
            // with the full length.
            rampLeft = static_cast<int>(std::max(1L, std::lround(rate * 0.005)));
            step = (target - smoothed) / rampLeft;
        }
        int p = 0;
        while (p < frames) {
            int n = 0;
            if (rampLeft > 0) {
                // During a ramp each frame is a chunk of its own, since a chunk works with a
                // single value of `smoothed` throughout. Once the ramp is done, chunks are as long
                // as the slice allows.
                n = 1;
                smoothed += step;
                rampLeft -= 1;
                if (rampLeft == 0) {
                    // Summed steps carry rounding error, so the last one lands on the target
                    // itself. Without this a ramp down to the middle could stop a hair above 0.5,
                    // and the `smoothed > 0.5` test in `detect` would stay true.
                    smoothed = target;
                }
            } else {
                n = std::min(frames - p, slice);
            }
            chunk(in, out, p, n);
            p += n;
        }
    }

    // Runs one chunk, at most a slice long, through the steps in their fixed order: clean the
    // input, plosive stage, debreathe (rumble, gap and breath detection), de-esser, extra breath
    // gain, gap gain. The order matters because the later gains work in place on what the de-esser
    // wrote, using the weights, delayed frames and depths that debreathe left behind.
    void chunk(const float* const* in, float* const* out, int p, int n) {
        for (int k = 0; k < n; ++k) {
            const double l = in[0][p + k];
            const double r = in[1][p + k];
            // Anything not finite becomes silence before a stage with memory can take it in; the
            // limit keeps huge but finite samples within range.
            inL[k] = static_cast<float>(std::isfinite(l) ? std::clamp(l, -1e12, 1e12) : 0.0);
            inR[k] = static_cast<float>(std::isfinite(r) ? std::clamp(r, -1e12, 1e12) : 0.0);
        }
        const float* si[2] = {inL.data(), inR.data()};
        float* so[2] = {plL.data(), plR.data()};
        const zel::vocalbox::PlosiveSettings settings{0.5, true, -24.0, 120.0, true, false, false};
        plosive.process(si, so, n, settings, nullptr);
        // Splits the chunk at the latencies. With a plosive latency of 100 and chunks of 64, the
        // first chunk is dropped whole (a = 64); the second drops 36 and passes 28 on to
        // debreathe, and those 28 then count against breathLeft. The first d = a + b frames of the
        // output are silence.
        const int a = std::min(n, plosiveLeft);
        plosiveLeft -= a;
        debreathe(a, n);
        const int b = std::min(n - a, breathLeft);
        breathLeft -= b;
        const int d = a + b;
        for (int k = 0; k < d; ++k) {
            out[0][p + k] = 0.0f;
            out[1][p + k] = 0.0f;
        }
        // Maps the upper half of the amount to 0 .. 1 and then to decibels: 0.5 gives 0, 0.75
        // gives 9 + 8.75 = 17.75 and 1.0 gives 18 + 35 = 53.
        const double x = 2.0 * (smoothed - 0.5);
        const double e = 18.0 * x + 35.0 * x * x;
        if (d < n) {
            const float* di[2] = {brL.data() + d, brR.data() + d};
            float* dout[2] = {out[0] + p + d, out[1] + p + d};
            deess.process(di, dout, n - d, 0.5);
        }
        for (int k = d; k < n; ++k) {
            // The extra gain keeps running after its depth has returned to 0 until its attenuation
            // has died away; cutting it off sooner would make the level jump. Once both are zero,
            // only `protect` sees the delayed frame and the weight is held at 0.
            if (e > 0.0 || extra.a > 0.0) {
                extra.process(delayed[k], weights[k], e, out[0][p + k], out[1][p + k]);
            } else {
                extra.protect(delayed[k]);
                extra.w = 0.0;
            }
        }
        for (int k = d; k < n; ++k) {
            // Limits the depth to 0 .. 36 dB and scales it by a third at the middle amount up to
            // the whole at full: 30 dB at x = 0.5 becomes 20 dB. The min keeps a ramp's rounding
            // past 1.0 from asking for more.
            double depth = std::isfinite(gapDepth[k]) ? gapDepth[k] : 0.0;
            depth = std::clamp(depth, 0.0, 36.0) * ((1.0 + 2.0 * std::min(x, 1.0)) / 3.0);
            double& level = gap.applied;
            // Moves a fraction of the remaining distance per frame, with the `fast` coefficient
            // when the attenuation falls and the `slow` one when it deepens.
            level = level + (depth - level) * (level > depth ? gap.fast : gap.slow);
            if (level < 1e-9 && depth == 0.0) {
                // An exponential decay only creeps towards zero; snapping the tiny remainder lets
                // the gain below be skipped, so samples pass with their bits untouched.
                level = 0.0;
            }
            if (level != 0.0) {
                const double g = std::pow(10.0, -level / 20.0);
                out[0][p + k] = static_cast<float>(static_cast<double>(out[0][p + k]) * g);
                out[1][p + k] = static_cast<float>(static_cast<double>(out[1][p + k]) * g);
            }
        }
    }

    // Handles the frames from `first` to n - 1, those past the plosive latency. It fills the
    // detector's output along with the weights, gap depths and delayed frames that `chunk` reads
    // afterwards at the same indices.
    void debreathe(int first, int n) {
        // With every frame of the chunk dropped there is no run to detect, and the closing
        // `detect` call would have no sensitivity to pass on.
        if (first == n) {
            return;
        }
        const float* ri[2] = {plL.data() + first, plR.data() + first};
        float* ro[2] = {ruL.data() + first, ruR.data() + first};
        rumble.process(ri, ro, n - first, 0.5);
        int start = first;
        double previous = 0.0;
        for (int k = first; k < n; ++k) {
            const Frame pair{ruL[k], ruR[k]};
            frameHistory[at(counter)] = pair;
            gapHistory[at(counter)] = gap.push(pair);
            // Reads the gap depth `lead` frames later in the signal than the delayed frame beside
            // it, so the gain begins to move 8 ms ahead, 384 frames at 48000 Hz. This needs a lead
            // no longer than the breath latency, or the index would point past the newest entry.
            gapDepth[k] = gapHistory[at(counter - breathLatency + lead)];
            delayed[k] = frameHistory[at(counter - breathLatency)];
            // The estimator hears every frame even when the sensitivity is pinned, so its state
            // advances the same way in both cases.
            double s = sensitivity.push(pair.data(), 1.0, 0.0, true);
            if (pinnedSensitivity > 0.0) {
                s = pinnedSensitivity;
            }
            // Cuts the chunk into runs of equal sensitivity, since the detector takes one value
            // per call. If frames 0 to 9 change value at frame 6, the calls cover 0 .. 5 with the
            // old value and 6 .. 9 with the new. The first frame has no predecessor to compare
            // with.
            if (k != first && s != previous) {
                detect(start, k, previous);
                start = k;
            }
            previous = s;
            counter += 1;
        }
        // The last run has no change after it to trigger its call, so it is handed over here.
        detect(start, n, previous);
    }

    void detect(int i, int j, double s) {
        zel::breath::Params params;
        params.mode = 0;
        params.level = -7.0;
        params.sensitivity = s;
        params.listen = false;
        params.bypass = false;
        // Matches the test in `chunk` that decides whether the extra gain runs, so the weights
        // read there were written in the same chunk. The weight is read after each call, hence one
        // frame per call in this branch; otherwise the whole run goes in at once and `weights`
        // keeps older values that are not used.
        if (smoothed > 0.5 || extra.a > 0.0) {
            for (int f = i; f < j; ++f) {
                const float* di[2] = {ruL.data() + f, ruR.data() + f};
                float* dout[2] = {brL.data() + f, brR.data() + f};
                detector.process(di, dout, 2, 1, params);
                weights[f] = detector.breathWeight();
                breathFrames += weights[f] > 0.5 ? 1 : 0;
            }
        } else if (i < j) {
            const float* di[2] = {ruL.data() + i, ruR.data() + i};
            float* dout[2] = {brL.data() + i, brR.data() + i};
            detector.process(di, dout, 2, j - i, params);
        }
    }
};

struct Split {
    std::vector<float> left, right;
};

Split split(const std::vector<Frame>& frames) {
    Split s;
    for (const auto& f : frames) {
        s.left.push_back(f[0]);
        s.right.push_back(f[1]);
    }
    return s;
}

// The amount for call `i`: steps up and down through the upper half, settles
// at the middle long enough for every extra attenuation to die away, and is
// sometimes not a number.
double amountFor(int i) {
    const double amounts[] = {1.0,
                              1.0,
                              0.7,
                              0.7,
                              0.5,
                              0.5,
                              0.5,
                              0.5,
                              0.5,
                              0.5,
                              0.5,
                              0.5,
                              0.9,
                              0.55,
                              0.55,
                              0.3,
                              std::numeric_limits<double>::quiet_NaN(),
                              1.0,
                              0.8,
                              0.8};
    // Each entry holds for seven calls and the table repeats after 140. The eight entries at 0.5
    // cover calls 28 to 83, and the 0.3 and the NaN must both act as 0.5.
    return amounts[(i / 7) % 20];
}

TEST(ChainLiteral, StageMatchesThePlainProcedureSampleForSample) {
    for (const double rate : {48000.0, 88200.0}) {
        const auto in = split(zel::test::literal::phrases(rate, 2.2, 31));
        zel::oneknob::Chain stage;
        ASSERT_TRUE(stage.prepare(rate, 1024));
        PlainChain plain;
        plain.prepare(rate, 1024);
        // There are seven lengths and an amount holds for seven calls, so each amount meets a full
        // round of block lengths, from a single frame to the prepared maximum.
        const int sizes[] = {1024, 333, 1, 700, 64, 1024, 5};
        std::vector<float> gotL(in.left.size()), gotR(in.left.size());
        std::vector<float> wantL(in.left.size()), wantR(in.left.size());
        std::size_t pos = 0;
        int call = 0;
        double deepestExtra = 0.0;
        double deepestGap = 0.0;
        double heaviestWeight = 0.0;
        while (pos < in.left.size()) {
            const int n =
                static_cast<int>(std::min<std::size_t>(sizes[call % 7], in.left.size() - pos));
            const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
            float* got[2] = {gotL.data() + pos, gotR.data() + pos};
            float* want[2] = {wantL.data() + pos, wantR.data() + pos};
            stage.process(src, got, n, amountFor(call));
            plain.process(src, want, n, amountFor(call));
            // These maxima guard against an empty success: if the gains never moved, two chains
            // could agree without having been put to the test.
            deepestExtra = std::max(deepestExtra, plain.extra.a);
            deepestGap = std::max(deepestGap, plain.gap.applied);
            heaviestWeight = std::max(heaviestWeight, plain.detector.breathWeight());
            pos += static_cast<std::size_t>(n);
            ++call;
        }
        for (std::size_t i = 0; i < gotL.size(); ++i) {
            ASSERT_EQ(gotL[i], wantL[i]) << "rate " << rate << " frame " << i;
            ASSERT_EQ(gotR[i], wantR[i]) << "rate " << rate << " frame " << i;
        }
        // Compares the state left at the end exactly as well, which would show a difference that
        // had not yet reached the output.
        EXPECT_EQ(zel::oneknob::snapshot(stage).gapAttenuation, plain.gap.applied);
        EXPECT_EQ(zel::oneknob::snapshot(stage).extraAttenuation, plain.extra.a);
        EXPECT_EQ(zel::oneknob::snapshot(stage).extraWeight, plain.extra.w);
        EXPECT_EQ(zel::oneknob::snapshot(stage).smoothedAmount, plain.smoothed);
        // The run reaches the parts worth comparing.
        EXPECT_GT(deepestExtra, 1.0);
        EXPECT_GT(deepestGap, 1.0);
        EXPECT_GT(heaviestWeight, 0.5);
    }
}

TEST(ChainLiteral, NoisyRoomLowersTheSensitivityAndChangesTheBreathDecisions) {
    const double rate = 48000.0;
    // A duller hiss than the estimator's own test uses: at full sensitivity
    // the detector takes it for breath in every pause.
    const auto voice = zel::test::speechInNoisyRoom(rate, 9.0, 7.0, 8.0, 0.45);
    zel::oneknob::Chain stage;
    ASSERT_TRUE(stage.prepare(rate, 1024));
    PlainChain adaptive;
    adaptive.prepare(rate, 1024);
    PlainChain pinned;
    pinned.prepare(rate, 1024);
    // Same procedure and input as `adaptive`, differing only in the sensitivity given to the
    // detector, so that alone can separate their results. All three run at amount 1.0, which keeps
    // the detector in its frame-by-frame branch, where breathFrames is counted.
    pinned.pinnedSensitivity = 1.0;
    std::vector<float> got(voice.size()), want(voice.size()), full(voice.size());
    // Both sides get the same input, so the right outputs all land here and are overwritten; only
    // the left ones are compared.
    std::vector<float> scratch(voice.size());
    // Starts above the 180 tested below, so the test cannot pass unless a snapshot really goes
    // lower.
    int lowest = 200;
    for (std::size_t pos = 0; pos < voice.size(); pos += 1024) {
        const int n = static_cast<int>(std::min<std::size_t>(1024, voice.size() - pos));
        const float* src[2] = {voice.data() + pos, voice.data() + pos};
        float* a[2] = {got.data() + pos, scratch.data() + pos};
        float* b[2] = {want.data() + pos, scratch.data() + pos};
        float* c[2] = {full.data() + pos, scratch.data() + pos};
        stage.process(src, a, n, 1.0);
        adaptive.process(src, b, n, 1.0);
        pinned.process(src, c, n, 1.0);
        lowest = std::min(lowest, zel::oneknob::snapshot(stage).sensitivitySteps);
    }
    // The chain is the plain procedure on this signal too, and its estimator
    // hands the detector a sensitivity below 1.
    ASSERT_EQ(got, want);
    EXPECT_LT(lowest, 180);
    // At the lowered sensitivity the hiss in the pauses no longer passes for
    // breath, so the output differs from a chain held at full sensitivity.
    EXPECT_GT(pinned.breathFrames, static_cast<std::int64_t>(rate));
    EXPECT_LT(adaptive.breathFrames, pinned.breathFrames / 4);
    EXPECT_NE(got, full);
}

// The engine written out plainly over a chain of its own.
template <typename Sample> struct PlainEngine {
    zel::oneknob::Chain chain;
    // The dry signal is held in double precision, because at a share of 0 it has to come out
    // exactly as it went in.
    std::vector<std::array<double, 2>> delay;
    std::size_t write = 0;
    int slice = 0, channels = 0, latency = 0, rampLength = 0, left = 0;
    double share = 0.0, step = 0.0, target = 0.0;
    bool started = false;

    void prepare(double rate, int block, int ch) {
        slice = std::min(block, 2048);
        channels = ch;
        chain.prepare(rate, slice);
        latency = chain.latency();
        // One slot more than the latency, because each frame is written before the oldest is read.
        // With a latency of 3 there are 4 slots: frame 3 goes into slot 3, `write` wraps to 0 and
        // frame 0 is read.
        delay.assign(static_cast<std::size_t>(latency) + 1, {0.0, 0.0});
        rampLength = static_cast<int>(std::max(1L, std::lround(rate * 0.005)));
    }

    void process(const Sample* const* in, Sample* const* out, int frames, double amount,
                 bool bypass) {
        if (!std::isfinite(amount)) {
            amount = 0.5;
        }
        amount = std::clamp(amount, 0.0, 1.0);
        // The wet share climbs over the lower half only: 0.25 gives 0.5, and 0.5 and above give 1.
        // Bypass asks for 0 and so goes through the same ramp.
        const double t = bypass ? 0.0 : std::min(2.0 * amount, 1.0);
        if (started && t != target) {
            target = t;
            left = rampLength;
            step = (target - share) / rampLength;
        } else if (!started) {
            // The first call takes its share at once; there is no earlier output to fade from.
            share = target = t;
            started = true;
        }
        // Below the middle the chain stays at its mildest setting and only the mix changes.
        const double chainAmount = std::max(amount, 0.5);
        std::vector<float> sl(slice), sr(slice), ol(slice), orr(slice);
        std::vector<std::array<double, 2>> dry(slice);
        for (int p = 0; p < frames; p += slice) {
            const int n = std::min(slice, frames - p);
            for (int k = 0; k < n; ++k) {
                const Sample* ls = in[0];
                // A single channel feeds both sides of the chain, and only the left result is put
                // out.
                const Sample* rs = channels == 1 ? in[0] : in[1];
                double l = static_cast<double>(ls[p + k]);
                double r = static_cast<double>(rs[p + k]);
                l = std::isfinite(l) ? l : 0.0;
                r = std::isfinite(r) ? r : 0.0;
                // The dry pair is stored before the limit is applied, so a sample of 3e15 passes
                // whole at a share of 0 while the chain is given 1e12.
                dry[k] = {l, r};
                sl[k] = static_cast<float>(std::clamp(l, -1e12, 1e12));
                sr[k] = static_cast<float>(std::clamp(r, -1e12, 1e12));
            }
            const float* ci[2] = {sl.data(), sr.data()};
            float* co[2] = {ol.data(), orr.data()};
            chain.process(ci, co, n, chainAmount);
            for (int k = 0; k < n; ++k) {
                delay[write] = dry[k];
                write = (write + 1) % delay.size();
                const auto old = delay[write];
                // The share steps before it is used, so the first frame of a ramp has already
                // moved; the last step lands on the target, which the exact tests against 0 and 1
                // below rely on.
                if (left > 0) {
                    share += step;
                    left -= 1;
                    if (left == 0) {
                        share = target;
                    }
                }
                for (int c = 0; c < channels; ++c) {
                    const float w = c == 0 ? ol[k] : orr[k];
                    const double wet = std::isfinite(w) ? static_cast<double>(w) : 0.0;
                    const double d = old[c];
                    // The ends are taken apart because the blend rounds. With d = 3e15 and wet =
                    // 0.1, wet - d rounds to -3e15, and adding d back gives 0 instead of 0.1.
                    const double y = share == 0.0 ? d : share == 1.0 ? wet : share * (wet - d) + d;
                    out[c][p + k] = static_cast<Sample>(y);
                }
            }
        }
    }
};

// Feeds the same blocks to the engine and the plain version and requires equal samples. The input
// must be longer than 5001 frames for the two spikes placed below.
template <typename Sample> void engineMatches(double rate, int channels) {
    const auto frames = zel::test::literal::phrases(rate, 1.4, 41);
    std::vector<Sample> l(frames.size()), r(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // For double samples the factor 1.3 yields values that a float generally cannot hold, so a
        // dry path that went through float would show up.
        l[i] = static_cast<Sample>(frames[i][0]) * static_cast<Sample>(i % 5 == 0 ? 1.3 : 1.0);
        r[i] = static_cast<Sample>(frames[i][1]);
    }
    // Both spikes exceed the 1e12 limit, so the dry and the wet path receive different values
    // here.
    l[5000] = static_cast<Sample>(3e15);
    r[5001] = static_cast<Sample>(-1e13);
    zel::oneknob::Engine engine;
    ASSERT_TRUE(engine.prepare(rate, 512, channels));
    PlainEngine<Sample> plain;
    plain.prepare(rate, 512, channels);
    std::vector<Sample> gl(l.size()), gr(l.size()), wl(l.size()), wr(l.size());
    // Lengths above the prepared 512 have to be cut up inside: 3000 becomes five slices of 512 and
    // one of 440. The cycles of 6 lengths, 8 amounts, 9 for bypass and 11 for NaN drift against
    // one another, which varies the combinations.
    const int sizes[] = {512, 3000, 1, 100, 4096, 77};
    const double amounts[] = {0.0, 0.25, 0.5, 0.5, 0.8, 1.0, 0.1, 0.6};
    std::size_t pos = 0;
    for (int call = 0; pos < l.size(); ++call) {
        const int n = static_cast<int>(std::min<std::size_t>(sizes[call % 6], l.size() - pos));
        double amount = amounts[call % 8];
        if (call % 11 == 10) {
            amount = std::numeric_limits<double>::quiet_NaN();
        }
        const bool bypass = call % 9 == 4;
        const Sample* src[2] = {l.data() + pos, r.data() + pos};
        Sample* got[2] = {gl.data() + pos, gr.data() + pos};
        Sample* want[2] = {wl.data() + pos, wr.data() + pos};
        engine.process(src, got, n, amount, bypass);
        plain.process(src, want, n, amount, bypass);
        pos += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(gl[i], wl[i]) << i;
        // With one channel the plain version does not write the right side, so there is nothing to
        // compare.
        if (channels == 2) {
            ASSERT_EQ(gr[i], wr[i]) << i;
        }
    }
}

// A failed ASSERT inside engineMatches leaves only that helper, so the remaining combinations
// still run.
TEST(ChainLiteral, EngineMatchesThePlainProcedure) {
    engineMatches<float>(48000.0, 2);
    engineMatches<double>(44100.0, 2);
    engineMatches<double>(48000.0, 1);
}

} // namespace
