/*
 * Cuts a call of any length into slices of at most sliceLength_ frames, sends each through the
 * chain and mixes the result with a delayed copy of the input. Control goes from runFront through
 * the chain's sections to runBack, and the EngineSlice carries the dry frames and the wet target
 * between them. runFront fills the stageIn buffers, while runBack moves the dry ring and the wet
 * ramp. prepare must have returned true first: until then sliceLength_ is 0 and run returns
 * without touching the output.
 */
#include "engine/engine.h"

#include "dsp/sanitise.h"
#include "engine/formats.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace zel::oneknob {

// sliceLength_ doubles as the prepared flag, so it is cleared first and set only once the chain
// and the buffers are ready; a prepare that returns false leaves it 0.
bool Engine::prepare(double sampleRate, std::int32_t maxBlock, std::int32_t channels) {
    sliceLength_ = 0;
    latency_ = 0;
    tail_ = 0;
    if ((channels != 1 && channels != 2) || maxBlock <= 0 || !isSupportedRate(sampleRate)) {
        return false;
    }
    // With a maxBlock of 5000 the slice is 2048, and a full block runs as 2048, 2048 and 904
    // frames.
    const std::int32_t slice = std::min<std::int32_t>(maxBlock, kMaxSliceLength);
    if (!chain_.prepare(sampleRate, slice)) {
        return false;
    }
    const std::int32_t latency = chain_.latency();
    const std::int32_t tail = chain_.tail();
    if (latency < 0 || tail < 0) {
        return false;
    }
    try {
        const auto n = static_cast<std::size_t>(slice);
        stageInLeft_.assign(n, 0.0f);
        stageInRight_.assign(n, 0.0f);
        dryDelay_.assign(static_cast<std::size_t>(latency) + 1, DryFrame{0.0, 0.0});
    } catch (const std::exception&) {
        return false;
    }
    latency_ = latency;
    tail_ = tail;
    sliceLength_ = slice;
    // prepareSlice sizes its buffers by sliceLength_ and refuses at 0, so the length has to be set
    // before this call and taken back when it fails.
    if (!prepareSlice(slice_)) {
        sliceLength_ = 0;
        return false;
    }
    channels_ = channels;
    wetShare_.prepare(sampleRate);
    chain_.reset();
    clearHistory();
    return true;
}

void Engine::reset() {
    if (sliceLength_ <= 0) {
        return;
    }
    chain_.reset();
    clearHistory();
}

// Clears the engine's own state only. Callers reset the chain as well, or the dry ring would
// restart from silence while the chain still held older audio.
void Engine::clearHistory() {
    std::fill(dryDelay_.begin(), dryDelay_.end(), DryFrame{0.0, 0.0});
    dryWriteIndex_ = 0;
    wetShare_.reset(0.0);
}

void Engine::process(const float* const* in, float* const* out, std::int32_t frames, double amount,
                     bool bypass) {
    run(in, out, frames, amount, bypass);
}

void Engine::process(const double* const* in, double* const* out, std::int32_t frames,
                     double amount, bool bypass) {
    run(in, out, frames, amount, bypass);
}

// The slice starts with 0 frames, so runBack does nothing with it until runFront has filled it.
bool Engine::prepareSlice(EngineSlice& slice) const {
    if (sliceLength_ <= 0 || !chain_.prepareSlice(slice.chain)) {
        return false;
    }
    try {
        const auto n = static_cast<std::size_t>(sliceLength_);
        slice.dry.assign(n, DryFrame{0.0, 0.0});
        slice.wetLeft.assign(n, 0.0f);
        slice.wetRight.assign(n, 0.0f);
    } catch (const std::exception&) {
        return false;
    }
    slice.frames = 0;
    return true;
}

template <typename Sample>
void Engine::run(const Sample* const* in, Sample* const* out, std::int32_t frames, double amount,
                 bool bypass) {
    if (frames <= 0 || sliceLength_ <= 0) {
        return;
    }
    for (std::int32_t pos = 0; pos < frames;) {
        const std::int32_t n = std::min(sliceLength_, frames - pos);
        const Sample* inAt[2] = {};
        if (in != nullptr) {
            for (std::int32_t ch = 0; ch < channels_; ++ch) {
                // A null channel is passed on as null and not moved by pos, because a moved
                // pointer would no longer test as null further down.
                inAt[ch] = in[ch] != nullptr ? in[ch] + pos : nullptr;
            }
        }
        Sample* outAt[2] = {};
        if (out != nullptr) {
            for (std::int32_t ch = 0; ch < channels_; ++ch) {
                outAt[ch] = out[ch] != nullptr ? out[ch] + pos : nullptr;
            }
        }
        runFront(slice_, in != nullptr ? inAt : nullptr, n, amount, bypass);
        for (int i = 0; i < chain_.sectionCount(); ++i) {
            chain_.runSection(i, slice_.chain);
        }
        runBack(slice_, out != nullptr ? outAt : nullptr);
        pos += n;
    }
}

template <typename Sample>
void Engine::runFront(EngineSlice& slice, const Sample* const* in, std::int32_t frames,
                      double amount, bool bypass) {
    // Emptied before the early return, so a slice that takes in nothing has no chunks to process
    // and runBack skips it instead of giving out its previous frames again.
    slice.frames = 0;
    slice.chain.chunkCount = 0;
    slice.chain.frames = 0;
    slice.chain.readActivity = sink_ != nullptr;
    if (frames <= 0 || sliceLength_ <= 0) {
        return;
    }
    const std::int32_t n = std::min(frames, sliceLength_);
    // The target travels with the slice, so a later runFront with another amount does not change
    // what this slice's runBack asks for.
    slice.wetTarget = amount::wetShare(amount, bypass);

    const Sample* left = in != nullptr ? in[0] : nullptr;
    // Mono feeds its one channel to both sides of the chain; in[1] is read only with two channels.
    const Sample* right = in != nullptr ? (channels_ == 1 ? in[0] : in[1]) : nullptr;
    for (std::int32_t k = 0; k < n; ++k) {
        const double l = left != nullptr ? static_cast<double>(left[k]) : 0.0;
        const double r = right != nullptr ? static_cast<double>(right[k]) : 0.0;
        // The dry path keeps huge samples; the chain gets them held.
        slice.dry[static_cast<std::size_t>(k)] = {dsp::zeroIfNotFinite(l), dsp::zeroIfNotFinite(r)};
        stageInLeft_[static_cast<std::size_t>(k)] = static_cast<float>(dsp::sanitise(l));
        stageInRight_[static_cast<std::size_t>(k)] = static_cast<float>(dsp::sanitise(r));
    }
    const float* stageIn[2] = {stageInLeft_.data(), stageInRight_.data()};
    chain_.runFront(slice.chain, stageIn, n, amount);
    slice.frames = n;
}

template <typename Sample> void Engine::runBack(EngineSlice& slice, Sample* const* out) {
    const std::int32_t n = slice.frames;
    if (n <= 0) {
        return;
    }
    // Every slice of a call asks for the same share, so only the first moves it.
    wetShare_.follow(slice.wetTarget);
    float* stageOut[2] = {slice.wetLeft.data(), slice.wetRight.data()};
    chain_.runBack(slice.chain, stageOut);

    // The ring is one slot longer than the latency, so the slot after the one just written holds
    // the frame from latency_ frames ago. With a latency of 3 and 4 slots, frame 5 goes into slot
    // 1 and slot 2 still holds frame 2. With a latency of 0 the index wraps at once and reads the
    // frame just written.
    const std::uint64_t delayLength = static_cast<std::uint64_t>(latency_) + 1;
    for (std::int32_t k = 0; k < n; ++k) {
        dryDelay_[dryWriteIndex_] = slice.dry[static_cast<std::size_t>(k)];
        dryWriteIndex_ += 1;
        if (dryWriteIndex_ == delayLength) {
            dryWriteIndex_ = 0;
        }
        const DryFrame& dry = dryDelay_[dryWriteIndex_];

        // The ring and the ramp move on every frame, even when there is no output to write, so
        // that both stay in step with the chain.
        wetShare_.advance();

        if (out == nullptr) {
            continue;
        }
        for (std::int32_t ch = 0; ch < channels_; ++ch) {
            Sample* dst = out[ch];
            if (dst == nullptr) {
                continue;
            }
            const float chainSample = ch == 0 ? slice.wetLeft[static_cast<std::size_t>(k)]
                                              : slice.wetRight[static_cast<std::size_t>(k)];
            // The dry side was cleared of non-finite values in runFront; the chain's output is
            // checked here, since even 0 times NaN is NaN.
            const double wet = dsp::zeroIfNotFinite(static_cast<double>(chainSample));
            const double d = dry[static_cast<std::size_t>(ch)];
            dst[k] = static_cast<Sample>(amount::mix(wetShare_.value(), wet, d));
        }
    }
    if (sink_ != nullptr && slice.chain.readActivity) {
        // The record gets the share as it stands after the slice's last frame.
        slice.chain.activity.wetShare = wetShare_.value();
        sink_->take(slice.chain.activity);
    }
}

// The header declares these instantiations extern, so its users link to the ones made here;
// another sample type needs a line in both places.
template void Engine::runFront<float>(EngineSlice&, const float* const*, std::int32_t, double,
                                      bool);
template void Engine::runFront<double>(EngineSlice&, const double* const*, std::int32_t, double,
                                       bool);
template void Engine::runBack<float>(EngineSlice&, float* const*);
template void Engine::runBack<double>(EngineSlice&, double* const*);

} // namespace zel::oneknob
