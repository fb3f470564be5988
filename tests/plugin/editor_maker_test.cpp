// The effect makes its editor only through the maker its factory hands it.
#include "tests/plugin/plugin_fixture.h"

namespace zel::oneknob::test {
namespace {

// What the maker was asked for; the view it returns is a stand-in.
struct MakerCalls {
    int count = 0;
    KnobClient* client = nullptr;
    FUnknown* owner = nullptr;
};
MakerCalls calls;

IPlugView* recordingMaker(KnobClient& client, FUnknown* owner) {
    ++calls.count;
    calls.client = &client;
    calls.owner = owner;
    return nullptr;
}

TEST(EditorMaker, WithoutAMakerTheEffectHasNoEditor) {
    auto unknown = IPtr<FUnknown>::adopt(Effect::create(nullptr));
    ASSERT_TRUE(unknown);
    auto controller = queryInterfaceOf<IEditController>(unknown.get());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->createView("editor"), nullptr);
}

TEST(EditorMaker, TheEffectHandsItselfToItsMaker) {
    calls = {};
    EditorMaker maker;
    maker.makeView = &recordingMaker;
    auto unknown = IPtr<FUnknown>::adopt(Effect::create(&maker));
    ASSERT_TRUE(unknown);
    auto controller = queryInterfaceOf<IEditController>(unknown.get());
    ASSERT_TRUE(controller);
    for (const char* other : {"Editor", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(controller->createView(other), nullptr);
    }
    EXPECT_EQ(calls.count, 0);
    EXPECT_EQ(controller->createView("editor"), nullptr);
    ASSERT_EQ(calls.count, 1);
    EXPECT_EQ(calls.owner, static_cast<FUnknown*>(controller.get()));
    EXPECT_EQ(calls.client, dynamic_cast<KnobClient*>(controller.get()));
}

} // namespace
} // namespace zel::oneknob::test
