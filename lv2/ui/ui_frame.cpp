#include "lv2/ui/ui_frame.h"

#include <poll.h>

#include <algorithm>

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
    if (resize_ != nullptr && resize_->ui_resize != nullptr &&
        resize_->ui_resize(resize_->handle, newSize->getWidth(), newSize->getHeight()) != 0) {
        return kResultFalse;
    }
    return view->onSize(newSize);
}

tresult UiFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (handler == nullptr || fd < 0) {
        return kInvalidArgument;
    }
    handlers_.push_back({IPtr<IEventHandler>(handler), fd});
    return kResultTrue;
}

tresult UiFrame::unregisterEventHandler(IEventHandler* handler) {
    const auto n =
        std::erase_if(handlers_, [&](const Handler& h) { return h.handler.get() == handler; });
    return n > 0 ? kResultTrue : kResultFalse;
}

tresult UiFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (handler == nullptr || milliseconds == 0) {
        return kInvalidArgument;
    }
    timers_.push_back({IPtr<ITimerHandler>(handler), milliseconds,
                       Clock::now() + std::chrono::milliseconds(milliseconds)});
    return kResultTrue;
}

tresult UiFrame::unregisterTimer(ITimerHandler* handler) {
    const auto n =
        std::erase_if(timers_, [&](const Timer& t) { return t.handler.get() == handler; });
    return n > 0 ? kResultTrue : kResultFalse;
}

bool UiFrame::timerRegistered(ITimerHandler* handler) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.handler.get() == handler; });
}

bool UiFrame::handlerRegistered(IEventHandler* handler) const {
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [&](const Handler& h) { return h.handler.get() == handler; });
}

void UiFrame::idle() {
    std::vector<pollfd> fds;
    std::vector<IPtr<IEventHandler>> owners;
    for (const auto& h : handlers_) {
        fds.push_back({h.fd, POLLIN, 0});
        owners.push_back(h.handler);
    }
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Handlers may unregister themselves or others while they run.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                handlerRegistered(owners[i].get())) {
                owners[i]->onFDIsSet(fds[i].fd);
            }
        }
    }
    const auto now = Clock::now();
    std::vector<IPtr<ITimerHandler>> due;
    for (auto& t : timers_) {
        if (t.due <= now) {
            due.push_back(t.handler);
            t.due = now + std::chrono::milliseconds(t.interval);
        }
    }
    for (auto& h : due) {
        if (timerRegistered(h.get())) {
            h->onTimer();
        }
    }
}

} // namespace zel::oneknob::lv2
