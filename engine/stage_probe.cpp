// Copies the values tests check out of the chain.
#include "engine/stage_probe.h"

#include "engine/stage_impl.h"

namespace zel::oneknob {

StageSnapshot snapshot(const Stage& stage) {
    // The fields are copied one after another with no lock, so they describe one moment only while
    // no other thread is running the stage.
    const Stage::Impl& chain = *stage.impl_;
    StageSnapshot s;
    s.sliceLength = chain.sliceLength;
    s.plosiveLatency = chain.plosiveLatency;
    s.breathLatency = chain.breathLatency;
    s.gapLead = chain.gapLead;
    // Both lengths come from the rings themselves, so a ring resized alone shows up as a
    // difference.
    s.frameHistoryLength = chain.frameHistory.size();
    s.gapHistoryLength = chain.gapHistory.size();
    s.smoothedAmount = chain.smoothedAmount.value();
    s.amountTarget = chain.smoothedAmount.target();
    s.amountStepsLeft = chain.smoothedAmount.stepsLeft();
    s.gapAttenuation = chain.gap.appliedAttenuation();
    s.extraAttenuation = chain.extraGain.appliedAttenuation();
    s.extraWeight = chain.extraGain.smoothedWeight();
    s.sensitivitySteps = chain.sensitivity.quantizedFactor();
    return s;
}

} // namespace zel::oneknob
