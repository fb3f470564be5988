// The test host in one include. Typical use:
//
//   auto module = Module::load(bundlePath, &error);       // dlopen + ModuleEntry
//   const ClassInfo* cls = module->findClass(kVstAudioEffectClass);
//   auto plugin = PluginInstance::create(*module, cls->cid, &error);
//   plugin->initialize();
//   auto handler = owned<RecordingComponentHandler>();
//   plugin->setComponentHandler(handler.get());
//   plugin->start(48000, 512);                            // setup + active + processing
//   AudioBlock block(2, 2, 512);                          // stereo in, stereo out
//   ParameterChanges changes;
//   changes.addPoint(1, 10, 0.7);                         // id 1 at offset 10
//   plugin->process(block.data(512, &changes));
//   auto bytes = plugin->saveState();                     // MemoryStream inside
//   plugin.reset(); module.reset();                       // release, ModuleExit, dlclose
#pragma once

#include "tests/host/audio_block.h"
#include "tests/host/component_handler.h"
#include "tests/host/host_module.h"
#include "tests/host/memory_stream.h"
#include "tests/host/parameter_changes.h"
#include "tests/host/plug_frame.h"
#include "tests/host/plugin_instance.h"
