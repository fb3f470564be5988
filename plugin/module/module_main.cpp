// The module's exported factory entry and its init and exit hooks.
#include "plugin/factory.h"
#include "vst3/module.h"

namespace zel::vst {

bool InitModule() {
    return true;
}

bool DeinitModule() {
    return true;
}

} // namespace zel::vst

ZEL_VST_EXPORT zel::vst::IPluginFactory* GetPluginFactory() {
    return zel::oneknob::pluginFactory();
}
