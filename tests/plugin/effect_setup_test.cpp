// Bus queries, bus arrangements, processing set-up, activation, latency and
// tail, through the built bundle.
#include "tests/plugin/plugin_fixture.h"

namespace zel::oneknob::test {
namespace {

// A refused query must leave the caller's memory alone. Filling the whole BusInfo with 0x5A and
// comparing bytes catches a write to any part of it, and `arr` starts at 77 for the same reason.
TEST(EffectSetup, BusQueriesWithBadDirectionOrIndexAreRefused) {
    Instance inst = makeInstance();
    IComponent* c = inst.component();
    const struct {
        BusDirection dir;
        int32 index;
    } bad[] = {{2, 0}, {-1, 0}, {0, -1}, {1, -1}};
    for (const auto& b : bad) {
        BusInfo info;
        std::memset(&info, 0x5A, sizeof info);
        BusInfo untouched = info;
        EXPECT_EQ(c->getBusInfo(kAudio, b.dir, b.index, info), kInvalidArgument);
        EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
        EXPECT_EQ(c->activateBus(kAudio, b.dir, b.index, true), kInvalidArgument);
        SpeakerArrangement arr = 77;
        EXPECT_EQ(inst.processor()->getBusArrangement(b.dir, b.index, arr), kInvalidArgument);
        EXPECT_EQ(arr, 77u);
    }
    BusInfo info{};
    // A fresh instance is stereo and has one audio bus in each direction, so output index 1 is
    // already out of range further down.
    ASSERT_EQ(c->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(std::u16string(info.name), u"Input");
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags & BusInfo::kDefaultActive, BusInfo::kDefaultActive);
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(std::u16string(info.name), u"Output");
    EXPECT_EQ(c->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(inst.processor()->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
}

// An unsupported size is answered with kResultFalse here, while setup and process refuse the same
// value 2 with kInvalidArgument.
TEST(EffectSetup, SampleSizes) {
    Instance inst = makeInstance();
    EXPECT_EQ(inst.processor()->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(inst.processor()->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(inst.processor()->canProcessSampleSize(2), kResultFalse);
    EXPECT_EQ(inst.processor()->canProcessSampleSize(-1), kResultFalse);
}

// The calls build on each other and can't be reordered: no set-up, refused set-ups, a valid one,
// active, inactive. The latency serves as the probe, since it stays 0 until a set-up has
// succeeded.
TEST(EffectSetup, SetupProcessingChecks) {
    Instance inst = makeInstance();
    PluginInstance& p = *inst.plugin;
    EXPECT_EQ(p.setActive(true), kNotInitialized); // no set-up yet
    EXPECT_EQ(p.setup(22050, 512), kInvalidArgument);
    // The rate has to match exactly; 44100.5 is not rounded to 44100.
    EXPECT_EQ(p.setup(44100.5, 512), kInvalidArgument);
    EXPECT_EQ(p.setup(48000, 0), kInvalidArgument);
    EXPECT_EQ(p.setup(48000, 512, 2), kInvalidArgument);
    EXPECT_EQ(p.setActive(true), kNotInitialized); // refused set-ups count for nothing
    EXPECT_EQ(inst.processor()->getLatencySamples(), 0u);
    EXPECT_EQ(p.setup(48000, 512, kSample64), kResultOk);
    EXPECT_EQ(p.setActive(true), kResultOk);
    EXPECT_EQ(p.setup(44100, 512), kResultFalse); // while active
    // 27103 belongs to 48000 Hz. Reading 27064 here would mean that the set-up refused above had
    // got through.
    EXPECT_EQ(inst.processor()->getLatencySamples(), 27103u);
    EXPECT_EQ(p.setActive(false), kResultOk);
    // 1 is the smallest block size, as 0 was refused above. The new latency shows at once, without
    // another activation.
    EXPECT_EQ(p.setup(44100, 1), kResultOk);
    EXPECT_EQ(inst.processor()->getLatencySamples(), 27064u);
}

// The tail is the latency plus one second of samples: 27064 + 44100 = 71164. The latency does not
// simply double with the rate: 88200 Hz has 54129, one more than twice 27064, and 96000 Hz one
// more than twice 27103.
TEST(EffectSetup, LatencyAndTailAtTheFourRates) {
    const struct {
        double rate;
        uint32 latency;
        uint32 tail;
    } table[] = {{44100, 27064, 71164},
                 {48000, 27103, 75103},
                 {88200, 54129, 142329},
                 {96000, 54207, 150207}};
    // One instance goes through all four set-ups in turn, so nothing of an earlier rate may linger
    // in the two values.
    Instance inst = makeInstance();
    EXPECT_EQ(inst.processor()->getLatencySamples(), 0u);
    EXPECT_EQ(inst.processor()->getTailSamples(), 0u);
    for (const auto& row : table) {
        ASSERT_EQ(inst.plugin->setup(row.rate, 256), kResultOk);
        EXPECT_EQ(inst.processor()->getLatencySamples(), row.latency) << row.rate;
        EXPECT_EQ(inst.processor()->getTailSamples(), row.tail) << row.rate;
    }
}

// Input and output need one bus each, both of the same width, mono or stereo. Anything else tried
// here, including a null list, gets kResultFalse and not kInvalidArgument.
TEST(EffectSetup, BusArrangements) {
    Instance inst = makeInstance();
    IAudioProcessor* p = inst.processor();
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement surround = 0x3F; // 5.1
    SpeakerArrangement pair[2] = {stereo, stereo};
    EXPECT_EQ(p->setBusArrangements(&stereo, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(p->setBusArrangements(&surround, 1, &surround, 1), kResultFalse);
    EXPECT_EQ(p->setBusArrangements(pair, 2, &stereo, 1), kResultFalse);
    EXPECT_EQ(p->setBusArrangements(&stereo, 0, &stereo, 1), kResultFalse);
    EXPECT_EQ(p->setBusArrangements(nullptr, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(p->setBusArrangements(&stereo, 1, nullptr, 1), kResultFalse);

    ASSERT_EQ(inst.plugin->setup(48000, 256), kResultOk);
    ASSERT_EQ(inst.plugin->setActive(true), kResultOk);
    EXPECT_EQ(p->setBusArrangements(&mono, 1, &mono, 1), kResultFalse); // width while active
    // Asking for the arrangement already in force changes nothing, so it succeeds even while
    // active.
    EXPECT_EQ(p->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
    ASSERT_EQ(inst.plugin->setActive(false), kResultOk);

    EXPECT_EQ(p->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(p->getBusArrangement(kInput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    BusInfo info{};
    ASSERT_EQ(inst.component()->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(p->getLatencySamples(), 27103u); // prepared again for one channel
    // Works without a new setup call: the rate and block size given while the instance was stereo
    // carry over to the new width.
    EXPECT_EQ(inst.plugin->setActive(true), kResultOk);
}

// Repeating a state is not an error. Activating twice and deactivating twice both return
// kResultOk, so a caller need not track the state itself.
TEST(EffectSetup, ActiveAndProcessingFlags) {
    Instance inst = makeInstance();
    ASSERT_EQ(inst.plugin->setup(44100, 64), kResultOk);
    EXPECT_EQ(inst.plugin->setProcessing(true), kResultOk); // allowed before activation
    EXPECT_EQ(inst.plugin->setProcessing(false), kResultOk);
    EXPECT_EQ(inst.plugin->setActive(true), kResultOk);
    EXPECT_EQ(inst.plugin->setActive(true), kResultOk);
    EXPECT_EQ(inst.plugin->setActive(false), kResultOk);
    EXPECT_EQ(inst.plugin->setActive(false), kResultOk);
}

} // namespace
} // namespace zel::oneknob::test
