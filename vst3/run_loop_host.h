// The host side of IRunLoop: the descriptors and timers a view registered,
// and one round of calling those that are ready or due. A frame that offers
// IRunLoop keeps one and forwards the four calls to it.
#pragma once

#include "vst3/fobject.h"
#include "vst3/view.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace zel::vst {

class RunLoopHost {
public:
    tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd);
    tresult unregisterEventHandler(IEventHandler* handler);
    tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds);
    tresult unregisterTimer(ITimerHandler* handler);

    // `limit` milliseconds, or less when a timer is due sooner (0 when one is due).
    int waitBefore(int limit) const;
    // Waits up to `timeoutMs` for a descriptor, then calls the ready handlers
    // and the due timers. Handlers may unregister themselves or others.
    void dispatch(int timeoutMs);

    std::size_t timerCount() const { return timers_.size(); }
    std::size_t eventHandlerCount() const { return handlers_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        IPtr<ITimerHandler> handler;
        TimerInterval interval;
        Clock::time_point due;
    };
    struct Handler {
        IPtr<IEventHandler> handler;
        FileDescriptor fd;
    };
    bool timerRegistered(ITimerHandler* handler) const;
    bool handlerRegistered(IEventHandler* handler) const;

    std::vector<Timer> timers_;
    std::vector<Handler> handlers_;
};

} // namespace zel::vst
