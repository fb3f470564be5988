/*
 * Checks interface IDs and constants against literal values, so that a change in the headers fails
 * here instead of passing unnoticed. One table pairs each ID with its four 32-bit words. The word
 * test and the pairwise test both walk that table, so a new row is covered by both without further
 * code. The byte-order test looks at the raw bytes of two IDs, because the words alone don't show
 * how they lie in memory. The constants have a separate list of comparisons.
 */
#include "vst3/vst3.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace zel::vst;

// One row of the table. The name only serves the failure messages. The words are kept apart from
// the ID so that the two can disagree.
struct IdCase {
    const char* name;
    Uid iid;
    std::array<uint32, 4> words;
};

// Write the words of a new row as literals. Taking them from the iid beside them would make the
// word test compare the ID with itself.
const IdCase kIds[] = {
    {"FUnknown", FUnknown::iid, {0x00000000, 0x00000000, 0xC0000000, 0x00000046}},
    {"IPluginBase", IPluginBase::iid, {0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625}},
    {"IPluginFactory", IPluginFactory::iid, {0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F}},
    {"IPluginFactory2", IPluginFactory2::iid, {0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB}},
    {"IPluginFactory3", IPluginFactory3::iid, {0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931}},
    {"IBStream", IBStream::iid, {0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B}},
    {"IComponent", IComponent::iid, {0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802}},
    {"IAudioProcessor", IAudioProcessor::iid, {0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D}},
    {"IProcessContextRequirements",
     IProcessContextRequirements::iid,
     {0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0}},
    {"IEditController", IEditController::iid, {0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E}},
    {"IEditController2", IEditController2::iid, {0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038}},
    {"IComponentHandler", IComponentHandler::iid, {0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6}},
    {"IComponentHandler2",
     IComponentHandler2::iid,
     {0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC}},
    {"IConnectionPoint", IConnectionPoint::iid, {0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1}},
    {"IUnitInfo", IUnitInfo::iid, {0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1}},
    {"IParameterChanges", IParameterChanges::iid, {0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D}},
    {"IParamValueQueue", IParamValueQueue::iid, {0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA}},
    {"IEventList", IEventList::iid, {0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44}},
    {"IPlugView", IPlugView::iid, {0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29}},
    {"IPlugFrame", IPlugFrame::iid, {0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3}},
    {"IPlugViewContentScaleSupport",
     IPlugViewContentScaleSupport::iid,
     {0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F}},
    {"IRunLoop", IRunLoop::iid, {0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389}},
    {"IEventHandler", IEventHandler::iid, {0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983}},
    {"ITimerHandler", ITimerHandler::iid, {0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9}},
};

TEST(VstIds, WordsAreThePublishedOnes) {
    for (const auto& c : kIds) {
        for (int w = 0; w < 4; ++w) {
            // The cast is there because word takes an int while std::array is indexed with an
            // unsigned type.
            EXPECT_EQ(c.iid.word(w), c.words[static_cast<std::size_t>(w)])
                << c.name << " word " << w;
        }
    }
}

// The first word, 0x22888DDB, must lie in memory as 22 88 8D DB. Copying the words as native
// integers on a little-endian machine would give DB 8D 88 22, and IDs exchanged as bytes would no
// longer match.
TEST(VstIds, WordsAreStoredBigEndian) {
    const unsigned char expected[16] = {0x22, 0x88, 0x8D, 0xDB, 0x15, 0x6E, 0x45, 0xAE,
                                        0x83, 0x58, 0xB3, 0x48, 0x08, 0x19, 0x06, 0x25};
    for (int k = 0; k < 16; ++k) {
        // Without the cast, a signed char holding 0x88 would become -120 and never equal the
        // expected 136.
        EXPECT_EQ(static_cast<unsigned char>(IPluginBase::iid.bytes()[k]), expected[k]) << k;
    }
    // Byte 8 is the first of the third word, 0xC0000000, and byte 15 is the last of the fourth,
    // 0x00000046.
    EXPECT_EQ(static_cast<unsigned char>(FUnknown::iid.bytes()[8]), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(FUnknown::iid.bytes()[15]), 0x46);
}

TEST(VstIds, AllDistinctAndMatchOnlyThemselves) {
    for (const auto& a : kIds) {
        for (const auto& b : kIds) {
            // Compares the row addresses, not the contents, to decide whether a match is expected.
            // Two rows with the same ID therefore fail, as would happen after copying a row
            // without changing its words.
            EXPECT_EQ(a.iid.matches(b.iid.bytes()), &a == &b) << a.name << " vs " << b.name;
        }
        // A null pointer must count as no match and must not be read.
        EXPECT_FALSE(a.iid.matches(nullptr));
        EXPECT_EQ(Uid::fromBytes(a.iid.bytes()), a.iid);
    }
}

TEST(VstConstants, PublishedValues) {
    EXPECT_EQ(kNoInterface, -1);
    EXPECT_EQ(kResultOk, 0);
    // Shares the value 0 with kResultOk, so success is zero and kResultFalse is a non-zero answer
    // that is not an error as such.
    EXPECT_EQ(kResultTrue, 0);
    EXPECT_EQ(kResultFalse, 1);
    EXPECT_EQ(kInvalidArgument, 2);
    EXPECT_EQ(kNotImplemented, 3);
    EXPECT_EQ(kInternalError, 4);
    EXPECT_EQ(kNotInitialized, 5);
    EXPECT_EQ(kOutOfMemory, 6);
    // Mono has a bit of its own, bit 19, and is not a subset of stereo, which is bits 0 and 1.
    EXPECT_EQ(SpeakerArr::kMono, 1ull << 19);
    EXPECT_EQ(SpeakerArr::kStereo, 3ull);
    // The channel count equals the number of speaker bits set, not the value of the mask: 1 << 19
    // gives 1, and 3 gives 2.
    EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::kMono), 1);
    EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::kStereo), 2);
    EXPECT_EQ(kSample32, 0);
    EXPECT_EQ(kSample64, 1);
    EXPECT_EQ(ParameterInfo::kCanAutomate, 1);
    EXPECT_EQ(ParameterInfo::kIsList, 8);
    EXPECT_EQ(ParameterInfo::kIsBypass, 1 << 16);
    EXPECT_EQ(BusInfo::kDefaultActive, 1u);
    EXPECT_EQ(kManyInstances, 0x7FFFFFFF);
    EXPECT_EQ(kNoTail, 0u);
    EXPECT_STREQ(kVstAudioEffectClass, "Audio Module Class");
    EXPECT_STREQ(kPlatformTypeX11EmbedWindowID, "X11EmbedWindowID");
    EXPECT_EQ(PFactoryInfo::kUnicode, 16);
    EXPECT_EQ(kAudio, 0);
    EXPECT_EQ(kEvent, 1);
    EXPECT_EQ(kInput, 0);
    EXPECT_EQ(kOutput, 1);
    EXPECT_EQ(kMain, 0);
    EXPECT_EQ(kAux, 1);
}

} // namespace
