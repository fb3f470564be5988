/*
 * Turns callbacks of the host's run loop into one-shot timers, descriptor watches and tasks posted
 * from other threads. Timers and watches are map entries that fired() finds by id; posted tasks
 * wait in a queue that drainPosted() empties. Other threads touch just that queue, which is why it
 * alone has a mutex. A task may destroy the bridge, so alive_ is checked before members are used
 * again.
 */
#include "support/x11/header_run_loop.h"

#include <cmath>
#include <deque>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zel::issue_ui::x11 {

using namespace zel::vst;

// A run-loop callback that forwards to the bridge until the bridge lets go.
class RunLoopBridge::Handler final : public FObject, public IEventHandler, public ITimerHandler {
public:
    explicit Handler(std::function<void()> action) : action_(std::move(action)) {}

    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (queryAs<IEventHandler>(this, iid, obj) || queryAs<ITimerHandler>(this, iid, obj)) {
            return kResultOk;
        }
        return FObject::queryInterface(iid, obj);
    }
    ZEL_VST_REFCOUNT_METHODS(FObject)

    void onFDIsSet(FileDescriptor) override { fire(); }
    void onTimer() override { fire(); }
    void forget() { action_ = nullptr; }

private:
    void fire() {
        if (action_) {
            // The action can reach forget(), which clears action_ while it runs, so a copy is what
            // runs.
            std::function<void()> keep = action_;
            keep();
        }
    }
    std::function<void()> action_;
};

// Shared with posters on other threads: the descriptor stays open until the last of them has
// finished writing.
struct RunLoopBridge::Posted {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    int fd = -1;
    ~Posted() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

RunLoopBridge::RunLoopBridge(IRunLoop* loop) : loop_(loop) {
    if (!loop_) {
        return;
    }
    auto posted = std::make_shared<Posted>();
    // Non-blocking, so the read in drainPosted() cannot hang the UI thread; close-on-exec keeps it
    // out of started programs.
    posted->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (posted->fd < 0) {
        return;
    }
    postHandler_ = owned<Handler>([this, alive = std::weak_ptr<bool>(alive_)] {
        drainPosted();
        if (!alive.expired()) {
            turnEnded();
        }
    });
    if (loop_->registerEventHandler(postHandler_.get(), posted->fd) != kResultOk) {
        postHandler_ = nullptr;
        return;
    }
    // Set only once the host watches the descriptor, so ready() implies that posts get run.
    posted_ = std::move(posted);
}

RunLoopBridge::~RunLoopBridge() {
    // The host may still hold the handlers, so each is also emptied before it is unregistered.
    alive_.reset();
    for (auto& [id, entry] : entries_) {
        entry.handler->forget();
        if (entry.timer) {
            loop_->unregisterTimer(entry.handler.get());
        } else {
            loop_->unregisterEventHandler(entry.handler.get());
        }
    }
    entries_.clear();
    if (postHandler_) {
        postHandler_->forget();
        loop_->unregisterEventHandler(postHandler_.get());
    }
}

std::uint64_t RunLoopBridge::startTimer(double seconds, Task task) {
    if (!loop_) {
        return 0;
    }
    // Ids start at 1, which leaves 0 to mean failure.
    const std::uint64_t id = ++next_;
    auto handler = owned<Handler>([this, id, alive = std::weak_ptr<bool>(alive_)] {
        fired(id);
        if (!alive.expired()) {
            turnEnded();
        }
    });
    // Whole milliseconds, at least 1: 0.05 s gives 50, 0.0002 s rounds to 0 and becomes 1.
    const auto ms = static_cast<TimerInterval>(std::max(1l, std::lround(seconds * 1000)));
    if (loop_->registerTimer(handler.get(), ms) != kResultOk) {
        return 0;
    }
    entries_[id] = Entry{handler, std::move(task), true};
    return id;
}

void RunLoopBridge::stopTimer(std::uint64_t timer) {
    auto it = entries_.find(timer);
    if (it == entries_.end() || !it->second.timer) {
        return;
    }
    it->second.handler->forget();
    loop_->unregisterTimer(it->second.handler.get());
    entries_.erase(it);
}

void RunLoopBridge::fired(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        return;
    }
    Task task = std::move(it->second.task);
    if (it->second.timer) {
        // One shot: the host's timers repeat.
        IPtr<Handler> handler = it->second.handler;
        // The entry goes before the task runs, so the task may start new timers or stop this one
        // harmlessly. The local pointer keeps the handler past the erase.
        handler->forget();
        loop_->unregisterTimer(handler.get());
        entries_.erase(it);
        if (task) {
            task();
        }
        return;
    }
    // Puts back the task moved out above, for the next time the descriptor is readable.
    it->second.task = task;
    if (task) {
        task(); // a copy: the watch may end meanwhile
    }
}

std::uint64_t RunLoopBridge::watch(int fd, Task ready) {
    if (!loop_) {
        return 0;
    }
    const std::uint64_t id = ++next_;
    auto handler = owned<Handler>([this, id, alive = std::weak_ptr<bool>(alive_)] {
        fired(id);
        if (!alive.expired()) {
            turnEnded();
        }
    });
    if (loop_->registerEventHandler(handler.get(), fd) != kResultOk) {
        return 0;
    }
    entries_[id] = Entry{handler, std::move(ready), false};
    return id;
}

void RunLoopBridge::unwatch(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.timer) {
        return;
    }
    it->second.handler->forget();
    loop_->unregisterEventHandler(it->second.handler.get());
    entries_.erase(it);
}

updates::PostToMain RunLoopBridge::poster() {
    // A poster may outlive the bridge; its tasks are then dropped.
    std::weak_ptr<Posted> weak = posted_;
    return [weak](std::function<void()> task) {
        if (auto p = weak.lock()) {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->tasks.push_back(std::move(task));
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(p->fd, &one, sizeof one);
        }
    };
}

void RunLoopBridge::drainPosted() {
    if (!posted_) {
        return;
    }
    std::uint64_t count = 0;
    // One read resets the counter: three posts give one wake-up and three tasks. Reading before
    // emptying the queue lets a later post signal again.
    [[maybe_unused]] const ssize_t n = read(posted_->fd, &count, sizeof count);
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        std::function<void()> task;
        {
            // Released before the task runs, so that a task can post without a deadlock.
            std::lock_guard<std::mutex> lock(posted_->mutex);
            if (posted_->tasks.empty()) {
                return;
            }
            task = std::move(posted_->tasks.front());
            posted_->tasks.pop_front();
        }
        task();
        if (alive.expired()) {
            return; // a task ended the bridge
        }
    }
}

void RunLoopBridge::turnEnded() {
    if (afterTurn_) {
        Task after = afterTurn_;
        after();
    }
}

} // namespace zel::issue_ui::x11
