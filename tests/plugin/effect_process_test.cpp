// One block of audio through the bundle: automation split points, invalid
// points, malformed calls, silence flags, mono instances and alignment.
#include "tests/plugin/runner.h"

#include <limits>
#include <memory>

namespace zel::oneknob::test {
namespace {

// Compares runs fed the same test signal but different automation: equal output over a sample
// range shows that two histories amount to the same thing, and differing output shows that a
// change took effect there. Most tests bring their runs to sample kPrime first, so an index of
// kPrime + 10 means offset 10 of the block under test. Calls that process() must refuse bypass
// Runner::step and go through AudioBlock, where the result code, the parameter and the output
// buffers can be checked. This constant is the latency in samples: output n carries input n -
// 27064.
constexpr int32 kLatency44k = 27064;
// Past the latency at 44.1 kHz and long enough for the chain's detectors to
// settle, so that the repaired signal differs from the dry one.
constexpr int32 kPrime = 11 * 4096;

// The amount is set before the first block, so the whole lead-in of 11 blocks runs at startAmount
// and no ramp is left over at kPrime. Runs made with the same amount are therefore interchangeable
// until their next step.
std::unique_ptr<Runner> primed(double startAmount) {
    auto r = std::make_unique<Runner>();
    r->inst.controller()->setParamNormalized(kAmountId, startAmount);
    r->run(kPrime, 4096);
    return r;
}

// One unequal sample in either channel is enough, so this shows that a change acts somewhere in
// [from, to), not that it starts at from.
bool differs(const Runner& a, const Runner& b, std::size_t from, std::size_t to) {
    return !sameOutput(a, b, from, to);
}

// Of two points at one offset the later one wins: 0.1 then 0.25 at offset 10 must sound exactly
// like 0.25 alone.
TEST(EffectProcess, TwoAmountPointsAtOneOffset) {
    auto plain = primed(0.0);
    auto both = primed(0.0);
    auto second = primed(0.0);
    auto first = primed(0.0);
    ParameterChanges twoPoints;
    twoPoints.addPoint(kAmountId, 10, 0.1);
    twoPoints.addPoint(kAmountId, 10, 0.25);
    ParameterChanges onlySecond;
    onlySecond.addPoint(kAmountId, 10, 0.25);
    ParameterChanges onlyFirst;
    onlyFirst.addPoint(kAmountId, 10, 0.1);
    // Every run takes the same two blocks, and plain gets no changes at all. The second block,
    // without points, extends the comparison to 128 samples, so that whatever the points set in
    // motion must also carry over the block boundary alike.
    for (Runner* r : {plain.get(), both.get(), second.get(), first.get()}) {
        ParameterChanges* c = r == both.get()     ? &twoPoints
                              : r == second.get() ? &onlySecond
                              : r == first.get()  ? &onlyFirst
                                                  : nullptr;
        ASSERT_EQ(r->step(64, c), kResultOk);
        ASSERT_EQ(r->step(64), kResultOk);
    }
    // The range ends before offset 10, so samples 0 to 9 must still be those of the untouched run:
    // a point may not act early.
    EXPECT_TRUE(sameOutput(*both, *plain, kPrime, kPrime + 10));
    EXPECT_TRUE(differs(*both, *plain, kPrime + 10, kPrime + 64));
    EXPECT_TRUE(sameOutput(*both, *second, kPrime, kPrime + 128));
    EXPECT_TRUE(differs(*both, *first, kPrime + 10, kPrime + 128));
    EXPECT_EQ(both->param(kAmountId), 0.25);
}

// Offset 64 lies one past the last sample of a 64-sample block. It is still accepted, and must
// equal a point at offset 0 of the following block.
TEST(EffectProcess, PointAtTheBlockEndActsInTheNextBlock) {
    auto plain = primed(0.0);
    auto atEnd = primed(0.0);
    auto atNextStart = primed(0.0);
    ParameterChanges end;
    end.addPoint(kAmountId, 64, 0.3);
    ParameterChanges start;
    start.addPoint(kAmountId, 0, 0.3);
    ASSERT_EQ(plain->step(64), kResultOk);
    ASSERT_EQ(atEnd->step(64, &end), kResultOk);
    ASSERT_EQ(atNextStart->step(64), kResultOk);
    // The parameter already reads 0.3 here, although the next line shows that none of this block's
    // 64 samples changed. Value and sound are checked separately for that reason.
    EXPECT_EQ(atEnd->param(kAmountId), 0.3);
    EXPECT_TRUE(sameOutput(*atEnd, *plain, kPrime, kPrime + 64));
    ASSERT_EQ(plain->step(64), kResultOk);
    ASSERT_EQ(atEnd->step(64), kResultOk);
    ASSERT_EQ(atNextStart->step(64, &start), kResultOk);
    EXPECT_TRUE(sameOutput(*atEnd, *atNextStart, kPrime, kPrime + 128));
    EXPECT_TRUE(differs(*atEnd, *plain, kPrime + 64, kPrime + 128));
}

// Each bad point is dropped on its own, without spoiling the rest of its queue. Only the last of
// the six points in messy survives, so the run must match one with a single point of 1.0 at offset
// 20.
TEST(EffectProcess, InvalidPointsAreSkipped) {
    auto messy = primed(0.0);
    auto clean = primed(0.0);
    auto onlyInvalid = primed(0.0);
    auto plain = primed(0.0);
    ParameterChanges m;
    ParamValueQueue& q = m.addQueue(kAmountId);
    q.add(-1, 0.9);
    q.add(5, std::numeric_limits<double>::infinity());
    q.add(6, std::numeric_limits<double>::quiet_NaN());
    // Offset 65 is the first one refused in a 64-sample block, as 64 itself still counts as the
    // block end.
    q.add(65, 0.1);
    q.add(30, 0.2); // its read fails
    // Points are counted from 0, so index 4 is the one at offset 30 added just above.
    q.failPoint(4);
    q.add(20, 1.7); // applied as 1.0
    ParameterChanges c;
    c.addPoint(kAmountId, 20, 1.0);
    ParameterChanges bad;
    bad.addPoint(kAmountId, 65, 0.9);
    bad.addPoint(kAmountId, -1, 0.9);
    ASSERT_EQ(messy->step(64, &m), kResultOk);
    ASSERT_EQ(clean->step(64, &c), kResultOk);
    ASSERT_EQ(onlyInvalid->step(64, &bad), kResultOk);
    ASSERT_EQ(plain->step(64), kResultOk);
    EXPECT_TRUE(sameOutput(*messy, *clean, kPrime, kPrime + 64));
    EXPECT_TRUE(sameOutput(*onlyInvalid, *plain, kPrime, kPrime + 64));
    EXPECT_EQ(messy->param(kAmountId), 1.0);
    // Skipped points must leave the parameter alone too, not just the audio: 0.9 never shows up
    // here.
    EXPECT_EQ(onlyInvalid->param(kAmountId), 0.0);
}

// Bypass switches at 0.5: a value of 0.5 is on, 0.49 is off. One 64-sample block with a point at
// 32 must equal two 32-sample blocks with the switch at their starts, so the split falls exactly
// on the point's offset.
TEST(EffectProcess, BypassPoints) {
    auto automated = primed(1.0);
    auto direct = primed(1.0);
    ParameterChanges c;
    c.addPoint(kBypassId, 0, 0.5); // on
    c.addPoint(kBypassId, 32, 0.49);
    ASSERT_EQ(automated->step(64, &c), kResultOk);
    // The value reads back as 0.0 and not 0.49, since bypass is kept as a plain on or off.
    EXPECT_EQ(automated->param(kBypassId), 0.0);
    ParameterChanges on;
    on.addPoint(kBypassId, 0, 1.0);
    ParameterChanges off;
    off.addPoint(kBypassId, 0, 0.0);
    ASSERT_EQ(direct->step(32, &on), kResultOk);
    ASSERT_EQ(direct->step(32, &off), kResultOk);
    EXPECT_TRUE(sameOutput(*automated, *direct, kPrime, kPrime + 64));
}

// A host may send parameter changes without audio. With 0 samples, offset 0 is both start and end
// of the block and is accepted, while offset 1 is past it. The empty step adds nothing to out or
// pos, so both runs stay aligned for the comparison.
TEST(EffectProcess, ZeroSampleBlockOnlyAppliesPoints) {
    auto flushed = primed(0.0);
    auto set = primed(0.0);
    ParameterChanges c;
    c.addPoint(kAmountId, 0, 0.2);
    c.addPoint(kBypassId, 0, 1.0);
    c.addPoint(kAmountId, 1, 0.9); // past the end of a 0-sample block
    ASSERT_EQ(flushed->step(0, &c), kResultOk);
    EXPECT_EQ(flushed->param(kAmountId), 0.2);
    EXPECT_EQ(flushed->param(kBypassId), 1.0);
    set->inst.controller()->setParamNormalized(kAmountId, 0.2);
    set->inst.controller()->setParamNormalized(kBypassId, 1.0);
    for (Runner* r : {flushed.get(), set.get()}) {
        ASSERT_EQ(r->step(512), kResultOk);
    }
    EXPECT_TRUE(sameOutput(*flushed, *set, kPrime, kPrime + 512));
}

// makeInstance() initialises the plug-in but does not start it. A block with samples is then
// refused before its points are read into the parameter, which keeps its default of 0.5; the same
// changes with 0 samples need no preparation and are applied.
TEST(EffectProcess, NoAudioWithoutPreparation) {
    Instance inst = makeInstance();
    AudioBlock block(2, 2, 64);
    ParameterChanges c;
    c.addPoint(kAmountId, 0, 0.8);
    EXPECT_EQ(block.process(inst.processor(), 64, &c), kNotInitialized);
    EXPECT_EQ(inst.controller()->getParamNormalized(kAmountId), 0.5);
    EXPECT_EQ(block.process(inst.processor(), 0, &c), kResultOk);
    EXPECT_EQ(inst.controller()->getParamNormalized(kAmountId), 0.8);
}

TEST(EffectProcess, MalformedCallsAreRefused) {
    using Mutation = void (*)(ProcessData&, ParameterChanges&);
    // Each row breaks one thing in an otherwise valid stereo call. The changes already hold a
    // queue for the amount, so adding another for the same ID makes the duplicate.
    const struct {
        const char* what;
        Mutation mutate;
    } cases[] = {
        {"negative samples", [](ProcessData& d, ParameterChanges&) { d.numSamples = -1; }},
        {"negative inputs", [](ProcessData& d, ParameterChanges&) { d.numInputs = -1; }},
        {"negative outputs", [](ProcessData& d, ParameterChanges&) { d.numOutputs = -1; }},
        {"sample size", [](ProcessData& d, ParameterChanges&) { d.symbolicSampleSize = 2; }},
        {"two inputs", [](ProcessData& d, ParameterChanges&) { d.numInputs = 2; }},
        {"two outputs", [](ProcessData& d, ParameterChanges&) { d.numOutputs = 2; }},
        {"no input record", [](ProcessData& d, ParameterChanges&) { d.inputs = nullptr; }},
        {"no output record", [](ProcessData& d, ParameterChanges&) { d.outputs = nullptr; }},
        {"input width", [](ProcessData& d, ParameterChanges&) { d.inputs[0].numChannels = 1; }},
        {"output width", [](ProcessData& d, ParameterChanges&) { d.outputs[0].numChannels = 3; }},
        {"no output list",
         [](ProcessData& d, ParameterChanges&) { d.outputs[0].channelBuffers32 = nullptr; }},
        {"null output channel",
         [](ProcessData& d, ParameterChanges&) { d.outputs[0].channelBuffers32[1] = nullptr; }},
        {"duplicate queue", [](ProcessData&, ParameterChanges& c) { c.addQueue(kAmountId); }},
        {"negative queue count", [](ProcessData&, ParameterChanges& c) { c.setReportedCount(-1); }},
        {"negative point count",
         [](ProcessData&, ParameterChanges& c) { c.find(kAmountId)->setReportedPointCount(-1); }},
    };
    // One instance serves all rows, so an amount of 0.5 after each row also shows that no earlier
    // refusal left its 0.9 behind.
    Instance inst = makeInstance();
    ASSERT_EQ(inst.plugin->start(44100, 64), kResultOk);
    AudioBlock block(2, 2, 64);
    float* savedRight = nullptr;
    for (const auto& c : cases) {
        ParameterChanges changes;
        changes.addPoint(kAmountId, 0, 0.9);
        // The value 7.0 marks the outputs: finding it afterwards shows that the call was refused
        // before any audio was written.
        block.fillOutputs(7.0);
        ProcessData& data = block.data(64, &changes);
        // Taken before the mutation, as one row nulls this very entry and the right channel could
        // not be read through the list afterwards.
        savedRight = data.outputs[0].channelBuffers32[1];
        c.mutate(data, changes);
        EXPECT_EQ(inst.processor()->process(data), kInvalidArgument) << c.what;
        EXPECT_EQ(inst.controller()->getParamNormalized(kAmountId), 0.5) << c.what;
        EXPECT_EQ(block.out32(0)[0], 7.0f) << c.what;
        EXPECT_EQ(savedRight[63], 7.0f) << c.what;
        block.data(64).outputs[0].channelBuffers32[1] = savedRight; // the block's own list
    }
    // Other IDs and null queues are ignored.
    ParameterChanges changes;
    changes.addPoint(7, 0, 0.1);
    changes.addNullQueue();
    changes.addPoint(kAmountId, 0, 0.9);
    EXPECT_EQ(block.process(inst.processor(), 64, &changes), kResultOk);
    EXPECT_EQ(inst.controller()->getParamNormalized(kAmountId), 0.9);
}

// An output bus with 0 channels is valid, unlike the 3 channels refused above. There is nowhere to
// write audio, but the point at offset 3 must still reach the parameter.
TEST(EffectProcess, OutputBusWithoutChannelsOnlyFlushes) {
    Instance inst = makeInstance();
    ASSERT_EQ(inst.plugin->start(44100, 64), kResultOk);
    AudioBlock block(2, 0, 64);
    ParameterChanges changes;
    changes.addPoint(kBypassId, 3, 1.0);
    EXPECT_EQ(block.process(inst.processor(), 64, &changes), kResultOk);
    EXPECT_EQ(inst.controller()->getParamNormalized(kBypassId), 1.0);
}

TEST(EffectProcess, MonoInstanceRefusesAStereoInputBus) {
    Runner mono(1, 64);
    ProcessData& data = mono.block.data(64);
    data.inputs[0].numChannels = 2;
    EXPECT_EQ(mono.inst.processor()->process(data), kInvalidArgument);
    // A correct call right after the refused one must succeed, so the refusal does not disable the
    // instance.
    ProcessData& ok = mono.block.data(64);
    EXPECT_EQ(mono.inst.processor()->process(ok), kResultOk);
}

TEST(EffectProcess, OutputSilenceFlags) {
    Runner r(2, 4096);
    r.fill(4096);
    ProcessData& data = r.block.data(4096);
    // Stale bits on purpose: the effect must overwrite the flags, not add to them. Merging would
    // give 0xF3 instead of the 3 expected below, one bit for each channel.
    data.outputs[0].silenceFlags = 0xF0;
    ASSERT_EQ(r.inst.processor()->process(data), kResultOk);
    EXPECT_EQ(r.block.outputSilence(), 3u); // still inside the latency: all zeros
    // The block above bypassed step(), so the signal position is moved on by hand to keep the
    // input continuous.
    r.pos = 4096;
    r.run(kPrime, 4096);
    ASSERT_EQ(r.step(512), kResultOk);
    EXPECT_EQ(r.block.outputSilence(), 0u);
}

TEST(EffectProcess, SilentInputChannelsReadAsZeros) {
    Runner flagged(2, 4096);
    Runner zeros(2, 4096);
    // The value is a bit mask, so 2 selects channel 1. This run still has the signal in that
    // channel's buffer and only flags it silent, whereas the other run feeds real zeros.
    flagged.inputSilence = 2;
    zeros.zeroInput = 2;
    flagged.run(4096, 1024);
    zeros.run(4096, 1024);
    flagged.inputSilence = 0;
    zeros.zeroInput = 0;
    // Long enough for the first 4096 inputs to come out: they end at output 27064 + 4096 = 31160,
    // and the runs reach 32184.
    flagged.run(kLatency44k + 1024, 4096);
    zeros.run(kLatency44k + 1024, 4096);
    EXPECT_TRUE(sameOutput(flagged, zeros, 0, flagged.out[0].size()));
    double energy = 0.0;
    // Channel 0 was never silenced, so its delayed signal must be audible here. Without this check
    // two all-zero outputs would pass as equal.
    for (int n = kLatency44k; n < kLatency44k + 4096; ++n) {
        energy += std::abs(flagged.out[0][n]);
    }
    EXPECT_GT(energy, 0.0);
}

// A host that processes, deactivates and activates again hears a fresh
// instance, at either sample size.
TEST(EffectProcess, ReactivatedInstanceRunsAsAFreshOne) {
    constexpr std::int64_t kTotal = 2 * 44100;
    for (const int32 sampleSize : {kSample32, kSample64}) {
        Runner fresh(2, 4096, sampleSize);
        fresh.inst.controller()->setParamNormalized(kAmountId, 1.0);
        fresh.run(kTotal, 512);
        Runner used(2, 4096, sampleSize);
        used.inst.controller()->setParamNormalized(kAmountId, 1.0);
        // One second in blocks of 1000 leaves 44 full blocks and one of 100, a history quite
        // unlike the 512-sample blocks of the fresh run.
        used.run(kTotal / 2, 1000);
        used.inst.plugin->stop();
        ASSERT_EQ(used.inst.plugin->start(44100.0, 4096, sampleSize), kResultOk);
        // Signal position and kept output both restart, so that sample 0 means the same in both
        // runs. The amount is not set again: equality also needs it to survive the stop and start.
        used.pos = 0;
        for (auto& channel : used.out) {
            channel.clear();
        }
        used.run(kTotal, 512);
        EXPECT_TRUE(sameOutput(fresh, used, 0, kTotal)) << "sample size " << sampleSize;
    }
}

// Amount 0 gives the input delayed by exactly the latency, bit for bit with
// 64-bit samples, for stereo and mono instances.
TEST(EffectProcess, AmountZeroIsTheDelayedInput) {
    for (int32 channels : {2, 1}) {
        Runner r(channels, 1000, kSample64);
        r.inst.controller()->setParamNormalized(kAmountId, 0.0);
        r.run(kLatency44k + 3000, 1000);
        for (int c = 0; c < channels; ++c) {
            // Steps of 97 keep the check short and still hit the last silent sample, as 279 * 97 =
            // 27063.
            for (int n = 0; n < kLatency44k; n += 97) {
                ASSERT_EQ(r.out[c][n], 0.0) << n;
            }
            for (int n = kLatency44k; n < kLatency44k + 3000; ++n) {
                // Exact equality is possible because 64-bit samples are never narrowed to float on
                // the way in or out. Output 27064 pairs with input 0.
                ASSERT_EQ(r.out[c][n], testSignal(n - kLatency44k, c)) << channels << " " << n;
            }
        }
    }
}

} // namespace
} // namespace zel::oneknob::test
