// Our run loop on top of the host's IRunLoop, for the editor and the header
// bar: one-shot and repeating timers, tasks posted from other threads (an
// eventfd the host watches) and watched descriptors, all run on the host's
// UI thread.
#pragma once

#include "support/header_services.h"
#include "vst3/fobject.h"
#include "vst3/run_loop_handler.h"
#include "vst3/view.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zel::x11 {

class RunLoopBridge final : public issue_ui::HeaderLoop {
public:
    // Posting works when ready() holds.
    explicit RunLoopBridge(vst::IRunLoop* loop);
    // Unregisters every handler; posts arriving later are dropped.
    ~RunLoopBridge();
    RunLoopBridge(const RunLoopBridge&) = delete;
    RunLoopBridge& operator=(const RunLoopBridge&) = delete;

    bool ready() const { return loop_ && posted_ != nullptr; }

    std::uint64_t startTimer(double seconds, Task task) override;
    void stopTimer(std::uint64_t timer) override;
    updates::PostToMain poster() override;
    // Runs `task` every `seconds` until stopTimer; 0 on failure.
    std::uint64_t startRepeating(double seconds, Task task);

    // Runs `ready` on the UI thread whenever `fd` is readable; 0 on failure.
    std::uint64_t watch(int fd, Task ready);
    void unwatch(std::uint64_t id);

    // Runs after every callback of this bridge (timer, task, descriptor).
    void setAfterTurn(Task after) { afterTurn_ = std::move(after); }

    struct Posted;

private:
    struct Entry;
    std::uint64_t addTimer(double seconds, Task task, bool repeats);
    vst::IPtr<vst::RunLoopHandler> handlerFor(std::uint64_t id);
    void unregister(Entry& entry);
    void drop(std::uint64_t id, bool timer);
    void fired(std::uint64_t id);
    void drainPosted();
    void turnEnded();

    vst::IPtr<vst::IRunLoop> loop_;
    std::shared_ptr<Posted> posted_;
    vst::IPtr<vst::RunLoopHandler> postHandler_;
    struct Entry {
        vst::IPtr<vst::RunLoopHandler> handler;
        Task task;
        bool timer;
        bool repeats;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_ = 0;
    Task afterTurn_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zel::x11
