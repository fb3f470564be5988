/*
 * Plays the host's window frame and run loop without a real event loop. Handlers are kept in plain
 * lists in the order they were registered, and nothing runs until fireTimers or fireFd is called,
 * so time and descriptor readiness are under the test's control. Both take a copy of the matching
 * handlers before calling out, because a callback may come back into the register and unregister
 * methods.
 */
#include "tests/host/plug_frame.h"

namespace zel::testhost {

RecordingPlugFrame::RecordingPlugFrame(bool offerRunLoop) : offerRunLoop_(offerRunLoop) {}

RecordingPlugFrame::~RecordingPlugFrame() = default;

tresult RecordingPlugFrame::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IPlugFrame>(this, iid, obj)) {
        return kResultOk;
    }
    // The flag is tested first, so a frame without a run loop passes the IRunLoop request on to
    // FObject like any other ID it does not handle here.
    if (offerRunLoop_ && queryAs<IRunLoop>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

tresult RecordingPlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) {
        return kInvalidArgument;
    }
    // Recorded before the view is asked, so a request stays in the list even when onSize fails.
    // Calls with a null argument are not recorded.
    resizes_.push_back(*newSize);
    return view->onSize(newSize);
}

tresult RecordingPlugFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (handler == nullptr) {
        return kInvalidArgument;
    }
    handlers_.push_back({IPtr<IEventHandler>(handler), fd});
    return kResultTrue;
}

tresult RecordingPlugFrame::unregisterEventHandler(IEventHandler* handler) {
    bool found = false;
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        if (it->handler.get() == handler) {
            // Removes all entries of this handler, whatever their descriptor. erase already
            // returns the next position, so the iterator advances only in the other branch.
            it = handlers_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? kResultTrue : kResultFalse;
}

tresult RecordingPlugFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (handler == nullptr) {
        return kInvalidArgument;
    }
    timers_.push_back({IPtr<ITimerHandler>(handler), milliseconds});
    return kResultTrue;
}

tresult RecordingPlugFrame::unregisterTimer(ITimerHandler* handler) {
    bool found = false;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->handler.get() == handler) {
            it = timers_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? kResultTrue : kResultFalse;
}

TimerInterval RecordingPlugFrame::timerInterval(ITimerHandler* handler) const {
    for (const auto& t : timers_) {
        if (t.handler.get() == handler) {
            return t.interval;
        }
    }
    // Also what a timer registered with interval 0 gives; timerCount helps to tell the two apart.
    return 0;
}

void RecordingPlugFrame::fireTimers() {
    // Copy first: handlers may change the list while they run.
    std::vector<IPtr<ITimerHandler>> due;
    for (const auto& t : timers_) {
        due.push_back(t.handler);
    }
    for (auto& h : due) {
        bool stillRegistered = false;
        // Looks in the live list again before each call: if the first handler unregisters the
        // second, the second is skipped in this same pass. A timer added meanwhile is not in the
        // copy and waits for the next fireTimers.
        for (const auto& t : timers_) {
            stillRegistered = stillRegistered || t.handler.get() == h.get();
        }
        if (stillRegistered) {
            h->onTimer();
        }
    }
}

void RecordingPlugFrame::fireFd(FileDescriptor fd) {
    std::vector<IPtr<IEventHandler>> due;
    for (const auto& h : handlers_) {
        if (h.fd == fd) {
            due.push_back(h.handler);
        }
    }
    for (auto& h : due) {
        h->onFDIsSet(fd);
    }
}

} // namespace zel::testhost
