// The control record the repair chain builds for each run of its de-breathing
// section: fixed settings of the breath detector, rumble, de-esser and plosive
// stages.
#pragma once

#include "vocalbox/plosive_stage.h"

namespace zel::vocalbox {

struct Controls {
    double breathLevel = -7.0;   // dB, the breath detector's gain
    double rumbleStrength = 0.5; // 0..1
    double deessStrength = 0.5;  // 0..1
    PlosiveSettings plosive{0.5, true, -24.0, 120.0, true, false, false};
};

} // namespace zel::vocalbox
