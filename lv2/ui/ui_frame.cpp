/*
 * Gives the knob view a way to ask for a new size and a run loop to register with. Descriptors and
 * timers go into loop_, and nothing is dispatched here until the host calls idle.
 */
#include "lv2/ui/ui_frame.h"

namespace zel::oneknob::lv2 {

using namespace zel::vst;

tresult UiFrame::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IPlugFrame>(this, iid, obj) || queryAs<IRunLoop>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

tresult UiFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) {
        return kInvalidArgument;
    }
    // Non-zero from the host is a refusal, and the view then keeps its size. Without a resize
    // function the view is resized straight away.
    if (resize_ != nullptr && resize_->ui_resize != nullptr &&
        resize_->ui_resize(resize_->handle, newSize->getWidth(), newSize->getHeight()) != 0) {
        return kResultFalse;
    }
    return view->onSize(newSize);
}

tresult UiFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    return loop_.registerEventHandler(handler, fd);
}

tresult UiFrame::unregisterEventHandler(IEventHandler* handler) {
    return loop_.unregisterEventHandler(handler);
}

tresult UiFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    return loop_.registerTimer(handler, milliseconds);
}

tresult UiFrame::unregisterTimer(ITimerHandler* handler) {
    return loop_.unregisterTimer(handler);
}

void UiFrame::idle() {
    loop_.dispatch(0);
}

} // namespace zel::oneknob::lv2
