// SingleComponentEffect: audio processor and edit controller in one counted
// object. Keeps the bus lists, the parameter container, the host's component
// handler (and its IComponentHandler2) and a copy of the process set-up, and
// answers every call an effect does not override the way hosts expect.
#pragma once

#include "vst3/buses.h"
#include "vst3/component.h"
#include "vst3/controller.h"
#include "vst3/fobject.h"
#include "vst3/parameters.h"
#include "vst3/processor.h"

namespace zel::vst {

class SingleComponentEffect : public FObject,
                              public IEditController,
                              public IEditController2,
                              public IUnitInfo,
                              public IComponent,
                              public IAudioProcessor,
                              public IProcessContextRequirements {
public:
    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // --- FUnknown: hands out IComponent, IAudioProcessor,
    // IProcessContextRequirements, IEditController, IEditController2,
    // IUnitInfo, IPluginBase and FUnknown; refuses everything else.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // The object as a plain FUnknown (for create functions and owners).
    FUnknown* unknown() { return static_cast<FObject*>(this); }

    // --- IPluginBase: initialize keeps the host context (kResultFalse when
    // already initialised); terminate drops parameters, buses, handlers and
    // the context.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // --- IComponent
    tresult getControllerClassId(TUID classId) override; // kNotImplemented
    tresult setIoMode(IoMode mode) override;             // kNotImplemented
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;    // kResultOk
    tresult setState(IBStream* state) override; // kNotImplemented (both sides)
    tresult getState(IBStream* state) override; // kNotImplemented (both sides)

    // --- IAudioProcessor
    // Applies the arrangements to the audio buses in order (kResultFalse for
    // more arrangements than buses, kInvalidArgument for negative counts or
    // missing arrays).
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                               SpeakerArrangement* outputs, int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override; // 32-bit only
    uint32 getLatencySamples() override;                             // 0
    // Stores the set-up in processSetup when canProcessSampleSize accepts it.
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override; // kNotImplemented
    tresult process(ProcessData& data) override; // kNotImplemented
    uint32 getTailSamples() override;            // kNoTail

    // --- IProcessContextRequirements
    uint32 getProcessContextRequirements() override; // 0

    // --- IEditController
    tresult setComponentState(IBStream* state) override; // kNotImplemented
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                  String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override; // 0 for an unknown ID
    // Sets the parameter object (no host notification); kResultFalse for an
    // unknown ID.
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override; // null

    // --- IEditController2
    tresult setKnobMode(KnobMode mode) override;    // kResultTrue, stored
    tresult openHelp(TBool onlyCheck) override;     // kResultFalse
    tresult openAboutBox(TBool onlyCheck) override; // kResultFalse

    // --- IUnitInfo: one root unit, no program lists.
    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override;
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                           String128 attributeValue) override;
    tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                String128 name) override;
    UnitID getSelectedUnit() override;
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                         UnitID& unitId) override;
    tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

    // --- Controller helpers. Edits go to the component handler
    // (kResultFalse without one).
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    tresult startGroupEdit();  // through IComponentHandler2, kNotImplemented without
    tresult finishGroupEdit(); // through IComponentHandler2, kNotImplemented without
    // Tells the host the state changed; kNotImplemented without
    // IComponentHandler2.
    tresult setDirty(TBool state);
    tresult requestOpenEditor(FIDString name = kEditorViewName);
    // kResultFalse without a handler.
    tresult restartComponent(int32 flags);
    IComponentHandler* getComponentHandler() const { return componentHandler.get(); }
    FUnknown* getHostContext() const { return hostContext.get(); }

    // Editor state; not kept here.
    virtual tresult setEditorState(IBStream* state); // kNotImplemented
    virtual tresult getEditorState(IBStream* state); // kNotImplemented

    // --- Buses. Names are UTF-16; the bus is active when kDefaultActive is set.
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    // The list for a media type and direction; null for anything else.
    BusList* getBusList(MediaType type, BusDirection dir);
    void removeAudioBusses();
    void removeEventBusses();
    void removeAllBusses();

protected:
    ParameterContainer parameters;
    IPtr<IComponentHandler> componentHandler;
    IPtr<IComponentHandler2> componentHandler2;
    IPtr<FUnknown> hostContext;
    BusList audioInputs{kAudio, kInput};
    BusList audioOutputs{kAudio, kOutput};
    BusList eventInputs{kEvent, kInput};
    BusList eventOutputs{kEvent, kOutput};
    ProcessSetup processSetup{kRealtime, kSample32, 1024, 44100.0};
    KnobMode hostKnobMode = kCircularMode;
    UnitID selectedUnit = kRootUnitId;
};

} // namespace zel::vst
