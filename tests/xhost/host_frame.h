// HostFrame: the test host's IPlugFrame with a real IRunLoop behind it, a
// poll loop over the registered descriptors and timers. Resize requests go
// to the host window first, then to the view's onSize.
#pragma once

#include "vst3/fobject.h"
#include "vst3/run_loop_host.h"
#include "vst3/view.h"

#include <chrono>
#include <functional>
#include <vector>

namespace zel::xhost {

using namespace zel::vst;

class HostFrame : public FObject, public IPlugFrame, public IRunLoop {
public:
    // `resizeWindow(width, height)` resizes the host's window for a view;
    // `idle` runs on every round of the loop (the host's own events).
    HostFrame(std::function<void(int, int)> resizeWindow, std::function<void()> idle);
    ~HostFrame() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult resizeView(IPlugView* view, ViewRect* newSize) override;

    tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) override;
    tresult unregisterEventHandler(IEventHandler* handler) override;
    tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) override;
    tresult unregisterTimer(ITimerHandler* handler) override;

    // One round: waits up to `timeoutMs` for a descriptor or the next timer,
    // then calls whatever is due.
    void iterate(int timeoutMs);
    void runFor(int milliseconds);
    // Runs until `done` answers true (checked every round); false on timeout.
    bool runUntil(const std::function<bool()>& done, int timeoutMs);

    std::size_t timerCount() const { return loop_.timerCount(); }
    std::size_t eventHandlerCount() const { return loop_.eventHandlerCount(); }
    std::size_t resizeCount() const { return resizes_; }

private:
    using Clock = std::chrono::steady_clock;

    std::function<void(int, int)> resizeWindow_;
    std::function<void()> idle_;
    RunLoopHost loop_;
    std::size_t resizes_ = 0;
};

} // namespace zel::xhost
