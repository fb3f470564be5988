// The editor's side of the effect: gestures as the host sees them, and the
// guarded history steps.
#include "tests/plugin/plugin_fixture.h"

#include <cmath>

namespace zel::oneknob::test {
namespace {

using Call = HandlerCall;

// The braces zero the fields that are not passed in, so that whole calls can be compared with ==.
// The defaults suit calls that carry neither value nor flags.
Call make(Call::Kind kind, ParamID id, double value = 0.0, int32 flags = 0) {
    Call c{kind, 0, 0.0, 0, {}};
    c.id = id;
    c.value = value;
    c.flags = flags;
    return c;
}
Call begin(ParamID id) {
    return make(Call::kBeginEdit, id);
}
Call perform(ParamID id, double v) {
    return make(Call::kPerformEdit, id, v);
}
Call end(ParamID id) {
    return make(Call::kEndEdit, id);
}
// ID 0 is just the unused default here, whereas in begin(0) it is the bypass parameter. Amount has
// ID 1.
Call dirty() {
    return make(Call::kSetDirty, 0, 0.0, 1);
}

// `fx` has to be declared before `client`: members are built in that order, and the reference is
// bound to the effect that `fx` holds.
struct Fixture {
    DirectEffect fx;
    IPtr<RecordingComponentHandler> host = owned<RecordingComponentHandler>();
    KnobClient& client;

    Fixture() : client(*fx.effect) {
        // EXPECT is needed here, because ASSERT returns from the function it is in and can't be
        // used in a constructor.
        EXPECT_EQ(fx->initialize(nullptr), kResultOk);
        EXPECT_EQ(fx->setComponentHandler(host.get()), kResultOk);
    }
};

// The setters work only inside a gesture. Outside one they change no value and the host hears
// nothing, and an end without a begin is ignored too.
TEST(KnobClient, NothingWithoutAGesture) {
    Fixture f;
    f.client.setKnobAmount(0.3);
    f.client.setPowerBypass(true);
    f.client.endKnobEdit();
    EXPECT_EQ(f.client.amount(), 0.5);
    EXPECT_FALSE(f.client.bypassed());
    EXPECT_TRUE(f.host->calls().empty());
}

// Five client calls reach the host as one begin, one perform, one dirty mark and one end: the
// second begin is ignored, 1.5 is clamped to 1.0, and NaN is dropped without a call.
TEST(KnobClient, KnobGesture) {
    Fixture f;
    f.client.beginKnobEdit();
    f.client.beginKnobEdit();
    f.client.setKnobAmount(1.5);
    f.client.setKnobAmount(std::nan(""));
    f.client.endKnobEdit();
    EXPECT_EQ(f.host->calls(), (std::vector<Call>{begin(1), perform(1, 1.0), dirty(), end(1)}));
    EXPECT_EQ(f.client.amount(), 1.0);
    EXPECT_EQ(f.fx->getParamNormalized(kAmountId), 1.0);
    // Edits from the editor do not advance the revision, unlike host automation and restores. A
    // history step recorded at revision 0 stays usable after them.
    EXPECT_EQ(f.client.historyRevision(false), 0u);
    EXPECT_EQ(f.client.historyRevision(true), 0u);
}

// One gesture is open at a time. Starting the power gesture closes the knob's, so the host gets
// end(1) before begin(0). endKnobEdit ends whichever gesture is open, which leaves nothing for
// endPowerEdit to do: there is one end(0), not two.
TEST(KnobClient, PowerGestureEndsAKnobGestureFirst) {
    Fixture f;
    f.client.beginKnobEdit();
    f.client.beginPowerEdit();
    f.client.setKnobAmount(0.2); // not a knob gesture any more
    f.client.setPowerBypass(true);
    f.client.endKnobEdit(); // ends the power gesture
    f.client.endPowerEdit();
    EXPECT_EQ(f.host->calls(),
              (std::vector<Call>{begin(1), end(1), begin(0), perform(0, 1.0), dirty(), end(0)}));
    EXPECT_TRUE(f.client.bypassed());
    EXPECT_EQ(f.client.amount(), 0.5);
    EXPECT_EQ(f.client.historyRevision(true), 0u);
}

// The takeover works in one direction only. A power gesture replaces a knob gesture, but a knob
// gesture asked for during a power gesture is ignored, and its 0.9 with it.
TEST(KnobClient, KnobGestureCannotStartDuringAPowerGesture) {
    Fixture f;
    f.client.beginPowerEdit();
    f.client.beginKnobEdit();
    f.client.setKnobAmount(0.9);
    f.client.endPowerEdit();
    EXPECT_EQ(f.host->calls(), (std::vector<Call>{begin(0), end(0)}));
    EXPECT_EQ(f.client.amount(), 0.5);
}

// No handler is set, so there is nobody to report to. The gesture must open all the same, or the
// setters would be ignored as in NothingWithoutAGesture.
TEST(KnobClient, WithoutAHandlerTheValuesStillChange) {
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    fx->beginKnobEdit();
    fx->setKnobAmount(0.25);
    fx->endKnobEdit();
    EXPECT_EQ(fx->amount(), 0.25);
    fx->beginPowerEdit();
    fx->setPowerBypass(true);
    fx->endPowerEdit();
    EXPECT_TRUE(fx->bypassed());
}

// `false` makes a handler without the second interface, the one that carries the dirty mark. The
// other calls must still arrive.
TEST(KnobClient, HandlerWithoutSecondInterfaceGetsNoDirty) {
    Fixture f;
    auto plain = owned<RecordingComponentHandler>(false);
    ASSERT_EQ(f.fx->setComponentHandler(plain.get()), kResultOk);
    f.client.beginKnobEdit();
    f.client.setKnobAmount(0.4);
    f.client.endKnobEdit();
    EXPECT_EQ(plain->calls(), (std::vector<Call>{begin(1), perform(1, 0.4), end(1)}));
}

// The handler is swapped in the middle of a gesture. Begin, perform and end have to pair up on one
// handler, so the first one receives them all and the new one sees no edit it never saw begin.
TEST(KnobClient, GestureKeepsTheHandlerItStartedWith) {
    Fixture f;
    auto second = owned<RecordingComponentHandler>();
    f.client.beginKnobEdit();
    ASSERT_EQ(f.fx->setComponentHandler(second.get()), kResultOk);
    // Read after the handler has been set, so references the effect keeps outside a gesture are
    // already counted and only the gesture's own shows up below.
    const uint32 refsBefore = second->getRefCount();
    f.client.setKnobAmount(0.6);
    f.client.endKnobEdit();
    EXPECT_EQ(f.host->calls(Call::kBeginEdit).size(), 1u);
    EXPECT_EQ(f.host->calls(Call::kPerformEdit).size(), 1u);
    EXPECT_EQ(f.host->calls(Call::kEndEdit).size(), 1u);
    EXPECT_EQ(second->calls(), (std::vector<Call>{dirty()})); // dirty goes to the current one
    f.client.beginPowerEdit();
    EXPECT_EQ(second->calls(Call::kBeginEdit), (std::vector<Call>{begin(0)}));
    EXPECT_EQ(second->getRefCount(), refsBefore + 1); // held for the gesture
    f.client.endPowerEdit();
    EXPECT_EQ(second->getRefCount(), refsBefore);
}

// The host must not be left with an open edit, so both terminating and destroying the effect send
// the missing end.
TEST(KnobClient, TerminateAndDestructionCloseAnOpenGesture) {
    {
        Fixture f;
        f.client.beginKnobEdit();
        EXPECT_EQ(f.fx->terminate(), kResultOk);
        EXPECT_EQ(f.host->calls(), (std::vector<Call>{begin(1), end(1)}));
    }
    auto host = owned<RecordingComponentHandler>();
    {
        DirectEffect fx;
        ASSERT_EQ(fx->initialize(nullptr), kResultOk);
        ASSERT_EQ(fx->setComponentHandler(host.get()), kResultOk);
        fx->beginPowerEdit();
    }
    EXPECT_EQ(host->calls(), (std::vector<Call>{begin(0), end(0)}));
    // Only the test's own reference is left, so the effect has given back whatever it held,
    // including the one for the gesture.
    EXPECT_EQ(host->getRefCount(), 1u);
}

// The expected value 0.6 matches, but the revision does not: the host's change took it from 0 to
// 1, and the step names r - 1 = 0. The value alone is not enough, and the host hears of no edit.
TEST(KnobClient, HistoryStepRequiresTheRecordedRevision) {
    Fixture f;
    ASSERT_EQ(f.fx->setParamNormalized(kAmountId, 0.6), kResultOk); // host automation
    const auto r = f.client.historyRevision(false);
    ASSERT_EQ(r, 1u);
    f.host->clear();
    f.client.beginKnobEdit();
    EXPECT_FALSE(f.client.setHistoryValue(false, 0.6, r - 1, 0.2));
    f.client.endKnobEdit();
    EXPECT_EQ(f.client.amount(), 0.6);
    EXPECT_EQ(f.host->calls(Call::kPerformEdit).size(), 0u);
}

// The current and the expected value are compared after rounding to float. 0.5 + 1e-12 rounds to
// 0.5, since floats just above 0.5 are about 6e-8 apart, while 0.51 is another float and is
// refused.
TEST(KnobClient, HistoryStepAcceptsAValueEqualAsFloat) {
    Fixture f;
    ParameterCells& cells = EffectProbe::cells(*f.fx);
    const auto e = cells.lockWriters();
    // Written straight into the cells, between taking and releasing the writer lock, to put the
    // amount a hair beside 0.5.
    cells.writeAmount(0.5 + 1e-12);
    cells.unlockWriters(e);
    const auto r = f.client.historyRevision(false);

    EXPECT_FALSE(f.client.setHistoryValue(false, 0.5, r, 0.8)); // no gesture
    f.client.beginPowerEdit();
    EXPECT_FALSE(f.client.setHistoryValue(false, 0.5, r, 0.8)); // wrong gesture
    f.client.endPowerEdit();
    // Drops the calls of the power gesture, so that the list compared below holds the knob gesture
    // alone.
    f.host->clear();

    f.client.beginKnobEdit();
    EXPECT_FALSE(f.client.setHistoryValue(false, 0.5, r, std::nan("")));
    EXPECT_FALSE(f.client.setHistoryValue(false, 0.51, r, 0.8)); // value moved on
    // The refused attempts left value and revision alone, so this one still finds 0.5 at r. Once
    // it succeeds the amount is 0.8 and the same step would no longer match.
    EXPECT_TRUE(f.client.setHistoryValue(false, 0.5, r, 0.8));
    f.client.endKnobEdit();
    EXPECT_EQ(f.host->calls(), (std::vector<Call>{begin(1), perform(1, 0.8), dirty(), end(1)}));
    EXPECT_EQ(f.client.amount(), 0.8);
    EXPECT_EQ(f.fx->getParamNormalized(kAmountId), 0.8);
    // A history step counts as an edit from the editor and leaves the revision as it was, so a
    // following step can use the same r.
    EXPECT_EQ(f.client.historyRevision(false), r);
}

// `true` selects the bypass history, in which 1.0 is on and 0.0 is off. The first step expects
// bypass to be on and is refused; the second names the actual state and goes through.
TEST(KnobClient, PowerHistoryStep) {
    Fixture f;
    const auto r = f.client.historyRevision(true);
    f.client.beginPowerEdit();
    EXPECT_FALSE(f.client.setHistoryValue(true, 1.0, r, 0.0)); // bypass is off
    EXPECT_TRUE(f.client.setHistoryValue(true, 0.0, r, 1.0));
    f.client.endPowerEdit();
    EXPECT_TRUE(f.client.bypassed());
    EXPECT_EQ(f.host->calls(Call::kPerformEdit), (std::vector<Call>{perform(0, 1.0)}));

    // Loading this version 1 state turns bypass off again and moves the revision from r to r + 1.
    // A step then needs both the new state and the new revision.
    auto state = owned<MemoryStream>(stateBytes(1, 0, nullptr));
    ASSERT_EQ(f.fx->setState(state.get()), kResultOk);
    EXPECT_EQ(f.client.historyRevision(true), r + 1);
    f.client.beginPowerEdit();
    EXPECT_FALSE(f.client.setHistoryValue(true, 1.0, r, 0.0)); // stale after the restore
    EXPECT_TRUE(f.client.setHistoryValue(true, 0.0, r + 1, 1.0));
    f.client.endPowerEdit();
}

} // namespace
} // namespace zel::oneknob::test
