/*
 * Plays the host's side of an open editor: it answers resize requests and runs the editor's
 * descriptors and timers. Registrations pass straight to the run loop, and nothing is called back
 * until iterate dispatches, either directly or through runFor and runUntil. All of it happens on
 * the calling thread, so an editor stands still while nobody runs the loop.
 */
#include "tests/xhost/host_frame.h"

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
    // The old size is read before anything changes. If the view refuses the new one, say 600x400
    // after 300x200, the window goes back to 300x200.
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
    return loop_.registerEventHandler(handler, fd);
}

tresult HostFrame::unregisterEventHandler(IEventHandler* handler) {
    return loop_.unregisterEventHandler(handler);
}

tresult HostFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    return loop_.registerTimer(handler, milliseconds);
}

tresult HostFrame::unregisterTimer(ITimerHandler* handler) {
    return loop_.unregisterTimer(handler);
}

void HostFrame::iterate(int timeoutMs) {
    // Called on both sides of the dispatch, so host events already queued do not sit through the
    // wait and those that come in meanwhile are handled in the same round.
    if (idle_) {
        idle_();
    }
    loop_.dispatch(loop_.waitBefore(timeoutMs));
    if (idle_) {
        idle_();
    }
}

void HostFrame::runFor(int milliseconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    // One reading of the clock serves both the test and the remaining time, which therefore cannot
    // be negative. The cast drops fractions, so with 0.4 ms left the round polls with a timeout of
    // 0.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        iterate(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

bool HostFrame::runUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        const auto now = Clock::now();
        if (now >= end) {
            return false;
        }
        // Waits are capped at 20 ms so that done is tested again soon even when nothing happens:
        // with 500 ms left a round waits up to 20, with 7 left up to 7.
        iterate(std::min(
            20, static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count())));
    }
    return true;
}

} // namespace zel::xhost
