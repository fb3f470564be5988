/*
 * Keeps the registered descriptors and timers in two vectors and calls them back from dispatch, on
 * the thread that runs it. waitBefore gives a wait that won't overshoot the next timer, fit to be
 * passed to dispatch, which serves descriptors first and due timers second. Callbacks may change
 * both vectors, so dispatch works from copies and checks registration again before each call.
 * Nothing here locks, so all calls belong on one thread.
 */
#include "vst3/run_loop_host.h"

#include <poll.h>

#include <algorithm>

namespace zel::vst {

tresult RunLoopHost::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (handler == nullptr || fd < 0) {
        return kInvalidArgument;
    }
    handlers_.push_back({IPtr<IEventHandler>(handler), fd});
    return kResultTrue;
}

tresult RunLoopHost::unregisterEventHandler(IEventHandler* handler) {
    // Removes every entry of this handler, so one call undoes registrations for several
    // descriptors.
    const auto n =
        std::erase_if(handlers_, [&](const Handler& h) { return h.handler.get() == handler; });
    return n > 0 ? kResultTrue : kResultFalse;
}

tresult RunLoopHost::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (handler == nullptr || milliseconds == 0) {
        return kInvalidArgument;
    }
    // The first call falls due one full interval after registration, not at once.
    timers_.push_back({IPtr<ITimerHandler>(handler), milliseconds,
                       Clock::now() + std::chrono::milliseconds(milliseconds)});
    return kResultTrue;
}

tresult RunLoopHost::unregisterTimer(ITimerHandler* handler) {
    const auto n =
        std::erase_if(timers_, [&](const Timer& t) { return t.handler.get() == handler; });
    return n > 0 ? kResultTrue : kResultFalse;
}

bool RunLoopHost::timerRegistered(ITimerHandler* handler) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.handler.get() == handler; });
}

bool RunLoopHost::handlerRegistered(IEventHandler* handler) const {
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [&](const Handler& h) { return h.handler.get() == handler; });
}

int RunLoopHost::waitBefore(int limit) const {
    const auto now = Clock::now();
    int wait = std::max(limit, 0);
    for (const auto& t : timers_) {
        // The cast drops fractions and an overdue timer gives a negative count, which the clamp
        // turns into 0. With limit 100 and timers due in 30 and 50 ms, wait goes from 100 to 30
        // and stays there.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now);
        wait = std::clamp(static_cast<int>(left.count()), 0, wait);
    }
    return wait;
}

void RunLoopHost::dispatch(int timeoutMs) {
    std::vector<pollfd> fds;
    // Runs parallel to fds, so index i names the same registration in both even after a callback
    // has changed handlers_.
    std::vector<IPtr<IEventHandler>> owners;
    for (const auto& h : handlers_) {
        fds.push_back({h.fd, POLLIN, 0});
        owners.push_back(h.handler);
    }
    // A negative timeout would make poll block without end, so it becomes 0. With no descriptors
    // this is a plain sleep, and if poll fails the timers below still run.
    if (poll(fds.data(), fds.size(), std::max(timeoutMs, 0)) > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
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
            // Counts from now, not from the missed due time, so delays don't pile up calls: a 20
            // ms timer that is 70 ms late fires once, then again 20 ms later.
            t.due = now + std::chrono::milliseconds(t.interval);
        }
    }
    for (auto& h : due) {
        // An earlier callback in this round may have unregistered this timer.
        if (timerRegistered(h.get())) {
            h->onTimer();
        }
    }
}

} // namespace zel::vst
