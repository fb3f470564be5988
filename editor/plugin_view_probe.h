// The plug-in view's test seam: what tests of views made by makeKnobView in
// this image may inspect of an attached view.
#pragma once

#include "vst3/view.h"

namespace zel::oneknob {

class KnobView;

struct AttachedView {
    KnobView* knob = nullptr;
    // The container's X window ID.
    unsigned long container = 0;
};

// The parts of `view`; empty when it is not attached or not such a view.
AttachedView attachedView(vst::IPlugView* view);

} // namespace zel::oneknob
