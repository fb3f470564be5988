// AudioBlock: the buffers and ProcessData of one process call, for any number
// of input and output buses in 32-bit or 64-bit samples. Everything is sized
// in the constructor, so preparing and running a block does not allocate.
#pragma once

#include "vst3/processor.h"

#include <vector>

namespace zel::testhost {

using namespace zel::vst;

class AudioBlock {
public:
    // One entry per bus: its channel count.
    AudioBlock(std::vector<int32> inputBusChannels, std::vector<int32> outputBusChannels,
               int32 maxSamples, int32 sampleSize = kSample32);
    // One input bus and one output bus (a count of 0 leaves that bus out).
    AudioBlock(int32 inputChannels, int32 outputChannels, int32 maxSamples,
               int32 sampleSize = kSample32);
    AudioBlock(const AudioBlock&) = delete;
    AudioBlock& operator=(const AudioBlock&) = delete;

    int32 maxSamples() const { return maxSamples_; }
    int32 sampleSize() const { return sampleSize_; }

    // Channel storage (maxSamples long); null for a bad bus or channel or the
    // other sample size.
    float* in32(int32 channel, int32 bus = 0);
    float* out32(int32 channel, int32 bus = 0);
    double* in64(int32 channel, int32 bus = 0);
    double* out64(int32 channel, int32 bus = 0);

    AudioBusBuffers* inputs() { return inputs_.empty() ? nullptr : inputs_.data(); }
    AudioBusBuffers* outputs() { return outputs_.empty() ? nullptr : outputs_.data(); }

    // Fills every output sample with `value` (to see what a plug-in wrote).
    void fillOutputs(double value);
    // Zeroes all buffers and silence flags.
    void clear();

    // Rebuilds the ProcessData for `numSamples` frames (pointers, counts, the
    // silence flags as set on the buses) and returns it; a test may break it
    // before handing it in.
    ProcessData& data(int32 numSamples, IParameterChanges* inChanges = nullptr,
                      IParameterChanges* outChanges = nullptr);
    // data(...) then processor->process(...).
    tresult process(IAudioProcessor* processor, int32 numSamples,
                    IParameterChanges* inChanges = nullptr,
                    IParameterChanges* outChanges = nullptr);

    // Input silence flags to send with the next data() (bit c: channel c).
    void setInputSilence(uint64 flags, int32 bus = 0);
    // Output silence flags the plug-in left after the last process call.
    uint64 outputSilence(int32 bus = 0) const;

private:
    struct Bus {
        std::vector<float> samples32;
        std::vector<double> samples64;
        std::vector<float*> ptr32;
        std::vector<double*> ptr64;
        uint64 silence = 0;
    };
    void build(std::vector<Bus>& buses, std::vector<AudioBusBuffers>& records,
               const std::vector<int32>& channels);
    void point(std::vector<Bus>& buses, std::vector<AudioBusBuffers>& records);
    template <class T> T* channel(std::vector<Bus>& buses, int32 bus, int32 ch, bool wide);

    int32 maxSamples_;
    int32 sampleSize_;
    std::vector<int32> inChannels_;
    std::vector<int32> outChannels_;
    std::vector<Bus> in_;
    std::vector<Bus> out_;
    std::vector<AudioBusBuffers> inputs_;
    std::vector<AudioBusBuffers> outputs_;
    ProcessData data_{};
};

} // namespace zel::testhost
