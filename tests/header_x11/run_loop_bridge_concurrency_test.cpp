// Tasks posted to the header's run loop from other threads run on the loop's
// thread, each once, and posts after the bridge ended are dropped.
#include <gtest/gtest.h>

#include "poll_run_loop.h"
#include "support/x11/base/run_loop.h"

#include <atomic>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

using zel::x11::RunLoopBridge;

TEST(RunLoopBridge, TasksFromManyThreadsRunOnTheLoopThread) {
    auto loop = vst::owned<PollRunLoop>();
    auto bridge = std::make_unique<RunLoopBridge>(loop.get());
    ASSERT_TRUE(bridge->ready());
    const auto post = bridge->poster();
    const std::thread::id main = std::this_thread::get_id();
    int ran = 0; // touched on this thread only
    bool elsewhere = false;
    constexpr int threads = 4, each = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                post([&] {
                    elsewhere = elsewhere || std::this_thread::get_id() != main;
                    ++ran;
                });
            }
        });
    }
    EXPECT_TRUE(loop->runUntil([&] { return ran == threads * each; }, 10));
    for (auto& p : posters) {
        p.join();
    }
    loop->runFor(0.05);
    EXPECT_EQ(ran, threads * each);
    EXPECT_FALSE(elsewhere);

    // After the bridge: nothing runs, nothing is left registered.
    bridge.reset();
    std::atomic<int> late{0};
    std::thread([&] { post([&] { ++late; }); }).join();
    loop->runFor(0.05);
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(loop->handlers(), 0u);
}

TEST(RunLoopBridge, OneShotTimersAndWatches) {
    auto loop = vst::owned<PollRunLoop>();
    RunLoopBridge bridge(loop.get());
    int fired = 0, stopped = 0, repeated = 0;
    bridge.startTimer(0.02, [&] { ++fired; });
    const auto id = bridge.startTimer(0.02, [&] { ++stopped; });
    bridge.stopTimer(id);
    const auto repeating = bridge.startRepeating(0.02, [&] { ++repeated; });
    loop->runFor(0.15);
    bridge.stopTimer(repeating);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_GE(repeated, 2);
    EXPECT_EQ(loop->handlers(), 1u); // the posted tasks' descriptor only
}

} // namespace
} // namespace zel::test
