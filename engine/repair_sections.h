// The stages that take the signal in and give it back changed, each one
// repair unit run in place on the slice at the chain's fixed settings, and
// each telling what it did when the slice is read.
#pragma once

#include "engine/activity_tally.h"
#include "engine/chain_section.h"
#include "vocalbox/deess_stage.h"
#include "vocalbox/plosive_stage.h"
#include "vocalbox/rumble_stage.h"

#include <cstdint>
#include <vector>

namespace zel::oneknob {

// Plosive softening, with its 10 ms look-ahead as the section's latency.
class PlosiveSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override;
    void reset() override;
    std::int32_t latency() const override { return latency_; }
    void process(SliceView& slice) override;

private:
    vocalbox::PlosiveStage stage_;
    std::int32_t latency_ = 0;
    // Of a slice that is read, by frame: the stage's trace and what it took
    // away; and the thumps.
    std::vector<double> detection_, removal_;
    std::vector<float> removedLeft_, removedRight_;
    EventTracker plosives_;
};

// Rumble removal at the chain's fixed strength.
class RumbleSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override;
    void reset() override { stage_.reset(); }
    void process(SliceView& slice) override;

private:
    // The record of a slice from the trace and the energies.
    RumbleReading read(const SliceView& slice) const;

    vocalbox::RumbleStage stage_;
    // Of a slice that is read, by frame: the corner the filter ran at and
    // the energy going in.
    std::vector<double> cutoffs_, energyIn_;
};

// The de-esser at the chain's fixed strength.
class DeessSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override;
    void reset() override { stage_.reset(); }
    void process(SliceView& slice) override;

private:
    vocalbox::DeessStage stage_;
    // The cut's gain by frame, of a slice that is read.
    std::vector<double> gains_;
};

} // namespace zel::oneknob
