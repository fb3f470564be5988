// IAudioProcessor and what a process call carries: the process set-up,
// ProcessData with its bus buffers, parameter-change lists and queues,
// speaker arrangements and sample sizes.
#pragma once

#include "vst3/base.h"
#include "vst3/component.h"

namespace zel::vst {

using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;

// In VST 3 this value also decides which member of the AudioBusBuffers union holds the channel
// pointers.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

// Each speaker is one bit, so an arrangement is built with OR and its channels are counted as set
// bits.
inline constexpr Speaker kSpeakerL = 1ull << 0;
inline constexpr Speaker kSpeakerR = 1ull << 1;
inline constexpr Speaker kSpeakerC = 1ull << 2;
// Mono has its own bit, so kMono and a lone kSpeakerL are different arrangements although both
// count as one channel.
inline constexpr Speaker kSpeakerM = 1ull << 19; // the mono speaker

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// Number of speakers (set bits) in an arrangement.
constexpr int32 getChannelCount(SpeakerArrangement arr) {
    int32 n = 0;
    while (arr != 0) {
        // Clears the lowest set bit, so the loop runs once per speaker. For kStereo, 3 & 2 leaves
        // 2, then 2 & 1 leaves 0, and n is 2; kEmpty skips the loop and gives 0.
        arr &= arr - 1;
        ++n;
    }
    return n;
}
} // namespace SpeakerArr

// SingleComponentEffect fills its default set-up by position, so a change in member order must be
// matched there.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, with bit 0 for the first channel; a set bit marks that channel as
    // silent.
    uint64 silenceFlags;
    // Both pointers share the same storage. Read the one that matches
    // ProcessData::symbolicSampleSize, since the other would treat the samples as the wrong type.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// Host timing information; only passed through by pointer here.
struct ProcessContext;
// A note or data event; only passed through by pointer here.
struct Event;

// The changes of one parameter within one block, as points whose sampleOffset counts from the
// start of the block.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

    static constexpr Uid iid{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};

protected:
    // Protected and non-virtual, so nobody can delete an object through this interface; its
    // lifetime ends through release.
    ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

    static constexpr Uid iid{0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D};

protected:
    ~IParameterChanges() = default;
};

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;

    static constexpr Uid iid{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};

protected:
    ~IEventList() = default;
};

// The members and their order are a binary contract between host and plug-in, so they can't be
// rearranged.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    // Counts buses, not channels: it is the length of the inputs array, and each entry has its own
    // numChannels.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// The host calls through the virtual table, so the order of these methods is part of the
// interface. In VST 3, setupProcessing comes before the component is activated, and process
// follows activation.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                       SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;

    static constexpr Uid iid{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};

protected:
    ~IAudioProcessor() = default;
};

class IProcessContextRequirements : public FUnknown {
public:
    virtual uint32 getProcessContextRequirements() = 0;

    static constexpr Uid iid{0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0};

protected:
    ~IProcessContextRequirements() = default;
};

} // namespace zel::vst
