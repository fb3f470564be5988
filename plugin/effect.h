// The module's one effect class: audio processor and edit controller in one
// object, so both sides and the editor share the same parameter cells.
#pragma once

#include "engine/engine.h"
#include "knob/knob_client.h"
#include "plugin/editor_maker.h"
#include "plugin/parameter_cells.h"
#include "vst3/fobject.h"
#include "vst3/single_component_effect.h"

#include <cstdint>
#include <mutex>

namespace zel::oneknob {

inline constexpr vst::ParamID kBypassId = 0;
inline constexpr vst::ParamID kAmountId = 1;

struct EffectProbe;

class Effect : public vst::SingleComponentEffect, public KnobClient {
public:
    // The factory's create function: a new instance with one reference, or
    // null when allocation fails. context is the factory's EditorMaker (or
    // null for an effect without editor).
    static vst::FUnknown* create(void* context);

    explicit Effect(EditorMaker::MakeView viewMaker = nullptr);
    ~Effect() override;

    vst::tresult initialize(vst::FUnknown* context) override;
    vst::tresult terminate() override;
    vst::tresult setComponentState(vst::IBStream* state) override;
    vst::ParamValue getParamNormalized(vst::ParamID id) override;
    vst::tresult setParamNormalized(vst::ParamID id, vst::ParamValue value) override;
    vst::IPlugView* createView(vst::FIDString name) override;
    vst::tresult getBusInfo(vst::MediaType type, vst::BusDirection dir, vst::int32 index,
                            vst::BusInfo& bus) override;
    vst::tresult activateBus(vst::MediaType type, vst::BusDirection dir, vst::int32 index,
                             vst::TBool state) override;
    vst::tresult setActive(vst::TBool state) override;
    vst::tresult setState(vst::IBStream* state) override;
    vst::tresult getState(vst::IBStream* state) override;
    vst::tresult setBusArrangements(vst::SpeakerArrangement* inputs, vst::int32 numIns,
                                    vst::SpeakerArrangement* outputs, vst::int32 numOuts) override;
    vst::tresult getBusArrangement(vst::BusDirection dir, vst::int32 index,
                                   vst::SpeakerArrangement& arr) override;
    vst::tresult canProcessSampleSize(vst::int32 symbolicSampleSize) override;
    vst::uint32 getLatencySamples() override;
    vst::tresult setupProcessing(vst::ProcessSetup& setup) override;
    vst::tresult setProcessing(vst::TBool state) override;
    vst::tresult process(vst::ProcessData& data) override;
    vst::uint32 getTailSamples() override;

    // KnobClient
    double amount() override;
    void beginKnobEdit() override;
    void setKnobAmount(double value) override;
    void endKnobEdit() override;
    bool bypassed() override;
    void beginPowerEdit() override;
    void setPowerBypass(bool on) override;
    void endPowerEdit() override;
    std::uint64_t historyRevision(bool power) override;
    bool setHistoryValue(bool power, double expected, std::uint64_t revision,
                         double value) override;

private:
    // Tests' reach into the cells and the last block (tests/plugin).
    friend struct EffectProbe;

    bool prepareEngine();
    template <typename Sample> vst::tresult processBlock(vst::ProcessData& data);
    void refreshGestureHandler();
    void openGesture(vst::int32 param);
    // Sets a parameter object (never from the audio thread).
    vst::tresult setParameterObject(vst::ParamID id, vst::ParamValue value);

    EditorMaker::MakeView viewMaker;
    ParameterCells cells;
    double processedAmount = 0.5;
    bool processedBypass = false;
    Engine engine;
    vst::int32 channelCount = 2;
    vst::int32 preparedChannels = 0;
    vst::int32 preparedMaxBlock = 0;
    double preparedSampleRate = 0.0;
    bool engineReady = false;
    bool setupDone = false;
    bool active = false;
    bool processing = false;
    bool gestureOpen = false;
    vst::int32 gestureParam = 1;
    vst::IPtr<vst::IComponentHandler> gestureHandler;
    // Keeps writes of the parameter objects apart when the host's controller
    // calls and the editor do not share one thread.
    std::mutex parameterObjectMutex;
};

} // namespace zel::oneknob
