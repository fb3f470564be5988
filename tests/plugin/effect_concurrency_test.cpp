// Races every writer of the parameter cells against the audio thread: the
// host's controller calls and state, the editor's gestures, and automation
// written back by the blocks. Run under ThreadSanitizer as well.
#include "tests/plugin/plugin_fixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace zel::oneknob::test {
namespace {

// Every amount written comes from the grid k / 3072; writers use disjoint
// residues of k, so any value seen can be traced to a write.
constexpr double kGrid = 3072.0;

// The remainder lies in 0..3072, so the result lies in 0..1 with both ends possible. For example,
// k = 1 and writer = 2 give 5/3072.
double gridValue(std::uint64_t k, int writer) {
    return static_cast<double>((k * 3 + writer) % 3073) / kGrid;
}

bool onGrid(double v) {
    // Written as a negated range test so that NaN is rejected too.
    if (!(v >= 0.0 && v <= 1.0)) {
        return false;
    }
    const double k = v * kGrid;
    return k == std::floor(k) || v == 0.5; // 0.5 is the initial value
}

// Counts begin and end of edit without keeping a record of every call.
class CountingHandler : public FObject, public IComponentHandler, public IComponentHandler2 {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        // Offers the two handler interfaces first and leaves every other request to the base
        // class.
        if (queryAs<IComponentHandler>(this, iid, obj) ||
            queryAs<IComponentHandler2>(this, iid, obj)) {
            return kResultOk;
        }
        return FObject::queryInterface(iid, obj);
    }
    ZEL_VST_REFCOUNT_METHODS(FObject)
    tresult beginEdit(ParamID) override {
        ++begins;
        return kResultOk;
    }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override {
        ++ends;
        return kResultOk;
    }
    tresult restartComponent(int32) override { return kResultOk; }
    tresult setDirty(TBool) override { return kResultOk; }
    tresult requestOpenEditor(FIDString) override { return kResultOk; }
    tresult startGroupEdit() override { return kResultOk; }
    tresult finishGroupEdit() override { return kResultOk; }

    // Atomic because edits can be reported from several threads during the race.
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
};

TEST(EffectConcurrency, WritersRaceTheAudioThread) {
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    auto host = owned<CountingHandler>();
    ASSERT_EQ(fx->setComponentHandler(host.get()), kResultOk);
    // Blocks of at most 128 samples at 48000 Hz. VST 3 expects this setup before the effect is
    // activated, and activation before processing starts.
    ProcessSetup setup{kRealtime, kSample32, 128, 48000.0};
    ASSERT_EQ(fx->setupProcessing(setup), kResultOk);
    ASSERT_EQ(fx->setActive(true), kResultOk);
    ASSERT_EQ(fx->setProcessing(true), kResultOk);

    // The threads only count failures in these atomics; the main thread checks the totals after
    // joining them.
    std::atomic<bool> stop{false};
    std::atomic<int> badBlocks{0};
    std::atomic<int> badStates{0};
    std::atomic<std::uint64_t> blocks{0};

    std::thread audio([&] {
        AudioBlock block(2, 2, 128);
        ParameterChanges changes;
        std::uint64_t k = 0;
        while (!stop.load()) {
            changes.clear();
            // Even blocks carry automation and odd ones none, so both sources of the amount are
            // exercised in turn.
            const bool automate = (k % 2) == 0;
            if (automate) {
                changes.addPoint(kAmountId, 17, gridValue(k, 2));
                changes.addPoint(kAmountId, 90, gridValue(k + 1, 2));
                // Among the automated blocks k = 0, 4, 8 switch bypass on and k = 2, 6, 10 switch
                // it off.
                changes.addPoint(kBypassId, 40, (k % 4) == 0 ? 1.0 : 0.0);
            }
            if (block.process(fx.effect, 128, &changes) != kResultOk) {
                ++badBlocks;
            }
            // A block without points runs with what it read from the cells.
            if (!automate && !onGrid(EffectProbe::lastBlockAmount(*fx))) {
                ++badBlocks;
            }
            ++k;
            blocks.store(k);
        }
    });

    std::thread controller([&] {
        std::uint64_t k = 0;
        while (!stop.load()) {
            fx->setParamNormalized(kAmountId, gridValue(k, 0));
            fx->setParamNormalized(kBypassId, (k % 3) == 0 ? 1.0 : 0.0);
            const double amount = gridValue(k + 7, 0);
            // Restoring a state writes the amount and bypass together, with another grid value
            // than the direct call just made.
            auto in = owned<MemoryStream>(stateBytes(2, static_cast<std::int32_t>(k % 2), &amount));
            if (fx->setState(in.get()) != kResultOk) {
                ++badStates;
            }
            auto out = owned<MemoryStream>();
            const tresult r = fx->getState(out.get());
            if (r == kResultOk) {
                // Starts off the grid, so a value that was never filled in could not pass.
                double saved = -1.0;
                if (out->bytes().size() != 20) {
                    ++badStates;
                } else {
                    // The amount is the last 8 of the 20 bytes. The size check before it keeps the
                    // copy inside the buffer, and memcpy avoids an unaligned read.
                    std::memcpy(&saved, out->bytes().data() + 12, 8);
                    if (!onGrid(saved)) {
                        ++badStates;
                    }
                }
            } else if (r != kResultFalse) {
                ++badStates;
            }
            ++k;
        }
    });

    std::thread editor([&] {
        std::uint64_t k = 0;
        while (!stop.load()) {
            KnobClient& client = *fx.effect;
            client.beginKnobEdit();
            client.setKnobAmount(gridValue(k, 1));
            // Another writer may have replaced the value since the line above, so only its place
            // on the grid can be checked, not equality.
            const double now = client.amount();
            if (!onGrid(now)) {
                ++badBlocks;
            }
            // Passes the amount and revision read just before. Other threads may write in between,
            // so the outcome is not checked.
            client.setHistoryValue(false, now, client.historyRevision(false), gridValue(k + 1, 1));
            client.endKnobEdit();
            client.beginPowerEdit();
            client.setPowerBypass((k % 2) == 0);
            client.endPowerEdit();
            ++k;
        }
    });

    // The steady clock keeps the 1.5 s run independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // All three loops watch this flag. Joining before the checks makes the counters final, and
    // destroying a thread that is still joinable would end the program.
    stop.store(true);
    audio.join();
    controller.join();
    editor.join();

    // Shows that the audio thread really ran, since zero bad blocks would otherwise prove nothing.
    EXPECT_GT(blocks.load(), 0u);
    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_EQ(badStates.load(), 0);
    EXPECT_TRUE(onGrid(fx->amount()));
    // Every begin of edit the host saw was matched by an end of edit.
    EXPECT_GT(host->begins.load(), 0);
    // Holds only after the join, when no gesture is still open between its begin and end.
    EXPECT_EQ(host->begins.load(), host->ends.load());
}

} // namespace
} // namespace zel::oneknob::test
