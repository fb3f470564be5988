// The amount parameter as the host sees it: -100..+100 with "Auto" at the
// middle, its text written and read by the knob policy.
#pragma once

#include "vst3/parameters.h"

namespace zel::oneknob {

class AmountParameter : public vst::RangeParameter {
public:
    AmountParameter(const vst::TChar* title, vst::ParamID tag, const vst::TChar* units,
                    vst::ParamValue minPlain, vst::ParamValue maxPlain,
                    vst::ParamValue defaultValuePlain, vst::int32 stepCount, vst::int32 flags,
                    vst::UnitID unitID);
    ~AmountParameter() override;

    void toString(vst::ParamValue valueNormalized, vst::String128 string) const override;
    bool fromString(const vst::TChar* string, vst::ParamValue& valueNormalized) const override;
};

} // namespace zel::oneknob
