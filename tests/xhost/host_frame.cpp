#include "tests/xhost/host_frame.h"

#include <poll.h>

#include <algorithm>

namespace zel::xhost {

HostFrame::HostFrame(std::function<void(int, int)> resizeWindow, std::function<void()> idle)
    : resizeWindow_(std::move(resizeWindow)), idle_(std::move(idle)) {}

HostFrame::~HostFrame() = default;

tresult HostFrame::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IPlugFrame>(this, iid, obj) || queryAs<IRunLoop>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

tresult HostFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) {
        return kInvalidArgument;
    }
    ++resizes_;
    ViewRect old{};
    view->getSize(&old);
    if (resizeWindow_) {
        resizeWindow_(newSize->getWidth(), newSize->getHeight());
    }
    const tresult r = view->onSize(newSize);
    if (r != kResultOk && resizeWindow_) {
        resizeWindow_(old.getWidth(), old.getHeight());
    }
    return r;
}

tresult HostFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (handler == nullptr || fd < 0) {
        return kInvalidArgument;
    }
    handlers_.push_back({IPtr<IEventHandler>(handler), fd});
    return kResultTrue;
}

tresult HostFrame::unregisterEventHandler(IEventHandler* handler) {
    const auto n =
        std::erase_if(handlers_, [&](const Handler& h) { return h.handler.get() == handler; });
    return n > 0 ? kResultTrue : kResultFalse;
}

tresult HostFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (handler == nullptr || milliseconds == 0) {
        return kInvalidArgument;
    }
    timers_.push_back({IPtr<ITimerHandler>(handler), milliseconds,
                       Clock::now() + std::chrono::milliseconds(milliseconds)});
    return kResultTrue;
}

tresult HostFrame::unregisterTimer(ITimerHandler* handler) {
    const auto n =
        std::erase_if(timers_, [&](const Timer& t) { return t.handler.get() == handler; });
    return n > 0 ? kResultTrue : kResultFalse;
}

bool HostFrame::timerRegistered(ITimerHandler* handler) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.handler.get() == handler; });
}

bool HostFrame::handlerRegistered(IEventHandler* handler) const {
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [&](const Handler& h) { return h.handler.get() == handler; });
}

void HostFrame::iterate(int timeoutMs) {
    if (idle_) {
        idle_();
    }
    auto now = Clock::now();
    int wait = std::max(timeoutMs, 0);
    for (const auto& t : timers_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now);
        wait = std::clamp(static_cast<int>(left.count()), 0, wait);
    }
    std::vector<pollfd> fds;
    std::vector<IPtr<IEventHandler>> owners;
    for (const auto& h : handlers_) {
        fds.push_back({h.fd, POLLIN, 0});
        owners.push_back(h.handler);
    }
    const int ready = poll(fds.data(), fds.size(), wait);
    if (ready > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Handlers may unregister themselves or others while they run.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                handlerRegistered(owners[i].get())) {
                owners[i]->onFDIsSet(fds[i].fd);
            }
        }
    }
    now = Clock::now();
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
    if (idle_) {
        idle_();
    }
}

void HostFrame::runFor(int milliseconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        iterate(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

bool HostFrame::runUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto now = Clock::now();
        if (now >= end) {
            return false;
        }
        iterate(std::min(
            20, static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count())));
    }
    return true;
}

} // namespace zel::xhost
