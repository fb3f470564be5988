// The test host against a small gain module built from our layer.
#include "tests/common/realtime.h"
#include "tests/host/host.h"
#include "vst3/ustring.h"
#include "vst3/vst3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zel::testhost;

using CounterFunc = int (*)();

// Looks up an exported counter of the loaded library and calls it. A missing symbol gives -1,
// which no counter in the test module can hold, so a lost export shows up as a failed comparison
// and not as a call through null.
int counter(const Module& m, const char* name) {
    auto f = reinterpret_cast<CounterFunc>(m.symbol(name));
    return f != nullptr ? f() : -1;
}

// Uses EXPECT_TRUE because the fatal ASSERT_ macros only work in functions returning void. A
// failed load therefore still returns null, and callers must check the pointer before they use it.
std::unique_ptr<Module> loadTestModule() {
    std::string error;
    auto m = Module::load(ZEL_TEST_BUNDLE, &error);
    EXPECT_TRUE(m) << error;
    return m;
}

TEST(TestHost, LoadsTheBundleAndListsItsClass) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    EXPECT_NE(m->path().find("/Contents/x86_64-linux/ZEL Test Module.so"), std::string::npos);
    // The counter is a global inside the library, so 1 also shows that no earlier test in this
    // process left the library mapped: a copy still loaded would go on counting from its old
    // value.
    EXPECT_EQ(counter(*m, "ZelTestModuleInitCount"), 1);
    EXPECT_STREQ(m->factoryInfo().vendor, "Zelvane Test");
    EXPECT_EQ(m->factoryInfo().flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(m->classes().size(), 1u);
    const ClassInfo& c = m->classes()[0];
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.name, "ZEL Test Gain");
    EXPECT_EQ(c.cardinality, kManyInstances);
    EXPECT_EQ(c.subCategories, "Fx");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.sdkVersion, "VST 3.8.1");
    EXPECT_EQ(c.unicodeName, u"ZEL Test Gain");
    EXPECT_TRUE(m->factory2());
    EXPECT_TRUE(m->factory3());
    // Pointer equality holds because findClass points into the Module's own class list. Such a
    // pointer must not outlive the Module.
    EXPECT_EQ(m->findClass("Audio Module Class"), &c);
    // The effect is component and controller in one object, so the factory registers no separate
    // controller class.
    EXPECT_EQ(m->findClass("Component Controller Class"), nullptr);
}

TEST(TestHost, TheModuleKnowsItsHandleAndBundle) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    using PathFunc = const char* (*)();
    using HandleFunc = void* (*)();
    auto path = reinterpret_cast<PathFunc>(m->symbol("ZelTestModuleBundlePath"));
    auto handle = reinterpret_cast<HandleFunc>(m->symbol("ZelTestModuleHandle"));
    ASSERT_NE(path, nullptr);
    ASSERT_NE(handle, nullptr);
    // The module returns the c_str of a static string that its next call overwrites, so the text
    // is copied into a std::string at once.
    EXPECT_EQ(std::string(path()), ZEL_TEST_BUNDLE);
    EXPECT_EQ(handle(), m->handle());
}

TEST(TestHost, OnlyTheEntryPointsAreExported) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    EXPECT_NE(m->symbol("ModuleEntry"), nullptr);
    EXPECT_NE(m->symbol("ModuleExit"), nullptr);
    EXPECT_NE(m->symbol("GetPluginFactory"), nullptr);
    // These are the mangled names of zel::vst::gPluginFactory and zel::vst::InitModule(). Both
    // exist in the library, so a null answer shows that they are kept out of its dynamic symbol
    // table.
    EXPECT_EQ(m->symbol("_ZN3zel3vst14gPluginFactoryE"), nullptr);
    EXPECT_EQ(m->symbol("_ZN3zel3vst10InitModuleEv"), nullptr);
}

TEST(TestHost, FactoryIsSharedAndCounted) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    using FactoryFunc = IPluginFactory* (*)();
    auto get = reinterpret_cast<FactoryFunc>(m->symbol("GetPluginFactory"));
    ASSERT_NE(get, nullptr);
    // The factory already exists since loading, so this call takes the branch that adds a
    // reference and returns the same object. The release below gives that reference back; without
    // it the factory would stay alive after the Module let go of its own.
    IPluginFactory* again = get();
    EXPECT_EQ(again, m->factory());
    EXPECT_EQ(again->countClasses(), 1);
    again->release();
}

TEST(TestHost, UnloadCallsModuleExitOnce) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->unload());
    EXPECT_FALSE(m->unload());
    EXPECT_EQ(m->factory(), nullptr);
}

TEST(TestHost, RefusesAMissingBundle) {
    std::string error;
    EXPECT_FALSE(Module::load("/nonexistent/Nothing.vst3", &error));
    EXPECT_FALSE(error.empty());
}

TEST(TestHost, AModuleThatRefusesItsEntryIsNotUsed) {
    std::string error;
    EXPECT_FALSE(Module::load(ZEL_REFUSING_BUNDLE, &error));
    // The text matters here: the refusing module's GetPluginFactory returns null as well, so only
    // the message tells a refused entry from a missing factory.
    EXPECT_EQ(error, "ModuleEntry refused");
}

// Follows the module's entry count, which loading has already raised to 1. The second entry makes
// it 2, the first exit 1 and the next exit 0, which is the only step that runs DeinitModule. A
// further exit is refused, and the final entry brings the count back to 1 so that the Module's
// destructor finds an entry to balance.
TEST(TestHost, EntryAndExitAreCounted) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    using EntryFunc = bool (*)(void*);
    using ExitFunc = bool (*)();
    auto entry = reinterpret_cast<EntryFunc>(m->symbol("ModuleEntry"));
    auto exit = reinterpret_cast<ExitFunc>(m->symbol("ModuleExit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exit, nullptr);
    // Later checks compare against these starting values, so they test only what the calls below
    // change.
    const int inits = counter(*m, "ZelTestModuleInitCount");
    const int deinits = counter(*m, "ZelTestModuleDeinitCount");
    EXPECT_TRUE(entry(m->handle())); // a second entry: no second InitModule
    EXPECT_EQ(counter(*m, "ZelTestModuleInitCount"), inits);
    EXPECT_TRUE(exit());
    EXPECT_EQ(counter(*m, "ZelTestModuleDeinitCount"), deinits);
    EXPECT_TRUE(exit()); // the last exit: DeinitModule runs
    EXPECT_EQ(counter(*m, "ZelTestModuleDeinitCount"), deinits + 1);
    EXPECT_FALSE(exit());            // unbalanced
    EXPECT_TRUE(entry(m->handle())); // entered again, for the Module's own exit
    EXPECT_EQ(counter(*m, "ZelTestModuleInitCount"), inits + 1);
}

TEST(TestHost, CreatesAndReleasesInstances) {
    auto m = loadTestModule();
    ASSERT_TRUE(m);
    const Uid cid = m->classes()[0].cid;
    {
        // The inner scope destroys both instances before the live count is read again and well
        // before the Module unloads the code their destructors run.
        std::string error;
        auto a = PluginInstance::create(*m, cid, &error);
        ASSERT_TRUE(a) << error;
        auto b = PluginInstance::create(*m, cid, &error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(counter(*m, "ZelTestModuleLiveInstances"), 2);
        EXPECT_TRUE(a->singleComponent());
        EXPECT_TRUE(a->query<IUnitInfo>());
        EXPECT_TRUE(a->query<IEditController2>());
        EXPECT_TRUE(a->query<IProcessContextRequirements>());
        // With both halves in one object there is no second object to connect, and the effect
        // offers no connection point.
        EXPECT_FALSE(a->query<IConnectionPoint>());
    }
    EXPECT_EQ(counter(*m, "ZelTestModuleLiveInstances"), 0);
    // Unknown class and refused interface.
    tresult r = kResultOk;
    // No class is registered under this ID. Since r starts as kResultOk, the next check also
    // proves that create wrote a result.
    EXPECT_FALSE(m->create<IComponent>(Uid(1, 2, 3, 4), &r));
    EXPECT_EQ(r, kNoInterface);
    // Here the class exists but its object is no IPlugView; views come from createView on the
    // controller.
    EXPECT_FALSE(m->create<IPlugView>(cid, &r));
    EXPECT_EQ(r, kNoInterface);
    // The refused query above had a valid class ID, so a count of 0 shows that no effect object
    // was left behind by the failure.
    EXPECT_EQ(counter(*m, "ZelTestModuleLiveInstances"), 0);
}

// Gives each test a loaded module and one instance that is initialized but not started. Tests that
// process audio must call start themselves.
class TestHostInstance : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = loadTestModule();
        ASSERT_TRUE(module_);
        std::string error;
        plugin_ = PluginInstance::create(*module_, module_->classes()[0].cid, &error);
        ASSERT_TRUE(plugin_) << error;
        ASSERT_EQ(plugin_->initialize(), kResultOk);
    }
    void TearDown() override {
        // The instance goes first, while the library holding its code is still loaded. The count
        // then catches a reference that a test forgot to release.
        plugin_.reset();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may be null
        // here.
        if (module_) {
            EXPECT_EQ(counter(*module_, "ZelTestModuleLiveInstances"), 0);
        }
    }

    // Declared before plugin_ because members are destroyed in reverse order: the instance must be
    // gone before its library.
    std::unique_ptr<Module> module_;
    std::unique_ptr<PluginInstance> plugin_;
};

TEST_F(TestHostInstance, SeesBusesAndParameters) {
    IComponent* c = plugin_->component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
    BusInfo bus{};
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(utf16ToUtf8(bus.name), "Output");
    EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);

    IEditController* e = plugin_->controller();
    ASSERT_EQ(e->getParameterCount(), 2);
    ParameterInfo info{};
    // The first argument is an index, not a parameter ID. Bypass is added second and also has ID
    // 1, so the two agree here.
    ASSERT_EQ(e->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(info.id, 1u);
    EXPECT_EQ(utf16ToUtf8(info.title), "Bypass");
    // Two strings, Off and On, make a single step between them.
    EXPECT_EQ(info.stepCount, 1);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    String128 text{};
    ASSERT_EQ(e->getParamStringByValue(1, 1.0, text), kResultOk);
    EXPECT_EQ(utf16ToUtf8(text), "On");
    // The gain runs linearly from 0 to 2, so 0.25 normalized is 0.25 * 2 = 0.5 plain.
    EXPECT_DOUBLE_EQ(e->normalizedParamToPlain(0, 0.25), 0.5);
}

TEST_F(TestHostInstance, ProcessesWithParameterChanges) {
    ASSERT_EQ(plugin_->start(48000.0, 64), kResultOk);
    AudioBlock block(2, 2, 64);
    for (int i = 0; i < 64; ++i) {
        block.in32(0)[i] = 0.25f;
        block.in32(1)[i] = -0.5f;
    }
    EXPECT_EQ(block.process(plugin_->processor(), 64), kResultOk);
    // The effect starts with a normalized gain of 0.5, which it doubles to a factor of 1, so the
    // input comes through unchanged.
    EXPECT_FLOAT_EQ(block.out32(0)[10], 0.25f); // gain 1
    ParameterChanges in;
    in.addPoint(0, 0, 0.25);
    in.addPoint(0, 32, 0.75); // the module applies the last point
    ParameterChanges out;
    EXPECT_EQ(block.process(plugin_->processor(), 64, &in, &out), kResultOk);
    // The last point, 0.75, becomes a factor of 1.5 for the whole block. Sample 0 already gives
    // 0.25 * 1.5 = 0.375, although that point sits at offset 32, and the right channel gives -0.5
    // * 1.5 = -0.75.
    EXPECT_FLOAT_EQ(block.out32(0)[0], 0.375f);
    EXPECT_FLOAT_EQ(block.out32(1)[63], -0.75f);
    // The module reports its gain once per block as a normalized value, so 0.75 is expected and
    // not the factor 1.5.
    ASSERT_EQ(out.queueCount(), 1);
    ASSERT_NE(out.find(0), nullptr);
    ASSERT_EQ(out.find(0)->points().size(), 1u);
    EXPECT_DOUBLE_EQ(out.find(0)->points()[0].second, 0.75);
    plugin_->stop();
    EXPECT_FALSE(plugin_->active());
}

TEST_F(TestHostInstance, DrivingABlockNeitherAllocatesNorCallsTheSystem) {
    ASSERT_EQ(plugin_->start(44100.0, 256), kResultOk);
    AudioBlock block(2, 2, 256);
    ParameterChanges in;
    ParameterChanges out;
    IAudioProcessor* processor = plugin_->processor();
    // Starts as an error so that the check after the probe fails if process was never reached.
    tresult result = kInternalError;
    const auto report = zel::test::probeRealtime([&] {
        // Clearing and refilling happen inside the probe on purpose: the host's own containers
        // must reuse storage they already have, just as the effect must not allocate. Buffers and
        // containers are built before it, where allocation is allowed.
        in.clear();
        out.clear();
        int32 index = 0;
        if (IParamValueQueue* q = in.addParameterData(0, index)) {
            int32 point = 0;
            q->addPoint(17, 0.25, point);
        }
        result = block.process(processor, 256, &in, &out);
    });
    EXPECT_EQ(result, kResultOk);
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
}

TEST_F(TestHostInstance, CanLetGoWithoutShuttingDown) {
    ASSERT_EQ(plugin_->start(48000.0, 64), kResultOk);
    // Called on a started instance with no stop before it. The references must still be dropped,
    // hence the live count of 0, and TearDown must cope with an instance that is already empty.
    plugin_->releaseWithoutShutdown();
    EXPECT_EQ(plugin_->component(), nullptr);
    EXPECT_EQ(counter(*module_, "ZelTestModuleLiveInstances"), 0);
}

TEST_F(TestHostInstance, SavesAndRestoresState) {
    ASSERT_EQ(plugin_->controller()->setParamNormalized(0, 0.2), kResultOk);
    tresult r = kResultFalse;
    const auto bytes = plugin_->saveState(&r);
    ASSERT_EQ(r, kResultOk);
    // Four bytes of magic, eight of gain as a double and one of bypass make 13.
    ASSERT_EQ(bytes.size(), 13u);
    // Bytes 0 and 3 are the lowest and highest byte of the magic 0x54455354, both 0x54.
    EXPECT_EQ(bytes[0], 'T');
    EXPECT_EQ(bytes[3], 'T');
    // Moves the gain away from the saved 0.2, so that reading 0.2 afterwards can only come from
    // loadState.
    ASSERT_EQ(plugin_->controller()->setParamNormalized(0, 0.9), kResultOk);
    EXPECT_EQ(plugin_->loadState(bytes), kResultOk);
    EXPECT_DOUBLE_EQ(plugin_->controller()->getParamNormalized(0), 0.2);
    // Three bytes cannot fill the four-byte magic, so the first read fails and the effect keeps
    // its values.
    EXPECT_EQ(plugin_->loadState({1, 2, 3}), kResultFalse);
}

TEST_F(TestHostInstance, RecordsHandlerCalls) {
    auto handler = owned<RecordingComponentHandler>();
    ASSERT_EQ(plugin_->setComponentHandler(handler.get()), kResultOk);
    // Beyond the reference held by this test, the plug-in side must hold at least one of its own.
    EXPECT_GT(handler->getRefCount(), 1u);
    plugin_->controller()->setParamNormalized(0, 0.3);
    ASSERT_EQ(handler->calls().size(), 1u);
    // The one call is the setDirty(1) at the end of the effect's setParamNormalized. No edit is
    // recorded, since the value was set from the host side.
    EXPECT_EQ(handler->calls()[0], (HandlerCall{HandlerCall::kSetDirty, 0, 0.0, 1, {}}));

    // Without IComponentHandler2 the module's setDirty has nowhere to go.
    auto plain = owned<RecordingComponentHandler>(false);
    ASSERT_EQ(plugin_->setComponentHandler(plain.get()), kResultOk);
    // Back to the test's own reference: setting a new handler must fully release the one before.
    EXPECT_EQ(handler->getRefCount(), 1u);
    plugin_->controller()->setParamNormalized(0, 0.4);
    EXPECT_TRUE(plain->calls().empty());
    plain->setResult(kResultFalse);
    // The configured answer changes only the return value; the call is still recorded, as the
    // count below shows.
    EXPECT_EQ(plain->performEdit(0, 0.5), kResultFalse);
    EXPECT_EQ(plain->count(HandlerCall::kPerformEdit), 1u);
    plain->clear();
    EXPECT_TRUE(plain->calls().empty());
    plugin_->setComponentHandler(nullptr);
    EXPECT_EQ(plain->getRefCount(), 1u);
}

TEST_F(TestHostInstance, AttachesAViewToAFrameWithARunLoop) {
    // createView returns a new view whose reference belongs to the caller, so adopt takes it over
    // without adding another.
    auto view = IPtr<IPlugView>::adopt(plugin_->controller()->createView("editor"));
    ASSERT_TRUE(view);
    EXPECT_FALSE(plugin_->controller()->createView("other"));
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 200);
    auto frame = owned<RecordingPlugFrame>();
    // Must come before attached, because the view asks its frame for the run loop while it is
    // being attached.
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    // The view's own code does not touch the parent, so the address of a local is enough.
    int parent = 0;
    ASSERT_EQ(view->attached(&parent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(frame->timerCount(), 1u);
    frame->fireTimers();
    ViewRect bigger{0, 0, 300, 150};
    // The frame records the request and also has the view take the new size, which is why getSize
    // then reports 300.
    EXPECT_EQ(frame->resizeView(view.get(), &bigger), kResultOk);
    ASSERT_EQ(frame->resizeRequests().size(), 1u);
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 300);
    // Removal has to unregister the timer while frame and run loop still exist.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame->timerCount(), 0u);
    // frame is declared after view and so its pointer is destroyed first; the view must let go of
    // it before that.
    view->setFrame(nullptr);
}

TEST(TestHostParameterChanges, BreaksOnRequest) {
    ParameterChanges changes(2, 4);
    changes.addPoint(7, 3, 0.5);
    changes.addQueue(7).add(5, 0.25); // a duplicate queue
    changes.addNullQueue();
    // Index 0 and 1 are two queues for the same ID 7 and index 2 is a null entry that still
    // counts. Index 3 is out of range and null too, so an effect must check each pointer it gets.
    EXPECT_EQ(changes.getParameterCount(), 3);
    EXPECT_EQ(changes.getParameterData(1)->getParameterId(), 7u);
    EXPECT_EQ(changes.getParameterData(2), nullptr);
    EXPECT_EQ(changes.getParameterData(3), nullptr);
    // Overrides only the number reported. With -1 a loop such as the one in the test effect's
    // process runs zero times.
    changes.setReportedCount(-1);
    EXPECT_EQ(changes.getParameterCount(), -1);

    // A queue for parameter 1 with room for two points, so the third addPoint below is refused.
    ParamValueQueue q(1, 2);
    int32 index = -1;
    EXPECT_EQ(q.addPoint(0, 0.1, index), kResultTrue);
    EXPECT_EQ(q.addPoint(4, 0.2, index), kResultTrue);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(q.addPoint(8, 0.3, index), kResultFalse);
    // Makes just the point at index 1 unreadable; index 0 still answers.
    q.failPoint(1);
    int32 offset = 0;
    ParamValue value = 0;
    EXPECT_EQ(q.getPoint(0, offset, value), kResultTrue);
    EXPECT_EQ(q.getPoint(1, offset, value), kResultFalse);
    q.setReportedPointCount(-5);
    EXPECT_EQ(q.getPointCount(), -5);

    changes.clear();
    // 0 and not -1: clear also removes the count set by setReportedCount.
    EXPECT_EQ(changes.getParameterCount(), 0);
    int32 slot = -1;
    IParamValueQueue* a = changes.addParameterData(9, slot);
    EXPECT_EQ(slot, 0);
    // Asking again for ID 9 finds the queue made above, unlike addQueue, which made a duplicate.
    EXPECT_EQ(changes.addParameterData(9, slot), a);
}

TEST(TestHostMemoryStream, ReadsWritesAndSeeks) {
    auto s = owned<MemoryStream>();
    char data[4] = {1, 2, 3, 4};
    int32 n = 0;
    EXPECT_EQ(s->write(data, 4, &n), kResultOk);
    EXPECT_EQ(n, 4);
    int64 pos = -1;
    EXPECT_EQ(s->seek(1, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(pos, 1);
    char back[8] = {};
    EXPECT_EQ(s->read(back, 8, &n), kResultOk);
    // Five bytes fewer than asked is still a success, so callers must look at the count: from
    // position 1 only the bytes 2, 3 and 4 are left.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(s->read(back, 1, &n), kResultOk);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s->seek(-1, IBStream::kIBSeekEnd, &pos), kResultOk);
    EXPECT_EQ(pos, 3);
    // From position 3 this would land at -7, so it is refused and the position stays.
    EXPECT_EQ(s->seek(-10, IBStream::kIBSeekCur, &pos), kResultFalse);
    s->seek(0, IBStream::kIBSeekEnd, nullptr);
    s->setEndOfStreamResult(kResultFalse);
    EXPECT_EQ(s->read(back, 1, &n), kResultFalse);
    EXPECT_EQ(n, 0);
    // Asking for zero bytes is no end of stream, so it succeeds even with the end result set to
    // kResultFalse.
    EXPECT_EQ(s->read(back, 0, &n), kResultOk);
    s->setReadResult(kInternalError);
    EXPECT_EQ(s->read(back, 1, &n), kInternalError);
    s->setWriteLimit(4);
    s->rewind();
    EXPECT_EQ(s->write(data, 4, &n), kResultOk);
    // The first write ends exactly at the limit of 4; one more byte would end at 5.
    EXPECT_EQ(s->write(data, 1, &n), kResultFalse);
    EXPECT_TRUE(queryInterfaceOf<IBStream>(s.get()));
}

TEST(TestHostAudioBlock, BuildsProcessData) {
    // One mono input bus and two output buses with two channels and one, with room for 32 samples
    // of 64-bit audio.
    AudioBlock block(std::vector<int32>{1}, std::vector<int32>{2, 1}, 32, kSample64);
    ProcessData& d = block.data(16);
    EXPECT_EQ(d.numSamples, 16);
    EXPECT_EQ(d.numInputs, 1);
    EXPECT_EQ(d.numOutputs, 2);
    EXPECT_EQ(d.symbolicSampleSize, kSample64);
    EXPECT_EQ(d.outputs[1].numChannels, 1);
    EXPECT_EQ(d.outputs[0].channelBuffers64[1], block.out64(1));
    // Only the buffers of the chosen sample size exist, so 32-bit access gives null.
    EXPECT_EQ(block.out32(0), nullptr);
    // The index counts channels within the first output bus, so 2 is out of range although the
    // second bus has a channel too.
    EXPECT_EQ(block.out64(2), nullptr);
    block.setInputSilence(1);
    // A bit mask with one bit per channel: 1 marks channel 0.
    EXPECT_EQ(block.data(16).inputs[0].silenceFlags, 1u);
    AudioBlock none(0, 2, 8);
    EXPECT_EQ(none.data(8).numInputs, 0);
    // Zero input channels mean no input bus at all, so an effect must check numInputs before it
    // reads inputs[0].
    EXPECT_EQ(none.data(8).inputs, nullptr);
}

} // namespace
