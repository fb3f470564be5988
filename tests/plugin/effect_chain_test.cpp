// A row added to the chain's table runs inside the plug-in, through its
// set-up, activation and automated blocks, without any other change.
#include "tests/common/chain_seam.h"
#include "tests/plugin/plugin_fixture.h"

#include "tests/common/signals.h"

#include <vector>

namespace zel::oneknob::test {
namespace {

// 200 blocks of the test signal through `fx`, the amount automated now and then.
std::vector<float> run(Effect& fx) {
    ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
    EXPECT_EQ(fx.setupProcessing(setup), kResultOk);
    EXPECT_EQ(fx.setActive(true), kResultOk);
    EXPECT_EQ(fx.setProcessing(true), kResultOk);
    AudioBlock block(2, 2, 256);
    std::vector<float> out;
    for (int b = 0; b < 200; ++b) {
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 256; ++i) {
                block.in32(c)[i] = static_cast<float>(zel::test::testSignal(b * 256 + i, c));
            }
        }
        ParameterChanges changes;
        if (b % 50 == 10) {
            changes.addPoint(kAmountId, 100, b % 100 == 10 ? 0.95 : 0.2);
        }
        EXPECT_EQ(block.process(&fx, 256, &changes), kResultOk);
        for (int c = 0; c < 2; ++c) {
            out.insert(out.end(), block.out32(c), block.out32(c) + 256);
        }
    }
    EXPECT_EQ(fx.setProcessing(false), kResultOk);
    EXPECT_EQ(fx.setActive(false), kResultOk);
    return out;
}

TEST(EffectChain, AddedRowRunsInThePlugIn) {
    DirectEffect plain;
    ASSERT_EQ(plain->initialize(nullptr), kResultOk);
    const std::vector<float> expected = run(*plain);

    zel::test::PassThroughSection dummy;
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    Chain& chain = EffectProbe::engine(*fx).chain();
    zel::test::ChainSeam::insert(chain, chain.sectionCount() - 1, {"pass-through", 1.0, &dummy});
    const std::vector<float> got = run(*fx);

    EXPECT_EQ(got, expected);
    EXPECT_GE(dummy.prepares, 1);
    // Each change of the active or processing flag resets the engine.
    EXPECT_GE(dummy.resets, 4);
    EXPECT_EQ(dummy.frames, 200 * 256 - dummy.latencyBefore);
    EXPECT_GT(dummy.energy, 0.0);
}

} // namespace
} // namespace zel::oneknob::test
