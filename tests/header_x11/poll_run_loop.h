// A host run loop for tests: descriptors watched with poll() and repeating
// timers, turned by the test on its own thread.
#pragma once

#include "vst3/fobject.h"
#include "vst3/view.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zel::test {

// Plays the host's event loop on the test's thread. Handlers and timers enter two lists through
// IRunLoop; turn() sleeps in poll() until the nearest timer at most, calls the handlers of ready
// descriptors, then the due timers, then afterTurn. The lists have no lock, so registering,
// unregistering and turning must share one thread. Callbacks may change both lists, because turn()
// walks local copies and looks each entry up again before calling it.
class PollRunLoop final : public vst::FObject, public vst::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;

    vst::tresult queryInterface(const vst::TUID iid, void** obj) override {
        if (obj == nullptr) {
            return vst::kInvalidArgument;
        }
        if (vst::queryAs<vst::IRunLoop>(this, iid, obj)) {
            return vst::kResultOk;
        }
        return FObject::queryInterface(iid, obj);
    }
    ZEL_VST_REFCOUNT_METHODS(FObject)

    vst::tresult registerEventHandler(vst::IEventHandler* h, vst::FileDescriptor fd) override {
        if (h == nullptr || fd < 0) {
            return vst::kInvalidArgument;
        }
        fds_.push_back(Fd{vst::IPtr<vst::IEventHandler>(h), fd});
        return vst::kResultOk;
    }
    vst::tresult unregisterEventHandler(vst::IEventHandler* h) override {
        // Drops every entry of this handler, whatever its descriptor. An unknown handler changes
        // nothing and still gets kResultOk.
        std::erase_if(fds_, [&](const Fd& f) { return f.handler.get() == h; });
        return vst::kResultOk;
    }
    vst::tresult registerTimer(vst::ITimerHandler* h, vst::TimerInterval ms) override {
        // A zero interval would be due again in every turn and keep poll() from ever waiting.
        if (h == nullptr || ms == 0) {
            return vst::kInvalidArgument;
        }
        timers_.push_back(Timer{vst::IPtr<vst::ITimerHandler>(h), std::chrono::milliseconds(ms),
                                Clock::now() + std::chrono::milliseconds(ms)});
        return vst::kResultOk;
    }
    vst::tresult unregisterTimer(vst::ITimerHandler* h) override {
        std::erase_if(timers_, [&](const Timer& t) { return t.handler.get() == h; });
        return vst::kResultOk;
    }

    // One turn: waits up to `limit` for a descriptor or a timer and runs
    // what is due.
    void turn(std::chrono::milliseconds limit) {
        auto wait = limit;
        const auto now = Clock::now();
        for (const Timer& t : timers_) {
            // An overdue timer counts as zero, since a negative timeout makes poll() block without
            // end. The cast rounds down: with a limit of 20 ms and a timer due in 5.7 ms, the wait
            // is 5 ms and a later turn fires it.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(t.due - now, Clock::duration::zero())));
        }
        std::vector<pollfd> p;
        for (const Fd& f : fds_) {
            p.push_back(pollfd{f.fd, POLLIN, 0});
        }
        poll(p.data(), p.size(), static_cast<int>(wait.count()));
        for (const pollfd& q : p) {
            // poll() reports POLLHUP and POLLERR without being asked, so a handler also hears of a
            // closed peer.
            if ((q.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // A handler called earlier in this turn may have unregistered this one.
            auto it =
                std::find_if(fds_.begin(), fds_.end(), [&](const Fd& f) { return f.fd == q.fd; });
            if (it != fds_.end()) {
                // A copy of the pointer, because the handler may unregister itself during the call
                // and so erase the entry behind `it`.
                vst::IPtr<vst::IEventHandler> h = it->handler;
                h->onFDIsSet(q.fd);
            }
        }
        const auto after = Clock::now();
        std::vector<vst::IPtr<vst::ITimerHandler>> due;
        for (Timer& t : timers_) {
            if (t.due <= after) {
                // Counted from now, not from the missed time: a 20 ms timer reached 70 ms late
                // fires once, then 20 ms later, with no burst to catch up.
                t.due = after + t.interval;
                due.push_back(t.handler);
            }
        }
        for (auto& h : due) {
            // A timer callback run just before may have removed this timer.
            const bool still = std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
                return t.handler.get() == h.get();
            });
            if (still) {
                h->onTimer();
            }
        }
        if (afterTurn) {
            afterTurn();
        }
    }

    // Turns until done() holds or the time is up; returns done().
    bool runUntil(const std::function<bool()>& done, double seconds) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
        // The condition is tested before the clock, so work finished in the last turn still counts
        // as success.
        while (!done()) {
            if (Clock::now() >= end) {
                return false;
            }
            turn(std::chrono::milliseconds(20));
        }
        return true;
    }
    void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }

    std::size_t handlers() const { return fds_.size() + timers_.size(); }
    std::function<void()> afterTurn;

private:
    struct Fd {
        vst::IPtr<vst::IEventHandler> handler;
        int fd;
    };
    struct Timer {
        vst::IPtr<vst::ITimerHandler> handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    std::vector<Fd> fds_;
    std::vector<Timer> timers_;
};

} // namespace zel::test
