#include "engine/repair_sections.h"

#include "engine/controls.h"

namespace zel::oneknob {

bool PlosiveSection::prepare(const ChainSetup& setup) {
    stage_.prepare(setup.sampleRate, setup.sliceLength);
    latency_ = stage_.latency();
    return true;
}

void PlosiveSection::process(SliceView& slice) {
    const Controls controls;
    slice.forEachRun([&](int first, int end) {
        float* io[2] = {slice.left() + first, slice.right() + first};
        stage_.process(io, io, end - first, controls.plosive, nullptr);
    });
}

bool RumbleSection::prepare(const ChainSetup& setup) {
    stage_.prepare(setup.sampleRate, setup.sliceLength);
    return true;
}

void RumbleSection::process(SliceView& slice) {
    const double strength = Controls{}.rumbleStrength;
    slice.forEachRun([&](int first, int end) {
        float* io[2] = {slice.left() + first, slice.right() + first};
        stage_.process(io, io, end - first, strength);
    });
}

bool DeessSection::prepare(const ChainSetup& setup) {
    stage_.prepare(setup.sampleRate, setup.sliceLength);
    return true;
}

void DeessSection::process(SliceView& slice) {
    const double strength = Controls{}.deessStrength;
    slice.forEachRun([&](int first, int end) {
        float* io[2] = {slice.left() + first, slice.right() + first};
        stage_.process(io, io, end - first, strength);
    });
}

} // namespace zel::oneknob
