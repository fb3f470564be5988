// One file's render on several threads: the same bytes as on one thread, the
// steps grouped evenly, and a failing step ending the stream cleanly.
#include "tests/common/bit_exact.h"
#include "tests/tools/render_fixture.h"
#include "tools/brennic/pipeline.h"
#include "tools/brennic/render.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;

using PipelineTest = zel::test::RenderFixture;

// Every supported rate and a converted one, at 2 threads and at all cores
// (at least every step on its own), with what was removed written beside it.
TEST_F(PipelineTest, ThreadedRenderIsByteIdenticalToOneThread) {
    // hardware_concurrency may return 0 when the number is unknown; the floor of 12 also covers
    // machines with few cores.
    const int allCores = std::max(12, static_cast<int>(std::thread::hardware_concurrency()));
    for (const int rate : {44100, 48000, 88200, 96000, 32000}) {
        SCOPED_TRACE(rate);
        write(path("in.wav"), speechLike(rate, 2, 4.0));
        std::string first, firstRemoved;
        // One thread must come first: that pass stores the reference the other two are compared
        // with.
        for (const int threads : {1, 2, allCores}) {
            RenderOptions options;
            options.amount = 1.0;
            // removed.wav stays from pass to pass, and out.wav is still there after the two-thread
            // pass, so later renders have to overwrite.
            options.force = true;
            options.threads = threads;
            options.removedPath = path("removed.wav");
            const auto r =
                zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
            ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
            const std::string out = slurp(path("out.wav"));
            const std::string removed = slurp(path("removed.wav"));
            if (threads == 1) {
                // Moved aside so that the next pass does not overwrite it and its samples can
                // still be read for comparison.
                ASSERT_EQ(std::rename(path("out.wav").c_str(), path("first.wav").c_str()), 0);
                first = out;
                firstRemoved = removed;
                // Four seconds of stereo at 3 bytes a sample, 1152000 bytes at 48000 Hz, so two
                // empty or cut renders cannot pass as identical.
                ASSERT_GT(out.size(), 4u * rate * 2 * 3);
                continue;
            }
            // Samples are compared before whole files, which tells a difference in sound from one
            // in the header alone.
            EXPECT_TRUE(zel::test::sameSamples(read(path("out.wav")).samples,
                                               read(path("first.wav")).samples))
                << threads << " threads";
            // EXPECT_TRUE rather than EXPECT_EQ, which would print both files in full on a
            // mismatch.
            EXPECT_TRUE(out == first) << threads << " threads";
            EXPECT_TRUE(removed == firstRemoved) << threads << " threads";
        }
    }
}

TEST(PipelineGroups, NeighboursSplitEvenlyAndNoMoreGroupsThanHelp) {
    struct Case {
        const char* name;
        std::vector<double> weights;
        int threads;
        std::vector<int> starts;
    };
    // Each start is the index of a group's first step. Weights 1, 1, 8, 1, 1 on five threads give
    // groups of 2, 8 and 2: the step of 8 sets the pace, so splitting the others further gains
    // nothing, while two groups would cost at least 10.
    const Case cases[] = {
        {"one thread", {1, 2, 3}, 1, {0}},
        {"even pair", {1, 1, 1, 1}, 2, {0, 2}},
        {"heavy middle alone", {1, 5, 1}, 3, {0, 1, 2}},
        {"heavy step bounds the rest", {1, 1, 8, 1, 1}, 5, {0, 2, 3}},
        {"more threads than steps", {2, 2}, 8, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::render::groupSteps(c.weights, c.threads), c.starts) << c.name;
    }
}

// Blocks numbered by the first step reach every step in order; a step that
// fails stops the stream, and every thread still ends.
TEST(Pipeline, StepsSeeBlocksInOrderAndAFailureEndsTheStream) {
    for (const int failAt : {-1, 3, 0}) {
        SCOPED_TRACE(failAt);
        // With 500 blocks, each slot is reused many times, so a slot refilled too early would show
        // up as a wrong number.
        constexpr int kSlots = 4;
        constexpr int kBlocks = 500;
        std::vector<int> value(kSlots);
        int made = 0;
        std::vector<std::vector<int>> seen(4);
        std::vector<zel::render::NextStep> steps;
        for (int s = 0; s < 4; ++s) {
            // s is captured by value because the loop variable is gone when the steps run. Each
            // step appends only to its own list, so the lists need no lock.
            steps.push_back([&, s](int slot, bool last) {
                if (!last) {
                    seen[static_cast<std::size_t>(s)].push_back(value[slot]);
                }
                // Block 100 is recorded before the step reports failure by returning false.
                return !(s == failAt && value[slot] == 100);
            });
        }
        const int failed = zel::render::runPipeline(kSlots,
                                                    [&](int slot) {
                                                        value[slot] = made;
                                                        // Blocks 0 to 499 return true; the next call returns
                                                        // false and ends the stream.
                                                        return made++ < kBlocks;
                                                    },
                                                    steps, {0, 1, 3, 4});
        // The making step counts as 0, so a failure in steps[3] is reported as 4 and in steps[0]
        // as 1.
        EXPECT_EQ(failed, failAt < 0 ? -1 : failAt + 1);
        for (std::size_t s = 0; s < seen.size(); ++s) {
            for (std::size_t i = 0; i < seen[s].size(); ++i) {
                ASSERT_EQ(seen[s][i], static_cast<int>(i));
            }
            if (failAt < 0) {
                EXPECT_EQ(seen[s].size(), static_cast<std::size_t>(kBlocks));
            } else {
                // After block 100 some 400 are still to come, far more than four slots can hold,
                // so even the steps ahead of the failing one cannot have seen them all.
                EXPECT_LT(seen[s].size(), static_cast<std::size_t>(kBlocks));
            }
        }
    }
}

} // namespace
