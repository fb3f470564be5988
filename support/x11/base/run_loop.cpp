/*
 * Wraps each timer and watched descriptor in a handler registered with the host's loop and keeps
 * it in entries_ under an id; when it fires, the id is looked up, its task runs and the after-turn
 * hook follows. Tasks from other threads go into the shared Posted queue, whose eventfd wakes the
 * loop to drain it. A task may destroy the bridge, so callbacks hold a weak pointer to alive_ and
 * test it before touching members again.
 */
#include "support/x11/base/run_loop.h"

#include <cmath>
#include <deque>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zel::x11 {

using namespace zel::vst;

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
    posted->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (posted->fd < 0) {
        return;
    }
    postHandler_ = owned<RunLoopHandler>([this, alive = std::weak_ptr<bool>(alive_)] {
        drainPosted();
        if (!alive.expired()) {
            turnEnded();
        }
    });
    if (loop_->registerEventHandler(postHandler_.get(), posted->fd) != kResultOk) {
        postHandler_ = nullptr;
        return;
    }
    // Set only once the host watches the descriptor, so ready() stays false after any earlier
    // failure.
    posted_ = std::move(posted);
}

RunLoopBridge::~RunLoopBridge() {
    // Expires the weak pointers first, so a callback still on the stack sees that the bridge is
    // gone and leaves its members alone.
    alive_.reset();
    for (auto& [id, entry] : entries_) {
        unregister(entry);
    }
    entries_.clear();
    if (postHandler_) {
        postHandler_->forget();
        loop_->unregisterEventHandler(postHandler_.get());
    }
}

std::uint64_t RunLoopBridge::startTimer(double seconds, Task task) {
    return addTimer(seconds, std::move(task), false);
}

std::uint64_t RunLoopBridge::startRepeating(double seconds, Task task) {
    return addTimer(seconds, std::move(task), true);
}

std::uint64_t RunLoopBridge::addTimer(double seconds, Task task, bool repeats) {
    if (!loop_) {
        return 0;
    }
    const std::uint64_t id = ++next_;
    IPtr<RunLoopHandler> handler = handlerFor(id);
    // Whole milliseconds, at least 1: 0.25 s gives 250, while 0.0004 s rounds to 0 and is raised
    // to 1.
    const auto ms = static_cast<TimerInterval>(std::max(1l, std::lround(seconds * 1000)));
    if (loop_->registerTimer(handler.get(), ms) != kResultOk) {
        return 0;
    }
    entries_[id] = Entry{handler, std::move(task), true, repeats};
    return id;
}

IPtr<RunLoopHandler> RunLoopBridge::handlerFor(std::uint64_t id) {
    return owned<RunLoopHandler>([this, id, alive = std::weak_ptr<bool>(alive_)] {
        fired(id);
        if (!alive.expired()) {
            turnEnded();
        }
    });
}

void RunLoopBridge::unregister(Entry& entry) {
    entry.handler->forget();
    if (entry.timer) {
        loop_->unregisterTimer(entry.handler.get());
    } else {
        loop_->unregisterEventHandler(entry.handler.get());
    }
}

void RunLoopBridge::drop(std::uint64_t id, bool timer) {
    auto it = entries_.find(id);
    // A watch id given to stopTimer, or a timer id given to unwatch, changes nothing.
    if (it == entries_.end() || it->second.timer != timer) {
        return;
    }
    unregister(it->second);
    entries_.erase(it);
}

void RunLoopBridge::stopTimer(std::uint64_t timer) {
    drop(timer, true);
}

void RunLoopBridge::fired(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        return;
    }
    if (it->second.timer && !it->second.repeats) {
        Task task = std::move(it->second.task);
        // One shot: the host's timers repeat.
        IPtr<RunLoopHandler> handler = it->second.handler;
        // The entry goes before the task runs, so the task may start timers or end the bridge; the
        // local handler keeps a reference past the erase.
        unregister(it->second);
        entries_.erase(it);
        if (task) {
            task();
        }
        return;
    }
    Task task = it->second.task;
    if (task) {
        task(); // a copy: the watch may end meanwhile
    }
}

std::uint64_t RunLoopBridge::watch(int fd, Task ready) {
    if (!loop_) {
        return 0;
    }
    const std::uint64_t id = ++next_;
    IPtr<RunLoopHandler> handler = handlerFor(id);
    if (loop_->registerEventHandler(handler.get(), fd) != kResultOk) {
        return 0;
    }
    entries_[id] = Entry{handler, std::move(ready), false, false};
    return id;
}

void RunLoopBridge::unwatch(std::uint64_t id) {
    drop(id, false);
}

updates::PostToMain RunLoopBridge::poster() {
    std::weak_ptr<Posted> weak = posted_;
    return [weak](std::function<void()> task) {
        // The locked pointer keeps the queue and its descriptor open until the write is done, even
        // if the bridge ends meanwhile.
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
    // One read resets the counter, so three posts may cost a single turn. It comes before the
    // queue is emptied: a later post makes the descriptor readable again, so its wake-up is not
    // lost.
    [[maybe_unused]] const ssize_t n = read(posted_->fd, &count, sizeof count);
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        std::function<void()> task;
        {
            // Held only while taking one task; running it under the lock would deadlock a task
            // that posts.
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
        // A copy, since the hook may replace afterTurn_ or end the bridge while it runs.
        Task after = afterTurn_;
        after();
    }
}

} // namespace zel::x11
