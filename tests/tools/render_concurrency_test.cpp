// The renderer's threads under the race detector: a short file rendered with
// every step on its own thread, and a render stopped from outside.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/pipeline.h"
#include "tools/brennic/render.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;

using RenderConcurrency = zel::test::RenderFixture;

// Each input is rendered with one thread and again with twelve, and the resulting files are
// compared byte for byte, so a result that depends on thread timing shows as a difference.
TEST_F(RenderConcurrency, EveryStepOnItsOwnThreadGivesTheOneThreadBytes) {
    struct Case {
        const char* name;
        int rate;
        bool extras; // --removed and --plot
    };
    for (const Case& c : {Case{"engine rate", 48000, false}, Case{"converted", 32000, true}}) {
        SCOPED_TRACE(c.name);
        write(path("in.wav"), speechLike(c.rate, 2, 1.0));
        std::vector<std::string> outputs;
        for (const int threads : {1, 12}) {
            RenderOptions options;
            options.amount = 1.0;
            // The second pass writes over the files the first one left, which is refused without
            // this.
            options.force = true;
            options.threads = threads;
            if (c.extras) {
                options.removedPath = path("removed.wav");
                options.plotPath = path("plot.png");
            }
            const auto r =
                zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
            ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
            // Audio, removed part and plot are joined in a fixed order, so one comparison covers
            // all three.
            std::string all = slurp(path("out.wav"));
            if (c.extras) {
                all += slurp(path("removed.wav")) + slurp(path("plot.png"));
            }
            outputs.push_back(all);
        }
        // slurp gives an empty string for a file it cannot open, and two of those would compare
        // equal.
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

TEST_F(RenderConcurrency, StopFromAnotherThreadEndsEveryThread) {
    write(path("in.wav"), speechLike(48000, 2, 20.0));
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> progress{0};
    std::thread stopper([&] {
        // Waiting for the first progress puts the stop in the middle of the render instead of
        // before it.
        while (progress.load() == 0) {
            std::this_thread::yield();
        }
        stop.store(true);
    });
    RenderOptions options;
    options.threads = 12;
    const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_,
                                           &progress, &stop);
    // The thread uses stop and progress by reference, so it must end before they go out of scope.
    stopper.join();
    EXPECT_EQ(r.status, RenderStatus::interrupted);
    EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

TEST(PipelineConcurrency, ManyBlocksThroughFiveThreadsAndAFailure) {
    // -1 matches no step, so that run goes to the end; 2 makes the third step fail.
    for (const int failAt : {-1, 2}) {
        constexpr int kSlots = 3;
        std::vector<std::vector<int>> data(kSlots, std::vector<int>(16));
        int made = 0;
        // Each step adds only to its own element, so the threads need no lock here.
        std::vector<long> sums(5, 0);
        std::vector<zel::render::NextStep> steps;
        for (int s = 0; s < 5; ++s) {
            // s is copied because it changes with the loop; the rest is shared by reference and
            // outlives the pipeline run.
            steps.push_back([&, s](int slot, bool last) {
                auto& d = data[static_cast<std::size_t>(slot)];
                for (int& v : d) {
                    v += 1; // each step adds one to what the one before left
                    sums[static_cast<std::size_t>(s)] += v;
                }
                // Block 5000 starts as 5000 and has gained s + 1 by now, so step 2 fails when it
                // sees 5003.
                return last || !(s == failAt && d[0] == 5000 + s + 1);
            });
        }
        const int failed = zel::render::runPipeline(
            kSlots,
            [&](int slot) {
                std::fill(data[static_cast<std::size_t>(slot)].begin(),
                          data[static_cast<std::size_t>(slot)].end(), made);
                // Blocks 0 to 19999 return true; the next is filled with 20000 and returns false,
                // yet still passes through the steps as the last.
                return made++ < 20000;
            },
            steps, {0, 1, 2, 3, 4, 5});
        // The result counts steps from 1, so a failure in step 2 comes back as 3.
        EXPECT_EQ(failed, failAt < 0 ? -1 : failAt + 1);
        if (failAt < 0) {
            // Blocks 0..19999 plus the last (20000), each step s adding s + 1.
            for (int s = 0; s < 5; ++s) {
                const long blocks = 20001;
                // For s = 0 this is 16 * (200010000 + 20001) = 3200480016; a block lost, repeated
                // or taken out of step order changes a sum.
                const long expected = 16 * (blocks * (blocks - 1) / 2 + blocks * (s + 1));
                EXPECT_EQ(sums[static_cast<std::size_t>(s)], expected) << s;
            }
        }
    }
}

} // namespace
