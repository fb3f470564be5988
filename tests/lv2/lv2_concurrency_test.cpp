// A host may save the state while run() goes on in its audio thread: every
// save that succeeds holds a state the control ports passed through, and the
// last save after the audio stops holds the last one.
#include "tests/common/state_streams.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace zel::oneknob::lv2::test {
namespace {

constexpr std::uint32_t kBlock = 64;
constexpr int kBlocks = 4000;

// A host's write of a control port that a save on another thread may read.
void setPort(float& port, float value) {
    std::atomic_ref<float>(port).store(value, std::memory_order_relaxed);
}

struct SaveTally {
    int saves = 0;  // saves that succeeded
    int strays = 0; // of those, saves that held a state not allowed
};

// Runs `audio` on a thread of its own while this one saves, until it ends.
SaveTally saveBeside(const Host& host, const std::function<void()>& audio,
                     const std::vector<std::vector<std::uint8_t>>& allowed) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        audio();
        done.store(true);
    });
    SaveTally tally;
    while (!done.load()) {
        const auto bytes = host.stateBytes();
        if (bytes.empty()) {
            continue; // met the audio thread's write-back every time
        }
        ++tally.saves;
        if (std::find(allowed.begin(), allowed.end(), bytes) == allowed.end()) {
            ++tally.strays;
        }
    }
    thread.join();
    return tally;
}

TEST(Lv2Concurrency, SavesBesideRunHoldStatesThePortsPassedThrough) {
    Host host(false, 44100.0, kBlock);
    ASSERT_NE(host.instance(), nullptr);
    host.fill(kBlock);
    // The audio thread moves the amount, then the power: the ports pass
    // through these states, never power off at Auto.
    const std::vector<std::vector<std::uint8_t>> allowed = {
        zel::test::stateV2(0, 0.5), zel::test::stateV2(0, 0.0), zel::test::stateV2(0, 1.0),
        zel::test::stateV2(1, 1.0), zel::test::stateV2(1, 0.0)};

    const SaveTally tally = saveBeside(
        host,
        [&] {
            for (int k = 0; k < kBlocks; ++k) {
                setPort(host.amount, k % 2 == 0 ? -100.0f : 100.0f);
                setPort(host.enabled, k % 2 == 0 ? 1.0f : 0.0f);
                host.runOnly(kBlock);
            }
        },
        allowed);
    EXPECT_GT(tally.saves, 0);
    EXPECT_EQ(tally.strays, 0);
    EXPECT_EQ(host.stateBytes(), zel::test::stateV2(1, 1.0));
}

TEST(Lv2Concurrency, SavesBesideRunWithStillPortsHoldTheirOneState) {
    Host host(false, 44100.0, kBlock);
    ASSERT_NE(host.instance(), nullptr);
    host.fill(kBlock);
    // Set before the audio starts and never moved: saves before, during and
    // after the runs that take them in hold the same state.
    setPort(host.amount, 50.0f);
    setPort(host.enabled, 0.0f);
    const std::vector<std::vector<std::uint8_t>> allowed = {zel::test::stateV2(1, 0.75)};

    const SaveTally tally = saveBeside(
        host,
        [&] {
            for (int k = 0; k < kBlocks; ++k) {
                host.runOnly(kBlock);
            }
        },
        allowed);
    EXPECT_GT(tally.saves, 0);
    EXPECT_EQ(tally.strays, 0);
    EXPECT_EQ(host.stateBytes(), zel::test::stateV2(1, 0.75));
}

} // namespace
} // namespace zel::oneknob::lv2::test
