// The module's factory: one audio effect class, "ZEL Brennic" by "Zelvane".
#pragma once

#include "plugin/editor_maker.h"
#include "vst3/factory.h"

namespace zel::oneknob {

// The fixed class ID of the effect, the same in every build.
extern const vst::Uid kEffectClassId;

// The factory record and the class record, built once per process.
const vst::PFactoryInfo& factoryInfo();
const vst::PClassInfo2& effectClassInfo();

// GetPluginFactory's work: makes and registers the factory on the first
// call, then hands out the stored one with one more reference. Null when
// the factory cannot be made. The first call's editor is the one effects get.
vst::IPluginFactory* pluginFactory(const EditorMaker& editor);

} // namespace zel::oneknob
