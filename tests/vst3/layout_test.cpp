// Struct layouts and vtable slots as the Linux x86-64 ABI lays them out.
#include "tests/vst3/vtable_slot.h"
#include "vst3/vst3.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace zel::vst;
using zel::vst::test::slot;

// Checked at compile time because the offsets below build on these sizes. A String128, for
// example, is 128 units of 2 bytes, or 256 bytes.
static_assert(sizeof(TUID) == 16);
static_assert(sizeof(char16) == 2);
static_assert(sizeof(String128) == 256);
static_assert(sizeof(TBool) == 1);

TEST(VstLayout, FactoryRecords) {
    // The offsets add up without gaps: 64 bytes before url, 256 for url, 128 for email and 4 for
    // flags make 452.
    EXPECT_EQ(sizeof(PFactoryInfo), 452u);
    EXPECT_EQ(offsetof(PFactoryInfo, url), 64u);
    EXPECT_EQ(offsetof(PFactoryInfo, email), 320u);
    EXPECT_EQ(offsetof(PFactoryInfo, flags), 448u);
    // 16 bytes of ID, 4 of cardinality, 32 of category and 64 of name make 116. PClassInfo2
    // continues at that same offset with classFlags.
    EXPECT_EQ(sizeof(PClassInfo), 116u);
    EXPECT_EQ(offsetof(PClassInfo, cardinality), 16u);
    EXPECT_EQ(offsetof(PClassInfo, category), 20u);
    EXPECT_EQ(offsetof(PClassInfo, name), 52u);
    EXPECT_EQ(sizeof(PClassInfo2), 440u);
    EXPECT_EQ(offsetof(PClassInfo2, classFlags), 116u);
    EXPECT_EQ(offsetof(PClassInfo2, subCategories), 120u);
    EXPECT_EQ(offsetof(PClassInfo2, vendor), 248u);
    EXPECT_EQ(offsetof(PClassInfo2, version), 312u);
    EXPECT_EQ(offsetof(PClassInfo2, sdkVersion), 376u);
    // The name takes 2 bytes per unit here, so it fills 128 bytes and moves classFlags from 116 to
    // 180. subCategories stays at 128 bytes, as in PClassInfo2, while vendor, version and
    // sdkVersion double to 128 each: 568 + 128 = 696.
    EXPECT_EQ(sizeof(PClassInfoW), 696u);
    EXPECT_EQ(offsetof(PClassInfoW, name), 52u);
    EXPECT_EQ(offsetof(PClassInfoW, classFlags), 180u);
    EXPECT_EQ(offsetof(PClassInfoW, subCategories), 184u);
    EXPECT_EQ(offsetof(PClassInfoW, vendor), 312u);
    EXPECT_EQ(offsetof(PClassInfoW, version), 440u);
    EXPECT_EQ(offsetof(PClassInfoW, sdkVersion), 568u);
}

TEST(VstLayout, ProcessRecords) {
    EXPECT_EQ(sizeof(ProcessSetup), 24u);
    EXPECT_EQ(offsetof(ProcessSetup, maxSamplesPerBlock), 8u);
    // The 4-byte field at offset 8 ends at 12. Four bytes of padding follow, because the double
    // needs a multiple of 8.
    EXPECT_EQ(offsetof(ProcessSetup, sampleRate), 16u);
    EXPECT_EQ(sizeof(AudioBusBuffers), 24u);
    EXPECT_EQ(offsetof(AudioBusBuffers, silenceFlags), 8u);
    EXPECT_EQ(offsetof(AudioBusBuffers, channelBuffers32), 16u);
    // Both channel pointers share offset 16: they are two views of one slot, and the sample size
    // in use decides which of them is valid.
    EXPECT_EQ(offsetof(AudioBusBuffers, channelBuffers64), 16u);
    EXPECT_EQ(sizeof(ProcessData), 80u);
    EXPECT_EQ(offsetof(ProcessData, numOutputs), 16u);
    // numOutputs ends at 20, and the first pointer is aligned up to 24. From there on each pointer
    // takes 8 bytes, so the last starts at 72 and the record ends at 80.
    EXPECT_EQ(offsetof(ProcessData, inputs), 24u);
    EXPECT_EQ(offsetof(ProcessData, outputs), 32u);
    EXPECT_EQ(offsetof(ProcessData, inputParameterChanges), 40u);
    EXPECT_EQ(offsetof(ProcessData, outputParameterChanges), 48u);
    EXPECT_EQ(offsetof(ProcessData, inputEvents), 56u);
    EXPECT_EQ(offsetof(ProcessData, outputEvents), 64u);
    EXPECT_EQ(offsetof(ProcessData, processContext), 72u);
}

TEST(VstLayout, ControllerAndBusRecords) {
    EXPECT_EQ(sizeof(BusInfo), 276u);
    EXPECT_EQ(offsetof(BusInfo, channelCount), 8u);
    EXPECT_EQ(offsetof(BusInfo, name), 12u);
    // The name starts at 12 and takes 256 bytes, which puts busType at 268.
    EXPECT_EQ(offsetof(BusInfo, busType), 268u);
    EXPECT_EQ(offsetof(BusInfo, flags), 272u);
    EXPECT_EQ(sizeof(RoutingInfo), 12u);
    EXPECT_EQ(sizeof(ParameterInfo), 792u);
    EXPECT_EQ(offsetof(ParameterInfo, title), 4u);
    EXPECT_EQ(offsetof(ParameterInfo, shortTitle), 260u);
    EXPECT_EQ(offsetof(ParameterInfo, units), 516u);
    // Three strings of 256 bytes follow the 4-byte ID: 4 + 3 * 256 = 772. With stepCount the
    // offset reaches 776, already a multiple of 8, so the double needs no padding.
    EXPECT_EQ(offsetof(ParameterInfo, stepCount), 772u);
    EXPECT_EQ(offsetof(ParameterInfo, defaultNormalizedValue), 776u);
    EXPECT_EQ(offsetof(ParameterInfo, unitId), 784u);
    EXPECT_EQ(offsetof(ParameterInfo, flags), 788u);
    EXPECT_EQ(sizeof(UnitInfo), 268u);
    EXPECT_EQ(offsetof(UnitInfo, programListId), 264u);
    EXPECT_EQ(sizeof(ProgramListInfo), 264u);
    EXPECT_EQ(sizeof(ViewRect), 16u);
    EXPECT_EQ(offsetof(ViewRect, bottom), 12u);
}

// The slot numbers count the inherited methods too. FUnknown takes 0 to 2, so an interface derived
// directly from it starts at 3. Adding, removing or moving a virtual method shifts the ones after
// it, and a binary built against the old order would then call the wrong function.
TEST(VstLayout, VtableSlotsFollowThePublishedOrder) {
    EXPECT_EQ(slot(&FUnknown::queryInterface), 0u);
    EXPECT_EQ(slot(&FUnknown::release), 2u);
    EXPECT_EQ(slot(&IPluginBase::terminate), 4u);
    EXPECT_EQ(slot(&IPluginFactory::createInstance), 6u);
    // Follows createInstance in slot 6, since each newer factory interface extends the one before
    // it and may only append.
    EXPECT_EQ(slot(&IPluginFactory2::getClassInfo2), 7u);
    EXPECT_EQ(slot(&IPluginFactory3::setHostContext), 9u);
    EXPECT_EQ(slot(&IBStream::tell), 6u);
    // IPluginBase uses slots 3 and 4, so the first method that IComponent adds is in slot 5. The
    // same holds for setComponentState in IEditController.
    EXPECT_EQ(slot(&IComponent::getControllerClassId), 5u);
    EXPECT_EQ(slot(&IComponent::getState), 13u);
    EXPECT_EQ(slot(&IAudioProcessor::setBusArrangements), 3u);
    EXPECT_EQ(slot(&IAudioProcessor::getTailSamples), 10u);
    EXPECT_EQ(slot(&IProcessContextRequirements::getProcessContextRequirements), 3u);
    EXPECT_EQ(slot(&IEditController::setComponentState), 5u);
    EXPECT_EQ(slot(&IEditController::createView), 17u);
    // Slot 5 is possible only because IEditController2 does not extend IEditController, whose
    // methods reach slot 17. Hosts have to ask for it separately.
    EXPECT_EQ(slot(&IEditController2::openAboutBox), 5u);
    EXPECT_EQ(slot(&IComponentHandler::restartComponent), 6u);
    EXPECT_EQ(slot(&IComponentHandler2::finishGroupEdit), 6u);
    EXPECT_EQ(slot(&IConnectionPoint::notify), 5u);
    EXPECT_EQ(slot(&IUnitInfo::setUnitProgramData), 14u);
    EXPECT_EQ(slot(&IParameterChanges::addParameterData), 5u);
    EXPECT_EQ(slot(&IParamValueQueue::addPoint), 6u);
    EXPECT_EQ(slot(&IEventList::addEvent), 5u);
    EXPECT_EQ(slot(&IPlugView::checkSizeConstraint), 14u);
    EXPECT_EQ(slot(&IPlugFrame::resizeView), 3u);
    EXPECT_EQ(slot(&IPlugViewContentScaleSupport::setContentScaleFactor), 3u);
    EXPECT_EQ(slot(&IRunLoop::unregisterTimer), 6u);
    EXPECT_EQ(slot(&IEventHandler::onFDIsSet), 3u);
    EXPECT_EQ(slot(&ITimerHandler::onTimer), 3u);
}

} // namespace
