// The LV2 editor's frame for the knob view: the view's IPlugFrame and the
// run loop behind it, driven by the host's idle calls instead of a loop of
// its own. Resize requests go to the host's ui:resize first.
#pragma once

#include "vst3/fobject.h"
#include "vst3/run_loop_host.h"
#include "vst3/view.h"

#include <lv2/ui/ui.h>

namespace zel::oneknob::lv2 {

class UiFrame final : public vst::FObject, public vst::IPlugFrame, public vst::IRunLoop {
public:
    // `resize` may be null.
    explicit UiFrame(const LV2UI_Resize* resize) : resize_(resize) {}

    vst::tresult queryInterface(const vst::TUID iid, void** obj) override;
    vst::uint32 addRef() override { return FObject::addRef(); }
    vst::uint32 release() override { return FObject::release(); }

    vst::tresult resizeView(vst::IPlugView* view, vst::ViewRect* newSize) override;

    vst::tresult registerEventHandler(vst::IEventHandler* handler, vst::FileDescriptor fd) override;
    vst::tresult unregisterEventHandler(vst::IEventHandler* handler) override;
    vst::tresult registerTimer(vst::ITimerHandler* handler,
                               vst::TimerInterval milliseconds) override;
    vst::tresult unregisterTimer(vst::ITimerHandler* handler) override;

    // One round of the host's idle: ready descriptors, then due timers,
    // without waiting.
    void idle();

private:
    const LV2UI_Resize* resize_;
    vst::RunLoopHost loop_;
};

} // namespace zel::oneknob::lv2
