// A host may save the state while run() goes on in its audio thread: every
// save that succeeds holds one of the amounts the ports moved between, and
// the last save after the audio stops holds the last one.
#include "tests/common/state_streams.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zel::oneknob::lv2::test {
namespace {

TEST(Lv2Concurrency, SavesBesideRunSeeWholeStates) {
    constexpr std::uint32_t kBlock = 64;
    constexpr int kBlocks = 4000;
    Host host(false, 44100.0, kBlock);
    ASSERT_NE(host.instance(), nullptr);
    host.fill(kBlock);
    const std::vector<std::vector<std::uint8_t>> allowed = {
        zel::test::stateV2(0, 0.5), zel::test::stateV2(0, 0.0), zel::test::stateV2(1, 1.0)};

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int k = 0; k < kBlocks; ++k) {
            // Amount and power move together, so a torn read would show.
            host.amount = k % 2 == 0 ? -100.0f : 100.0f;
            host.enabled = k % 2 == 0 ? 1.0f : 0.0f;
            host.runOnly(kBlock);
        }
        done.store(true);
    });
    int saves = 0;
    int torn = 0;
    while (!done.load()) {
        const auto bytes = host.stateBytes();
        if (bytes.empty()) {
            continue; // met the audio thread's write-back every time
        }
        ++saves;
        if (std::find(allowed.begin(), allowed.end(), bytes) == allowed.end()) {
            ++torn;
        }
    }
    audio.join();
    EXPECT_GT(saves, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(host.stateBytes(), zel::test::stateV2(1, 1.0));
}

} // namespace
} // namespace zel::oneknob::lv2::test
