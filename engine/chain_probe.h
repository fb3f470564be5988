// A read-only look into the repair chain for tests: the values they check,
// copied out of the chain at the moment of the call.
#pragma once

#include "engine/chain.h"

#include <cstddef>
#include <cstdint>

namespace zel::oneknob {

struct ChainSnapshot {
    std::int32_t sliceLength = 0;
    std::int32_t plosiveLatency = 0;
    std::int32_t breathLatency = 0;
    std::int32_t gapLead = 0;
    // Length of the breath reference and gap request history rings.
    std::size_t frameHistoryLength = 0;
    std::size_t gapHistoryLength = 0;
    double smoothedAmount = 0.0;
    double amountTarget = 0.0;
    std::int32_t amountStepsLeft = 0;
    // The gap expander's applied attenuation, dB.
    double gapAttenuation = 0.0;
    // The extra breath gain's applied attenuation (dB) and smoothed weight.
    double extraAttenuation = 0.0;
    double extraWeight = 0.0;
    // The breath sensitivity's factor in steps of 1/200, 0..200.
    int sensitivitySteps = 200;
};

ChainSnapshot snapshot(const Chain& chain);

} // namespace zel::oneknob
