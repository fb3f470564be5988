// The LV2 editor's descriptor: the knob view in an X11 parent window.
#pragma once

#include <lv2/ui/ui.h>

#include <cstdint>

namespace zel::oneknob::lv2 {

// Null past the last descriptor.
const LV2UI_Descriptor* uiDescriptor(std::uint32_t index);

} // namespace zel::oneknob::lv2
