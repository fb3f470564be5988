// The component state stream: what is saved, what is accepted, and that a
// refused stream changes nothing.
#include "tests/plugin/plugin_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zel::oneknob::test {
namespace {

// An IBStream that answers `endResult` for reads past its bytes.
class EndingStream : public FObject, public IBStream {
public:
    // The bytes are taken by value and moved in, so the stream owns its data and does not depend
    // on the caller's vector.
    EndingStream(std::vector<std::uint8_t> bytes, tresult endResult)
        : bytes_(std::move(bytes)), endResult_(endResult) {}
    // Answers for IBStream itself and leaves other interfaces to the FObject base.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (queryAs<IBStream>(this, iid, obj)) {
            return kResultOk;
        }
        return FObject::queryInterface(iid, obj);
    }
    ZEL_VST_REFCOUNT_METHODS(FObject)
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        // For requests of zero bytes or more, pos_ never passes the size, because each read moves
        // it by at most `left`. The subtraction therefore can't wrap.
        const auto left = static_cast<int32>(bytes_.size() - pos_);
        const int32 n = std::min(numBytes, left);
        if (n > 0) {
            std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
        }
        pos_ += static_cast<std::size_t>(n);
        if (numBytesRead != nullptr) {
            *numBytesRead = n;
        }
        // A read that crosses the end is short but still returns kResultOk. `endResult_` comes
        // with the next one, which gets nothing: after 20 of 20 bytes, a request for one more
        // reports 0 bytes read.
        return n == 0 && numBytes > 0 ? endResult_ : kResultOk;
    }
    // Writing and seeking fail, so a state can be restored from this stream only by reading
    // forwards.
    tresult write(void*, int32, int32*) override { return kResultFalse; }
    tresult seek(int64, int32, int64*) override { return kResultFalse; }
    tresult tell(int64*) override { return kResultFalse; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    tresult endResult_;
};

// The defaults give a valid header, so a test can break one field at a time. The amount goes in by
// address because stateBytes takes null for a state without one.
std::vector<std::uint8_t> v2(std::int32_t bypass, double amount, const char* magic = "ZEB1",
                             std::int32_t version = 2) {
    return stateBytes(version, bypass, &amount, magic);
}

// The 20 bytes are 4 of magic, 4 each for version and bypass, and 8 for the amount. A fresh
// instance has bypass off and amount 0.5.
TEST(EffectState, FreshInstanceSavesTwentyBytes) {
    Instance inst = makeInstance();
    tresult r = kResultFalse;
    const auto bytes = inst.plugin->saveState(&r);
    EXPECT_EQ(r, kResultOk);
    EXPECT_EQ(bytes, v2(0, 0.5));
    EXPECT_EQ(bytes.size(), 20u);
    EXPECT_EQ(inst.component()->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(inst.component()->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(inst.controller()->setComponentState(nullptr), kInvalidArgument);
}

TEST(EffectState, RestoresVersionOneAndTwo) {
    Instance inst = makeInstance();
    ASSERT_EQ(inst.plugin->loadState(v2(0, 0.125)), kResultOk);
    EXPECT_EQ(inst.controller()->getParamNormalized(kAmountId), 0.125);
    EXPECT_EQ(inst.controller()->getParamNormalized(kBypassId), 0.0);
    EXPECT_EQ(inst.plugin->saveState(), v2(0, 0.125));

    ASSERT_EQ(inst.plugin->loadState(stateBytes(1, 1, nullptr)), kResultOk);
    EXPECT_EQ(inst.controller()->getParamNormalized(kBypassId), 1.0);
    // A version 1 stream carries no amount. Loading it sets the default 0.5 and does not keep the
    // 0.125 from the stream before.
    EXPECT_EQ(inst.controller()->getParamNormalized(kAmountId), 0.5);
    EXPECT_EQ(inst.plugin->saveState(), v2(1, 0.5)); // always written as version 2
}

TEST(EffectState, MalformedStreamsChangeNothing) {
    // Values are checked and not clamped: an amount of 1.0000001 is refused here, while an
    // automation point of 1.7 is applied as 1.0. The bypass field must be exactly 0 or 1, and the
    // versions 0 and 3 on either side of the known ones fail.
    std::vector<std::vector<std::uint8_t>> bad = {
        v2(0, 1.0000001),
        v2(0, -1e-300),
        v2(0, std::numeric_limits<double>::quiet_NaN()),
        v2(0, std::numeric_limits<double>::infinity()),
        v2(0, 0.5, "ZEB1", 3),
        v2(0, 0.5, "ZEB1", 0),
        v2(2, 0.5),
        v2(-1, 0.5),
        v2(0, 0.5, "ZEB2"),
        v2(0, 0.5, "1BEZ"),
        stateBytes(2, 0, nullptr), // version 2 without its amount
        {},
        {'Z', 'E', 'B'},
    };
    auto missing = v2(0, 0.5);
    missing.pop_back();
    bad.push_back(missing);
    // One byte too many is refused like one too few, so the reader has to look past the last field
    // for the end of the stream.
    auto extra = v2(0, 0.5);
    extra.push_back(0);
    bad.push_back(extra);
    auto v1Extra = stateBytes(1, 0, nullptr);
    v1Extra.push_back(0);
    bad.push_back(v1Extra);

    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    // Both values differ from the defaults, so a refused stream that reset the instance would be
    // caught. The revisions are read after these calls because setting a parameter advances them.
    ASSERT_EQ(fx->setParamNormalized(kAmountId, 0.3), kResultOk);
    ASSERT_EQ(fx->setParamNormalized(kBypassId, 1.0), kResultOk);
    const auto amountRev = fx->historyRevision(false);
    const auto bypassRev = fx->historyRevision(true);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        auto stream = owned<MemoryStream>(bad[i]);
        EXPECT_EQ(fx->setState(stream.get()), kResultFalse) << i;
        // A second stream is needed because the first has already been read from. Both ways to
        // restore a state must refuse the same bytes.
        auto again = owned<MemoryStream>(bad[i]);
        EXPECT_EQ(fx->setComponentState(again.get()), kResultFalse) << i;
        EXPECT_EQ(fx->amount(), 0.3) << i;
        EXPECT_TRUE(fx->bypassed()) << i;
        EXPECT_EQ(fx->historyRevision(false), amountRev) << i;
        EXPECT_EQ(fx->historyRevision(true), bypassRev) << i;
    }
    // The text shown for the amount must also still be the one for 0.3.
    String128 text{};
    ASSERT_EQ(fx->getParamStringByValue(kAmountId, fx->getParamNormalized(kAmountId), text),
              kResultOk);
    EXPECT_EQ(std::u16string(text), u"-40");
}

// After the last field the reader asks for more to see whether the stream ends. Getting nothing
// with kResultOk or kResultFalse is a proper end. The four other results tried here count as a
// read error, and the state is refused although its 20 bytes are valid.
TEST(EffectState, EndOfStreamMustBeClean) {
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    for (tresult end : {kResultOk, kResultFalse}) {
        auto s = owned<EndingStream>(v2(1, 0.25), end);
        EXPECT_EQ(fx->setState(s.get()), kResultOk) << end;
    }
    for (tresult end : {kInternalError, kNotImplemented, kInvalidArgument, kNoInterface}) {
        auto s = owned<EndingStream>(v2(0, 0.75), end);
        EXPECT_EQ(fx->setState(s.get()), kResultFalse) << end;
        // 0.25 comes from the accepted streams above. Reading 0.75 would mean that values were
        // applied before the end was checked.
        EXPECT_EQ(fx->amount(), 0.25);
    }
}

// The first stream holds the very values a fresh instance has, yet both revisions go from 0 to 1.
// A restore counts as a change even if no value moves, which makes history steps recorded before
// it stale.
TEST(EffectState, RestoreAlwaysAdvancesBothRevisions) {
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    auto same = owned<MemoryStream>(v2(0, 0.5));
    ASSERT_EQ(fx->setState(same.get()), kResultOk);
    EXPECT_EQ(fx->historyRevision(false), 1u);
    EXPECT_EQ(fx->historyRevision(true), 1u);
    auto other = owned<MemoryStream>(v2(1, 0.9));
    ASSERT_EQ(fx->setComponentState(other.get()), kResultOk);
    EXPECT_EQ(fx->historyRevision(false), 2u);
    EXPECT_EQ(fx->historyRevision(true), 2u);
    EXPECT_TRUE(fx->bypassed());
    EXPECT_EQ(fx->amount(), 0.9);
}

// While the writer lock is held, getState gives up with kResultFalse and writes no byte, instead
// of waiting for the lock to be released.
TEST(EffectState, SaveRefusesWhileAWriterIsInsideOrAWriteFails) {
    DirectEffect fx;
    ASSERT_EQ(fx->initialize(nullptr), kResultOk);
    ParameterCells& cells = EffectProbe::cells(*fx);
    const auto e = cells.lockWriters();
    auto busy = owned<MemoryStream>();
    EXPECT_EQ(fx->getState(busy.get()), kResultFalse);
    EXPECT_TRUE(busy->bytes().empty());
    // unlockWriters takes the value that lockWriters returned. The lock has to be free from here
    // on, or the saves below would fail because of it and not because of their write limit.
    cells.unlockWriters(e);
    // The limits cut the 20 bytes off at the start, after the first 4, before the last 8 and one
    // byte short of the end. A partial write must be reported as a failure each time.
    for (int limit : {0, 4, 12, 19}) {
        auto small = owned<MemoryStream>();
        small->setWriteLimit(limit);
        EXPECT_EQ(fx->getState(small.get()), kResultFalse) << limit;
    }
    auto ok = owned<MemoryStream>();
    EXPECT_EQ(fx->getState(ok.get()), kResultOk);
    EXPECT_EQ(ok->bytes(), v2(0, 0.5));
}

} // namespace
} // namespace zel::oneknob::test
