// RecordingPlugFrame: the host's IPlugFrame for an attached view, with the
// Linux IRunLoop behind it. Resize requests are recorded; registered timers
// and file-descriptor handlers run when the test says so.
#pragma once

#include "vst3/fobject.h"
#include "vst3/view.h"

#include <vector>

namespace zel::testhost {

using namespace zel::vst;

class RecordingPlugFrame : public FObject, public IPlugFrame, public IRunLoop {
public:
    // With `offerRunLoop` false, queryInterface refuses IRunLoop.
    explicit RecordingPlugFrame(bool offerRunLoop = true);
    ~RecordingPlugFrame() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // Records the request, calls the view's onSize and answers its result.
    tresult resizeView(IPlugView* view, ViewRect* newSize) override;

    tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) override;
    tresult unregisterEventHandler(IEventHandler* handler) override;
    tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) override;
    tresult unregisterTimer(ITimerHandler* handler) override;

    const std::vector<ViewRect>& resizeRequests() const { return resizes_; }
    std::size_t timerCount() const { return timers_.size(); }
    std::size_t eventHandlerCount() const { return handlers_.size(); }
    // The interval of the first timer of `handler`, or 0.
    TimerInterval timerInterval(ITimerHandler* handler) const;

    // Calls onTimer of every registered timer once (a handler may unregister
    // itself or others meanwhile).
    void fireTimers();
    // Calls onFDIsSet of every handler registered for `fd`.
    void fireFd(FileDescriptor fd);

private:
    struct Timer {
        IPtr<ITimerHandler> handler;
        TimerInterval interval;
    };
    struct Handler {
        IPtr<IEventHandler> handler;
        FileDescriptor fd;
    };

    bool offerRunLoop_;
    std::vector<ViewRect> resizes_;
    std::vector<Timer> timers_;
    std::vector<Handler> handlers_;
};

} // namespace zel::testhost
