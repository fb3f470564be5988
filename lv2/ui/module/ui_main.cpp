// The editor binary's one exported symbol.
#include "lv2/ui/ui_descriptor.h"

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return zel::oneknob::lv2::uiDescriptor(index);
}
