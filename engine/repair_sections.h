// The stages that take the signal in and give it back changed, each one
// repair unit run in place on the slice at the chain's fixed settings.
#pragma once

#include "engine/chain_section.h"
#include "engine/controls.h"
#include "vocalbox/deess_stage.h"
#include "vocalbox/plosive_stage.h"
#include "vocalbox/rumble_stage.h"

#include <cstdint>

namespace zel::oneknob {

// Plosive softening, with its 10 ms look-ahead as the section's latency.
class PlosiveSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override {
        stage_.prepare(setup.sampleRate, setup.sliceLength);
        latency_ = stage_.latency();
        return true;
    }
    void reset() override { stage_.reset(); }
    std::int32_t latency() const override { return latency_; }
    void process(SliceView& slice) override {
        const Controls controls;
        slice.forEachSignalRun([&](float* const* io, int count) {
            stage_.process(io, io, count, controls.plosive, nullptr);
        });
    }

private:
    vocalbox::PlosiveStage stage_;
    std::int32_t latency_ = 0;
};

// A unit that runs at one of the fixed strengths of Controls.
template <class Unit, double Controls::*Strength>
class StrengthSection final : public ChainSection {
public:
    bool prepare(const ChainSetup& setup) override {
        unit_.prepare(setup.sampleRate, setup.sliceLength);
        return true;
    }
    void reset() override { unit_.reset(); }
    void process(SliceView& slice) override {
        slice.forEachSignalRun(
            [&](float* const* io, int count) { unit_.process(io, io, count, kStrength); });
    }

private:
    static constexpr double kStrength = Controls{}.*Strength;
    Unit unit_;
};

using RumbleSection = StrengthSection<vocalbox::RumbleStage, &Controls::rumbleStrength>;
using DeessSection = StrengthSection<vocalbox::DeessStage, &Controls::deessStrength>;

} // namespace zel::oneknob
