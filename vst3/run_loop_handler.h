// A host run-loop callback (descriptor or timer) that forwards to an action
// until its owner lets go, so a call that arrives after teardown does nothing.
#pragma once

#include "vst3/fobject.h"
#include "vst3/view.h"

#include <functional>
#include <utility>

namespace zel::vst {

class RunLoopHandler final : public FObject, public IEventHandler, public ITimerHandler {
public:
    explicit RunLoopHandler(std::function<void()> action) : action_(std::move(action)) {}

    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (queryAs<IEventHandler>(this, iid, obj) || queryAs<ITimerHandler>(this, iid, obj)) {
            return kResultOk;
        }
        return FObject::queryInterface(iid, obj);
    }
    ZEL_VST_REFCOUNT_METHODS(FObject)

    void onFDIsSet(FileDescriptor) override { fire(); }
    void onTimer() override { fire(); }
    void forget() { action_ = nullptr; }

private:
    void fire() {
        if (action_) {
            // A copy: the action may make its owner forget this handler.
            std::function<void()> keep = action_;
            keep();
        }
    }
    std::function<void()> action_;
};

} // namespace zel::vst
