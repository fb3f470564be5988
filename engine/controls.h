// The fixed settings the repair chain runs its stages with: the breath
// detector's level, the rumble and de-esser strengths and the plosive
// settings. The knob acts only through the amount map (engine/amount_map.h).
#pragma once

#include "vocalbox/plosive_stage.h"

namespace zel::oneknob {

struct Controls {
    double breathLevel = -7.0;   // dB, the breath detector's gain
    double rumbleStrength = 0.5; // 0..1
    double deessStrength = 0.5;  // 0..1
    vocalbox::PlosiveSettings plosive{0.5, true, -24.0, 120.0, true, false, false};
};

} // namespace zel::oneknob
