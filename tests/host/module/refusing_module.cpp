// A module whose InitModule refuses, for the test host's load failure path.
#include "vst3/module.h"
#include "vst3/pluginfactory.h"

namespace zel::vst {
bool InitModule() {
    return false;
}
bool DeinitModule() {
    return true;
}
} // namespace zel::vst

ZEL_VST_EXPORT zel::vst::IPluginFactory* GetPluginFactory() {
    return nullptr;
}
