// The stages that take the signal in and give it back changed, each one
// repair unit run in place on the slice at the chain's fixed settings.
#pragma once

#include "engine/chain_section.h"
#include "vocalbox/deess_stage.h"
#include "vocalbox/plosive_stage.h"
#include "vocalbox/rumble_stage.h"

#include <cstdint>

namespace zel::oneknob {

// Plosive softening, with its 10 ms look-ahead as the section's latency.
class PlosiveSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override;
    void reset() override { stage_.reset(); }
    std::int32_t latency() const override { return latency_; }
    void process(SliceView& slice) override;

private:
    vocalbox::PlosiveStage stage_;
    std::int32_t latency_ = 0;
};

class RumbleSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override;
    void reset() override { stage_.reset(); }
    void process(SliceView& slice) override;

private:
    vocalbox::RumbleStage stage_;
};

class DeessSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override;
    void reset() override { stage_.reset(); }
    void process(SliceView& slice) override;

private:
    vocalbox::DeessStage stage_;
};

} // namespace zel::oneknob
