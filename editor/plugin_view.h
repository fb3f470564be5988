// The editor view the effect hands to the host (an IPlugView for X11 embed
// window parents). Tests inspect such views through plugin_view_probe.h.
#pragma once

#include "knob/knob_client.h"
#include "support/report_links.h"
#include "vst3/view.h"

#include <string>

namespace zel::oneknob {

// The plug-in view for the effect's knob client; the owner (the effect's
// controller interface) is kept alive by one reference until the view ends.
// Null when the owner is null or the view cannot be made. The artwork comes
// from the bundle this code was loaded from.
vst::IPlugView* makeKnobView(KnobClient& client, vst::FUnknown* owner);
// The same with the artwork of the given bundle folder, naming `format` in
// its help menu and issue reports.
vst::IPlugView* makeKnobView(KnobClient& client, vst::FUnknown* owner, const std::string& bundle,
                             issues::Format format = issues::Format::vst3);

// The host context the plug-in factory was given; its run loop serves views
// whose frame offers none. Null forgets it.
void setFactoryHostContext(vst::FUnknown* context);

// The bundle folder that holds this code's shared object, or "" when it is
// not inside one.
std::string bundleOfThisImage();

} // namespace zel::oneknob
