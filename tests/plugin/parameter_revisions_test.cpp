// The host's parameter calls and the revision counters the editor's history
// relies on, including a block's write-back losing to an editor edit.
#include "tests/plugin/plugin_fixture.h"

#include <cmath>

namespace zel::oneknob::test {
namespace {

TEST(ParameterRevisions, SetParamNormalizedRules) {
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    EXPECT_EQ(fx->setParamNormalized(kAmountId, 0.7), kResultOk);
    EXPECT_EQ(fx->setParamNormalized(kAmountId, 0.7), kResultOk);
    // historyRevision takes false for the amount and true for bypass. The repeated 0.7 counts
    // once.
    EXPECT_EQ(fx->historyRevision(false), 1u);

    EXPECT_EQ(fx->setParamNormalized(kAmountId, 0.5), kResultOk);
    EXPECT_EQ(fx->historyRevision(false), 2u);
    EXPECT_EQ(fx->setParamNormalized(kAmountId, 0.5 + 1e-12), kResultOk);
    EXPECT_EQ(fx->getParamNormalized(kAmountId), 0.5 + 1e-12);
    EXPECT_EQ(fx->historyRevision(false), 2u);

    // Finite values outside 0 to 1 are accepted and clamped: 2.0 is stored as 1.0 and -0.5 as 0.0.
    EXPECT_EQ(fx->setParamNormalized(kAmountId, 2.0), kResultOk);
    EXPECT_EQ(fx->getParamNormalized(kAmountId), 1.0);
    EXPECT_EQ(fx->setParamNormalized(kAmountId, -0.5), kResultOk);
    EXPECT_EQ(fx->getParamNormalized(kAmountId), 0.0);

    // Bypass switches on from 0.5 upwards and reads back as exactly 0.0 or 1.0. The order matters
    // for the count below: 0.49 leaves it off and adds nothing, and each of the other four flips
    // it.
    const struct {
        double value;
        double bypass;
    } bypassCases[] = {{0.49, 0.0}, {0.5, 1.0}, {-3.0, 0.0}, {7.0, 1.0}, {0.0, 0.0}};
    for (const auto& c : bypassCases) {
        EXPECT_EQ(fx->setParamNormalized(kBypassId, c.value), kResultOk);
        EXPECT_EQ(fx->getParamNormalized(kBypassId), c.bypass) << c.value;
    }
    EXPECT_EQ(fx->historyRevision(true), 4u); // off, on, off, on, off

    // Refused calls must leave the revision alone. Infinity is rejected rather than clamped,
    // unlike the finite 7.0 above, and reading an unknown id gives 0.0 instead of an error.
    const auto amountRev = fx->historyRevision(false);
    EXPECT_EQ(fx->setParamNormalized(2, 0.5), kInvalidArgument);
    EXPECT_EQ(fx->setParamNormalized(kAmountId, std::nan("")), kInvalidArgument);
    EXPECT_EQ(fx->setParamNormalized(kBypassId, INFINITY), kInvalidArgument);
    EXPECT_EQ(fx->historyRevision(false), amountRev);
    EXPECT_EQ(fx->getParamNormalized(5), 0.0);
}

TEST(ParameterRevisions, UnknownParametersBeforeInitialize) {
    DirectEffect fx;
    // Even a valid id is refused until initialize has run, and the default of 0.5 stays in place.
    EXPECT_EQ(fx->setParamNormalized(kAmountId, 0.2), kInvalidArgument);
    EXPECT_EQ(fx->amount(), 0.5);
    EXPECT_EQ(fx->historyRevision(false), 0u);
}

// A direct effect, initialised and active at 44.1 kHz with blocks of 64.
struct ActiveEffect : DirectEffect {
    // The order is the one the plug-in interface demands: initialise first, then set up processing
    // while inactive, then activate.
    ActiveEffect() {
        EXPECT_EQ(effect->initialize(nullptr), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, 64, 44100.0};
        EXPECT_EQ(effect->setupProcessing(setup), kResultOk);
        EXPECT_EQ(effect->setActive(true), kResultOk);
    }
};

TEST(ParameterRevisions, AutomationCountsOnePerChangedParameterPerBlock) {
    ActiveEffect fx;
    AudioBlock block(2, 2, 64);
    ParameterChanges c;
    // Two points at one offset: the later one wins, so the block ends at 0.25. The amount moved
    // twice but its revision rises by just one, since changes are counted per block.
    c.addPoint(kAmountId, 10, 0.1);
    c.addPoint(kAmountId, 10, 0.25);
    c.addPoint(kBypassId, 3, 0.0); // no change
    ASSERT_EQ(block.process(fx.effect, 64, &c), kResultOk);
    EXPECT_EQ(fx->amount(), 0.25);
    EXPECT_EQ(fx->historyRevision(false), 1u);
    EXPECT_EQ(fx->historyRevision(true), 0u);
    // A point back to the starting value still marks a change.
    ParameterChanges back;
    back.addPoint(kAmountId, 0, 0.6);
    back.addPoint(kAmountId, 20, 0.25);
    ASSERT_EQ(block.process(fx.effect, 64, &back), kResultOk);
    EXPECT_EQ(fx->historyRevision(false), 2u);
    // A point equal as float counts nothing.
    ParameterChanges same;
    same.addPoint(kAmountId, 0, 0.25 + 1e-12);
    ASSERT_EQ(block.process(fx.effect, 64, &same), kResultOk);
    EXPECT_EQ(fx->historyRevision(false), 2u);
    EXPECT_EQ(fx->amount(), 0.25 + 1e-12);
}

// A queue that lets the "editor" write while the block is being walked, after
// the block's snapshot and before its write-back.
class EditingQueue : public ParamValueQueue {
public:
    EditingQueue(Effect& fx) : ParamValueQueue(kAmountId), fx_(fx) {}
    tresult getPoint(int32 index, int32& offset, ParamValue& value) override {
        // Waiting for the second point ensures that the walk has begun and the snapshot is taken.
        // The lock is still held when this returns, so the write-back runs into it. The flag
        // prevents a second lock if the point is read again.
        if (index == 1 && !locked_) {
            e_ = EffectProbe::cells(fx_).lockWriters();
            EffectProbe::cells(fx_).writeAmount(0.33);
            locked_ = true;
        }
        return ParamValueQueue::getPoint(index, offset, value);
    }
    // To be called after the block has been processed. It needs the value that lockWriters
    // returned, so a queue whose second point was never read has nothing to unlock.
    void unlock() {
        EffectProbe::cells(fx_).unlockWriters(e_);
        locked_ = false;
    }

private:
    Effect& fx_;
    std::uint64_t e_ = 0;
    bool locked_ = false;
};

// Presents one borrowed queue as a complete set of changes. The reference counts are fixed because
// it lives on the test's stack, and the queue must outlive it.
class OneQueue : public IParameterChanges {
public:
    explicit OneQueue(IParamValueQueue* q) : q_(q) {}
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return 1; }
    IParamValueQueue* getParameterData(int32 index) override { return index == 0 ? q_ : nullptr; }
    IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }

private:
    IParamValueQueue* q_;
};

TEST(ParameterRevisions, WriteBackLosesToAnEditorInsideTheLock) {
    ActiveEffect fx;
    AudioBlock block(2, 2, 64);
    EditingQueue queue(*fx.effect);
    // Two points are needed, because the edit is triggered by reading index 1.
    queue.add(5, 0.9);
    queue.add(40, 0.8);
    OneQueue changes(&queue);
    ASSERT_EQ(block.process(fx.effect, 64, &changes), kResultOk);
    EXPECT_EQ(EffectProbe::lastBlockAmount(*fx), 0.8); // the block itself ran with its points
    queue.unlock();
    EXPECT_EQ(fx->amount(), 0.33); // its write-back was dropped
    // Neither side counted: writeAmount raises no revision, and the dropped write-back took its
    // own with it.
    EXPECT_EQ(fx->historyRevision(false), 0u);
    // With no automation, this block starts from the cells and so picks up the editor's 0.33, not
    // the 0.8 the previous block ended with.
    ASSERT_EQ(block.process(fx.effect, 64), kResultOk);
    EXPECT_EQ(EffectProbe::lastBlockAmount(*fx), 0.33);
}

TEST(ParameterRevisions, BlockStartsFromItsOwnValuesWhileAWriterIsInside) {
    ActiveEffect fx;
    AudioBlock block(2, 2, 64);
    ParameterChanges c;
    c.addPoint(kAmountId, 0, 0.7);
    ASSERT_EQ(block.process(fx.effect, 64, &c), kResultOk);
    // The lock stays held across the next block. Processing has to finish without waiting for it,
    // although the cell already holds 0.1.
    const auto e = EffectProbe::cells(*fx).lockWriters();
    EffectProbe::cells(*fx).writeAmount(0.1);
    ASSERT_EQ(block.process(fx.effect, 64), kResultOk);
    EXPECT_EQ(EffectProbe::lastBlockAmount(*fx), 0.7); // inconsistent snapshot: last block's values
    EffectProbe::cells(*fx).unlockWriters(e);
    // The block run under the lock must not have written its 0.7 back, or the edit would be lost
    // and this one would not see 0.1.
    ASSERT_EQ(block.process(fx.effect, 64), kResultOk);
    EXPECT_EQ(EffectProbe::lastBlockAmount(*fx), 0.1);
}

} // namespace
} // namespace zel::oneknob::test
