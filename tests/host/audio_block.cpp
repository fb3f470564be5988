/*
 * Owns the sample memory of a process call and presents it as ProcessData. Each bus has one flat
 * sample vector, a table of channel pointers into it and an AudioBusBuffers record that points at
 * the table. The constructor sizes all this once through build(); data() then refills the records
 * through point() before every call, which undoes what a test or processor changed in them. The
 * vectors must not be resized after build(), or the stored pointers would dangle.
 */
#include "tests/host/audio_block.h"

#include <algorithm>

namespace zel::testhost {

namespace {
// A count of zero or less gives no bus at all, not a bus without channels.
std::vector<int32> single(int32 channels) {
    return channels > 0 ? std::vector<int32>{channels} : std::vector<int32>{};
}
} // namespace

AudioBlock::AudioBlock(std::vector<int32> inputBusChannels, std::vector<int32> outputBusChannels,
                       int32 maxSamples, int32 sampleSize)
    : maxSamples_(std::max<int32>(maxSamples, 0)), sampleSize_(sampleSize),
      inChannels_(std::move(inputBusChannels)), outChannels_(std::move(outputBusChannels)) {
    // Reads the members, as the constructor's parameters have been moved from. build() also needs
    // maxSamples_ and sampleSize_, which are set by then.
    build(in_, inputs_, inChannels_);
    build(out_, outputs_, outChannels_);
    // Fills the records, so inputs() and outputs() are usable before the first real block.
    data(0);
}

AudioBlock::AudioBlock(int32 inputChannels, int32 outputChannels, int32 maxSamples,
                       int32 sampleSize)
    : AudioBlock(single(inputChannels), single(outputChannels), maxSamples, sampleSize) {}

void AudioBlock::build(std::vector<Bus>& buses, std::vector<AudioBusBuffers>& records,
                       const std::vector<int32>& channels) {
    buses.resize(channels.size());
    records.resize(channels.size());
    const bool wide = sampleSize_ == kSample64;
    for (std::size_t b = 0; b < channels.size(); ++b) {
        const auto n = static_cast<std::size_t>(std::max<int32>(channels[b], 0));
        const auto len = static_cast<std::size_t>(maxSamples_);
        Bus& bus = buses[b];
        if (wide) {
            // Channels lie one after another: with 2 channels of 512 samples, channel 1 starts at
            // element 512. The vector of the other sample size stays empty.
            bus.samples64.assign(n * len, 0.0);
        } else {
            bus.samples32.assign(n * len, 0.0f);
        }
        // Both tables get n entries whatever the sample size, because point() and channel() take
        // ptr32.size() as the channel count. The table not in use holds nulls.
        bus.ptr32.assign(n, nullptr);
        bus.ptr64.assign(n, nullptr);
        for (std::size_t c = 0; c < n; ++c) {
            if (wide) {
                bus.ptr64[c] = bus.samples64.data() + c * len;
            } else {
                bus.ptr32[c] = bus.samples32.data() + c * len;
            }
        }
    }
}

void AudioBlock::point(std::vector<Bus>& buses, std::vector<AudioBusBuffers>& records) {
    const bool wide = sampleSize_ == kSample64;
    for (std::size_t b = 0; b < buses.size(); ++b) {
        Bus& bus = buses[b];
        AudioBusBuffers& r = records[b];
        r.numChannels = static_cast<int32>(bus.ptr32.size());
        r.silenceFlags = bus.silence;
        if (wide) {
            r.channelBuffers64 = bus.ptr64.empty() ? nullptr : bus.ptr64.data();
        } else {
            r.channelBuffers32 = bus.ptr32.empty() ? nullptr : bus.ptr32.data();
        }
    }
}

// T and `wide` must agree: the callers pair float with false and double with true. Asking for the
// sample size the block was not built with gives null, like a bad index.
template <class T> T* AudioBlock::channel(std::vector<Bus>& buses, int32 bus, int32 ch, bool wide) {
    if (wide != (sampleSize_ == kSample64) || bus < 0 ||
        static_cast<std::size_t>(bus) >= buses.size()) {
        return nullptr;
    }
    Bus& b = buses[static_cast<std::size_t>(bus)];
    if (ch < 0 || static_cast<std::size_t>(ch) >= b.ptr32.size()) {
        return nullptr;
    }
    // Needs `if constexpr`: the two branches return different pointer types, and only one converts
    // to T*.
    if constexpr (sizeof(T) == sizeof(double)) {
        return b.ptr64[static_cast<std::size_t>(ch)];
    } else {
        return b.ptr32[static_cast<std::size_t>(ch)];
    }
}

float* AudioBlock::in32(int32 ch, int32 bus) {
    return channel<float>(in_, bus, ch, false);
}
float* AudioBlock::out32(int32 ch, int32 bus) {
    return channel<float>(out_, bus, ch, false);
}
double* AudioBlock::in64(int32 ch, int32 bus) {
    return channel<double>(in_, bus, ch, true);
}
double* AudioBlock::out64(int32 ch, int32 bus) {
    return channel<double>(out_, bus, ch, true);
}

void AudioBlock::fillOutputs(double value) {
    for (Bus& bus : out_) {
        // No test of the sample size is needed, since the vector not in use is empty and its fill
        // does nothing.
        std::fill(bus.samples32.begin(), bus.samples32.end(), static_cast<float>(value));
        std::fill(bus.samples64.begin(), bus.samples64.end(), value);
    }
}

void AudioBlock::clear() {
    for (auto* list : {&in_, &out_}) {
        for (Bus& bus : *list) {
            std::fill(bus.samples32.begin(), bus.samples32.end(), 0.0f);
            std::fill(bus.samples64.begin(), bus.samples64.end(), 0.0);
            // Clears the flag kept on the bus; the records take it over at the next data().
            bus.silence = 0;
        }
    }
}

void AudioBlock::setInputSilence(uint64 flags, int32 bus) {
    if (bus >= 0 && static_cast<std::size_t>(bus) < in_.size()) {
        // Kept on the bus, so the flags go out with every later block until they are set again or
        // cleared.
        in_[static_cast<std::size_t>(bus)].silence = flags;
    }
}

uint64 AudioBlock::outputSilence(int32 bus) const {
    if (bus < 0 || static_cast<std::size_t>(bus) >= outputs_.size()) {
        return 0;
    }
    // Read from the record, where the processor writes, not from the Bus. Fetch it before the next
    // data(), which zeroes it.
    return outputs_[static_cast<std::size_t>(bus)].silenceFlags;
}

ProcessData& AudioBlock::data(int32 numSamples, IParameterChanges* inChanges,
                              IParameterChanges* outChanges) {
    point(in_, inputs_);
    point(out_, outputs_);
    // Output flags start at zero, so that outputSilence() shows only what the processor set.
    for (AudioBusBuffers& r : outputs_) {
        r.silenceFlags = 0;
    }
    data_.processMode = kRealtime;
    data_.symbolicSampleSize = sampleSize_;
    // Passed on as given, not limited to maxSamples_, which is all the room each channel has.
    data_.numSamples = numSamples;
    data_.numInputs = static_cast<int32>(inputs_.size());
    data_.numOutputs = static_cast<int32>(outputs_.size());
    data_.inputs = inputs();
    data_.outputs = outputs();
    data_.inputParameterChanges = inChanges;
    data_.outputParameterChanges = outChanges;
    // Reset on every call. A test that needs events or a context sets them on the returned
    // reference and calls the processor itself, as process() would come through here again.
    data_.inputEvents = nullptr;
    data_.outputEvents = nullptr;
    data_.processContext = nullptr;
    return data_;
}

tresult AudioBlock::process(IAudioProcessor* processor, int32 numSamples,
                            IParameterChanges* inChanges, IParameterChanges* outChanges) {
    ProcessData& d = data(numSamples, inChanges, outChanges);
    return processor->process(d);
}

} // namespace zel::testhost
