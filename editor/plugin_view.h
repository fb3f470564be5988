// The editor view the effect hands to the host (an IPlugView for X11 embed
// window parents): makeKnobView and what tests may ask of such a view.
#pragma once

#include "knob/knob_client.h"
#include "vst3/view.h"

#include <string>

namespace zel::oneknob {

class KnobView;
class HeaderStrip;

// The plug-in view for the effect's knob client; the owner (the effect's
// controller interface) is kept alive by one reference until the view ends.
// Null when the owner is null or the view cannot be made. The artwork comes
// from the bundle this code was loaded from.
vst::IPlugView* makeKnobView(KnobClient& client, vst::FUnknown* owner);
// The same with the artwork of the given bundle folder.
vst::IPlugView* makeKnobView(KnobClient& client, vst::FUnknown* owner, const std::string& bundle);

// The host context the plug-in factory was given; its run loop serves views
// whose frame offers none. Null forgets it.
void setFactoryHostContext(vst::FUnknown* context);

// The bundle folder that holds this code's shared object, or "" when it is
// not inside one.
std::string bundleOfThisImage();

// For tests of views made by makeKnobView in this image: the parts of an
// attached view (null when not attached or not such a view).
KnobView* attachedKnobView(vst::IPlugView* view);
HeaderStrip* attachedHeader(vst::IPlugView* view);
// The container's X window ID, 0 when not attached.
unsigned long containerWindow(vst::IPlugView* view);

} // namespace zel::oneknob
