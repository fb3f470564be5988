/*
 * Passes a stereo signal through a row of sections that hand their results on in a ChainSlice. The
 * front section cuts the input into chunks of one amount and marks which leading frames merely
 * fill a stage's latency; the middle sections skip those frames, and the back section writes
 * silence for them. The amount acts in the back section alone, on the extra breath gain and the
 * gap attenuation, while the other stages run at fixed settings. Stages, rings and counters carry
 * over between slices, so each section must see the slices in order. Stage itself forwards to Impl
 * and turns exceptions during preparation into a false result.
 */
#include "engine/stage.h"

#include "dsp/db_gain.h"
#include "dsp/sanitise.h"
#include "engine/stage_impl.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace zel::oneknob {

namespace {

bool supportedRate(double rate) {
    return rate == 44100.0 || rate == 48000.0 || rate == 88200.0 || rate == 96000.0;
}

// Calls run(first, end) on every chunk's frames past the plosive stage's
// priming (and past the breath detector's too, when `pastBreathPriming`).
template <typename Run> void forEachLiveRun(const ChainSlice& s, bool pastBreathPriming, Run run) {
    for (int c = 0; c < s.chunkCount; ++c) {
        const ChainSlice::Chunk& chunk = s.chunks[static_cast<std::size_t>(c)];
        // A chunk starting at 100 with 64 frames, 40 of them plosive priming, gives the run 140 to
        // 164, end excluded. A chunk that is all priming gives no call, so the stages behind it do
        // not move.
        const int first =
            chunk.start + chunk.plosivePriming + (pastBreathPriming ? chunk.breathPriming : 0);
        const int end = chunk.start + chunk.frames;
        if (first < end) {
            run(first, end);
        }
    }
}

void sizeSlice(ChainSlice& slice, int frames) {
    const auto n = static_cast<std::size_t>(frames);
    // One chunk per frame is the worst case, reached when the amount ramps through the whole
    // slice; front indexes this array without a further check.
    slice.chunks.assign(n, ChainSlice::Chunk{});
    for (auto* buffer :
         {&slice.plosiveLeft, &slice.plosiveRight, &slice.rumbleLeft, &slice.rumbleRight,
          &slice.breathLeft, &slice.breathRight, &slice.deessLeft, &slice.deessRight}) {
        buffer->assign(n, 0.0f);
    }
    slice.delayedFrames.assign(n, std::array<float, 2>{0.0f, 0.0f});
    for (auto* buffer : {&slice.gapDepth, &slice.sensitivity, &slice.breathWeights}) {
        buffer->assign(n, 0.0);
    }
    slice.chunkCount = 0;
    slice.frames = 0;
}

} // namespace

Stage::Stage() : impl_(std::make_unique<Impl>()) {}
Stage::~Stage() = default;

bool Stage::prepare(double sampleRate, int maxBlock) {
    try {
        return impl_->prepare(sampleRate, maxBlock);
    } catch (const std::exception&) {
        // Impl::prepare sets the flag just before its final reset, so an exception thrown there
        // would otherwise leave it true.
        impl_->prepared = false;
        return false;
    }
}

void Stage::reset() {
    impl_->reset();
}

std::int32_t Stage::latency() const {
    // Just these two stages count towards the delay; the frames and gap depths that bypass the
    // breath detector are delayed in the rings to match it.
    return impl_->prepared ? impl_->plosiveLatency + impl_->breathLatency : 0;
}

std::int32_t Stage::tail() const {
    return impl_->prepared ? impl_->tail : 0;
}

void Stage::process(const float* const* in, float* const* out, int frames, double amount) {
    impl_->process(in, out, frames, amount);
}

int Stage::sliceLength() const {
    return impl_->prepared ? impl_->sliceLength : 0;
}

bool Stage::prepareSlice(ChainSlice& slice) const {
    if (!impl_->prepared) {
        return false;
    }
    try {
        sizeSlice(slice, impl_->sliceLength);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int Stage::runFront(ChainSlice& slice, const float* const* in, int frames, double amount) {
    return impl_->front(slice, in, frames, amount);
}

void Stage::runRumble(ChainSlice& slice) {
    impl_->removeRumble(slice);
}

void Stage::runGapAnalysis(ChainSlice& slice) {
    impl_->analyseGaps(slice);
}

void Stage::runSensitivity(ChainSlice& slice) {
    impl_->followSensitivity(slice);
}

void Stage::runBreath(ChainSlice& slice) {
    impl_->detectBreaths(slice);
}

void Stage::runDeess(ChainSlice& slice) {
    impl_->deessSlice(slice);
}

void Stage::runMiddle(ChainSlice& slice) {
    impl_->middle(slice);
}

void Stage::runBack(const ChainSlice& slice, float* const* out) {
    impl_->back(slice, out);
}

bool Stage::Impl::prepare(double rate, int maxBlock) {
    prepared = false;
    if (maxBlock <= 0 || !supportedRate(rate)) {
        return false;
    }
    sliceLength = std::min(maxBlock, 2048);
    sampleRate = rate;

    plosive.prepare(rate, sliceLength);
    rumble.prepare(rate, sliceLength);
    sensitivity.prepare(rate);
    breathDetector.prepare(rate, 2);
    extraGain.setRates(rate);
    extraGain.reset();
    gap.prepare(rate);
    // The gap depth is applied 8 ms early, 384 frames at 48000 Hz; analyseGaps uses this as an
    // offset into its ring.
    gapLead = static_cast<std::int32_t>(std::lround(0.008 * rate));
    deess.prepare(rate, sliceLength);

    plosiveLatency = plosive.latency();
    breathLatency = breathDetector.latency();
    if (plosiveLatency < 0 || breathLatency < 1) {
        return false;
    }
    // One second of frames on top of the latency: 48000 more at 48000 Hz.
    tail = plosiveLatency + breathLatency + static_cast<std::int32_t>(std::ceil(rate));

    stageInLeft.assign(static_cast<std::size_t>(sliceLength), 0.0f);
    stageInRight.assign(static_cast<std::size_t>(sliceLength), 0.0f);
    std::uint64_t length = 1;
    // The ring length is the first power of two above the latency, so 480 gives 512 and 512 gives
    // 1024. It must be strictly greater: with 512 entries a read 512 frames back would land on the
    // entry just written.
    while (length <= static_cast<std::uint64_t>(breathLatency)) {
        length <<= 1;
    }
    historyMask = length - 1;
    frameHistory.assign(length, Frame{0.0f, 0.0f});
    gapHistory.assign(length, 0.0);

    // The depth is read breathLatency - gapLead frames back. A larger lead than latency would
    // point at frames not pushed yet, and an equal one is refused as well.
    if (gapLead >= breathLatency) {
        return false;
    }
    sizeSlice(slice, sliceLength);
    // Goes before reset, which returns at once while the chain is unprepared and would leave the
    // priming counters unset.
    prepared = true;
    reset();
    return true;
}

void Stage::Impl::reset() {
    if (!prepared) {
        return;
    }
    plosive.reset();
    rumble.reset();
    sensitivity.reset();
    breathDetector.reset();
    extraGain.reset();
    gap.reset();
    deess.reset();
    std::fill(frameHistory.begin(), frameHistory.end(), Frame{0.0f, 0.0f});
    // The rings have to be zero because the first breathLatency reads reach entries that no frame
    // has filled since the reset.
    std::fill(gapHistory.begin(), gapHistory.end(), 0.0);
    frameCounter = 0;
    gapGainFor = 0.0;
    gapGain = 1.0;
    // Both latencies have to be filled again after a reset, so the output starts with that many
    // silent frames.
    plosivePrimingLeft = plosiveLatency;
    breathPrimingLeft = breathLatency;
    smoothedAmount.reset(0.5);
    amountStarted = false;
}

void Stage::Impl::process(const float* const* in, float* const* out, int frames, double amount) {
    // front takes at least one frame when the chain is prepared and frames remain, so the loop
    // ends. An unprepared chain leaves out unwritten.
    for (int p = 0; p < frames && prepared;) {
        const float* inAt[2] = {in != nullptr && in[0] != nullptr ? in[0] + p : nullptr,
                                in != nullptr && in[1] != nullptr ? in[1] + p : nullptr};
        float* outAt[2] = {out != nullptr && out[0] != nullptr ? out[0] + p : nullptr,
                           out != nullptr && out[1] != nullptr ? out[1] + p : nullptr};
        const int taken = front(slice, inAt, frames - p, amount);
        middle(slice);
        back(slice, out != nullptr ? outAt : nullptr);
        p += taken;
    }
}

int Stage::Impl::front(ChainSlice& s, const float* const* in, int frames, double amount) {
    s.chunkCount = 0;
    s.frames = 0;
    if (frames <= 0 || !prepared) {
        return 0;
    }
    amount = std::isfinite(amount) ? std::clamp(amount, 0.5, 1.0) : 0.5;
    // The first call after a reset adopts its amount directly; later changes ramp over 5 ms, 240
    // frames at 48000 Hz.
    if (!amountStarted) {
        smoothedAmount.reset(amount);
        amountStarted = true;
    } else if (amount != smoothedAmount.target()) {
        smoothedAmount.rampTo(
            amount, static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate * 0.005))));
    }
    const vocalbox::Controls controls;
    const float* inL = in != nullptr ? in[0] : nullptr;
    const float* inR = in != nullptr ? in[1] : nullptr;

    int p = 0;
    while (p < frames) {
        // Single frames while the amount ramps, else as much as one chunk takes.
        const int n = smoothedAmount.running() ? 1 : std::min(frames - p, sliceLength);
        // Can happen when more than a slice is asked for during a ramp. With slices of 2048, 5000
        // frames and a ramp of 240, the single frames fill 240, the next chunk wants 2048 and no
        // longer fits, so 240 is returned and the caller comes back for the rest.
        if (s.frames + n > sliceLength) {
            break;
        }
        // The step comes before the amount is stored in the chunk, so the first frame of a ramp
        // has already moved.
        if (smoothedAmount.running()) {
            smoothedAmount.advance();
        }
        for (int k = 0; k < n; ++k) {
            // Cleaned here too, since the chain can be run directly without the engine's own pass
            // over the input.
            stageInLeft[k] = inL != nullptr ? dsp::sanitiseFloat(inL[p + k]) : 0.0f;
            stageInRight[k] = inR != nullptr ? dsp::sanitiseFloat(inR[p + k]) : 0.0f;
        }
        const float* stageIn[2] = {stageInLeft.data(), stageInRight.data()};
        float* plosiveOut[2] = {s.plosiveLeft.data() + s.frames, s.plosiveRight.data() + s.frames};
        plosive.process(stageIn, plosiveOut, n, controls.plosive, nullptr);

        // Frames that only fill the plosive stage's latency go no further; the
        // ones after them fill the breath detector's; output starts after both.
        ChainSlice::Chunk& chunk = s.chunks[static_cast<std::size_t>(s.chunkCount)];
        chunk.start = s.frames;
        chunk.frames = n;
        chunk.amount = smoothedAmount.value();
        // With 512 frames, 300 left for the plosive stage and 480 for the breath detector, the
        // chunk gets 300 and 212, and 268 carry over to the next chunk.
        chunk.plosivePriming = std::min(n, plosivePrimingLeft);
        plosivePrimingLeft -= chunk.plosivePriming;
        chunk.breathPriming = std::min(n - chunk.plosivePriming, breathPrimingLeft);
        breathPrimingLeft -= chunk.breathPriming;
        s.chunkCount += 1;
        s.frames += n;
        p += n;
    }
    return p;
}

// Rumble removal feeds both gap analysis and sensitivity, sensitivity sets the breath detector's
// runs, and the de-esser reads the breath output, so each has to follow its source.
void Stage::Impl::middle(ChainSlice& s) {
    removeRumble(s);
    analyseGaps(s);
    followSensitivity(s);
    detectBreaths(s);
    deessSlice(s);
}

void Stage::Impl::removeRumble(ChainSlice& s) {
    // Frames of the breath priming are included, because they are the ones that fill the detector
    // and the rings.
    forEachLiveRun(s, false, [&](int first, int end) {
        const float* rumbleIn[2] = {s.plosiveLeft.data() + first, s.plosiveRight.data() + first};
        float* rumbleOut[2] = {s.rumbleLeft.data() + first, s.rumbleRight.data() + first};
        rumble.process(rumbleIn, rumbleOut, end - first, vocalbox::Controls{}.rumbleStrength);
    });
}

// Gap analysis and the frames delayed to line up with the breath detector.
void Stage::Impl::analyseGaps(ChainSlice& s) {
    const auto latency = static_cast<std::uint64_t>(breathLatency);
    const auto lead = static_cast<std::uint64_t>(gapLead);
    forEachLiveRun(s, false, [&](int first, int end) {
        for (int k = first; k < end; ++k) {
            const Frame frame{s.rumbleLeft[k], s.rumbleRight[k]};
            // Stored before the reads below. The index may wrap below zero while the counter is
            // smaller than the latency; the counter is unsigned and the length a power of two, so
            // the mask still picks the right entry, which holds zero.
            frameHistory[frameCounter & historyMask] = frame;
            gapHistory[frameCounter & historyMask] = gap.push(frame);
            // With a latency of 480 and a lead of 384 the depth is 96 frames old while the delayed
            // frame is 480 old, so the attenuation knows of a gap 384 frames before it arrives.
            s.gapDepth[k] = gapHistory[(frameCounter - latency + lead) & historyMask];
            s.delayedFrames[k] = frameHistory[(frameCounter - latency) & historyMask];
            frameCounter += 1;
        }
    });
}

// The breath detector's adaptive sensitivity, frame by frame.
void Stage::Impl::followSensitivity(ChainSlice& s) {
    forEachLiveRun(s, false, [&](int first, int end) {
        sensitivity.pushRun(s.rumbleLeft.data() + first, s.rumbleRight.data() + first, end - first,
                            1.0, 0.0, true, s.sensitivity.data() + first);
    });
}

// The breath detector in runs of one sensitivity.
void Stage::Impl::detectBreaths(ChainSlice& s) {
    const vocalbox::Controls controls;
    forEachLiveRun(s, false, [&](int first, int end) {
        int runStart = first;
        double previous = 0.0;
        for (int k = first; k < end; ++k) {
            const double current = s.sensitivity[k];
            // Sensitivities of 0.4, 0.4, 0.6 make a run of two frames and a run of one. The first
            // frame is exempt because previous holds no real value yet.
            if (k != first && current != previous) {
                runBreathDetector(s, runStart, k, previous, controls);
                runStart = k;
            }
            previous = current;
        }
        // The loop closes a run when the value changes, so the last one is still open here.
        runBreathDetector(s, runStart, end, previous, controls);
    });
}

void Stage::Impl::deessSlice(ChainSlice& s) {
    // Starts after both primings: until then the breath detector's output is just its latency
    // filling up, and the de-esser's state should begin with real signal.
    forEachLiveRun(s, true, [&](int first, int end) {
        const float* deessIn[2] = {s.breathLeft.data() + first, s.breathRight.data() + first};
        float* deessOut[2] = {s.deessLeft.data() + first, s.deessRight.data() + first};
        deess.process(deessIn, deessOut, end - first, vocalbox::Controls{}.deessStrength);
    });
}

// Works chunk by chunk, since the amount is constant within one, in three passes over the output:
// copy the de-essed signal, apply the extra breath gain in place, then apply the gap attenuation
// in place.
void Stage::Impl::back(const ChainSlice& s, float* const* out) {
    for (int c = 0; c < s.chunkCount; ++c) {
        const ChainSlice::Chunk& chunk = s.chunks[static_cast<std::size_t>(c)];
        const int n = chunk.frames;
        const int at = chunk.start;
        const int firstOutput = chunk.plosivePriming + chunk.breathPriming;

        float* outL = out != nullptr && out[0] != nullptr ? out[0] + at : nullptr;
        float* outR = out != nullptr && out[1] != nullptr ? out[1] + at : nullptr;
        for (int k = 0; k < firstOutput; ++k) {
            if (outL != nullptr) {
                outL[k] = 0.0f;
            }
            if (outR != nullptr) {
                outR[k] = 0.0f;
            }
        }

        // How far the amount lies into the upper half, 0..1, and the extra breath
        // attenuation it asks for in dB (0 at the middle, 53 at the right end).
        const double upperHalf = 2.0 * (chunk.amount - 0.5);
        // An amount of 0.75 gives an upperHalf of 0.5 and 9 + 8.75 = 17.75 dB.
        const double extraBreathDb = 18.0 * upperHalf + 35.0 * upperHalf * upperHalf;

        for (int k = firstOutput; k < n; ++k) {
            if (outL != nullptr) {
                outL[k] = s.deessLeft[static_cast<std::size_t>(at + k)];
            }
            if (outR != nullptr) {
                outR[k] = s.deessRight[static_cast<std::size_t>(at + k)];
            }
        }

        for (int k = firstOutput; k < n; ++k) {
            float scratchL = 0.0f;
            float scratchR = 0.0f;
            // A missing channel gets a scratch sample, so the extra gain still runs on every frame
            // and its state does not skip time.
            float& l = outL != nullptr ? outL[k] : scratchL;
            float& r = outR != nullptr ? outR[k] : scratchR;
            const auto i = static_cast<std::size_t>(at + k);
            // The second test keeps the gain running after the amount has returned to the middle,
            // so attenuation still in force is not cut off in one step.
            if (extraBreathDb > 0.0 || extraGain.appliedAttenuation() > 0.0) {
                extraGain.process(s.delayedFrames[i], s.breathWeights[i], extraBreathDb, l, r);
            } else {
                // The output stays as it is, but the follower sees the frame, so it is up to date
                // when the amount rises again.
                extraGain.followWithoutAttenuation(s.delayedFrames[i]);
            }
        }

        // Scales the depth by 1/3 at an amount of 0.5, 2/3 at 0.75 and 1 at 1.0, so the 36 dB
        // limit below becomes 12, 24 or 36 dB.
        const double depthFactor = (1.0 + 2.0 * std::min(upperHalf, 1.0)) / 3.0;
        for (int k = firstOutput; k < n; ++k) {
            double depth = s.gapDepth[static_cast<std::size_t>(at + k)];
            // std::clamp would pass a NaN through, and it would then enter the smoothing.
            if (!std::isfinite(depth)) {
                depth = 0.0;
            }
            depth = std::clamp(depth, 0.0, 36.0) * depthFactor;
            // Called on every output frame, before the zero test, so the smoothing keeps moving
            // through frames that need no gain.
            const double level = gap.smoothAttenuation(depth);
            if (level != 0.0) {
                if (level != gapGainFor) {
                    // A gain that changes every sample is settled without pow
                    // where a bracket of it decides both floats.
                    float l = outL != nullptr ? outL[k] : 0.0f;
                    // Works on copies: when the shortcut cannot settle the result, the output
                    // still holds its original samples for the exact gain below.
                    float r = outR != nullptr ? outR[k] : 0.0f;
                    if (dsp::scaleByAttenuation(level, l, r)) {
                        if (outL != nullptr) {
                            outL[k] = l;
                        }
                        if (outR != nullptr) {
                            outR[k] = r;
                        }
                        // The cached level and gain are left alone here, so the pair still belongs
                        // together for a later frame at that level.
                        continue;
                    }
                    gapGainFor = level;
                    // A level of 20 dB gives a gain of 0.1. It is kept with its level, so a steady
                    // attenuation needs the pow once.
                    gapGain = std::pow(10.0, -level / 20.0);
                }
                if (outL != nullptr) {
                    outL[k] = static_cast<float>(static_cast<double>(outL[k]) * gapGain);
                }
                if (outR != nullptr) {
                    outR[k] = static_cast<float>(static_cast<double>(outR[k]) * gapGain);
                }
            }
        }
    }
}

// Input, output and weights share the slice's frame indices, but the detector's signal comes out
// breathLatency frames late; the delayed frames and gap depths from analyseGaps line up with that
// output.
void Stage::Impl::runBreathDetector(ChainSlice& s, int i, int j, double detectorSensitivity,
                                    const vocalbox::Controls& controls) {
    if (i >= j) {
        return;
    }
    breath::Params params;
    params.mode = 0;
    params.level = controls.breathLevel;
    params.sensitivity = detectorSensitivity;
    params.listen = false;
    params.bypass = false;

    // Every frame's weight is kept: the back section's extra gain may need it.
    const float* in[2] = {s.rumbleLeft.data() + i, s.rumbleRight.data() + i};
    float* out[2] = {s.breathLeft.data() + i, s.breathRight.data() + i};
    breathDetector.process(in, out, 2, j - i, params, s.breathWeights.data() + i);
}

} // namespace zel::oneknob
