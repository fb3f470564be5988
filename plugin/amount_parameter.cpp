/*
 * Leaves the range and the normalised value to the base class and passes the text conversion, in
 * both directions, to the knob policy.
 */
#include "plugin/amount_parameter.h"

#include "knob/knob_policy.h"

namespace zel::oneknob {

AmountParameter::AmountParameter(const vst::TChar* title, vst::ParamID tag, const vst::TChar* units,
                                 vst::ParamValue minPlain, vst::ParamValue maxPlain,
                                 vst::ParamValue defaultValuePlain, vst::int32 stepCount,
                                 vst::int32 flags, vst::UnitID unitID)
    : vst::RangeParameter(title, tag, units, minPlain, maxPlain, defaultValuePlain, stepCount,
                          flags, unitID) {}

AmountParameter::~AmountParameter() = default;

void AmountParameter::toString(vst::ParamValue valueNormalized, vst::String128 string) const {
    // A String128 decays to a bare pointer in this call, so its capacity of 128 characters has to
    // be passed along.
    knob_policy::format(valueNormalized, string, 128);
}

bool AmountParameter::fromString(const vst::TChar* string, vst::ParamValue& valueNormalized) const {
    return knob_policy::parse(string, valueNormalized);
}

} // namespace zel::oneknob
