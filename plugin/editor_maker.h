// How the effect gets its editor: the module target hands these functions to
// the plug-in factory, so the plug-in's code needs none of the editor's.
#pragma once

#include "knob/knob_client.h"

namespace zel::vst {
class FUnknown;
class IPlugView;
} // namespace zel::vst

namespace zel::oneknob {

struct EditorMaker {
    using MakeView = vst::IPlugView* (*)(KnobClient& client, vst::FUnknown* owner);
    using SetHostContext = void (*)(vst::FUnknown* context);

    // A new view driving `client` that keeps `owner` alive with one
    // reference, or null. Null here: the effect has no editor.
    MakeView makeView = nullptr;
    // Receives the host context the factory is given (null when it ends),
    // for views whose frame offers no run loop.
    SetHostContext setHostContext = nullptr;
};

} // namespace zel::oneknob
