// The module's entry points on Linux. The module links the object library
// zel_vst3_entry, which exports ModuleEntry and ModuleExit; the module itself
// defines InitModule, DeinitModule and, with ZEL_VST_EXPORT, GetPluginFactory.
#pragma once

#include "vst3/factory.h"

#include <string>

// Marks a function the host looks up in the module.
#define ZEL_VST_EXPORT extern "C" __attribute__((visibility("default")))

namespace zel::vst {

// Defined by the module: run on the first ModuleEntry and the last
// ModuleExit; false refuses the entry (or reports a failed exit).
bool InitModule();
bool DeinitModule();

// The handle the host passed to ModuleEntry (null outside an entry).
void* moduleHandle();
void setModuleHandle(void* handle);

// Path of the file this code was loaded from (the .so in a module), or "".
std::string modulePath();

// The bundle folder ("<name>.vst3") when the module sits at
// <bundle>/Contents/<arch>/<file>; "" otherwise.
std::string bundlePath();

} // namespace zel::vst
