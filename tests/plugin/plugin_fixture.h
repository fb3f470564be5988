// Shared set-up for the effect's tests: the built bundle loaded through the
// test host, and helpers for direct instances of the effect class.
#pragma once

#include "plugin/effect.h"
#include "plugin/factory.h"
#include "tests/common/state_streams.h"
#include "tests/host/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zel::oneknob::test {

using namespace zel::testhost;

inline const std::string& bundlePath() {
    static const std::string path = ZEL_BRENNIC_BUNDLE;
    return path;
}

// One loaded module for a whole test binary; instances come and go per test.
inline Module& sharedModule() {
    static std::unique_ptr<Module> module = [] {
        std::string error;
        auto m = Module::load(bundlePath(), &error);
        if (!m) {
            ADD_FAILURE() << "cannot load " << bundlePath() << ": " << error;
        }
        return m;
    }();
    if (!module) {
        std::abort();
    }
    return *module;
}

inline Uid effectClassId() {
    const ClassInfo* cls = sharedModule().findClass(kVstAudioEffectClass);
    return cls != nullptr ? cls->cid : Uid{};
}

// A bundle instance, initialised, with a recording handler.
struct Instance {
    std::unique_ptr<PluginInstance> plugin;
    IPtr<RecordingComponentHandler> handler;

    IComponent* component() const { return plugin->component(); }
    IAudioProcessor* processor() const { return plugin->processor(); }
    IEditController* controller() const { return plugin->controller(); }
};

inline Instance makeInstance() {
    Instance inst;
    std::string error;
    inst.plugin = PluginInstance::create(sharedModule(), effectClassId(), &error);
    EXPECT_TRUE(inst.plugin) << error;
    if (!inst.plugin) {
        std::abort();
    }
    EXPECT_EQ(inst.plugin->initialize(), kResultOk);
    inst.handler = owned<RecordingComponentHandler>();
    inst.plugin->setComponentHandler(inst.handler.get());
    return inst;
}

// A direct instance of the effect class (for the editor side and the
// revision counters, which hosts never see), released at scope end.
struct DirectEffect {
    Effect* effect;
    IPtr<FUnknown> unknown;

    DirectEffect() : effect(new Effect()) { unknown = IPtr<FUnknown>::adopt(effect->unknown()); }
    Effect* operator->() const { return effect; }
    Effect& operator*() const { return *effect; }
};

using zel::test::stateBytes;

} // namespace zel::oneknob::test

namespace zel::oneknob {

// The effect's test seam (a friend of Effect): the parameter cells, for tests
// that race writers against each other, the amount the last block ran with,
// and the engine, for tests that add a row to its chain.
struct EffectProbe {
    static ParameterCells& cells(Effect& fx) { return fx.cells; }
    static Engine& engine(Effect& fx) { return fx.engine; }
    static double lastBlockAmount(const Effect& fx) { return fx.processedAmount; }
};

} // namespace zel::oneknob
