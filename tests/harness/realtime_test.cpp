// The real-time probe itself must catch what it is meant to catch.
#include "tests/common/realtime.h"

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

TEST(RealtimeProbe, PlainArithmeticPasses) {
    // volatile makes each read and write of x happen, so the loop cannot be folded away and leave
    // the probe nothing to run.
    volatile double x = 1.0;
    const auto report = zel::test::probeRealtime([&] {
        for (int i = 0; i < 1000; ++i) {
            x = x * 1.0000001;
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

TEST(RealtimeProbe, CountsOperatorNew) {
    // The volatile pointer makes the allocation observable, as a compiler may otherwise drop a
    // matching new and delete.
    static int* volatile sink = nullptr;
    const auto report = zel::test::probeRealtime([] {
        sink = new int[64];
        delete[] sink;
    });
    EXPECT_GE(report.allocations, 1u);
}

TEST(RealtimeProbe, CatchesASystemCall) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no seccomp child under ThreadSanitizer";
#else
    EXPECT_FALSE(zel::test::runsWithoutSystemCalls([] { (void)getpid(); }));
#endif
}

} // namespace
