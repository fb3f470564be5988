// The effect's audio-processor side: bus layouts, processing set-up,
// activation, latency and tail, and one block of audio with the host's
// automation applied sample-accurately.
#include "plugin/effect.h"

#include "engine/formats.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob {
namespace {

using namespace zel::vst;

// The read-ahead position in one parameter queue of a block.
struct QueueCursor {
    // Null when the block brings no queue for this parameter; advance then finds nothing and `has`
    // stays false.
    IParamValueQueue* queue = nullptr;
    int32 count = 0;
    int32 next = 0;
    int32 limit = 0;
    bool has = false;
    int32 offset = 0;
    double value = 0.0;

    // Moves to the next valid point: read without error, offset within the
    // block (inclusive of its end), finite value.
    void advance() {
        // Cleared first, so running out of points leaves `has` false. `next` moves on even when a
        // read fails, so the loop ends after at most `count` reads.
        has = false;
        while (queue != nullptr && next < count) {
            int32 pointOffset = 0;
            ParamValue pointValue = 0.0;
            const tresult r = queue->getPoint(next++, pointOffset, pointValue);
            // An offset equal to `limit` passes: it takes effect after the last sample, and in a
            // block of 0 samples it is the one offset accepted. The finite test matters because
            // std::clamp would let a NaN through to the engine.
            if (r == kResultOk && pointOffset >= 0 && pointOffset <= limit &&
                std::isfinite(pointValue)) {
                offset = pointOffset;
                value = pointValue;
                has = true;
                return;
            }
        }
    }
};

// Only the two specialisations have a body, so using another sample type does not build.
template <typename Sample> Sample** channelsOf(AudioBusBuffers& bus);
template <> float** channelsOf<float>(AudioBusBuffers& bus) {
    return bus.channelBuffers32;
}
template <> double** channelsOf<double>(AudioBusBuffers& bus) {
    return bus.channelBuffers64;
}

} // namespace

tresult Effect::canProcessSampleSize(int32 symbolicSampleSize) {
    return (symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64) ? kResultTrue
                                                                                : kResultFalse;
}

// Brings the engine in line with processSetup and channelCount. It leaves the engine alone when it
// is ready for the same rate, block size and channel count, so set-up, activation and layout
// changes can each call it without repeating the work.
bool Effect::prepareEngine() {
    const int32 maxBlock = processSetup.maxSamplesPerBlock;
    const double rate = processSetup.sampleRate;
    if (engineReady && preparedChannels == channelCount && preparedMaxBlock == maxBlock &&
        preparedSampleRate == rate) {
        return true;
    }
    // Cleared before the attempt, so a refusal or an exception leaves the engine marked as not
    // ready and the next call prepares again, even with unchanged settings.
    engineReady = false;
    try {
        if (!engine.prepare(rate, maxBlock, channelCount)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    preparedChannels = channelCount;
    preparedMaxBlock = maxBlock;
    preparedSampleRate = rate;
    engineReady = true;
    return true;
}

tresult Effect::setupProcessing(ProcessSetup& setup) {
    if (!isSupportedRate(setup.sampleRate) || setup.maxSamplesPerBlock < 1 ||
        (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64)) {
        return kInvalidArgument;
    }
    // An active effect keeps the engine it runs on; the host has to deactivate it before a new
    // set-up.
    if (active) {
        return kResultFalse;
    }
    // prepareEngine reads processSetup and not `setup`, so the base class has to take the new
    // values first.
    const tresult result = SingleComponentEffect::setupProcessing(setup);
    if (result != kResultOk) {
        return result;
    }
    // Set even if the preparation that follows fails, which lets setActive try it again.
    setupDone = true;
    return prepareEngine() ? kResultOk : kResultFalse;
}

tresult Effect::setActive(TBool state) {
    const bool on = state != 0;
    if (on) {
        if (!setupDone || !prepareEngine()) {
            return kNotInitialized;
        }
    }
    // Only a real change of state clears the engine's running state, in both directions; a
    // repeated call with the same state must not cut into running audio.
    if (on != active) {
        if (engineReady) {
            engine.reset();
        }
        active = on;
    }
    return kResultOk;
}

tresult Effect::setProcessing(TBool state) {
    const bool on = state != 0;
    if (on != processing) {
        if (engineReady) {
            engine.reset();
        }
        processing = on;
    }
    return kResultOk;
}

tresult Effect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                   SpeakerArrangement* outputs, int32 numOuts) {
    // The engine is prepared with one channel count for input and output, so the two arrangements
    // have to be equal.
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr ||
        inputs[0] != outputs[0]) {
        return kResultFalse;
    }
    const SpeakerArrangement arrangement = inputs[0];
    int32 count = 0;
    if (arrangement == SpeakerArr::kStereo) {
        count = 2;
    } else if (arrangement == SpeakerArr::kMono) {
        count = 1;
    } else {
        return kResultFalse;
    }
    // Another channel count means preparing the engine anew, which is refused while active. The
    // same count may be set again.
    if (active && count != channelCount) {
        return kResultFalse;
    }
    AudioBus* inBus = audioInputs.audioAt(0);
    AudioBus* outBus = audioOutputs.audioAt(0);
    // Read before the base class call replaces them, because the way back below needs the old
    // layouts.
    SpeakerArrangement previousIn = inBus != nullptr ? inBus->getArrangement() : arrangement;
    SpeakerArrangement previousOut = outBus != nullptr ? outBus->getArrangement() : arrangement;
    const tresult result = SingleComponentEffect::setBusArrangements(inputs, 1, outputs, 1);
    if (result != kResultOk) {
        return result;
    }
    const int32 previousCount = channelCount;
    channelCount = count;
    // Before the first set-up there is no rate to prepare for, so only the count is stored. If the
    // engine refuses the new count, the buses and channelCount go back together. The engine then
    // stays not ready until the next set-up or activation prepares it for the old count.
    if (count != previousCount && setupDone && !prepareEngine()) {
        SingleComponentEffect::setBusArrangements(&previousIn, 1, &previousOut, 1);
        channelCount = previousCount;
        engineReady = false;
        return kResultFalse;
    }
    return kResultOk;
}

uint32 Effect::getLatencySamples() {
    // Limited to 0 before the cast, since -1 would turn into 4294967295 samples.
    return engineReady ? static_cast<uint32>(std::max(engine.latency(), 0)) : 0;
}

uint32 Effect::getTailSamples() {
    return engineReady ? static_cast<uint32>(std::max(engine.tail(), 0)) : 0;
}

tresult Effect::process(ProcessData& data) {
    // Sizes other than 64-bit take the float path, where processBlock itself turns down an unknown
    // size.
    if (data.symbolicSampleSize == kSample64) {
        return processBlock<double>(data);
    }
    return processBlock<float>(data);
}

template <typename Sample> tresult Effect::processBlock(ProcessData& data) {
    // 1. Shape of the call.
    if (data.numSamples < 0 || data.numInputs < 0 || data.numOutputs < 0) {
        return kInvalidArgument;
    }
    if (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64) {
        return kInvalidArgument;
    }
    if (data.numInputs > 1 || data.numOutputs > 1) {
        return kInvalidArgument;
    }
    if ((data.numInputs == 1 && data.inputs == nullptr) ||
        (data.numOutputs == 1 && data.outputs == nullptr)) {
        return kInvalidArgument;
    }
    AudioBusBuffers* inBus = data.numInputs == 1 ? data.inputs : nullptr;
    AudioBusBuffers* outBus = data.numOutputs == 1 ? data.outputs : nullptr;
    // A bus with 0 channels is accepted and treated like a missing one.
    if (inBus != nullptr && inBus->numChannels != 0 && inBus->numChannels != channelCount) {
        return kInvalidArgument;
    }
    if (outBus != nullptr && outBus->numChannels != 0 && outBus->numChannels != channelCount) {
        return kInvalidArgument;
    }
    const int32 frames = data.numSamples;

    // 2.-3. Audio or only a parameter flush.
    const bool hasAudio = outBus != nullptr && outBus->numChannels == channelCount && frames > 0;
    Sample** inList = nullptr;
    Sample** outList = nullptr;
    if (hasAudio) {
        // Checked only when there is audio, so parameter changes can still be flushed before the
        // engine is ready.
        if (!engineReady) {
            return kNotInitialized;
        }
        if (inBus != nullptr && inBus->numChannels != 0) {
            inList = channelsOf<Sample>(*inBus);
        }
        outList = channelsOf<Sample>(*outBus);
        if (outList == nullptr) {
            return kInvalidArgument;
        }
        for (int32 c = 0; c < channelCount; ++c) {
            if (outList[c] == nullptr) {
                return kInvalidArgument;
            }
        }
    }

    // 4. The bypass and amount queues.
    QueueCursor bypassQueue;
    QueueCursor amountQueue;
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queueCount = changes->getParameterCount();
        if (queueCount < 0) {
            return kInvalidArgument;
        }
        for (int32 i = 0; i < queueCount; ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            if (queue == nullptr) {
                continue;
            }
            const ParamID id = queue->getParameterId();
            if (id != kBypassId && id != kAmountId) {
                continue;
            }
            QueueCursor& cursor = id == kBypassId ? bypassQueue : amountQueue;
            // A second queue for the same parameter refuses the block, as one cursor can follow
            // only one queue.
            if (cursor.queue != nullptr) {
                return kInvalidArgument;
            }
            const int32 points = queue->getPointCount();
            if (points < 0) {
                return kInvalidArgument;
            }
            cursor.queue = queue;
            cursor.count = points;
            cursor.limit = frames;
        }
    }
    bypassQueue.advance();
    amountQueue.advance();

    // 5. Starting values.
    const ParameterCells::Snapshot snap = cells.snapshot();
    // Without a consistent snapshot the block starts from the values the previous block ended
    // with.
    double amount = snap.consistent ? snap.amount : processedAmount;
    bool bypass = snap.consistent ? snap.bypass : processedBypass;
    bool amountChanged = false;
    bool bypassChanged = false;

    // 6. Segments between automation points.
    const uint64 silentIn = inBus != nullptr ? inBus->silenceFlags : 0;
    // Each pass applies the points due at `pos`, then renders up to the next pending one. With 64
    // frames and an amount point at offset 16, samples 0 to 15 use the old amount and 16 to 63 the
    // new one. Points left after the two inner loops lie beyond `pos`, so every pass moves
    // forward. A point whose offset lies behind `pos` is applied at once.
    int32 pos = 0;
    for (;;) {
        while (bypassQueue.has && bypassQueue.offset <= pos) {
            const bool next = bypassQueue.value >= 0.5;
            if (next != bypass) {
                bypassChanged = true;
            }
            bypass = next;
            bypassQueue.advance();
        }
        while (amountQueue.has && amountQueue.offset <= pos) {
            const double next = std::clamp(amountQueue.value, 0.0, 1.0);
            if (changedValue(next, amount)) {
                amountChanged = true;
            }
            amount = next;
            amountQueue.advance();
        }
        // Tested after the two loops, so points at offset `frames` still shape the values handed
        // back to the cells, though no sample of this block uses them.
        if (pos == frames) {
            break;
        }
        int32 end = frames;
        if (bypassQueue.has) {
            end = std::min(end, bypassQueue.offset);
        }
        if (amountQueue.has) {
            end = std::min(end, amountQueue.offset);
        }
        if (hasAudio) {
            // Two entries are enough because setBusArrangements accepts only mono and stereo.
            const Sample* in[2] = {nullptr, nullptr};
            Sample* out[2] = {nullptr, nullptr};
            for (int32 c = 0; c < channelCount; ++c) {
                const bool silent = ((silentIn >> c) & 1u) != 0;
                // A missing or flagged-silent channel goes to the engine as a null pointer, and
                // its buffer is not read.
                if (inList != nullptr && inList[c] != nullptr && !silent) {
                    in[c] = inList[c] + pos;
                }
                out[c] = outList[c] + pos;
            }
            engine.process(in, out, end - pos, amount, bypass);
        }
        pos = end;
    }

    // 7. Results back into the cells.
    processedBypass = bypass;
    processedAmount = amount;
    // The flags catch a value that moved and came back: an amount going 0.5, 0.8, 0.5 within one
    // block equals the snapshot at the end, yet amountChanged still causes the write.
    if (snap.consistent &&
        (bypass != snap.bypass || amount != snap.amount || amountChanged || bypassChanged)) {
        cells.writeBack(snap, amount, bypass, amountChanged, bypassChanged);
    }

    // 8. Output silence flags.
    if (hasAudio) {
        // Built from the samples actually written, not from the input flags, because the engine's
        // output can go on after its input falls silent. One nonzero sample keeps a channel's bit
        // clear; stereo with only the right channel silent gives 2.
        uint64 flags = 0;
        for (int32 c = 0; c < channelCount; ++c) {
            const Sample* samples = outList[c];
            bool silent = true;
            for (int32 n = 0; n < frames; ++n) {
                if (samples[n] != Sample(0)) {
                    silent = false;
                    break;
                }
            }
            if (silent) {
                flags |= uint64{1} << c;
            }
        }
        outBus->silenceFlags = flags;
    }
    return kResultOk;
}

} // namespace zel::oneknob
