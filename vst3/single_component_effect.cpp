/*
 * Supplies default behaviour for an effect whose processor and controller are one object, so a
 * derived effect overrides what it needs to change. Both halves share the bus lists and the
 * parameter container, which terminate empties. Bus queries find their list through getBusList,
 * while parameter queries look up a Parameter and leave conversion and text to it. Edits travel
 * the other way, from the effect to the host through componentHandler, with componentHandler2 for
 * group edits, the dirty flag and editor requests.
 */
#include "vst3/single_component_effect.h"

#include "vst3/ustring.h"

#include <cstring>

namespace zel::vst {

SingleComponentEffect::SingleComponentEffect() = default;
SingleComponentEffect::~SingleComponentEffect() = default;

tresult SingleComponentEffect::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IComponent>(this, iid, obj) || queryAs<IAudioProcessor>(this, iid, obj) ||
        queryAs<IProcessContextRequirements>(this, iid, obj) ||
        queryAs<IEditController>(this, iid, obj) || queryAs<IEditController2>(this, iid, obj) ||
        queryAs<IUnitInfo>(this, iid, obj)) {
        return kResultOk;
    }
    // IComponent and IEditController each bring their own IPluginBase, so a direct cast from this
    // would be ambiguous. Going through IComponent picks one of them, and the same one each time.
    if (IPluginBase::iid.matches(iid)) {
        IPluginBase* p = static_cast<IComponent*>(this);
        // The caller receives a counted reference and has to release it.
        p->addRef();
        *obj = p;
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

// --- IPluginBase ---

tresult SingleComponentEffect::initialize(FUnknown* context) {
    // A held context marks the object as initialised, so a second call is refused until terminate
    // clears it. An override that adds buses or parameters should go on only after kResultOk, or a
    // repeated call would add them twice. A null context leaves the member empty and so doesn't
    // set this mark.
    if (hostContext) {
        return kResultFalse;
    }
    hostContext = context;
    return kResultOk;
}

// Destroys the buses, so pointers returned by the add functions must not be used afterwards.
// Dropping the handlers and the context gives up the references to the host and lets initialize
// succeed again. processSetup, hostKnobMode and selectedUnit keep their values.
tresult SingleComponentEffect::terminate() {
    parameters.removeAll();
    removeAllBusses();
    componentHandler = nullptr;
    componentHandler2 = nullptr;
    hostContext = nullptr;
    return kResultOk;
}

// --- IComponent ---

tresult SingleComponentEffect::getControllerClassId(TUID /*classId*/) {
    // Processor and controller are the same object, so there is no separate controller class to
    // name.
    return kNotImplemented;
}

tresult SingleComponentEffect::setIoMode(IoMode /*mode*/) {
    return kNotImplemented;
}

// The single place that maps a type and direction to a list. Callers must expect null, because the
// host's values arrive here unchecked.
BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir) {
    if (type == kAudio) {
        return dir == kInput ? &audioInputs : (dir == kOutput ? &audioOutputs : nullptr);
    }
    if (type == kEvent) {
        return dir == kInput ? &eventInputs : (dir == kOutput ? &eventOutputs : nullptr);
    }
    return nullptr;
}

int32 SingleComponentEffect::getBusCount(MediaType type, BusDirection dir) {
    const BusList* list = getBusList(type, dir);
    // An unknown type or direction reads as having no buses, since this call has no way to report
    // an error.
    return list != nullptr ? list->size() : 0;
}

tresult SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index,
                                          BusInfo& info) {
    const BusList* list = getBusList(type, dir);
    const Bus* bus = list != nullptr ? list->at(index) : nullptr;
    if (bus == nullptr) {
        return kInvalidArgument;
    }
    // Cleared first so that a field the bus doesn't fill reads as zero. Type and direction are set
    // before getInfo because they come from the request.
    std::memset(&info, 0, sizeof(info));
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) {
    return kNotImplemented;
}

tresult SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index,
                                           TBool state) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list != nullptr ? list->at(index) : nullptr;
    if (bus == nullptr) {
        return kInvalidArgument;
    }
    bus->setActive(state != 0);
    return kResultTrue;
}

tresult SingleComponentEffect::setActive(TBool /*state*/) {
    return kResultOk;
}

// IComponent and IEditController declare setState with the same signature, so this one body serves
// both. An override is reached through either interface and can't tell which one was used; the
// same holds for getState.
tresult SingleComponentEffect::setState(IBStream* /*state*/) {
    return kNotImplemented;
}

tresult SingleComponentEffect::getState(IBStream* /*state*/) {
    return kNotImplemented;
}

// --- IAudioProcessor ---

tresult SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) {
    // A null array is accepted when its count is 0, as for an instrument without audio inputs.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) ||
        (numOuts > 0 && outputs == nullptr)) {
        return kInvalidArgument;
    }
    // Both counts are checked before a bus is touched, so a refusal leaves all arrangements as
    // they were. Fewer arrangements than buses is fine: with two input buses and numIns of 1, the
    // second bus keeps its arrangement.
    if (numIns > audioInputs.size() || numOuts > audioOutputs.size()) {
        return kResultFalse;
    }
    for (int32 k = 0; k < numIns; ++k) {
        // The lookup needs no null check, because k stays below numIns, which is at most the list
        // size.
        audioInputs.audioAt(k)->setArrangement(inputs[k]);
    }
    for (int32 k = 0; k < numOuts; ++k) {
        audioOutputs.audioAt(k)->setArrangement(outputs[k]);
    }
    return kResultTrue;
}

tresult SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index,
                                                 SpeakerArrangement& arr) {
    const BusList* list = getBusList(kAudio, dir);
    const AudioBus* bus = list != nullptr ? list->audioAt(index) : nullptr;
    if (bus == nullptr) {
        return kInvalidArgument;
    }
    arr = bus->getArrangement();
    return kResultTrue;
}

// An effect that also handles 64-bit samples overrides this. setupProcessing asks through this
// virtual call, so it follows the override without a change of its own.
tresult SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 SingleComponentEffect::getLatencySamples() {
    return 0;
}

tresult SingleComponentEffect::setupProcessing(ProcessSetup& setup) {
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) {
        return kResultFalse;
    }
    // Copied only after the size is accepted, so a refused set-up leaves the previous one in
    // place. The copy is needed because the argument belongs to the caller.
    processSetup = setup;
    return kResultOk;
}

tresult SingleComponentEffect::setProcessing(TBool /*state*/) {
    return kNotImplemented;
}

// Leaves the output buffers untouched, so an effect that produces sound has to override this.
tresult SingleComponentEffect::process(ProcessData& /*data*/) {
    return kNotImplemented;
}

uint32 SingleComponentEffect::getTailSamples() {
    return kNoTail;
}

uint32 SingleComponentEffect::getProcessContextRequirements() {
    // A mask with no bits set: no field of the process context is requested. An effect that reads
    // tempo or position from it overrides this.
    return 0;
}

// --- IEditController ---

tresult SingleComponentEffect::setComponentState(IBStream* /*state*/) {
    return kNotImplemented;
}

int32 SingleComponentEffect::getParameterCount() {
    return parameters.getParameterCount();
}

tresult SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    // Looks up by position from 0 to getParameterCount() - 1, unlike the calls below, which take
    // the parameter's ID. The two numbers need not agree.
    const Parameter* p = parameters.getParameterByIndex(paramIndex);
    if (p == nullptr) {
        return kResultFalse;
    }
    info = p->getInfo();
    return kResultTrue;
}

tresult SingleComponentEffect::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                     String128 string) {
    const Parameter* p = parameters.getParameter(id);
    if (p == nullptr || string == nullptr) {
        return kResultFalse;
    }
    p->toString(valueNormalized, string);
    return kResultTrue;
}

tresult SingleComponentEffect::getParamValueByString(ParamID id, TChar* string,
                                                     ParamValue& valueNormalized) {
    const Parameter* p = parameters.getParameter(id);
    if (p == nullptr || string == nullptr) {
        return kResultFalse;
    }
    // Text the parameter can't parse gives kResultFalse, so callers should use valueNormalized
    // only after kResultTrue.
    return p->fromString(string, valueNormalized) ? kResultTrue : kResultFalse;
}

ParamValue SingleComponentEffect::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    const Parameter* p = parameters.getParameter(id);
    // For an unknown ID the value passes through unchanged, so 0.5 comes back as 0.5;
    // plainParamToNormalized does the same.
    return p != nullptr ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue SingleComponentEffect::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    const Parameter* p = parameters.getParameter(id);
    return p != nullptr ? p->toNormalized(plainValue) : plainValue;
}

ParamValue SingleComponentEffect::getParamNormalized(ParamID id) {
    const Parameter* p = parameters.getParameter(id);
    // The result can't tell an unknown ID from a parameter that stands at 0.
    return p != nullptr ? p->getNormalized() : 0.0;
}

tresult SingleComponentEffect::setParamNormalized(ParamID id, ParamValue value) {
    Parameter* p = parameters.getParameter(id);
    if (p == nullptr) {
        return kResultFalse;
    }
    p->setNormalized(value);
    // Reports only that the ID was found, not that the value differs from before.
    return kResultTrue;
}

tresult SingleComponentEffect::setComponentHandler(IComponentHandler* handler) {
    // Setting the same handler again skips the second interface query.
    if (componentHandler.get() == handler) {
        return kResultTrue;
    }
    componentHandler = handler;
    // Queried anew for each new handler, so both pointers always refer to the same host object. It
    // stays empty when the host lacks the interface, and the helpers that need it then answer
    // kNotImplemented.
    componentHandler2 = queryInterfaceOf<IComponentHandler2>(handler);
    return kResultTrue;
}

IPlugView* SingleComponentEffect::createView(FIDString /*name*/) {
    // Null tells the host that there is no editor; an effect with a view overrides this.
    return nullptr;
}

// --- IEditController2 ---

tresult SingleComponentEffect::setKnobMode(KnobMode mode) {
    // Only remembered; an editor that draws knobs has to read hostKnobMode itself.
    hostKnobMode = mode;
    return kResultTrue;
}

tresult SingleComponentEffect::openHelp(TBool /*onlyCheck*/) {
    return kResultFalse;
}

tresult SingleComponentEffect::openAboutBox(TBool /*onlyCheck*/) {
    return kResultFalse;
}

// --- IUnitInfo ---

int32 SingleComponentEffect::getUnitCount() {
    return 1;
}

tresult SingleComponentEffect::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    // Matches getUnitCount: with one unit, index 0 is the only valid one.
    if (unitIndex != 0) {
        return kResultFalse;
    }
    std::memset(&info, 0, sizeof(info));
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    // 128 is the capacity of a String128 in UTF-16 units.
    copyString16(info.name, 128, u"Root");
    info.programListId = kNoProgramListId;
    return kResultTrue;
}

int32 SingleComponentEffect::getProgramListCount() {
    // With no lists there is no valid list ID, which is why the program queries below refuse
    // whatever they are given. An effect with programs must override them together.
    return 0;
}

tresult SingleComponentEffect::getProgramListInfo(int32 /*listIndex*/, ProgramListInfo& /*info*/) {
    return kResultFalse;
}

tresult SingleComponentEffect::getProgramName(ProgramListID /*listId*/, int32 /*programIndex*/,
                                              String128 /*name*/) {
    return kResultFalse;
}

tresult SingleComponentEffect::getProgramInfo(ProgramListID /*listId*/, int32 /*programIndex*/,
                                              CString /*attributeId*/,
                                              String128 /*attributeValue*/) {
    return kResultFalse;
}

tresult SingleComponentEffect::hasProgramPitchNames(ProgramListID /*listId*/,
                                                    int32 /*programIndex*/) {
    return kResultFalse;
}

tresult SingleComponentEffect::getProgramPitchName(ProgramListID /*listId*/, int32 /*programIndex*/,
                                                   int16 /*midiPitch*/, String128 /*name*/) {
    return kResultFalse;
}

UnitID SingleComponentEffect::getSelectedUnit() {
    return selectedUnit;
}

tresult SingleComponentEffect::selectUnit(UnitID unitId) {
    selectedUnit = unitId;
    return kResultTrue;
}

tresult SingleComponentEffect::getUnitByBus(MediaType /*type*/, BusDirection /*dir*/,
                                            int32 /*busIndex*/, int32 /*channel*/,
                                            UnitID& /*unitId*/) {
    // unitId is left unwritten, so the caller must not read it after this result.
    return kResultFalse;
}

tresult SingleComponentEffect::setUnitProgramData(int32 /*listOrUnitId*/, int32 /*programIndex*/,
                                                  IBStream* /*data*/) {
    return kResultFalse;
}

// --- Controller helpers ---

tresult SingleComponentEffect::beginEdit(ParamID id) {
    // An edit is a bracket: beginEdit, any number of performEdit calls, then endEdit, all with the
    // same ID. The host uses it to group one gesture, for example a knob drag, for automation and
    // undo.
    return componentHandler ? componentHandler->beginEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::performEdit(ParamID id, ParamValue valueNormalized) {
    // Informs the host only. The local parameter object doesn't change here, so a caller that
    // wants both also calls setParamNormalized.
    return componentHandler ? componentHandler->performEdit(id, valueNormalized) : kResultFalse;
}

tresult SingleComponentEffect::endEdit(ParamID id) {
    return componentHandler ? componentHandler->endEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::startGroupEdit() {
    // The bracket around edits of several parameters, closed by finishGroupEdit. kNotImplemented
    // here means that the host lacks the optional interface, and single edits can still work.
    return componentHandler2 ? componentHandler2->startGroupEdit() : kNotImplemented;
}

tresult SingleComponentEffect::finishGroupEdit() {
    return componentHandler2 ? componentHandler2->finishGroupEdit() : kNotImplemented;
}

tresult SingleComponentEffect::setDirty(TBool state) {
    return componentHandler2 ? componentHandler2->setDirty(state) : kNotImplemented;
}

tresult SingleComponentEffect::requestOpenEditor(FIDString name) {
    return componentHandler2 ? componentHandler2->requestOpenEditor(name) : kNotImplemented;
}

tresult SingleComponentEffect::restartComponent(int32 flags) {
    // Uses the basic handler, so it works without IComponentHandler2. The flags reach the host
    // unchanged and tell it what to query again, such as latency or parameter values.
    return componentHandler ? componentHandler->restartComponent(flags) : kResultFalse;
}

tresult SingleComponentEffect::setEditorState(IBStream* /*state*/) {
    return kNotImplemented;
}

tresult SingleComponentEffect::getEditorState(IBStream* /*state*/) {
    return kNotImplemented;
}

// --- Buses ---

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr,
                                               BusType busType, int32 flags) {
    // The list takes ownership and the caller gets a borrowed pointer, valid until
    // removeAudioBusses, removeAllBusses or terminate. The cast holds because the appended object
    // was created as an AudioBus on the spot.
    return static_cast<AudioBus*>(
        audioInputs.append(std::make_unique<AudioBus>(name, busType, flags, arr)));
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr,
                                                BusType busType, int32 flags) {
    return static_cast<AudioBus*>(
        audioOutputs.append(std::make_unique<AudioBus>(name, busType, flags, arr)));
}

EventBus* SingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType busType,
                                               int32 flags) {
    // Mind the order: channels comes second in this function but last in the EventBus constructor,
    // and as plain integers swapped arguments could compile unnoticed.
    return static_cast<EventBus*>(
        eventInputs.append(std::make_unique<EventBus>(name, busType, flags, channels)));
}

EventBus* SingleComponentEffect::addEventOutput(const TChar* name, int32 channels, BusType busType,
                                                int32 flags) {
    return static_cast<EventBus*>(
        eventOutputs.append(std::make_unique<EventBus>(name, busType, flags, channels)));
}

// Destroys the AudioBus objects, so drop stored pointers to them first. Buses added later are
// numbered from 0 again.
void SingleComponentEffect::removeAudioBusses() {
    audioInputs.clear();
    audioOutputs.clear();
}

void SingleComponentEffect::removeEventBusses() {
    eventInputs.clear();
    eventOutputs.clear();
}

void SingleComponentEffect::removeAllBusses() {
    removeAudioBusses();
    removeEventBusses();
}

} // namespace zel::vst
