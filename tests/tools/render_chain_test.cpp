// A row added to the chain's table runs in the renderer's pipeline, on a
// thread of its own, without any other change, and the file comes out the same.
#include "tests/common/chain_seam.h"
#include "tests/tools/render_fixture.h"
#include "tools/brennic/render.h"

#include <gtest/gtest.h>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;

using RenderChain = zel::test::RenderFixture;

TEST_F(RenderChain, AddedRowRunsInThePipeline) {
    write(path("in.wav"), speechLike(48000, 2, 2.0));
    RenderOptions options;
    options.amount = 0.8;
    options.threads = 1;
    auto r = zel::render::renderFile(path("in.wav"), path("plain.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;

    zel::test::PassThroughSection dummy;
    zel::oneknob::Engine engine;
    zel::test::ChainSeam::insert(engine.chain(), 3, {"pass-through", 4.0, &dummy});
    options.threads = 6;
    r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;

    const zel::test::Audio plain = read(path("plain.wav"));
    const zel::test::Audio out = read(path("out.wav"));
    ASSERT_FALSE(plain.samples.empty());
    EXPECT_EQ(out.samples, plain.samples);
    EXPECT_EQ(dummy.prepares, 1);
    EXPECT_EQ(dummy.sampleRate, 48000.0);
    // The input and the latency's silence after it, but for what the plosive
    // stage before the row primes.
    EXPECT_EQ(dummy.frames, plain.frames() + engine.latency() - dummy.latencyBefore);
    EXPECT_GT(dummy.energy, 0.0);
}

} // namespace
