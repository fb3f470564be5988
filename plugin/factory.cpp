/*
 * Builds the plug-in factory on the first request and hands out the same object afterwards. The
 * factory keeps its own copy of the editor functions and registers the effect class with a pointer
 * to that copy, which reaches Effect::create as its context. Host context changes take the other
 * path, through the factory to the editor's function. A lock covers both the look-up and the
 * making.
 */
#include "plugin/factory.h"

#include "plugin/effect.h"
#include "vst3/pluginfactory.h"
#include "vst3/ustring.h"

#include <cstring>
#include <mutex>

#ifndef ZEL_VENDOR_URL
#define ZEL_VENDOR_URL "https://zelvane.example"
#endif

namespace zel::oneknob {

using namespace zel::vst;

// Hosts save this ID in their projects to find the effect again, so a changed byte would cut
// existing sessions off from it.
const Uid kEffectClassId{0x5A454C42, 0x72656E6E, 0x69633230, 0x9E3C71A5};

const PFactoryInfo& factoryInfo() {
    static const PFactoryInfo info = [] {
        PFactoryInfo i;
        std::memset(&i, 0, sizeof i);
        copyString8(i.vendor, PFactoryInfo::kNameSize, "Zelvane");
        copyString8(i.url, PFactoryInfo::kURLSize, ZEL_VENDOR_URL);
        copyString8(i.email, PFactoryInfo::kEmailSize, "");
        i.flags = PFactoryInfo::kUnicode;
        return i;
    }();
    return info;
}

const PClassInfo2& effectClassInfo() {
    static const PClassInfo2 info = [] {
        PClassInfo2 i;
        std::memset(&i, 0, sizeof i);
        std::memcpy(i.cid, kEffectClassId.bytes(), sizeof(TUID));
        i.cardinality = kManyInstances;
        copyString8(i.category, PClassInfo2::kCategorySize, kVstAudioEffectClass);
        copyString8(i.name, PClassInfo2::kNameSize, "ZEL Brennic");
        // No flag declares the effect distributable: processor and controller are one object
        // sharing cells, so they cannot run apart.
        i.classFlags = 0;
        copyString8(i.subCategories, PClassInfo2::kSubCategoriesSize, "Fx|Dynamics");
        copyString8(i.version, PClassInfo2::kVersionSize, ZEL_VERSION);
        copyString8(i.sdkVersion, PClassInfo2::kVersionSize, "VST 3.8.1");
        return i;
    }();
    return info;
}

namespace {

// Hands the editor maker to each effect and the host context to the editor,
// for editors whose frame offers no run loop.
class EffectFactory final : public CPluginFactory {
public:
    EffectFactory(const PFactoryInfo& info, const EditorMaker& editor)
        : CPluginFactory(info), editor_(editor) {}
    // Passes null on, so the editor side does not keep a context beyond the factory's life.
    ~EffectFactory() override { setHostContext(nullptr); }
    tresult setHostContext(FUnknown* context) override {
        if (editor_.setHostContext != nullptr) {
            editor_.setHostContext(context);
        }
        return kResultOk;
    }
    // The create function's context.
    void* editor() { return &editor_; }

private:
    // A copy, because the registered create context points here and has to stay valid as long as
    // the factory.
    EditorMaker editor_;
};

} // namespace

IPluginFactory* pluginFactory(const EditorMaker& editor) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    if (gPluginFactory != nullptr) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    try {
        auto* factory = new EffectFactory(factoryInfo(), editor);
        factory->registerClass(&effectClassInfo(), &Effect::create, factory->editor());
        // Stored only after registration succeeded, so a failed attempt leaves the pointer null
        // and the next call tries again.
        gPluginFactory = factory;
        return factory;
    } catch (...) {
        return nullptr;
    }
}

} // namespace zel::oneknob
