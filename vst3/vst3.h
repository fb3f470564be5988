// Our own VST 3 layer, everything in namespace zel::vst. Include this header
// or the single pieces:
//
// ABI (exact published layouts, method order and IIDs; `I::iid` is a Uid):
//   base.h       int types, tresult codes, TUID, Uid, FUnknown, IPluginBase, IBStream
//   factory.h    IPluginFactory/2/3, PFactoryInfo, PClassInfo, PClassInfo2, PClassInfoW,
//                kManyInstances, kVstAudioEffectClass ("Audio Module Class")
//   component.h  IComponent, BusInfo, RoutingInfo, media types, directions, bus types
//   processor.h  IAudioProcessor, IProcessContextRequirements, ProcessSetup, ProcessData,
//                AudioBusBuffers, IParameterChanges, IParamValueQueue, IEventList,
//                SpeakerArr::kMono/kStereo, kSample32/kSample64, kNoTail
//   controller.h IEditController(2), ParameterInfo (flags kCanAutomate, kIsList,
//                kIsBypass), IComponentHandler(2), IConnectionPoint, IUnitInfo,
//                UnitInfo, restart flags
//   view.h       IPlugView, IPlugFrame, ViewRect, IPlugViewContentScaleSupport,
//                IRunLoop, IEventHandler, ITimerHandler, "X11EmbedWindowID"
//
// Helpers:
//   fobject.h    FObject (counted base, starts at 1), IPtr<I> (counted pointer;
//                IPtr<I>::adopt takes an existing reference), queryAs<I> for
//                queryInterface bodies, queryInterfaceOf<I>(unknown),
//                ZEL_VST_REFCOUNT_METHODS(Base)
//   ustring.h    UTF-16 helpers: utf8ToUtf16, utf16ToUtf8, copyString16/8, length16,
//                equals16, printFloat/scanFloat (locale-free)
//   ibstreamer.h IBStreamer(stream, kLittleEndian|kBigEndian): int8..int64, float,
//                double reads/writes returning bool
//   parameters.h Parameter, RangeParameter, StringListParameter, ParameterContainer
//                (owns what addParameter gets)
//   buses.h      Bus, AudioBus, EventBus, BusList
//   single_component_effect.h  SingleComponentEffect: processor + controller in one;
//                protected members parameters, componentHandler(2), hostContext,
//                audioInputs/Outputs, processSetup; helpers addAudioInput/Output,
//                beginEdit/performEdit/endEdit, setDirty, restartComponent
//   plugview.h   CPluginView: rect, systemWindow, plugFrame, attached/removed defaults
//   pluginfactory.h  CPluginFactory (registerClass with a PClassInfo(2/W) and a
//                FUnknownCreateFunction), gPluginFactory
//   module.h     ZEL_VST_EXPORT, InitModule/DeinitModule (the module defines them),
//                moduleHandle(), modulePath(), bundlePath(); link zel_vst3_entry for
//                ModuleEntry/ModuleExit. CMake: zel_vst3_module(target BUNDLE_NAME ...)
//                builds <build>/<name>.vst3/Contents/x86_64-linux/<name>.so;
//                zel_vst3_scan_test(NAME bundle) has a real host's scanner load it.
//
// The test host that loads bundles and drives them is tests/host/host.h
// (library zel_testhost).
#pragma once

#include "vst3/base.h"
#include "vst3/buses.h"
#include "vst3/component.h"
#include "vst3/controller.h"
#include "vst3/factory.h"
#include "vst3/fobject.h"
#include "vst3/ibstreamer.h"
#include "vst3/module.h"
#include "vst3/parameters.h"
#include "vst3/pluginfactory.h"
#include "vst3/plugview.h"
#include "vst3/processor.h"
#include "vst3/single_component_effect.h"
#include "vst3/ustring.h"
#include "vst3/view.h"
