// Processing with dense automation neither allocates nor makes a system call,
// for both sample sizes, mono and stereo.
#include "tests/common/realtime.h"
#include "tests/plugin/runner.h"

#include <array>

namespace zel::oneknob::test {
namespace {

// Backs up the next test. If allocations inside the bundle went unseen, the zero expected there
// would prove nothing, so this one makes set-up allocate and expects a count.
TEST(EffectRealtime, CountingReachesIntoTheBundle) {
    Instance inst = makeInstance();
    zel::test::AllocationScope scope;
    ASSERT_EQ(inst.plugin->setup(44100, 512), kResultOk); // prepares the engine
    EXPECT_GT(scope.count(), 0u);
}

TEST(EffectRealtime, ProcessingAllocatesNothing) {
    constexpr int32 kBlock = 512;
    for (int32 sampleSize : {kSample32, kSample64}) {
        for (int32 channels : {1, 2}) {
            Runner r(channels, kBlock, sampleSize);
            r.fill(kBlock);
            // Dense automation, built before the probe.
            std::array<ParameterChanges, 8> changes;
            for (std::size_t k = 0; k < changes.size(); ++k) {
                // Points lie at 0, 37, 74 and so on up to 481. The modulus keeps the values within
                // 0 to 1: for k = 0, offset 111 gives 10 / 100.0 = 0.1.
                for (int32 off = 0; off <= kBlock; off += 37) {
                    changes[k].addPoint(kAmountId, off, ((off + 91 * k) % 101) / 100.0);
                }
                // Bypass flips at each point, 64 samples apart. Starting at k gives each of the
                // eight sets its own offsets.
                for (int32 off = static_cast<int32>(k); off < kBlock; off += 64) {
                    changes[k].addPoint(kBypassId, off, ((off / 64 + k) % 2) ? 1.0 : 0.0);
                }
            }
            // Failures are counted and checked at the end, because a failing assertion would
            // itself allocate inside the measured scope.
            int failures = 0;
            std::size_t next = 0;
            auto work = [&](int blocks) {
                for (int i = 0; i < blocks; ++i) {
                    if (r.block.process(r.inst.processor(), kBlock, &changes[next]) != kResultOk) {
                        ++failures;
                    }
                    next = (next + 1) % changes.size();
                }
            };
            {
                zel::test::AllocationScope scope;
                // 132300 / 512 gives 258 whole blocks.
                work(3 * 44100 / kBlock); // three seconds
                EXPECT_EQ(scope.count(), 0u) << sampleSize << " " << channels;
            }
            // 16 blocks go through the eight sets twice.
            const auto report = zel::test::probeRealtime([&] { work(16); });
            EXPECT_EQ(report.allocations, 0u);
            EXPECT_TRUE(report.noSystemCalls);
            EXPECT_EQ(failures, 0);
        }
    }
}

} // namespace
} // namespace zel::oneknob::test
