// A small gain effect built on SingleComponentEffect, packed as a bundle for
// the test host's own tests. Parameter 0 is the gain (0..2, plain), 1 the
// bypass. Extra exported counters let the tests see instance and module life.
#include "vst3/vst3.h"

#include <atomic>
#include <cmath>
#include <string>

namespace {

using namespace zel::vst;

// Raised and lowered by TestEffect's constructor and destructor, so 0 means that the last
// reference to every effect has been released.
std::atomic<int> gLiveInstances{0};
// Counts runs of InitModule, not calls of ModuleEntry: a nested entry leaves it as it is.
std::atomic<int> gInitCount{0};
std::atomic<int> gDeinitCount{0};

constexpr Uid kEffectCid{0x5A454C54, 0x45535431, 0x00000001, 0x0000BEEF};
constexpr int32 kStateMagic = 0x54455354; // "TEST" read as a little-endian int32
constexpr ParamID kGain = 0;
constexpr ParamID kBypass = 1;

// A view of 200 by 100 whose only activity is a timer on the frame's run loop, registered while it
// is attached.
class TestView : public CPluginView {
public:
    TestView() {
        ViewRect r{0, 0, 200, 100};
        setRect(r);
    }

    tresult isPlatformTypeSupported(FIDString type) override {
        return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0
                   ? kResultTrue
                   : kResultFalse;
    }

    void attachedToParent() override {
        // Works only if the frame was set before attaching. A frame that offers no IRunLoop leaves
        // both pointers null, and the view runs without a timer.
        runLoop_ = queryInterfaceOf<IRunLoop>(getFrame());
        if (runLoop_) {
            timer_ = owned<Timer>();
            runLoop_->registerTimer(timer_.get(), 40);
        }
    }

    void removedFromParent() override {
        // Unregistering comes before the pointers are cleared, since the run loop needs the same
        // handler address that it was given.
        if (runLoop_ && timer_) {
            runLoop_->unregisterTimer(timer_.get());
        }
        timer_ = nullptr;
        runLoop_ = nullptr;
    }

private:
    class Timer : public FObject, public ITimerHandler {
    public:
        tresult queryInterface(const TUID iid, void** obj) override {
            if (obj == nullptr) {
                return kInvalidArgument;
            }
            if (queryAs<ITimerHandler>(this, iid, obj)) {
                return kResultOk;
            }
            return FObject::queryInterface(iid, obj);
        }
        ZEL_VST_REFCOUNT_METHODS(FObject)
        void onTimer() override { ++ticks; }
        int ticks = 0;
    };

    IPtr<IRunLoop> runLoop_;
    IPtr<Timer> timer_;
};

// Holds gain and bypass twice: in the parameter objects that the controller side shows, and in
// gain_ and bypass_, which process uses. setParamNormalized and setState update both copies,
// whereas process changes only its own and tells the host the gain through the output changes.
// gain_ is kept normalized.
class TestEffect : public SingleComponentEffect {
public:
    TestEffect() { ++gLiveInstances; }
    ~TestEffect() override { --gLiveInstances; }

    static FUnknown* create(void* /*context*/) {
        // The effect reaches FUnknown through several interfaces, so the cast names the one to go
        // through; a direct conversion would be ambiguous.
        return static_cast<IAudioProcessor*>(new TestEffect());
    }

    tresult initialize(FUnknown* context) override {
        const tresult r = SingleComponentEffect::initialize(context);
        if (r != kResultOk) {
            return r;
        }
        addAudioInput(u"Input", SpeakerArr::kStereo);
        addAudioOutput(u"Output", SpeakerArr::kStereo);
        // The default of 1.0 in the range 0 to 2 is 0.5 normalized and must match the initial
        // value of gain_. The upper bound must also match the factor 2.0 in process.
        parameters.addParameter(new RangeParameter(u"Gain", kGain, u"x", 0.0, 2.0, 1.0));
        auto* bypass = new StringListParameter(
            u"Bypass", kBypass, nullptr, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
        // The order gives the values their meaning: Off is 0 and On is 1.
        bypass->appendString(u"Off");
        bypass->appendString(u"On");
        parameters.addParameter(bypass);
        return kResultOk;
    }

    tresult setProcessing(TBool /*state*/) override { return kResultOk; }

    tresult process(ProcessData& data) override {
        if (data.inputParameterChanges != nullptr) {
            const int32 n = data.inputParameterChanges->getParameterCount();
            for (int32 q = 0; q < n; ++q) {
                IParamValueQueue* queue = data.inputParameterChanges->getParameterData(q);
                // A host may hand in null entries or a count of zero or less; such queues are
                // skipped.
                if (queue == nullptr || queue->getPointCount() <= 0) {
                    continue;
                }
                int32 offset = 0;
                ParamValue value = 0.0;
                // Only the last point is read and then holds for the whole block. If two queues
                // carry the same ID, the later one wins.
                if (queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultTrue) {
                    continue;
                }
                if (queue->getParameterId() == kGain) {
                    gain_ = value;
                } else if (queue->getParameterId() == kBypass) {
                    bypass_ = value >= 0.5;
                }
            }
        }
        // Parameter changes were taken above already, so a call with no samples still updates the
        // gain. The bus counts are checked before inputs[0] and outputs[0] are touched.
        if (data.numSamples > 0 && data.numInputs == 1 && data.numOutputs == 1 &&
            data.symbolicSampleSize == kSample32) {
            // Bypass passes the input through at factor 1. Otherwise a normalized 0.75 becomes
            // 1.5.
            const double g = bypass_ ? 1.0 : gain_ * 2.0;
            // The smaller count keeps the loop inside both channel arrays.
            const int32 channels = data.outputs[0].numChannels < data.inputs[0].numChannels
                                       ? data.outputs[0].numChannels
                                       : data.inputs[0].numChannels;
            for (int32 c = 0; c < channels; ++c) {
                const float* in = data.inputs[0].channelBuffers32[c];
                float* out = data.outputs[0].channelBuffers32[c];
                for (int32 i = 0; i < data.numSamples; ++i) {
                    out[i] = static_cast<float>(in[i] * g);
                }
            }
        }
        if (data.outputParameterChanges != nullptr) {
            int32 index = 0;
            // Sent on every call that offers output changes, whether or not the gain moved. The
            // host may have no queue to give, hence the null check.
            if (IParamValueQueue* q = data.outputParameterChanges->addParameterData(kGain, index)) {
                int32 point = 0;
                q->addPoint(0, gain_, point);
            }
        }
        return kResultOk;
    }

    tresult setState(IBStream* state) override {
        IBStreamer s(state, kLittleEndian);
        int32 magic = 0;
        double gain = 0.0;
        int8 bypass = 0;
        // Everything is read into locals, so a short, foreign or non-finite state is refused
        // before any member changes.
        if (!s.readInt32(magic) || magic != kStateMagic || !s.readDouble(gain) ||
            !s.readInt8(bypass) || !std::isfinite(gain)) {
            return kResultFalse;
        }
        gain_ = gain;
        bypass_ = bypass != 0;
        // Calls the base version on purpose: the override below would report setDirty to the host
        // for a change that came from loading.
        SingleComponentEffect::setParamNormalized(kGain, gain_);
        SingleComponentEffect::setParamNormalized(kBypass, bypass_ ? 1.0 : 0.0);
        return kResultOk;
    }

    tresult getState(IBStream* state) override {
        IBStreamer s(state, kLittleEndian);
        // Order and sizes must mirror setState. The chain stops at the first write that fails.
        return s.writeInt32(kStateMagic) && s.writeDouble(gain_) && s.writeInt8(bypass_ ? 1 : 0)
                   ? kResultOk
                   : kResultFalse;
    }

    tresult setParamNormalized(ParamID id, ParamValue value) override {
        const tresult r = SingleComponentEffect::setParamNormalized(id, value);
        if (r == kResultTrue && id == kGain) {
            // Reads the gain back from the parameter, so process uses what was stored there and
            // not the raw argument.
            gain_ = getParameterValue(kGain);
        }
        if (r == kResultTrue && id == kBypass) {
            bypass_ = value >= 0.5;
        }
        if (r == kResultTrue) {
            // Reached only when the base class accepted the value, so an unknown ID does not mark
            // the state as changed.
            setDirty(1);
        }
        return r;
    }

    IPlugView* createView(FIDString name) override {
        if (name != nullptr && std::strcmp(name, kEditorViewName) == 0) {
            return new TestView();
        }
        return nullptr;
    }

private:
    double getParameterValue(ParamID id) const {
        const Parameter* p = parameters.getParameter(id);
        // An ID without a parameter reads as 0.
        return p != nullptr ? p->getNormalized() : 0.0;
    }

    double gain_ = 0.5;
    bool bypass_ = false;
};

} // namespace

namespace zel::vst {
bool InitModule() {
    ++gInitCount;
    return true;
}
bool DeinitModule() {
    ++gDeinitCount;
    return true;
}
} // namespace zel::vst

// The first call builds the factory and hands its initial reference to the caller; later calls add
// one for theirs. gPluginFactory is a plain pointer that adds no reference itself, so every caller
// must release exactly once.
ZEL_VST_EXPORT zel::vst::IPluginFactory* GetPluginFactory() {
    using namespace zel::vst;
    if (gPluginFactory == nullptr) {
        PFactoryInfo info{};
        copyString8(info.vendor, PFactoryInfo::kNameSize, "Zelvane Test");
        copyString8(info.url, PFactoryInfo::kURLSize, "https://example.invalid");
        copyString8(info.email, PFactoryInfo::kEmailSize, "");
        info.flags = PFactoryInfo::kUnicode;
        auto* factory = new CPluginFactory(info);
        PClassInfo2 cls{};
        std::memcpy(cls.cid, kEffectCid.bytes(), sizeof(TUID));
        cls.cardinality = kManyInstances;
        copyString8(cls.category, PClassInfo2::kCategorySize, kVstAudioEffectClass);
        copyString8(cls.name, PClassInfo2::kNameSize, "ZEL Test Gain");
        cls.classFlags = 0;
        copyString8(cls.subCategories, PClassInfo2::kSubCategoriesSize, "Fx");
        copyString8(cls.version, PClassInfo2::kVersionSize, "1.0.0");
        copyString8(cls.sdkVersion, PClassInfo2::kVersionSize, "VST 3.8.1");
        // Ties the class ID to TestEffect::create, the function that makes a new effect for each
        // instance.
        factory->registerClass(&cls, &TestEffect::create);
        gPluginFactory = factory;
        return factory;
    }
    gPluginFactory->addRef();
    return gPluginFactory;
}

ZEL_VST_EXPORT int ZelTestModuleLiveInstances() {
    return gLiveInstances.load();
}
ZEL_VST_EXPORT int ZelTestModuleInitCount() {
    return gInitCount.load();
}
ZEL_VST_EXPORT int ZelTestModuleDeinitCount() {
    return gDeinitCount.load();
}
ZEL_VST_EXPORT const char* ZelTestModuleBundlePath() {
    // Static so that the returned pointer stays valid after the function ends; the next call
    // replaces the text.
    static std::string path;
    path = zel::vst::bundlePath();
    return path.c_str();
}
ZEL_VST_EXPORT void* ZelTestModuleHandle() {
    return zel::vst::moduleHandle();
}
