// The module's exported factory entry and its init and exit hooks: the
// effect's factory, making its editor with the knob view.
#include "editor/plugin_view.h"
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
    using namespace zel::oneknob;
    EditorMaker editor;
    editor.makeView = [](KnobClient& client, zel::vst::FUnknown* owner) {
        return makeKnobView(client, owner);
    };
    editor.setHostContext = &setFactoryHostContext;
    return pluginFactory(editor);
}
