/*
 * Drives one effect through its life: create, initialize, start, process, stop, terminate. The
 * flags initialized_, active_ and processing_ follow the calls that succeeded, and stop() and the
 * destructor read them to undo just what is still on. single_, settled in create, decides whether
 * the controller needs its own initialize, terminate and state calls, or is the component itself
 * and must not get them twice.
 */
#include "tests/host/plugin_instance.h"

#include "tests/host/memory_stream.h"

#include <cstring>

namespace zel::testhost {

namespace {
void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}
} // namespace

std::unique_ptr<PluginInstance> PluginInstance::create(const Module& module, const Uid& cid,
                                                       std::string* error) {
    // On the early returns below, this pointer destroys the half-built instance. Its flags are all
    // false, so the destructor merely releases what was obtained and calls no terminate.
    std::unique_ptr<PluginInstance> p(new PluginInstance());
    tresult r = kResultOk;
    p->component_ = module.create<IComponent>(cid, &r);
    if (!p->component_) {
        setError(error, "createInstance(IComponent) failed: " + std::to_string(r));
        return nullptr;
    }
    p->processor_ = queryInterfaceOf<IAudioProcessor>(p->component_.get());
    if (!p->processor_) {
        setError(error, "no IAudioProcessor");
        return nullptr;
    }
    p->controller_ = queryInterfaceOf<IEditController>(p->component_.get());
    p->single_ = static_cast<bool>(p->controller_);
    // The component does not answer for IEditController, so it is asked for the class ID of its
    // controller, which is then created from the same module.
    if (!p->single_) {
        TUID controllerCid = {};
        if (p->component_->getControllerClassId(controllerCid) == kResultOk) {
            p->controller_ = module.create<IEditController>(Uid::fromBytes(controllerCid));
        }
        if (!p->controller_) {
            setError(error, "no edit controller");
            return nullptr;
        }
    }
    return p;
}

PluginInstance::~PluginInstance() {
    stop();
    if (initialized_) {
        terminate();
    }
}

tresult PluginInstance::initialize(FUnknown* context) {
    tresult r = component_->initialize(context);
    if (r != kResultOk) {
        return r;
    }
    if (!single_) {
        r = controller_->initialize(context);
        if (r != kResultOk) {
            // Rolls the component back, since initialized_ stays false and the destructor would
            // not terminate it.
            component_->terminate();
            return r;
        }
    }
    initialized_ = true;
    return kResultOk;
}

tresult PluginInstance::terminate() {
    // Processing and activation have to end before the objects are terminated.
    stop();
    tresult r = kResultOk;
    if (!single_) {
        controller_->setComponentHandler(nullptr);
        r = controller_->terminate();
    }
    // Runs even when the controller's terminate failed; the controller's error is then the one
    // returned.
    const tresult rc = component_->terminate();
    initialized_ = false;
    return r != kResultOk ? r : rc;
}

tresult PluginInstance::setComponentHandler(IComponentHandler* handler) {
    return controller_->setComponentHandler(handler);
}

tresult PluginInstance::setup(double sampleRate, int32 maxSamplesPerBlock, int32 sampleSize,
                              int32 processMode) {
    // The fields are filled by position, in a different order from this function's parameters.
    ProcessSetup setup{processMode, sampleSize, maxSamplesPerBlock, sampleRate};
    return processor_->setupProcessing(setup);
}

tresult PluginInstance::setActive(bool state) {
    const tresult r = component_->setActive(state ? 1 : 0);
    // A refused call leaves the flag as it was, so stop() still deactivates a component that would
    // not switch off.
    if (r == kResultOk) {
        active_ = state;
    }
    return r;
}

tresult PluginInstance::setProcessing(bool state) {
    const tresult r = processor_->setProcessing(state ? 1 : 0);
    // Hosts carry on when setProcessing is not implemented.
    if (r == kResultOk || r == kNotImplemented) {
        processing_ = state;
    }
    return r;
}

tresult PluginInstance::start(double sampleRate, int32 maxSamplesPerBlock, int32 sampleSize) {
    tresult r = setup(sampleRate, maxSamplesPerBlock, sampleSize);
    if (r != kResultOk) {
        return r;
    }
    r = setActive(true);
    if (r != kResultOk) {
        return r;
    }
    // If this fails, the component stays active with active_ set, and stop() or the destructor
    // switches it off later.
    r = setProcessing(true);
    return r == kNotImplemented ? kResultOk : r;
}

void PluginInstance::stop() {
    // Reverses start(): processing ends before deactivation. Results are ignored and the flags
    // cleared regardless, so a second call does nothing.
    if (processing_) {
        processor_->setProcessing(0);
        processing_ = false;
    }
    if (active_) {
        component_->setActive(0);
        active_ = false;
    }
}

tresult PluginInstance::process(ProcessData& data) {
    return processor_->process(data);
}

void PluginInstance::releaseWithoutShutdown() {
    controller_ = nullptr;
    processor_ = nullptr;
    component_ = nullptr;
    // Without clearing these flags, the destructor would call through the pointers just set to
    // null.
    initialized_ = false;
    active_ = false;
    processing_ = false;
}

std::vector<std::uint8_t> PluginInstance::saveState(tresult* result) {
    auto stream = owned<MemoryStream>();
    const tresult r = component_->getState(stream.get());
    if (result != nullptr) {
        *result = r;
    }
    // Returned even when getState failed, possibly with partial data, so callers who care must
    // look at *result.
    return stream->bytes();
}

tresult PluginInstance::loadState(const std::vector<std::uint8_t>& bytes) {
    auto stream = owned<MemoryStream>(bytes);
    tresult r = component_->setState(stream.get());
    if (r == kResultOk && !single_) {
        // The component has read the stream, so it must go back to the start for the separate
        // controller to see the same bytes. If the component refused the state, the controller is
        // not given it.
        stream->rewind();
        r = controller_->setComponentState(stream.get());
    }
    return r;
}

} // namespace zel::testhost
