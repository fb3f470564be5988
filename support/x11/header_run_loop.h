// The header bar's run loop on top of the host's IRunLoop: one-shot timers,
// tasks posted from other threads (an eventfd the host watches) and watched
// descriptors, all run on the host's UI thread.
#pragma once

#include "support/header_services.h"
#include "vst3/fobject.h"
#include "vst3/view.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zel::issue_ui::x11 {

class RunLoopBridge final : public HeaderLoop {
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

    // Runs `ready` on the UI thread whenever `fd` is readable; 0 on failure.
    std::uint64_t watch(int fd, Task ready);
    void unwatch(std::uint64_t id);

    // Runs after every callback of this bridge (timer, task, descriptor).
    void setAfterTurn(Task after) { afterTurn_ = std::move(after); }

    class Handler;
    struct Posted;

private:
    void fired(std::uint64_t id);
    void drainPosted();
    void turnEnded();

    vst::IPtr<vst::IRunLoop> loop_;
    std::shared_ptr<Posted> posted_;
    vst::IPtr<Handler> postHandler_;
    struct Entry {
        vst::IPtr<Handler> handler;
        Task task;
        bool timer;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_ = 0;
    Task afterTurn_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zel::issue_ui::x11
