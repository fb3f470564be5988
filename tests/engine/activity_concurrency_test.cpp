// The reading with the engine's parts on threads of their own, as the
// renderer runs them: the sections fill each record in its slice on their
// threads and the back end's thread hands it on, the same records as when
// one thread runs it all.
#include "engine/engine.h"

#include "tests/engine/activity_recorder.h"
#include "tests/engine/fault_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zel::oneknob::Engine;
using zel::oneknob::EngineSlice;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

TEST(ReadingOnThreads, GivesTheRecordsOfOneThread) {
    const zel::test::FaultScene scene =
        zel::test::makeFaultScene(kRate, zel::test::SceneRumble::hum);
    const std::vector<float>& in = scene.input;
    // Rounds up so a partial last block counts: 1000 samples give (1000 + 511) / 512 = 2 blocks,
    // the second holding the remaining 488.
    const std::size_t blocks = (in.size() + kBlock - 1) / kBlock;
    const auto block = [&](std::size_t b) {
        return static_cast<std::int32_t>(std::min<std::size_t>(kBlock, in.size() - b * kBlock));
    };

    // The reference run: one engine takes the whole input in order on this thread, and its output
    // and records are what the threaded run must match.
    Engine alone;
    ASSERT_TRUE(alone.prepare(kRate, kBlock, 1));
    zel::test::ActivityRecorder want(blocks);
    alone.readActivity(&want);
    std::vector<float> wantOut(in.size());
    for (std::size_t b = 0; b < blocks; ++b) {
        const float* src[1] = {in.data() + b * kBlock};
        float* dst[1] = {wantOut.data() + b * kBlock};
        alone.process(src, dst, block(b), 1.0, false);
    }

    Engine engine;
    ASSERT_TRUE(engine.prepare(kRate, kBlock, 1));
    zel::test::ActivityRecorder got(blocks);
    engine.readActivity(&got);
    // The front, each section, the back: one thread each, a slot per part.
    const int parts = engine.chain().sectionCount() + 2;
    // The slots form a ring. With as many slots as parts, each part can be busy on a different
    // block at the same time.
    std::vector<EngineSlice> slots(static_cast<std::size_t>(parts));
    for (EngineSlice& s : slots) {
        ASSERT_TRUE(engine.prepareSlice(s));
    }
    // done[p] is the number of blocks part p has finished, starting at zero. Only part p's thread
    // writes it.
    const auto done =
        std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(parts));
    // wait() returns once the value is no longer v, which may still be below atLeast, so the loop
    // loads and tests again.
    const auto await = [](const std::atomic<std::uint32_t>& counter, std::uint32_t atLeast) {
        for (std::uint32_t v = counter.load(std::memory_order_acquire); v < atLeast;
             v = counter.load(std::memory_order_acquire)) {
            counter.wait(v, std::memory_order_acquire);
        }
    };
    std::vector<float> gotOut(in.size());
    std::vector<std::thread> threads;
    for (int part = 0; part < parts; ++part) {
        // part is captured by value because the loop changes it; the rest is shared by reference
        // and must outlive the join.
        threads.emplace_back([&, part] {
            for (std::uint32_t b = 0; b < blocks; ++b) {
                if (part > 0) {
                    // Block b may be touched only after the part before has finished it, which
                    // makes that part's count at least b + 1.
                    await(done[static_cast<std::size_t>(part - 1)], b + 1);
                } else if (b >= static_cast<std::uint32_t>(parts)) {
                    // The front reuses the slot of block b - parts, so the back must be through
                    // with that one. With 4 parts, block 4 goes into slot 0 once the back's count
                    // reaches 1.
                    await(done[static_cast<std::size_t>(parts - 1)], b + 1 - parts);
                }
                EngineSlice& s = slots[b % static_cast<std::uint32_t>(parts)];
                if (part == 0) {
                    const float* src[1] = {in.data() + b * kBlock};
                    engine.runFront(s, src, block(b), 1.0, false);
                } else if (part == parts - 1) {
                    float* dst[1] = {gotOut.data() + b * kBlock};
                    engine.runBack(s, dst);
                } else {
                    engine.chain().runSection(part - 1, s.chain);
                }
                // The release store pairs with the acquire load in await, so the next part sees
                // everything written to the slot.
                done[static_cast<std::size_t>(part)].store(b + 1, std::memory_order_release);
                done[static_cast<std::size_t>(part)].notify_all();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }

    EXPECT_TRUE(zel::test::sameSamples(gotOut, wantOut));
    // Stops here on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(got.slices.size(), want.slices.size());
    for (std::size_t i = 0; i < got.slices.size(); ++i) {
        EXPECT_TRUE(zel::test::sameActivity(got.slices[i], want.slices[i])) << "slice " << i;
    }
}

} // namespace
