#include "engine/stage.h"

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

} // namespace

Stage::Stage() : impl_(std::make_unique<Impl>()) {}
Stage::~Stage() = default;

bool Stage::prepare(double sampleRate, int maxBlock) {
    try {
        return impl_->prepare(sampleRate, maxBlock);
    } catch (const std::exception&) {
        impl_->prepared = false;
        return false;
    }
}

void Stage::reset() {
    impl_->reset();
}

std::int32_t Stage::latency() const {
    return impl_->prepared ? impl_->plosiveLatency + impl_->breathLatency : 0;
}

std::int32_t Stage::tail() const {
    return impl_->prepared ? impl_->tail : 0;
}

void Stage::process(const float* const* in, float* const* out, int frames, double amount) {
    impl_->process(in, out, frames, amount);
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
    gapLead = static_cast<std::int32_t>(std::lround(0.008 * rate));
    deess.prepare(rate, sliceLength);

    plosiveLatency = plosive.latency();
    breathLatency = breathDetector.latency();
    if (plosiveLatency < 0 || breathLatency < 1) {
        return false;
    }
    tail = plosiveLatency + breathLatency + static_cast<std::int32_t>(std::ceil(rate));

    const auto slice = static_cast<std::size_t>(sliceLength);
    for (auto* buffer : {&stageInLeft, &stageInRight, &plosiveLeft, &plosiveRight, &rumbleLeft,
                         &rumbleRight, &breathLeft, &breathRight}) {
        buffer->assign(slice, 0.0f);
    }
    delayedFrames.assign(slice, Frame{0.0f, 0.0f});
    breathWeights.assign(slice, 0.0);
    gapDepth.assign(slice, 0.0);
    std::uint64_t length = 1;
    while (length <= static_cast<std::uint64_t>(breathLatency)) {
        length <<= 1;
    }
    historyMask = length - 1;
    frameHistory.assign(length, Frame{0.0f, 0.0f});
    gapHistory.assign(length, 0.0);

    if (gapLead >= breathLatency) {
        return false;
    }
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
    std::fill(gapHistory.begin(), gapHistory.end(), 0.0);
    frameCounter = 0;
    gapGainFor = 0.0;
    gapGain = 1.0;
    plosivePrimingLeft = plosiveLatency;
    breathPrimingLeft = breathLatency;
    smoothedAmount.reset(0.5);
    amountStarted = false;
}

void Stage::Impl::process(const float* const* in, float* const* out, int frames, double amount) {
    if (frames <= 0 || !prepared) {
        return;
    }
    amount = std::isfinite(amount) ? std::clamp(amount, 0.5, 1.0) : 0.5;
    if (!amountStarted) {
        smoothedAmount.reset(amount);
        amountStarted = true;
    } else if (amount != smoothedAmount.target()) {
        smoothedAmount.rampTo(
            amount, static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate * 0.005))));
    }

    int p = 0;
    while (p < frames) {
        int n = 0;
        if (smoothedAmount.running()) {
            n = 1;
            smoothedAmount.advance();
        } else {
            n = std::min(frames - p, sliceLength);
        }
        processChunk(in, out, p, n);
        p += n;
    }
}

void Stage::Impl::processChunk(const float* const* in, float* const* out, int p, int n) {
    const vocalbox::Controls controls;

    const float* inL = in != nullptr ? in[0] : nullptr;
    const float* inR = in != nullptr ? in[1] : nullptr;
    for (int k = 0; k < n; ++k) {
        stageInLeft[k] = inL != nullptr ? dsp::sanitiseFloat(inL[p + k]) : 0.0f;
        stageInRight[k] = inR != nullptr ? dsp::sanitiseFloat(inR[p + k]) : 0.0f;
    }

    const float* stageIn[2] = {stageInLeft.data(), stageInRight.data()};
    float* plosiveOut[2] = {plosiveLeft.data(), plosiveRight.data()};
    plosive.process(stageIn, plosiveOut, n, controls.plosive, nullptr);

    // Frames that only fill the plosive stage's latency go no further; the
    // ones after them fill the breath detector's; output starts after both.
    const int plosivePriming = std::min(n, plosivePrimingLeft);
    plosivePrimingLeft -= plosivePriming;

    cleanAndDebreathe(plosivePriming, n, controls);

    const int breathPriming = std::min(n - plosivePriming, breathPrimingLeft);
    breathPrimingLeft -= breathPriming;
    const int firstOutput = plosivePriming + breathPriming;

    float* outL = out != nullptr && out[0] != nullptr ? out[0] + p : nullptr;
    float* outR = out != nullptr && out[1] != nullptr ? out[1] + p : nullptr;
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
    const double upperHalf = 2.0 * (smoothedAmount.value() - 0.5);
    const double extraBreathDb = 18.0 * upperHalf + 35.0 * upperHalf * upperHalf;

    if (firstOutput < n) {
        const float* deessIn[2] = {breathLeft.data() + firstOutput,
                                   breathRight.data() + firstOutput};
        float* deessOut[2] = {outL != nullptr ? outL + firstOutput : nullptr,
                              outR != nullptr ? outR + firstOutput : nullptr};
        deess.process(deessIn, deessOut, n - firstOutput, controls.deessStrength);
    }

    for (int k = firstOutput; k < n; ++k) {
        float scratchL = 0.0f;
        float scratchR = 0.0f;
        float& l = outL != nullptr ? outL[k] : scratchL;
        float& r = outR != nullptr ? outR[k] : scratchR;
        if (extraBreathDb > 0.0 || extraGain.appliedAttenuation() > 0.0) {
            extraGain.process(delayedFrames[k], breathWeights[k], extraBreathDb, l, r);
        } else {
            extraGain.followWithoutAttenuation(delayedFrames[k]);
        }
    }

    const double depthFactor = (1.0 + 2.0 * std::min(upperHalf, 1.0)) / 3.0;
    for (int k = firstOutput; k < n; ++k) {
        double depth = gapDepth[k];
        if (!std::isfinite(depth)) {
            depth = 0.0;
        }
        depth = std::clamp(depth, 0.0, 36.0) * depthFactor;
        const double level = gap.smoothAttenuation(depth);
        if (level != 0.0) {
            if (level != gapGainFor) {
                gapGainFor = level;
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

void Stage::Impl::cleanAndDebreathe(int first, int n, const vocalbox::Controls& controls) {
    if (first >= n) {
        return;
    }
    const float* rumbleIn[2] = {plosiveLeft.data() + first, plosiveRight.data() + first};
    float* rumbleOut[2] = {rumbleLeft.data() + first, rumbleRight.data() + first};
    rumble.process(rumbleIn, rumbleOut, n - first, controls.rumbleStrength);

    const auto latency = static_cast<std::uint64_t>(breathLatency);
    const auto lead = static_cast<std::uint64_t>(gapLead);
    int runStart = first;
    double previous = 0.0;
    for (int k = first; k < n; ++k) {
        const Frame frame{rumbleLeft[k], rumbleRight[k]};
        frameHistory[frameCounter & historyMask] = frame;
        gapHistory[frameCounter & historyMask] = gap.push(frame);
        gapDepth[k] = gapHistory[(frameCounter - latency + lead) & historyMask];
        delayedFrames[k] = frameHistory[(frameCounter - latency) & historyMask];
        const double current = sensitivity.push(frame.data(), 1.0, 0.0, true);
        if (k != first && current != previous) {
            runBreathDetector(runStart, k, previous, controls);
            runStart = k;
        }
        previous = current;
        frameCounter += 1;
    }
    runBreathDetector(runStart, n, previous, controls);
}

void Stage::Impl::runBreathDetector(int i, int j, double detectorSensitivity,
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

    const float* in[2] = {rumbleLeft.data() + i, rumbleRight.data() + i};
    float* out[2] = {breathLeft.data() + i, breathRight.data() + i};
    // The weights are read only where the extra breath gain works.
    const bool weigh = smoothedAmount.value() > 0.5 || extraGain.appliedAttenuation() > 0.0;
    breathDetector.process(in, out, 2, j - i, params, weigh ? breathWeights.data() + i : nullptr);
}

} // namespace zel::oneknob
