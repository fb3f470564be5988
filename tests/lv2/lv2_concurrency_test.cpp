// A host may save the state while run() goes on in its audio thread: every
// save that succeeds holds a state the control ports passed through, and the
// last save after the audio stops holds the last one.
#include "tests/common/state_streams.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zel::oneknob::lv2::test {
namespace {

constexpr std::uint32_t kBlock = 64;
constexpr int kBlocks = 4000;

// A host's write of a control port that a save on another thread may read.
void setPort(float& port, float value) {
    std::atomic_ref<float>(port).store(value, std::memory_order_relaxed);
}

// Saves until `done`; counts the saves that held a state not in `allowed`.
void saveUntil(const Host& host, const std::atomic<bool>& done,
               const std::vector<std::vector<std::uint8_t>>& allowed, int& saves, int& strays) {
    while (!done.load()) {
        const auto bytes = host.stateBytes();
        if (bytes.empty()) {
            continue; // met the audio thread's write-back every time
        }
        ++saves;
        if (std::find(allowed.begin(), allowed.end(), bytes) == allowed.end()) {
            ++strays;
        }
    }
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

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int k = 0; k < kBlocks; ++k) {
            setPort(host.amount, k % 2 == 0 ? -100.0f : 100.0f);
            setPort(host.enabled, k % 2 == 0 ? 1.0f : 0.0f);
            host.runOnly(kBlock);
        }
        done.store(true);
    });
    int saves = 0;
    int strays = 0;
    saveUntil(host, done, allowed, saves, strays);
    audio.join();
    EXPECT_GT(saves, 0);
    EXPECT_EQ(strays, 0);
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

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int k = 0; k < kBlocks; ++k) {
            host.runOnly(kBlock);
        }
        done.store(true);
    });
    int saves = 0;
    int strays = 0;
    saveUntil(host, done, allowed, saves, strays);
    audio.join();
    EXPECT_GT(saves, 0);
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(host.stateBytes(), zel::test::stateV2(1, 0.75));
}

} // namespace
} // namespace zel::oneknob::lv2::test
