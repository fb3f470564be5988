// PluginInstance: one instance of an audio effect class, held the way a host
// holds it: the component, its processor and its controller (the component
// itself for single-component effects, else the controller class made and
// initialised separately). Offers the usual host call sequences.
#pragma once

#include "tests/host/host_module.h"
#include "vst3/component.h"
#include "vst3/controller.h"
#include "vst3/processor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::testhost {

class PluginInstance {
public:
    // Creates class `cid` (asking for IComponent) and queries the rest.
    // Null on failure, with the reason in *error.
    static std::unique_ptr<PluginInstance> create(const Module& module, const Uid& cid,
                                                  std::string* error = nullptr);
    // Stops processing, deactivates and terminates as needed, then releases.
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    IComponent* component() const { return component_.get(); }
    IAudioProcessor* processor() const { return processor_.get(); }
    IEditController* controller() const { return controller_.get(); }
    // True when the component is its own controller.
    bool singleComponent() const { return single_; }

    // Asks the component for interface I.
    template <class I> IPtr<I> query() const { return queryInterfaceOf<I>(component_.get()); }

    // initialize on the component (and on a separate controller); `context`
    // may be null.
    tresult initialize(FUnknown* context = nullptr);
    tresult terminate();
    tresult setComponentHandler(IComponentHandler* handler);

    // setupProcessing with these values.
    tresult setup(double sampleRate, int32 maxSamplesPerBlock, int32 sampleSize = kSample32,
                  int32 processMode = kRealtime);
    tresult setActive(bool state);
    tresult setProcessing(bool state);
    // setup, setActive(true), setProcessing(true); the first failure is returned.
    tresult start(double sampleRate, int32 maxSamplesPerBlock, int32 sampleSize = kSample32);
    // setProcessing(false), setActive(false) where they are on.
    void stop();
    tresult process(ProcessData& data);
    // Drops every reference at once, without stopping or terminating first
    // (a host that just lets go); the accessors return null afterwards.
    void releaseWithoutShutdown();

    // Component state through a memory stream.
    std::vector<std::uint8_t> saveState(tresult* result = nullptr);
    tresult loadState(const std::vector<std::uint8_t>& bytes);

    bool initialized() const { return initialized_; }
    bool active() const { return active_; }
    bool processing() const { return processing_; }

private:
    PluginInstance() = default;

    IPtr<IComponent> component_;
    IPtr<IAudioProcessor> processor_;
    IPtr<IEditController> controller_;
    bool single_ = false;
    bool initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
};

} // namespace zel::testhost
