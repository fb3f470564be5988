// The LV2 state: one property holding the same 20-byte stream as the VST 3
// state, refused for every stream the VST 3 refuses, and restored through
// lilv's own state snapshots.
#include "tests/common/state_streams.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <limits>

namespace zel::oneknob::lv2::test {
namespace {

using zel::test::stateBytes;
using zel::test::stateV2;

// Builds the property as a host would have kept it from a save, with the key, type and flags that
// save() is expected to store. Tests that need a faulty one change a single field of the result.
StateProperty property(const std::vector<std::uint8_t>& bytes) {
    StateProperty p;
    p.key = World::get().urid(ZEL_LV2_STATE_KEY);
    p.type = World::get().urid(LV2_ATOM__Chunk);
    p.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    p.bytes = bytes;
    return p;
}

TEST(Lv2State, FreshInstanceSavesTheTwentyByteStreamAsOneChunk) {
    for (const bool mono : {false, true}) {
        Host host(mono);
        StateProperty saved;
        ASSERT_EQ(host.save(saved), LV2_STATE_SUCCESS);
        EXPECT_EQ(saved.stores, 1);
        EXPECT_EQ(saved.key, World::get().urid(ZEL_LV2_STATE_KEY));
        EXPECT_EQ(saved.type, World::get().urid(LV2_ATOM__Chunk));
        EXPECT_EQ(saved.flags, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        // What a new instance holds: bypass off and 0.5, the middle of the knob, which is 0 on the
        // amount port.
        EXPECT_EQ(saved.bytes, stateV2(0, 0.5));
    }
}

TEST(Lv2State, RestoresVersionOneAndTwo) {
    Host host;
    ASSERT_EQ(host.restore(property(stateV2(0, 0.125))), LV2_STATE_SUCCESS);
    EXPECT_EQ(host.stateBytes(), stateV2(0, 0.125));
    // A version 1 stream is built with a null amount. The restore before it left 0.125, so reading
    // 0.5 back shows that the default fills the gap, not the previous value.
    ASSERT_EQ(host.restore(property(stateBytes(1, 1, nullptr))), LV2_STATE_SUCCESS);
    EXPECT_EQ(host.stateBytes(), stateV2(1, 0.5)); // always written as version 2
}

TEST(Lv2State, RefusedStreamsKeepTheOldState) {
    Host host;
    // Both values differ from the defaults of 0 and 0.5, so a refusal that reset the state would
    // be noticed as well as one that took the new bytes.
    ASSERT_EQ(host.restore(property(stateV2(1, 0.3))), LV2_STATE_SUCCESS);
    const auto bad = zel::test::refusedStateStreams();
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Any error code will do here. The state is read back after each stream, so a failure
        // names the stream that caused it.
        EXPECT_NE(host.restore(property(bad[i])), LV2_STATE_SUCCESS) << i;
        EXPECT_EQ(host.stateBytes(), stateV2(1, 0.3)) << i;
    }
    // The bytes are a valid stream, which leaves the type as the one reason to refuse it. The same
    // holds for the key below.
    StateProperty wrongType = property(stateV2(0, 0.9));
    wrongType.type = World::get().urid(LV2_ATOM__String);
    EXPECT_EQ(host.restore(wrongType), LV2_STATE_ERR_BAD_TYPE);
    StateProperty wrongKey = property(stateV2(0, 0.9));
    wrongKey.key = World::get().urid("urn:zel:test:other-key");
    EXPECT_EQ(host.restore(wrongKey), LV2_STATE_ERR_NO_PROPERTY);
    // Neither 0.9 may have got through, and the bypass flag must still be set.
    EXPECT_EQ(host.stateBytes(), stateV2(1, 0.3));
}

TEST(Lv2State, TheRestoredKnobDrivesTheAudio) {
    constexpr std::int64_t kTotal = 44100;
    Host byPort;
    byPort.amount = 100.0f;
    byPort.run(kTotal, 1024);

    // The amount port rests at 0, which would mean 0.5. The output can match only if run() doesn't
    // let an untouched port override the restored 1.0.
    Host byState;
    ASSERT_EQ(byState.restore(property(stateV2(0, 1.0))), LV2_STATE_SUCCESS);
    byState.run(kTotal, 1024); // the ports stay at their defaults
    EXPECT_TRUE(sameOutput(byPort, byState, 0, kTotal));
}

TEST(Lv2State, PortMovesReachTheSavedState) {
    Host host;
    host.amount = 50.0f;
    host.enabled = 0.0f;
    // One block is enough for run() to take the ports: 50 becomes (50 + 100) / 200 = 0.75, and
    // enabled 0 becomes bypass 1.
    host.run(256, 256);
    EXPECT_EQ(host.stateBytes(), stateV2(1, 0.75));
}

// A host may save right after it moves a control, before the next run():
// the state holds what the ports hold, as the next run() would take it.
TEST(Lv2State, ASaveBeforeTheNextRunHoldsThePortsTheHostSet) {
    struct Case {
        const char* name;
        float amount, enabled;
        bool runFirst;        // one block with the ports at their defaults
        double restoreAmount; // a state restored before the ports move; < 0 for none
        std::vector<std::uint8_t> saved;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A port counts once it has moved, not by its value alone. After a restore of 0.875 the port
    // still reads 0, yet 0.875 is saved and not 0.5; after a restore of 0.25 the move to 100 wins
    // and 1.0 is saved.
    const Case cases[] = {
        {"amount set before any run", 50.0f, 1.0f, false, -1, stateV2(0, 0.75)},
        {"power off before any run", 0.0f, 0.0f, false, -1, stateV2(1, 0.5)},
        {"amount moved after a run", -100.0f, 1.0f, true, -1, stateV2(0, 0.0)},
        {"a restore, the ports untouched", 0.0f, 1.0f, false, 0.875, stateV2(0, 0.875)},
        {"a port moved after a restore", 100.0f, 1.0f, false, 0.25, stateV2(0, 1.0)},
        {"a port that is not a number", nan, 1.0f, false, -1, stateV2(0, 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        if (c.runFirst) {
            host.run(256, 256);
        }
        if (c.restoreAmount >= 0) {
            ASSERT_EQ(host.restore(property(stateV2(0, c.restoreAmount))), LV2_STATE_SUCCESS);
        }
        // The ports are set after the restore and nothing runs before the save, so the save itself
        // has to look at them.
        host.amount = c.amount;
        host.enabled = c.enabled;
        const auto saved = host.stateBytes();
        EXPECT_EQ(saved, c.saved);
        Host fresh;
        // The saved bytes must also give the same state in an instance whose ports were never
        // moved.
        ASSERT_EQ(fresh.restore(property(saved)), LV2_STATE_SUCCESS);
        EXPECT_EQ(fresh.stateBytes(), c.saved);
    }
}

TEST(Lv2State, AnAmountSavedBeforeAnyRunDrivesTheRestoredInstance) {
    constexpr std::int64_t kTotal = 44100;
    Host set;
    set.amount = 100.0f;
    // Taken before the run on purpose: the bytes then depend on the port alone and not on a block
    // that had already picked it up.
    const auto saved = set.stateBytes(); // before any run()
    set.run(kTotal, 1024);

    Host restored;
    ASSERT_EQ(restored.restore(property(saved)), LV2_STATE_SUCCESS);
    restored.run(kTotal, 1024); // its ports stay at their defaults
    EXPECT_TRUE(sameOutput(set, restored, 0, kTotal));
}

TEST(Lv2State, LilvSnapshotRestoresAnotherInstance) {
    Host source;
    // Neither value is a default, so a target that ignored the snapshot would be caught.
    ASSERT_EQ(source.restore(property(stateV2(1, 0.875))), LV2_STATE_SUCCESS);
    const std::string text = source.lilvStateText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find(ZEL_LV2_STATE_KEY), std::string::npos) << text;

    Host target;
    ASSERT_TRUE(target.restoreLilvState(text));
    EXPECT_EQ(target.stateBytes(), stateV2(1, 0.875));
}

} // namespace
} // namespace zel::oneknob::lv2::test
