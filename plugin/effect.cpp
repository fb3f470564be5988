// Construction, initialisation, bus queries, controller-side parameter
// access and the component state of the effect.
#include "plugin/effect.h"

#include "plugin/amount_parameter.h"
#include "plugin/state_stream.h"
#include "vst3/ibstreamer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zel::oneknob {
namespace {

using namespace zel::vst;

// Reads the state fields through the streamer; the end check goes to the
// stream itself so that its result code is seen.
struct StreamSource {
    // Borrowed, so the streamer must outlive this adapter; getState and setState keep both on the
    // stack.
    IBStreamer& streamer;

    bool readInt32(int32& v) { return streamer.readInt32(v); }
    bool readDouble(double& v) { return streamer.readDouble(v); }
    // Tries to read one more byte. No byte together with kResultOk or kResultFalse counts as the
    // end; any other result code does not, so a failing stream is not mistaken for a complete one.
    bool atEnd() {
        char byte = 0;
        int32 got = 0;
        const tresult r = streamer.getStream()->read(&byte, 1, &got);
        return got <= 0 && (r == kResultOk || r == kResultFalse);
    }
};

struct StreamSink {
    IBStreamer& streamer;

    bool writeInt32(int32 v) { return streamer.writeInt32(v); }
    bool writeDouble(double v) { return streamer.writeDouble(v); }
};

// Checks only the direction and the lower bound of the index; the upper bound is left to the base
// class.
bool validDirection(BusDirection dir, int32 index) {
    return (dir == kInput || dir == kOutput) && index >= 0;
}

} // namespace

FUnknown* Effect::create(void* context) {
    const auto* editor = static_cast<const EditorMaker*>(context);
    // No exception may leave through the factory call, so any throw from the allocation or the
    // constructor becomes null.
    try {
        auto* effect = new Effect(editor != nullptr ? editor->makeView : nullptr);
        return effect->unknown();
    } catch (...) {
        return nullptr;
    }
}

Effect::Effect(EditorMaker::MakeView viewMaker) : viewMaker(viewMaker) {}

Effect::~Effect() {
    // The edit is ended while gestureHandler still holds its reference; releasing the handler
    // first would leave nothing to report to.
    endKnobEdit();
    gestureHandler = nullptr;
}

tresult Effect::initialize(FUnknown* context) {
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk) {
        return result;
    }
    addAudioInput(u"Input", SpeakerArr::kStereo);
    addAudioOutput(u"Output", SpeakerArr::kStereo);

    // Plain 0 in the range -100..100 is 0.5 normalised, the same value processedAmount starts
    // with. A step count of 0 makes the parameter continuous.
    auto* amountParam = new AmountParameter(u"Brennic", kAmountId, u"", -100.0, 100.0, 0.0, 0,
                                            ParameterInfo::kCanAutomate, kRootUnitId);
    amountParam->setPrecision(1);
    if (Parameter* p = parameters.addParameter(amountParam)) {
        // Starts from the cell and not from the default, because setState may have filled the
        // cells before this object existed.
        p->setNormalized(cells.amount());
    }
    // A list parameter is always marked as a list, as hosts expect of one.
    auto* bypassParam = new StringListParameter(
        u"Bypass", kBypassId, nullptr,
        ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList,
        kRootUnitId);
    // The order matters: the first entry is normalised 0 and the second is 1, matching the values
    // written for the bypass elsewhere.
    bypassParam->appendString(u"Off");
    bypassParam->appendString(u"On");
    if (Parameter* p = parameters.addParameter(bypassParam)) {
        p->setNormalized(cells.bypassed() ? 1.0 : 0.0);
    }
    return kResultOk;
}

tresult Effect::terminate() {
    endKnobEdit();
    return SingleComponentEffect::terminate();
}

tresult Effect::setComponentState(IBStream* state) {
    // Processor and controller share one set of cells, so the component state takes the same path
    // as setState.
    return setState(state);
}

ParamValue Effect::getParamNormalized(ParamID id) {
    // Read from the cells because process() writes automation back there and does not touch the
    // parameter objects.
    if (id == kBypassId) {
        return cells.bypassed() ? 1.0 : 0.0;
    }
    if (id == kAmountId) {
        return cells.amount();
    }
    return 0.0;
}

tresult Effect::setParamNormalized(ParamID id, ParamValue value) {
    // Ids are 0 and 1, so one comparison rejects unknown ones. NaN has to be refused here, since
    // std::clamp would let it through.
    if (id > kAmountId || !std::isfinite(value) || parameters.getParameter(id) == nullptr) {
        return kInvalidArgument;
    }
    const bool isBypass = id == kBypassId;
    const double mapped = isBypass ? (value >= 0.5 ? 1.0 : 0.0) : std::clamp(value, 0.0, 1.0);
    // The cell, from which process() takes its starting values, is written before the parameter
    // object.
    cells.hostWrite(isBypass, mapped);
    return setParameterObject(id, mapped);
}

tresult Effect::setParameterObject(ParamID id, ParamValue value) {
    const std::lock_guard<std::mutex> lock(parameterObjectMutex);
    // Names the base class explicitly: a virtual call would re-enter setParamNormalized above,
    // which would lock the same mutex again.
    return SingleComponentEffect::setParamNormalized(id, value);
}

IPlugView* Effect::createView(FIDString name) {
    if (viewMaker == nullptr || name == nullptr || std::strcmp(name, "editor") != 0) {
        return nullptr;
    }
    return viewMaker(*this, static_cast<IEditController*>(this));
}

tresult Effect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    if (!validDirection(dir, index)) {
        return kInvalidArgument;
    }
    return SingleComponentEffect::getBusInfo(type, dir, index, bus);
}

tresult Effect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    if (!validDirection(dir, index)) {
        return kInvalidArgument;
    }
    return SingleComponentEffect::activateBus(type, dir, index, state);
}

tresult Effect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (!validDirection(dir, index)) {
        return kInvalidArgument;
    }
    return SingleComponentEffect::getBusArrangement(dir, index, arr);
}

tresult Effect::getState(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    state_stream::Values values;
    // Without a usable pair of values nothing is written, so the stream never receives a partial
    // state from this failure.
    if (!cells.readForSave(values.bypass, values.amount)) {
        return kResultFalse;
    }
    IBStreamer streamer(state, kLittleEndian);
    StreamSink sink{streamer};
    return state_stream::write(sink, values) ? kResultOk : kResultFalse;
}

tresult Effect::setState(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    IBStreamer streamer(state, kLittleEndian);
    StreamSource source{streamer};
    state_stream::Values values;
    // Fields are read into a local first; a failed read returns before the cells or the parameter
    // objects change.
    if (!state_stream::read(source, values)) {
        return kResultFalse;
    }
    cells.restore(values.bypass, values.amount);
    // Before initialize() there are no parameter objects. The cells then hold the restored values
    // until initialize() copies them.
    if (parameters.getParameter(kBypassId) != nullptr) {
        setParameterObject(kBypassId, values.bypass ? 1.0 : 0.0);
    }
    if (parameters.getParameter(kAmountId) != nullptr) {
        setParameterObject(kAmountId, values.amount);
    }
    return kResultOk;
}

} // namespace zel::oneknob
