// The bundle's one exported symbol.
#include "lv2/descriptor.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return zel::oneknob::lv2::descriptor(index);
}
