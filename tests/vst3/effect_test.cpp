// What SingleComponentEffect, CPluginFactory and CPluginView answer for calls
// an effect does not override.
#include "tests/host/component_handler.h"
#include "tests/host/memory_stream.h"
#include "tests/host/plug_frame.h"
#include "vst3/vst3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

using namespace zel::vst;
using zel::testhost::HandlerCall;
using zel::testhost::RecordingComponentHandler;

// Overrides nothing, so each answer the tests see comes from SingleComponentEffect itself. The
// using-declarations make parameters and processSetup public here, which lets the tests fill the
// container and read back the stored setup.
class Plain : public SingleComponentEffect {
public:
    using SingleComponentEffect::parameters;
    using SingleComponentEffect::processSetup;
};

// GoogleTest builds a new fixture for each test, so a test may terminate the effect or change its
// buses without touching the next one.
class Effect : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion: if initialize fails, the test body does not run on a half-built
        // effect. The context is null on purpose, because the initialize-once test depends on
        // starting without one.
        ASSERT_EQ(fx->initialize(nullptr), kResultOk);
        fx->addAudioInput(u"Input", SpeakerArr::kStereo);
        fx->addAudioOutput(u"Output", SpeakerArr::kStereo);
        // The order of registration is part of the fixture. ID 1 goes in first and gets index 0,
        // while ID 0 gets index 1, so a mix-up of index and ID shows up in the tests.
        fx->parameters.addParameter(new RangeParameter(u"Amount", 1, u"", -100, 100, 0));
        // Two entries put "Off" at normalized 0.0 and "On" at 1.0. The order of the appendString
        // calls decides this.
        auto* bypass = new StringListParameter(u"Bypass", 0);
        bypass->appendString(u"Off");
        bypass->appendString(u"On");
        fx->parameters.addParameter(bypass);
    }
    // Runs after the test body, when its local pointers are already gone. The only reference left
    // must be the one in fx, so a test that forgets a release fails here.
    void TearDown() override { EXPECT_EQ(fx->getRefCount(), 1u); }

    IPtr<Plain> fx = owned<Plain>();
};

TEST_F(Effect, HandsOutItsInterfacesAndRefusesTheRest) {
    const Uid offered[] = {
        IComponent::iid,      IAudioProcessor::iid,  IProcessContextRequirements::iid,
        IEditController::iid, IEditController2::iid, IUnitInfo::iid,
        IPluginBase::iid,     FUnknown::iid};
    for (const Uid& iid : offered) {
        // Reset on each pass, so a pointer left from the previous interface can't satisfy the null
        // check below.
        void* obj = nullptr;
        EXPECT_EQ(fx->queryInterface(iid.bytes(), &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // Gives back the reference that queryInterface added. The cast from void* works because
        // each of these interfaces begins with the FUnknown slots, whichever one was asked for.
        static_cast<FUnknown*>(obj)->release();
    }
    // Every route to FUnknown ends at the same object.
    auto viaComponent = queryInterfaceOf<FUnknown>(static_cast<IComponent*>(fx.get()));
    // The component and controller sides are different base subobjects and may have different
    // addresses. Identity can therefore be compared only after both have been asked for FUnknown.
    auto viaController = queryInterfaceOf<FUnknown>(static_cast<IEditController*>(fx.get()));
    EXPECT_EQ(viaComponent.get(), viaController.get());
    EXPECT_EQ(viaComponent.get(), fx->unknown());
    viaComponent = nullptr;
    viaController = nullptr;
    const Uid refused[] = {IConnectionPoint::iid, IPlugView::iid, IBStream::iid, Uid(1, 2, 3, 4)};
    for (const Uid& iid : refused) {
        // Starts at a non-null dummy value, so the check below proves that a refusal writes null
        // and doesn't just leave the output alone.
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(fx->queryInterface(iid.bytes(), &obj), kNoInterface);
        EXPECT_EQ(obj, nullptr);
    }
    // The two null cases differ: with no place for the result the call is invalid, while a null ID
    // is only an ID that matches nothing.
    EXPECT_EQ(fx->queryInterface(IComponent::iid.bytes(), nullptr), kInvalidArgument);
    void* obj = nullptr;
    EXPECT_EQ(fx->queryInterface(nullptr, &obj), kNoInterface);
}

TEST_F(Effect, BusDefaults) {
    EXPECT_EQ(fx->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(fx->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(fx->getBusCount(kEvent, kInput), 0);
    // Direction 2 is neither kInput (0) nor kOutput (1). The count is then 0, the same answer as
    // for a media type without buses.
    EXPECT_EQ(fx->getBusCount(kAudio, 2), 0);
    BusInfo info{};
    ASSERT_EQ(fx->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.mediaType, kAudio);
    EXPECT_EQ(info.direction, kInput);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(utf16ToUtf8(info.name), "Input");
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    // With one bus registered, index 0 is the only valid one. Both 1 and -1 must be refused, so
    // the bounds check has to cover negative values too.
    EXPECT_EQ(fx->getBusInfo(kAudio, kInput, 1, info), kInvalidArgument);
    EXPECT_EQ(fx->getBusInfo(kAudio, kInput, -1, info), kInvalidArgument);
    EXPECT_EQ(fx->getBusInfo(kEvent, kInput, 0, info), kInvalidArgument);
    // A state of 0 switches the bus off. The bus object from getBusList shows the change, whereas
    // the default-active flag read above describes only how the bus starts.
    EXPECT_EQ(fx->activateBus(kAudio, kOutput, 0, 0), kResultOk);
    EXPECT_FALSE(fx->getBusList(kAudio, kOutput)->at(0)->isActive());
    EXPECT_EQ(fx->activateBus(kAudio, kOutput, 1, 1), kInvalidArgument);
    RoutingInfo in{}, out{};
    EXPECT_EQ(fx->getRoutingInfo(in, out), kNotImplemented);
    TUID cid{};
    EXPECT_EQ(fx->getControllerClassId(cid), kNotImplemented);
    EXPECT_EQ(fx->setIoMode(kSimple), kNotImplemented);
    EXPECT_EQ(fx->setActive(1), kResultOk);
    EXPECT_EQ(fx->setActive(0), kResultOk);

    // Starts with no speaker bits set, so the stereo value below must have been written by the
    // call.
    SpeakerArrangement arr = 0;
    EXPECT_EQ(fx->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
    EXPECT_EQ(fx->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
    SpeakerArrangement mono = SpeakerArr::kMono;
    // One arrangement for each registered bus is accepted and replaces the old one on both sides.
    // The channel count follows from it: stereo gave 2, and mono now gives 1 in getBusInfo.
    EXPECT_EQ(fx->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
    fx->getBusArrangement(kInput, 0, arr);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    ASSERT_EQ(fx->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    // Two inputs are offered to an effect that has one. That is a well-formed request the effect
    // declines, hence kResultFalse; a null array with a count of 1, or a negative count, is a
    // malformed call and gets kInvalidArgument.
    EXPECT_EQ(fx->setBusArrangements(two, 2, two, 1), kResultFalse);
    EXPECT_EQ(fx->setBusArrangements(nullptr, 1, two, 1), kInvalidArgument);
    EXPECT_EQ(fx->setBusArrangements(two, -1, two, 1), kInvalidArgument);
}

TEST_F(Effect, ProcessingDefaults) {
    EXPECT_EQ(fx->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(fx->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(fx->getLatencySamples(), 0u);
    EXPECT_EQ(fx->getTailSamples(), kNoTail);
    EXPECT_EQ(fx->getProcessContextRequirements(), 0u);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    EXPECT_EQ(fx->setupProcessing(setup), kResultOk);
    EXPECT_EQ(fx->processSetup.maxSamplesPerBlock, 256);
    EXPECT_EQ(fx->processSetup.sampleRate, 48000.0);
    // Asks for 64-bit samples, which canProcessSampleSize refuses above. The block size differs
    // from the first setup so that an unwanted overwrite would be seen.
    ProcessSetup wide{kRealtime, kSample64, 512, 96000.0};
    EXPECT_EQ(fx->setupProcessing(wide), kResultFalse);
    // A refused setup must leave the accepted one in force: still 256, not 512.
    EXPECT_EQ(fx->processSetup.maxSamplesPerBlock, 256);
    EXPECT_EQ(fx->setProcessing(1), kNotImplemented);
    ProcessData data{};
    EXPECT_EQ(fx->process(data), kNotImplemented);
    // A real stream is passed so that kNotImplemented can't be mistaken for a complaint about a
    // null argument.
    auto stream = owned<zel::testhost::MemoryStream>();
    EXPECT_EQ(fx->setState(stream.get()), kNotImplemented);
    EXPECT_EQ(fx->getState(stream.get()), kNotImplemented);
    EXPECT_EQ(fx->setComponentState(stream.get()), kNotImplemented);
    EXPECT_EQ(fx->setEditorState(stream.get()), kNotImplemented);
    EXPECT_EQ(fx->getEditorState(stream.get()), kNotImplemented);
}

TEST_F(Effect, ParametersGoThroughTheContainer) {
    EXPECT_EQ(fx->getParameterCount(), 2);
    ParameterInfo info{};
    // getParameterInfo goes by index, while the value and string calls further down go by ID.
    // Index 0 holds ID 1 and index 1 holds ID 0, following the order in SetUp.
    ASSERT_EQ(fx->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.id, 1u);
    ASSERT_EQ(fx->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(fx->getParameterInfo(2, info), kResultFalse);
    EXPECT_EQ(fx->getParameterInfo(-1, info), kResultFalse);

    String128 s{};
    // ID 0 is the two-entry list, so normalized 1.0 selects its last entry, "On".
    ASSERT_EQ(fx->getParamStringByValue(0, 1.0, s), kResultOk);
    EXPECT_EQ(utf16ToUtf8(s), "On");
    EXPECT_EQ(fx->getParamStringByValue(9, 1.0, s), kResultFalse);
    // Lies outside the normalized range of 0 to 1, so the 1.0 expected below can only come from
    // the conversion.
    ParamValue v = -1;
    char16 on[] = u"On";
    char16 bad[] = u"Maybe";
    EXPECT_EQ(fx->getParamValueByString(0, on, v), kResultOk);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(fx->getParamValueByString(0, bad, v), kResultFalse);
    EXPECT_EQ(fx->getParamValueByString(9, on, v), kResultFalse);

    // The range runs from -100 to 100, so 0.75 becomes -100 + 0.75 * 200 = 50. The way back is (50
    // + 100) / 200 = 0.75.
    EXPECT_DOUBLE_EQ(fx->normalizedParamToPlain(1, 0.75), 50.0);
    EXPECT_DOUBLE_EQ(fx->plainParamToNormalized(1, 50.0), 0.75);
    // For an unknown ID both conversions return their input unchanged, even when it is no
    // normalized value, such as 42.
    EXPECT_EQ(fx->normalizedParamToPlain(9, 0.3), 0.3);
    EXPECT_EQ(fx->plainParamToNormalized(9, 42.0), 42.0);

    // The plain default 0 sits in the middle of the range: (0 + 100) / 200 = 0.5.
    EXPECT_EQ(fx->getParamNormalized(1), 0.5);
    EXPECT_EQ(fx->setParamNormalized(1, 0.7), kResultOk);
    EXPECT_EQ(fx->getParamNormalized(1), 0.7);
    EXPECT_EQ(fx->setParamNormalized(9, 0.7), kResultFalse);
    // An unknown ID reads as 0.0, with no error, so a caller can't tell it from a parameter that
    // stands at zero.
    EXPECT_EQ(fx->getParamNormalized(9), 0.0);
    EXPECT_EQ(fx->createView("editor"), nullptr);
}

TEST_F(Effect, KeepsOneHandlerAndReachesItsSecondInterface) {
    // Without a handler the two kinds of call answer differently: setDirty needs the second
    // interface and reports kNotImplemented, while beginEdit reports kResultFalse.
    EXPECT_EQ(fx->setDirty(1), kNotImplemented);
    EXPECT_EQ(fx->beginEdit(1), kResultFalse);
    auto handler = owned<RecordingComponentHandler>();
    EXPECT_EQ(fx->setComponentHandler(handler.get()), kResultOk);
    EXPECT_EQ(handler->getRefCount(), 3u); // ours, and the handler plus its second side
    // Setting the same handler again must neither add references nor drop the ones held, so the
    // count stays at 3.
    EXPECT_EQ(fx->setComponentHandler(handler.get()), kResultOk);
    EXPECT_EQ(handler->getRefCount(), 3u);
    EXPECT_EQ(fx->getComponentHandler(), static_cast<IComponentHandler*>(handler.get()));
    fx->beginEdit(1);
    fx->performEdit(1, 0.25);
    fx->endEdit(1);
    fx->setDirty(1);
    fx->restartComponent(kLatencyChanged);
    fx->startGroupEdit();
    fx->finishGroupEdit();
    fx->requestOpenEditor();
    // The comparison covers order as well as content. The fourth field carries the integer
    // argument, which is the state for setDirty and the flags for restartComponent. The last call
    // was made without a name, so the recorded "editor" is its default.
    const std::vector<HandlerCall> expected = {
        {HandlerCall::kBeginEdit, 1, 0.0, 0, {}},
        {HandlerCall::kPerformEdit, 1, 0.25, 0, {}},
        {HandlerCall::kEndEdit, 1, 0.0, 0, {}},
        {HandlerCall::kSetDirty, 0, 0.0, 1, {}},
        {HandlerCall::kRestartComponent, 0, 0.0, kLatencyChanged, {}},
        {HandlerCall::kStartGroupEdit, 0, 0.0, 0, {}},
        {HandlerCall::kFinishGroupEdit, 0, 0.0, 0, {}},
        {HandlerCall::kRequestOpenEditor, 0, 0.0, 0, "editor"},
    };
    EXPECT_EQ(handler->calls(), expected);

    // Built with false, this handler lacks the second interface. setDirty then falls back to
    // kNotImplemented although a handler is set, while performEdit still gets through.
    auto plain = owned<RecordingComponentHandler>(false);
    EXPECT_EQ(fx->setComponentHandler(plain.get()), kResultOk);
    // Replacing the handler must release both references to the old one, which takes its count
    // from 3 to 1.
    EXPECT_EQ(handler->getRefCount(), 1u);
    EXPECT_EQ(fx->setDirty(1), kNotImplemented);
    EXPECT_EQ(fx->performEdit(0, 1.0), kResultOk);
    EXPECT_EQ(plain->count(HandlerCall::kPerformEdit), 1u);
    // Null is a valid argument here: it detaches the handler and releases it.
    EXPECT_EQ(fx->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(plain->getRefCount(), 1u);
}

TEST_F(Effect, OneRootUnitAndNoProgramLists) {
    EXPECT_EQ(fx->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(fx->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(unit.programListId, kNoProgramListId);
    EXPECT_EQ(fx->getUnitInfo(1, unit), kResultFalse);
    EXPECT_EQ(fx->getProgramListCount(), 0);
    ProgramListInfo list{};
    // The list count is 0, so even index 0 is out of range.
    EXPECT_EQ(fx->getProgramListInfo(0, list), kResultFalse);
    String128 name{};
    EXPECT_EQ(fx->getProgramName(0, 0, name), kResultFalse);
    EXPECT_EQ(fx->getSelectedUnit(), kRootUnitId);
    UnitID id = 5;
    EXPECT_EQ(fx->getUnitByBus(kAudio, kInput, 0, 0, id), kResultFalse);
    EXPECT_EQ(fx->setKnobMode(kLinearMode), kResultOk);
    EXPECT_EQ(fx->openHelp(1), kResultFalse);
    EXPECT_EQ(fx->openAboutBox(1), kResultFalse);
}

TEST_F(Effect, InitializeOnceAndTerminateClearsEverything) {
    auto context = owned<FObject>();
    // Already initialised without a context: a second initialize keeps it.
    EXPECT_EQ(fx->initialize(context.get()), kResultOk);
    // The call before this one stored a context, so now there is one to protect and another
    // initialize is refused.
    EXPECT_EQ(fx->initialize(context.get()), kResultFalse);
    auto handler = owned<RecordingComponentHandler>();
    fx->setComponentHandler(handler.get());
    // Clears parameters, buses, handler and context, but not the effect's own reference, which
    // TearDown still expects to be 1.
    EXPECT_EQ(fx->terminate(), kResultOk);
    EXPECT_EQ(fx->getParameterCount(), 0);
    EXPECT_EQ(fx->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(fx->getComponentHandler(), nullptr);
    EXPECT_EQ(handler->getRefCount(), 1u);
    // Back to the test's own reference, which shows that terminate released the stored context and
    // that the refused initialize kept no extra one.
    EXPECT_EQ(context->getRefCount(), 1u);
}

// The context is the pointer given at registration. Here it is a counter, or null when none was
// given, so the test can see how often the factory called this function.
FUnknown* makePlain(void* context) {
    if (context != nullptr) {
        ++*static_cast<int*>(context);
    }
    // Picks one of the interface bases that lead to FUnknown. It is deliberately not IComponent,
    // so the factory has to reach the requested interface through queryInterface. The new object's
    // first reference passes to the caller.
    return static_cast<IAudioProcessor*>(new Plain());
}

// Stands for a create function that fails quietly. createInstance has to turn the null into
// kNoInterface instead of calling through it.
FUnknown* makeNothing(void*) {
    return nullptr;
}

// Stands for a constructor that throws. The factory must catch this, because the host on the other
// side expects a result code and not a C++ exception.
FUnknown* makeThrow(void*) {
    throw std::bad_alloc();
}

PClassInfo2 classInfo(const Uid& cid, const char* name) {
    PClassInfo2 c;
    // Leaves the fields that are not set below, such as classFlags and vendor, at zero or as empty
    // strings.
    std::memset(&c, 0, sizeof(c));
    std::memcpy(c.cid, cid.bytes(), 16);
    c.cardinality = kManyInstances;
    copyString8(c.category, PClassInfo2::kCategorySize, kVstAudioEffectClass);
    copyString8(c.name, PClassInfo2::kNameSize, name);
    copyString8(c.subCategories, PClassInfo2::kSubCategoriesSize, "Fx|Dynamics");
    copyString8(c.version, PClassInfo2::kVersionSize, "2.0.0");
    copyString8(c.sdkVersion, PClassInfo2::kVersionSize, "VST 3.8.1");
    return c;
}

TEST(VstFactory, RegistersAndCreatesClasses) {
    PFactoryInfo info;
    std::memset(&info, 0, sizeof(info));
    copyString8(info.vendor, PFactoryInfo::kNameSize, "Zelvane");
    info.flags = PFactoryInfo::kUnicode;
    auto factory = owned<CPluginFactory>(info);
    int made = 0;
    const Uid a(0x11111111, 2, 3, 4);
    const Uid b(0x22222222, 2, 3, 4);
    // The name ends in a two-byte UTF-8 character. It checks that the Unicode record is converted
    // and not widened byte by byte: C3 A9 must become the single unit U+00E9.
    const PClassInfo2 ca = classInfo(a, "Caf\xC3\xA9");
    ASSERT_TRUE(factory->registerClass(&ca, &makePlain, &made));
    EXPECT_FALSE(factory->registerClass(&ca, &makePlain)); // same ID
    EXPECT_FALSE(factory->registerClass(&ca, nullptr));    // no function
    EXPECT_FALSE(factory->registerClass(static_cast<PClassInfo2*>(nullptr), &makePlain));
    const PClassInfo2 cb = classInfo(b, "Empty");
    ASSERT_TRUE(factory->registerClass(&cb, &makeNothing));
    // The three refused registrations above must leave no entry behind, so only the two accepted
    // ones count.
    EXPECT_EQ(factory->countClasses(), 2);
    EXPECT_TRUE(factory->isClassRegistered(a.bytes()));

    PFactoryInfo back{};
    ASSERT_EQ(factory->getFactoryInfo(&back), kResultOk);
    EXPECT_STREQ(back.vendor, "Zelvane");
    EXPECT_EQ(back.flags, 16);
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);

    PClassInfo c1{};
    ASSERT_EQ(factory->getClassInfo(0, &c1), kResultOk);
    EXPECT_TRUE(a.matches(c1.cid));
    EXPECT_STREQ(c1.category, "Audio Module Class");
    // Two classes occupy indexes 0 and 1, which makes 2 the first one out of range.
    EXPECT_EQ(factory->getClassInfo(2, &c1), kInvalidArgument);
    PClassInfo2 c2{};
    ASSERT_EQ(factory->getClassInfo2(0, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.8.1");
    PClassInfoW cw{};
    ASSERT_EQ(factory->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(std::u16string(cw.name), u"Caf\u00e9");
    EXPECT_EQ(std::u16string(cw.version), u"2.0.0");
    EXPECT_STREQ(cw.subCategories, "Fx|Dynamics");
    EXPECT_EQ(factory->getClassInfoUnicode(-1, &cw), kInvalidArgument);

    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(a.bytes(), IComponent::iid.bytes(), &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(made, 1);
    // adopt takes over the reference that createInstance returned without adding another, so the
    // object is released when component goes out of scope.
    auto component = IPtr<IComponent>::adopt(static_cast<IComponent*>(obj));
    // The class is known but doesn't offer this interface. obj still holds the earlier pointer at
    // this point, so the null check below shows that the failure overwrites it.
    EXPECT_EQ(factory->createInstance(a.bytes(), IPlugView::iid.bytes(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->createInstance(Uid(9, 9, 9, 9).bytes(), IComponent::iid.bytes(), &obj),
              kNoInterface);
    EXPECT_EQ(factory->createInstance(b.bytes(), IComponent::iid.bytes(), &obj), kNoInterface);
    const Uid t(0x33333333, 2, 3, 4);
    const PClassInfo2 ct = classInfo(t, "Throws");
    ASSERT_TRUE(factory->registerClass(&ct, &makeThrow));
    // A non-null start value again, so the check below proves that the output is cleared on the
    // exception path too.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(t.bytes(), IComponent::iid.bytes(), &obj), kInternalError);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->createInstance(a.bytes(), IComponent::iid.bytes(), nullptr),
              kInvalidArgument);
    EXPECT_EQ(factory->setHostContext(nullptr), kNotImplemented);
    EXPECT_TRUE(queryInterfaceOf<IPluginFactory3>(factory.get()));
    EXPECT_TRUE(queryInterfaceOf<IPluginFactory2>(factory.get()));
    EXPECT_TRUE(queryInterfaceOf<IPluginFactory>(factory.get()));
    EXPECT_FALSE(queryInterfaceOf<IComponent>(factory.get()));
}

TEST(VstFactory, TheGlobalPointerClearsWithItsFactory) {
    PFactoryInfo info{};
    // Held as a raw pointer, not through owned, because the test counts each release itself and
    // ends the object's life with the last one.
    auto* factory = new CPluginFactory(info);
    gPluginFactory = factory;
    factory->addRef();
    // Drops the count from 2 to 1. The factory is still alive, so the global pointer must stay
    // set.
    EXPECT_EQ(factory->release(), 1u);
    EXPECT_EQ(gPluginFactory, factory);
    EXPECT_EQ(factory->release(), 0u);
    // Only the global is read here. The factory was destroyed by the release above and must not be
    // used any more.
    EXPECT_EQ(gPluginFactory, nullptr);
}

TEST(VstPluginView, DefaultsKeepRectWindowAndFrame) {
    const ViewRect initial{0, 0, 157, 150};
    auto view = owned<CPluginView>(&initial);
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 157);
    EXPECT_EQ(r.getHeight(), 150);
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kNotImplemented);
    EXPECT_FALSE(view->isAttached());
    // Serves only as an address that stands for a parent window. The test checks that the view
    // hands back the same pointer.
    int parent = 0;
    EXPECT_EQ(view->attached(&parent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(view->isAttached());
    EXPECT_EQ(view->getSystemWindow(), &parent);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(view->isAttached());
    // The order is left, top, right, bottom, so this is 20 wide and 40 - 10 = 30 high. The
    // non-zero origin shows that onSize stores the whole rectangle and not just its size.
    ViewRect bigger{10, 10, 30, 40};
    EXPECT_EQ(view->onSize(&bigger), kResultOk);
    view->getSize(&r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.getHeight(), 30);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onFocus(1), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultFalse);
    EXPECT_EQ(view->checkSizeConstraint(&r), kResultFalse);
    auto frame = owned<zel::testhost::RecordingPlugFrame>();
    EXPECT_EQ(view->setFrame(frame.get()), kResultOk);
    EXPECT_EQ(view->getFrame(), static_cast<IPlugFrame*>(frame.get()));
    // The view holds its own reference to the frame, which takes the count from 1 to 2. Setting
    // the frame to null gives it back.
    EXPECT_EQ(frame->getRefCount(), 2u);
    EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    EXPECT_EQ(frame->getRefCount(), 1u);
    EXPECT_TRUE(queryInterfaceOf<IPlugView>(view.get()));
    EXPECT_FALSE(queryInterfaceOf<IPlugFrame>(view.get()));
    auto blank = owned<CPluginView>();
    // r last received a rectangle 20 wide, so the zero width shows that a view built without one
    // still writes its empty rectangle.
    blank->getSize(&r);
    EXPECT_EQ(r.getWidth(), 0);
}

TEST(VstModule, PathsOfATestBinary) {
    EXPECT_FALSE(modulePath().empty());
    EXPECT_EQ(bundlePath(), ""); // a test binary is not inside a bundle
    // Nothing in this test supplies a module handle beforehand, so null is the expected answer.
    EXPECT_EQ(moduleHandle(), nullptr);
}

} // namespace
