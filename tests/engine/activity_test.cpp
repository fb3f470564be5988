// The engine's reading of what each stage did: it leaves every output bit as
// it was, and it places the breaths, the thump, the rumble and the sibilance
// where the scene put them.
#include "engine/activity.h"
#include "engine/engine.h"

#include "tests/common/bit_exact.h"
#include "tests/common/realtime.h"
#include "tests/common/vector_width.h"
#include "tests/engine/activity_recorder.h"
#include "tests/engine/fault_scene.h"
#include "tests/engine/slices_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using zel::oneknob::ActivitySink;
using zel::oneknob::Engine;
using zel::oneknob::GainReading;
using zel::oneknob::SliceActivity;

struct Stereo {
    std::vector<float> left, right;
};

// The scene on the left; on the right, lower and a few samples later.
Stereo sceneInput(const zel::test::FaultScene& scene) {
    Stereo s{scene.input, std::vector<float>(scene.input.size(), 0.0f)};
    for (std::size_t i = 7; i < s.right.size(); ++i) {
        s.right[i] = 0.8f * s.left[i - 7];
    }
    return s;
}

// Blocks of changing length, none longer than a slice, and the amount and
// bypass of each: ramps both ways, the extra breath gain coming and going.
constexpr std::size_t kBlockLengths[] = {512, 1, 300, 2048, 77};
double amountOf(std::size_t block) {
    constexpr double kAmounts[] = {1.0, 0.75, 1.0, 0.5, 0.25, 1.0, 0.0, 1.0};
    return kAmounts[(block / 40) % std::size(kAmounts)];
}
bool bypassOf(std::size_t block) {
    return block % 151 == 75;
}

struct Block {
    std::size_t pos, frames;
};
std::vector<Block> blocksOf(std::size_t total) {
    std::vector<Block> blocks;
    for (std::size_t pos = 0, turn = 0; pos < total; ++turn) {
        const std::size_t n = std::min(kBlockLengths[turn % std::size(kBlockLengths)], total - pos);
        blocks.push_back({pos, n});
        pos += n;
    }
    return blocks;
}

// The engine's output for `in` through process, block by block.
Stereo processed(Engine& engine, const Stereo& in) {
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    const std::vector<Block> blocks = blocksOf(in.left.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const float* src[2] = {in.left.data() + blocks[b].pos, in.right.data() + blocks[b].pos};
        float* dst[2] = {out.left.data() + blocks[b].pos, out.right.data() + blocks[b].pos};
        engine.process(src, dst, static_cast<std::int32_t>(blocks[b].frames), amountOf(b),
                       bypassOf(b));
    }
    return out;
}

// The same through the engine's parts, a slice apart, as the renderer runs them.
Stereo inFlight(Engine& engine, const Stereo& in) {
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    const std::vector<Block> blocks = blocksOf(in.left.size());
    zel::test::runInFlight(
        engine, blocks.size(),
        [&](zel::oneknob::EngineSlice& s, std::size_t b) {
            const float* src[2] = {in.left.data() + blocks[b].pos, in.right.data() + blocks[b].pos};
            engine.runFront(s, src, static_cast<std::int32_t>(blocks[b].frames), amountOf(b),
                            bypassOf(b));
        },
        [&](zel::oneknob::EngineSlice& s, std::size_t b) {
            float* dst[2] = {out.left.data() + blocks[b].pos, out.right.data() + blocks[b].pos};
            engine.runBack(s, dst);
        });
    return out;
}

// Frames each stage acted on over a run, and the events it found.
struct Totals {
    std::int64_t plosive = 0, rumble = 0, breath = 0, deess = 0, extra = 0, gap = 0;
    int plosives = 0, breaths = 0;
};
Totals totalsOf(const std::vector<SliceActivity>& slices) {
    Totals t;
    for (const SliceActivity& s : slices) {
        t.plosive += s.plosive.actedFrames;
        t.rumble += s.rumble.engagedFrames;
        t.breath += s.breath.actedFrames;
        t.deess += s.deess.actedFrames;
        t.extra += s.extraBreath.actedFrames;
        t.gap += s.gap.actedFrames;
        t.plosives += s.plosives.count;
        t.breaths += s.breaths.count;
    }
    return t;
}

struct Case {
    const char* name;
    double rate;
    int channels;
};

class ReadingLeavesTheOutput : public ::testing::TestWithParam<Case> {};

// With a sink attached, process and the parts run a slice apart give the
// bits the engine gives without one, the sink hears of every stage, and
// both ways give it the same records.
TEST_P(ReadingLeavesTheOutput, BitForBit) {
    const Case c = GetParam();
    const zel::test::FaultScene scene = zel::test::makeFaultScene(c.rate);
    const Stereo in = sceneInput(scene);
    const std::size_t records = blocksOf(in.left.size()).size();

    Engine plain;
    ASSERT_TRUE(plain.prepare(c.rate, 2048, c.channels));
    const Stereo want = processed(plain, in);

    std::vector<SliceActivity> byProcess;
    for (const bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "slices in flight" : "process");
        Engine engine;
        ASSERT_TRUE(engine.prepare(c.rate, 2048, c.channels));
        zel::test::ActivityRecorder sink(records);
        engine.readActivity(&sink);
        const Stereo got = sliced ? inFlight(engine, in) : processed(engine, in);
        EXPECT_TRUE(zel::test::sameSamples(got.left, want.left));
        if (c.channels == 2) {
            EXPECT_TRUE(zel::test::sameSamples(got.right, want.right));
        }
        ASSERT_EQ(sink.slices.size(), records);
        const Totals t = totalsOf(sink.slices);
        EXPECT_GT(t.plosive, 0);
        EXPECT_GT(t.rumble, 0);
        EXPECT_GT(t.breath, 0);
        EXPECT_GT(t.deess, 0);
        EXPECT_GT(t.extra, 0);
        EXPECT_GT(t.gap, 0);
        EXPECT_GT(t.plosives, 0);
        EXPECT_GT(t.breaths, 0);
        if (!sliced) {
            byProcess = sink.slices;
            continue;
        }
        for (std::size_t i = 0; i < records; ++i) {
            EXPECT_TRUE(zel::test::sameActivity(sink.slices[i], byProcess[i])) << "slice " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ReadingLeavesTheOutput,
    ::testing::Values(Case{"Mono44k", 44100.0, 1}, Case{"Stereo44k", 44100.0, 2},
                      Case{"Mono48k", 48000.0, 1}, Case{"Stereo48k", 48000.0, 2},
                      Case{"Mono88k", 88200.0, 1}, Case{"Stereo88k", 88200.0, 2},
                      Case{"Mono96k", 96000.0, 1}, Case{"Stereo96k", 96000.0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// At every vector width the stages have, the reading leaves the output's bits.
TEST(ReadingLeavesTheOutput, AtEveryVectorWidth) {
    const zel::test::FaultScene scene = zel::test::makeFaultScene(48000.0);
    const Stereo in = sceneInput(scene);
    for (const zel::dsp::VectorWidth width : zel::test::vectorWidths()) {
        const zel::test::ScopedVectorWidth scope(width);
        SCOPED_TRACE(static_cast<int>(scope.inForce()));
        Engine plain;
        Engine read;
        ASSERT_TRUE(plain.prepare(48000.0, 2048, 2));
        ASSERT_TRUE(read.prepare(48000.0, 2048, 2));
        zel::test::ActivityRecorder sink(blocksOf(in.left.size()).size());
        read.readActivity(&sink);
        const Stereo want = processed(plain, in);
        const Stereo got = processed(read, in);
        EXPECT_TRUE(zel::test::sameSamples(got.left, want.left));
        EXPECT_TRUE(zel::test::sameSamples(got.right, want.right));
    }
}

// Reading allocates nothing and makes no system call: the records sit in
// the slice, and this sink only copies them into room made before.
TEST(ReadingLeavesTheOutput, IsRealtimeSafe) {
    const zel::test::FaultScene scene = zel::test::makeFaultScene(48000.0);
    const Stereo in = sceneInput(scene);
    Engine engine;
    ASSERT_TRUE(engine.prepare(48000.0, 512, 2));
    // Room for both runs of the probe.
    zel::test::ActivityRecorder sink(2 * (in.left.size() / 512 + 1));
    engine.readActivity(&sink);
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    const auto report = zel::test::probeRealtime([&] {
        for (std::size_t pos = 0; pos + 512 <= in.left.size(); pos += 512) {
            const float* src[2] = {in.left.data() + pos, in.right.data() + pos};
            float* dst[2] = {out.left.data() + pos, out.right.data() + pos};
            engine.process(src, dst, 512, pos < in.left.size() / 2 ? 1.0 : 0.6, false);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
    EXPECT_GT(totalsOf(sink.slices).breath, 0);
}

// The records of the hum scene at full amount, in the input's frames.
class ReadingOfTheScene : public ::testing::Test {
protected:
    static constexpr double kRate = 44100.0;
    static constexpr int kBlock = 512;

    static void SetUpTestSuite() {
        scene_ = new zel::test::FaultScene(
            zel::test::makeFaultScene(kRate, zel::test::SceneRumble::hum));
        Engine engine;
        ASSERT_TRUE(engine.prepare(kRate, kBlock, 1));
        latency_ = engine.latency();
        std::vector<float> in = scene_->input;
        in.resize(in.size() + static_cast<std::size_t>(latency_), 0.0f);
        std::vector<float> out(in.size());
        sink_ = new zel::test::ActivityRecorder(in.size() / kBlock + 1);
        engine.readActivity(sink_);
        for (std::size_t pos = 0; pos < in.size(); pos += kBlock) {
            const int n = static_cast<int>(std::min<std::size_t>(kBlock, in.size() - pos));
            const float* src[1] = {in.data() + pos};
            float* dst[1] = {out.data() + pos};
            engine.process(src, dst, n, 1.0, false);
        }
    }
    static void TearDownTestSuite() {
        delete scene_;
        delete sink_;
    }

    static const std::vector<SliceActivity>& slices() { return sink_->slices; }
    static const zel::test::FaultScene& scene() { return *scene_; }
    // An output frame as the input frame it carries.
    static std::int64_t inputFrame(std::int64_t outputFrame) { return outputFrame - latency_; }
    static std::int64_t at(double seconds) {
        return static_cast<std::int64_t>(scene_->at(seconds));
    }

    struct Placed {
        std::int64_t start, end;
        double levelDb;
    };
    // The events of one detector, in input frames.
    template <class Events> static std::vector<Placed> eventsOf(Events events) {
        std::vector<Placed> placed;
        for (const SliceActivity& s : slices()) {
            const zel::oneknob::EventReading& r = events(s);
            for (int i = 0; i < r.count; ++i) {
                const auto& e = r.ended[static_cast<std::size_t>(i)];
                placed.push_back({inputFrame(e.start), inputFrame(e.end), e.levelDb});
            }
            EXPECT_EQ(r.dropped, 0);
        }
        return placed;
    }
    // The lowest gain of one stage over the readings that lie inside
    // input frames begin .. end - 1 (0 dB when none does).
    template <class Gain> static double lowestDb(std::int64_t begin, std::int64_t end, Gain gain) {
        double lowest = 0.0;
        for (const SliceActivity& s : slices()) {
            const GainReading& g = gain(s);
            const std::int64_t first = inputFrame(g.firstFrame);
            if (g.frames > 0 && first >= begin && first + g.frames <= end) {
                lowest = std::min(lowest, g.minDb);
            }
        }
        return lowest;
    }
    static zel::test::Span inner(zel::test::Span span, double margin) {
        return {span.begin + scene().at(margin), span.end - scene().at(margin)};
    }

    static zel::test::FaultScene* scene_;
    static zel::test::ActivityRecorder* sink_;
    static std::int64_t latency_;
};

zel::test::FaultScene* ReadingOfTheScene::scene_ = nullptr;
zel::test::ActivityRecorder* ReadingOfTheScene::sink_ = nullptr;
std::int64_t ReadingOfTheScene::latency_ = 0;

// Each placed breath is one breath event, its ends within 50 ms (four of the
// detector's hops) and its level within 3 dB of the breath's; no breath
// event reaches into a syllable. (Near-silent gaps count as breaths too.)
TEST_F(ReadingOfTheScene, BreathEventsStandOnTheBreaths) {
    const std::vector<Placed> events =
        eventsOf([](const SliceActivity& s) -> const auto& { return s.breaths; });
    const std::int64_t tolerance = at(0.05);
    for (const zel::test::Span& b : scene().breaths) {
        const auto begin = static_cast<std::int64_t>(b.begin);
        const auto end = static_cast<std::int64_t>(b.end);
        SCOPED_TRACE(static_cast<double>(begin) / kRate);
        const auto over = std::count_if(events.begin(), events.end(), [&](const Placed& e) {
            return e.start < end && e.end > begin;
        });
        ASSERT_EQ(over, 1);
        const Placed& e = *std::find_if(events.begin(), events.end(), [&](const Placed& p) {
            return p.start < end && p.end > begin;
        });
        EXPECT_NEAR(static_cast<double>(e.start), static_cast<double>(begin),
                    static_cast<double>(tolerance));
        EXPECT_NEAR(static_cast<double>(e.end), static_cast<double>(end),
                    static_cast<double>(tolerance));
        EXPECT_NEAR(e.levelDb,
                    zel::test::rmsDb(scene().input, static_cast<std::size_t>(e.start),
                                     static_cast<std::size_t>(e.end)),
                    3.0);
    }
    for (const zel::test::Span& syllable : scene().syllables) {
        const zel::test::Span core = inner(syllable, 0.03);
        for (const Placed& e : events) {
            EXPECT_FALSE(e.start < static_cast<std::int64_t>(core.end) &&
                         e.end > static_cast<std::int64_t>(core.begin))
                << "breath event at " << static_cast<double>(e.start) / kRate;
        }
    }
}

// The thump is the one plosive event, starting within 10 ms before and
// 30 ms after it; the gains show the softening there.
TEST_F(ReadingOfTheScene, ThePlosiveEventIsTheThump) {
    const std::vector<Placed> events =
        eventsOf([](const SliceActivity& s) -> const auto& { return s.plosives; });
    const auto thump = static_cast<std::int64_t>(scene().thump.begin);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GE(events[0].start, thump - at(0.01));
    EXPECT_LE(events[0].start, thump + at(0.03));
    EXPECT_LE(events[0].end, static_cast<std::int64_t>(scene().thump.end) + at(0.1));
    EXPECT_LT(lowestDb(
                  thump, thump + at(0.05),
                  [](const SliceActivity& s) -> const auto& { return s.plosive; }),
              -3.0);
}

// The rumble filter engages on the hum once its evidence is in (0.8 s of it,
// counted from when the analysis rings are full, 0.51 s after the reset, and
// the hum is there), its corner glides to the 41.25 Hz cap, and it lets go
// within 4.5 s after the hum (a 2 s release, the glide down, a 0.25 s fade).
TEST_F(ReadingOfTheScene, RumbleEngagesOnTheHum) {
    const std::int64_t humFrom = static_cast<std::int64_t>(scene().rumbleSpan.begin);
    const std::int64_t humTo = static_cast<std::int64_t>(scene().rumbleSpan.end);
    for (const SliceActivity& s : slices()) {
        const zel::oneknob::RumbleReading& r = s.rumble;
        const std::int64_t first = inputFrame(r.gain.firstFrame);
        const std::int64_t last = first + r.gain.frames;
        SCOPED_TRACE(static_cast<double>(first) / kRate);
        if (last <= std::max(humFrom, at(0.51)) + at(0.8) || first >= humTo + at(4.5)) {
            EXPECT_EQ(r.engagedFrames, 0);
        }
        if (first >= humFrom + at(1.5) && last <= humTo + at(2.0)) {
            EXPECT_EQ(r.engagedFrames, r.gain.frames);
        }
        if (first >= humFrom + at(3.0) && last <= humTo) {
            EXPECT_GE(r.cutoffMinHz, 40.0);
            EXPECT_LE(r.cutoffMaxHz, 41.25);
        }
    }
}

// The de-esser cuts on the sibilant and leaves the syllables.
TEST_F(ReadingOfTheScene, DeesserCutsOnTheSibilance) {
    const auto deess = [](const SliceActivity& s) -> const auto& {
        return s.deess;
    };
    const zel::test::Span hiss = scene().sibilant;
    EXPECT_LT(
        lowestDb(static_cast<std::int64_t>(hiss.begin), static_cast<std::int64_t>(hiss.end), deess),
        -2.0);
    for (const zel::test::Span& syllable : scene().syllables) {
        const zel::test::Span core = inner(syllable, 0.06);
        EXPECT_GT(lowestDb(static_cast<std::int64_t>(core.begin),
                           static_cast<std::int64_t>(core.end), deess),
                  -0.5)
            << "syllable at " << static_cast<double>(syllable.begin) / kRate;
    }
}

// At full amount the extra breath gain takes the breaths' middles down by
// most of its 53 dB; it and the gap gain have let go 0.1 s into a syllable.
TEST_F(ReadingOfTheScene, ExtraBreathAndGapGainsActBetweenSyllables) {
    const auto extra = [](const SliceActivity& s) -> const auto& {
        return s.extraBreath;
    };
    const auto gap = [](const SliceActivity& s) -> const auto& {
        return s.gap;
    };
    for (const zel::test::Span& b : scene().breaths) {
        const zel::test::Span core = inner(b, 0.08);
        EXPECT_LT(lowestDb(static_cast<std::int64_t>(core.begin),
                           static_cast<std::int64_t>(core.end), extra),
                  -40.0);
    }
    for (const zel::test::Span& syllable : scene().syllables) {
        const zel::test::Span core = inner(syllable, 0.1);
        const auto begin = static_cast<std::int64_t>(core.begin);
        const auto end = static_cast<std::int64_t>(core.end);
        EXPECT_GT(lowestDb(begin, end, extra), -1.0);
        EXPECT_GT(lowestDb(begin, end, gap), -1.0);
    }
}

// A sink attached in mid-stream gets the records from the next slice on,
// the same as one attached from the start: the stages run alike either way.
// Only an event already running then (here the first breath) starts at the
// first frame read.
TEST_F(ReadingOfTheScene, ASinkAttachedLateReadsTheSame) {
    Engine engine;
    ASSERT_TRUE(engine.prepare(kRate, kBlock, 1));
    zel::test::ActivityRecorder late(slices().size());
    std::vector<float> in = scene().input;
    in.resize(in.size() + static_cast<std::size_t>(latency_), 0.0f);
    std::vector<float> out(in.size());
    constexpr std::size_t kAttachAt = 300; // blocks
    for (std::size_t b = 0; b * kBlock < in.size(); ++b) {
        if (b == kAttachAt) {
            engine.readActivity(&late);
        }
        const std::size_t pos = b * kBlock;
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, in.size() - pos));
        const float* src[1] = {in.data() + pos};
        float* dst[1] = {out.data() + pos};
        engine.process(src, dst, n, 1.0, false);
    }
    ASSERT_EQ(late.slices.size(), slices().size() - kAttachAt);
    // `readFrom`: the first frame the late sink's detector read.
    int cutShort = 0;
    const auto matchEvents = [&](const zel::oneknob::EventReading& got,
                                 const zel::oneknob::EventReading& want, std::int64_t readFrom) {
        ASSERT_EQ(got.count, want.count);
        for (std::size_t j = 0; j < static_cast<std::size_t>(got.count); ++j) {
            cutShort += want.ended[j].start < readFrom ? 1 : 0;
            EXPECT_EQ(got.ended[j].start, std::max(want.ended[j].start, readFrom));
            EXPECT_EQ(got.ended[j].end, want.ended[j].end);
        }
    };
    for (std::size_t i = 0; i < late.slices.size(); ++i) {
        const SliceActivity& got = late.slices[i];
        const SliceActivity& want = slices()[kAttachAt + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(got.firstFrame, want.firstFrame);
        EXPECT_TRUE(zel::test::sameGain(got.plosive, want.plosive));
        EXPECT_TRUE(zel::test::sameGain(got.rumble.gain, want.rumble.gain));
        EXPECT_EQ(got.rumble.engagedFrames, want.rumble.engagedFrames);
        EXPECT_TRUE(zel::test::sameGain(got.breath, want.breath));
        EXPECT_TRUE(zel::test::sameGain(got.deess, want.deess));
        EXPECT_TRUE(zel::test::sameGain(got.extraBreath, want.extraBreath));
        EXPECT_TRUE(zel::test::sameGain(got.gap, want.gap));
        matchEvents(got.breaths, want.breaths, slices()[kAttachAt].breath.firstFrame);
        matchEvents(got.plosives, want.plosives, slices()[kAttachAt].plosive.firstFrame);
    }
    EXPECT_EQ(cutShort, 1);
}

} // namespace
