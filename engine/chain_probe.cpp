// Copies the values tests check out of the chain.
#include "engine/chain_probe.h"

#include "engine/chain_impl.h"

namespace zel::oneknob {

// Reads the chain's Impl and its stages through const access and returns plain copies by value, so
// the snapshot stays as it was while the chain runs on. Two snapshots, one before and one after a
// slice, can be compared field by field.
ChainSnapshot snapshot(const Chain& chain) {
    const Chain::Impl& c = *chain.impl_;
    ChainSnapshot s;
    s.sliceLength = c.sliceLength;
    s.plosiveLatency = c.plosive.latency();
    s.breathLatency = c.breath.detectorLatency();
    s.gapLead = c.gap.lead();
    s.frameHistoryLength = c.breath.referenceLength();
    s.gapHistoryLength = c.gap.historyLength();
    s.smoothedAmount = c.smoothedAmount.value();
    s.amountTarget = c.smoothedAmount.target();
    s.amountStepsLeft = c.smoothedAmount.stepsLeft();
    s.gapAttenuation = c.gap.appliedAttenuation();
    s.extraAttenuation = c.breath.extraAttenuation();
    s.extraWeight = c.breath.extraWeight();
    s.sensitivitySteps = c.breath.sensitivitySteps();
    return s;
}

} // namespace zel::oneknob
