// A row added to the chain's table runs wherever the chain runs, with no
// other change: through the engine's process, its sections one by one, and
// in the place of the table the row was put.
#include "engine/chain_probe.h"
#include "engine/engine.h"

#include "tests/common/bit_exact.h"
#include "tests/common/chain_seam.h"
#include "tests/common/signals.h"
#include "tests/common/vector_width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using zel::oneknob::Engine;
using zel::test::ChainSeam;
using zel::test::PassThroughSection;

struct Stereo {
    std::vector<float> left, right;
};

Stereo signalOf(std::size_t n) {
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        s.left[i] = static_cast<float>(zel::test::testSignal(static_cast<std::int64_t>(i), 0));
        s.right[i] = static_cast<float>(zel::test::testSignal(static_cast<std::int64_t>(i), 1));
    }
    return s;
}

// run(src, dst, frames, amount) on blocks of `in` whose lengths cycle through
// `lengths`, the amount moving every 20 blocks; returns what it wrote.
template <class Run>
Stereo byBlocks(const Stereo& in, const std::vector<std::size_t>& lengths, Run run) {
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    std::size_t pos = 0;
    for (std::size_t turn = 0; pos < in.left.size(); ++turn) {
        const auto n = std::min(lengths[turn % lengths.size()], in.left.size() - pos);
        const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
        float* dst[2] = {out.left.data() + pos, out.right.data() + pos};
        run(src, dst, static_cast<std::int32_t>(n), turn % 40 < 20 ? 0.9 : 0.3);
        pos += n;
    }
    return out;
}

// Blocks of changing length, none longer than a slice.
const std::vector<std::size_t> kBlockLengths = {512, 1, 300, 2048, 77};

// Blocks of changing length through `engine`'s process.
Stereo render(Engine& engine, const Stereo& in) {
    return byBlocks(in, kBlockLengths,
                    [&](const float* const* src, float* const* dst, std::int32_t n, double amount) {
                        engine.process(src, dst, n, amount, false);
                    });
}

TEST(ChainTable, AddedRowRunsInTheEngineWithoutOtherChange) {
    constexpr double kRate = 44100.0;
    const Stereo in = signalOf(4 * 44100);

    Engine plain;
    ASSERT_TRUE(plain.prepare(kRate, 2048, 2));
    const Stereo expected = render(plain, in);

    PassThroughSection dummy;
    Engine engine;
    const int rows = engine.chain().sectionCount();
    // After the plosive and rumble stages, before the gap analysis.
    ChainSeam::insert(engine.chain(), 2, {"pass-through", 1.0, &dummy});
    ASSERT_TRUE(engine.prepare(kRate, 2048, 2));
    ASSERT_EQ(engine.chain().sectionCount(), rows + 1);
    EXPECT_STREQ(engine.chain().sectionName(2), "pass-through");
    EXPECT_EQ(engine.chain().sectionWeight(2), 1.0);
    EXPECT_EQ(engine.latency(), plain.latency());
    EXPECT_EQ(dummy.prepares, 1);
    EXPECT_GE(dummy.resets, 1);
    EXPECT_EQ(dummy.sampleRate, kRate);
    // It sees the plosive stage's output, past that stage's priming.
    const int plosive = zel::oneknob::snapshot(engine.chain()).plosiveLatency;
    EXPECT_EQ(dummy.latencyBefore, plosive);

    const Stereo got = render(engine, in);
    EXPECT_TRUE(zel::test::sameSamples(got.left, expected.left));
    EXPECT_TRUE(zel::test::sameSamples(got.right, expected.right));
    EXPECT_EQ(dummy.frames, static_cast<std::int64_t>(in.left.size()) - plosive);
    EXPECT_GT(dummy.energy, 0.0);

    const int resets = dummy.resets;
    engine.reset();
    EXPECT_EQ(dummy.resets, resets + 1);
}

TEST(ChainTable, AddedRowsRunWithTheSectionsOneByOne) {
    constexpr double kRate = 48000.0;
    const Stereo in = signalOf(2 * 48000);
    Engine plain;
    ASSERT_TRUE(plain.prepare(kRate, 2048, 2));
    const Stereo expected = render(plain, in);

    PassThroughSection first;
    PassThroughSection last;
    Engine engine;
    ChainSeam::insert(engine.chain(), 0, {"first", 1.0, &first});
    ChainSeam::insert(engine.chain(), engine.chain().sectionCount(), {"last", 1.0, &last});
    ASSERT_TRUE(engine.prepare(kRate, 2048, 2));
    zel::oneknob::EngineSlice slice;
    ASSERT_TRUE(engine.prepareSlice(slice));
    const Stereo got =
        byBlocks(in, kBlockLengths,
                 [&](const float* const* src, float* const* dst, std::int32_t n, double amount) {
                     engine.runFront(slice, src, n, amount, false);
                     for (int i = 0; i < engine.chain().sectionCount(); ++i) {
                         engine.chain().runSection(i, slice.chain);
                     }
                     engine.runBack(slice, dst);
                 });
    EXPECT_TRUE(zel::test::sameSamples(got.left, expected.left));
    EXPECT_TRUE(zel::test::sameSamples(got.right, expected.right));
    // The first row sees every frame; the last only those past all priming.
    EXPECT_EQ(first.frames, static_cast<std::int64_t>(in.left.size()));
    EXPECT_EQ(first.latencyBefore, 0);
    EXPECT_EQ(last.latencyBefore, engine.latency());
    EXPECT_EQ(last.frames, static_cast<std::int64_t>(in.left.size()) - engine.latency());
}

// One width for every stage's vector paths: the whole engine, prepared at
// each width the processor has, gives the bits of the narrowest.
TEST(ChainTable, EveryVectorWidthGivesTheSameSamples) {
    constexpr double kRate = 48000.0;
    const Stereo in = signalOf(3 * 48000);
    std::vector<Stereo> outs;
    for (const zel::dsp::VectorWidth width : zel::test::vectorWidths()) {
        const zel::test::ScopedVectorWidth scope(width);
        Engine engine;
        ASSERT_TRUE(engine.prepare(kRate, 1024, 2));
        outs.push_back(render(engine, in));
    }
    for (std::size_t w = 1; w < outs.size(); ++w) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(zel::test::sameSamples(outs[w].left, outs[0].left));
        EXPECT_TRUE(zel::test::sameSamples(outs[w].right, outs[0].right));
    }
}

} // namespace
