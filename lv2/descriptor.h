// The LV2 descriptors of the effect: index 0 stereo, index 1 mono.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

namespace zel::oneknob::lv2 {

// Null past the last descriptor.
const LV2_Descriptor* descriptor(std::uint32_t index);

} // namespace zel::oneknob::lv2
