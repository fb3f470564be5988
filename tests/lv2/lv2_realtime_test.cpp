// run() with the control ports moving at every block neither allocates nor
// makes a system call, mono and stereo.
#include "tests/common/realtime.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

namespace zel::oneknob::lv2::test {
namespace {

TEST(Lv2Realtime, CountingReachesIntoTheBundle) {
    Host host;
    ASSERT_NE(host.instance(), nullptr);
    const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(host.instance());
    zel::test::AllocationScope scope;
    // The module's own instantiate, which prepares the engine, without lilv.
    LV2_Handle handle =
        descriptor->instantiate(descriptor, 48000.0, ZEL_LV2_BUNDLE "/", World::get().features());
    EXPECT_GT(scope.count(), 0u);
    ASSERT_NE(handle, nullptr);
    descriptor->cleanup(handle);
}

TEST(Lv2Realtime, RunAllocatesNothing) {
    constexpr std::uint32_t kBlock = 512;
    for (const bool mono : {false, true}) {
        Host host(mono, 44100.0, kBlock);
        ASSERT_NE(host.instance(), nullptr);
        host.fill(kBlock);
        std::uint32_t k = 0;
        auto work = [&](int blocks) {
            for (int i = 0; i < blocks; ++i, ++k) {
                host.amount = static_cast<float>((k * 37) % 201) - 100.0f;
                host.enabled = (k / 3) % 2 == 0 ? 1.0f : 0.0f;
                host.runOnly(kBlock);
            }
        };
        {
            zel::test::AllocationScope scope;
            work(3 * 44100 / kBlock); // three seconds
            EXPECT_EQ(scope.count(), 0u) << "mono " << mono;
        }
        const auto report = zel::test::probeRealtime([&] { work(16); });
        EXPECT_EQ(report.allocations, 0u);
        EXPECT_TRUE(report.noSystemCalls);
        // The state save a host may call beside run() is as quiet.
        const auto save = zel::test::probeRealtime([&] {
            StateProperty p;
            p.bytes.reserve(64);
            host.save(p);
        });
        EXPECT_TRUE(save.noSystemCalls);
    }
}

} // namespace
} // namespace zel::oneknob::lv2::test
