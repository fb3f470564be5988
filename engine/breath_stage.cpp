/*
 * Finds breaths and turns them down in three sections that hand each other per-frame lanes of the
 * slice. The first writes a sensitivity, the detector splits its work wherever that value changes
 * and writes a breath weight, and the extra gain reads the weight beside a delayed copy of the
 * detector's input. All three work on the members of one BreathStage, so they must be prepared and
 * processed in that order.
 */
#include "engine/breath_stage.h"

#include "engine/controls.h"

#include <cmath>
#include <cstddef>

namespace zel::oneknob {

bool BreathStage::Sensitivity::prepare(const ChainSetup& setup) {
    stage_.estimator_.prepare(setup.sampleRate);
    stage_.sensitivityLane_ = setup.layout->addValues();
    return true;
}

void BreathStage::Sensitivity::reset() {
    stage_.estimator_.reset();
}

void BreathStage::Sensitivity::process(SliceView& slice) {
    double* sensitivity = slice.values(stage_.sensitivityLane_);
    slice.forEachRun([&](int first, int end) {
        stage_.estimator_.pushRun(slice.left() + first, slice.right() + first, end - first, 1.0,
                                  0.0, true, sensitivity + first);
    });
}

bool BreathStage::Detector::prepare(const ChainSetup& setup) {
    BreathStage& b = stage_;
    b.breathDetector_.prepare(setup.sampleRate, 2);
    b.detectorLatency_ = b.breathDetector_.latency();
    b.detectorLatencyBefore_ = setup.latencyBefore;
    b.weightLane_ = setup.layout->addValues();
    b.referenceLane_ = setup.layout->addFramePairs();
    // The share of the amplitude taken away at weight 1: a level of -20 dB would make it 0.9, and
    // a weight of 0.5 then reads as a gain of 0.55.
    b.breathRemoval_ = 1.0 - std::pow(10.0, Controls{}.breathLevel / 20.0);
    b.breaths_.prepare(setup.sampleRate);
    return b.detectorLatency_ >= 1;
}

void BreathStage::Detector::reset() {
    stage_.breathDetector_.reset();
    stage_.reference_.clear();
    stage_.breaths_.reset();
}

void BreathStage::Detector::process(SliceView& slice) {
    run(slice);
    if (SliceActivity* activity = slice.activity()) {
        read(slice, *activity);
    }
}

void BreathStage::Detector::run(SliceView& slice) {
    BreathStage& b = stage_;
    const double* sensitivity = slice.values(b.sensitivityLane_);
    Frame* reference = slice.framePairs(b.referenceLane_);
    slice.forEachRun([&](int first, int end) {
        // The input as the extra gain will want it, before it is overwritten.
        for (int k = first; k < end; ++k) {
            reference[k] =
                b.reference_.push(Frame{slice.left()[k], slice.right()[k]}, b.referenceDelay_);
        }
        // One detector call takes one sensitivity, so equal neighbours are grouped: 0.4, 0.4, 0.5
        // become two frames at 0.4 and, after the loop, one at 0.5. Testing k != first keeps the
        // starting 0.0 from counting as a change.
        int runStart = first;
        double previous = 0.0;
        for (int k = first; k < end; ++k) {
            const double current = sensitivity[k];
            if (k != first && current != previous) {
                detect(slice, runStart, k, previous);
                runStart = k;
            }
            previous = current;
        }
        detect(slice, runStart, end, previous);
    });
}

void BreathStage::Detector::read(SliceView& slice, SliceActivity& activity) {
    BreathStage& b = stage_;
    const double* weights = slice.values(b.weightLane_);
    activity.breath = readGain(slice, [&](int k) { return 1.0 - b.breathRemoval_ * weights[k]; });
    // The reference is the detector's input, lined up with its output.
    const Frame* input = slice.framePairs(b.referenceLane_);
    b.breaths_.read(
        slice, activity.breaths, [&](int k) { return weights[k] >= 0.5; },
        [&](int k) { return energyOf(input[k][0], input[k][1]); });
}

void BreathStage::Detector::detect(SliceView& slice, int first, int end, double sensitivity) {
    if (first >= end) {
        return;
    }
    breath::Params params;
    params.mode = 0;
    params.level = Controls{}.breathLevel;
    params.sensitivity = sensitivity;
    params.listen = false;
    params.bypass = false;
    // Every frame's weight is kept: the extra gain may need it.
    float* io[2] = {slice.left() + first, slice.right() + first};
    stage_.breathDetector_.process(io, io, 2, end - first, params,
                                   slice.values(stage_.weightLane_) + first);
}

bool BreathStage::ExtraGain::prepare(const ChainSetup& setup) {
    BreathStage& b = stage_;
    b.gain_.setRates(setup.sampleRate);
    b.gain_.reset();
    // The detector's own latency plus that of the rows between it and this one: with 100 frames
    // before the detector and 600 before this row, 500. Detector::prepare must have run earlier in
    // the same pass.
    b.referenceDelay_ = setup.latencyBefore - b.detectorLatencyBefore_;
    b.reference_.prepare(b.referenceDelay_);
    return true;
}

void BreathStage::ExtraGain::reset() {
    stage_.gain_.reset();
}

void BreathStage::ExtraGain::apply(SliceView& slice, int first, int end, double extraDb) {
    BreathExtraGain& gain = stage_.gain_;
    float* left = slice.left();
    float* right = slice.right();
    const Frame* reference = slice.framePairs(stage_.referenceLane_);
    const double* weights = slice.values(stage_.weightLane_);
    for (int k = first; k < end; ++k) {
        // Tested frame by frame because attenuation can outlast the depth that asked for it and
        // run out within a chunk. The other branch leaves the signal alone but still feeds the
        // gain its reference.
        if (extraDb > 0.0 || gain.appliedAttenuation() > 0.0) {
            gain.process(reference[k], weights[k], extraDb, left[k], right[k]);
        } else {
            gain.followWithoutAttenuation(reference[k]);
        }
    }
}

void BreathStage::ExtraGain::process(SliceView& slice) {
    SliceActivity* activity = slice.activity();
    const BreathExtraGain& gain = stage_.gain_;
    applyAndRead(
        slice, activity != nullptr ? &activity->extraBreath : nullptr,
        [&](int first, int end, const ChainSlice::Chunk& chunk) {
            apply(slice, first, end, chunk.depths.extraBreathDb);
        },
        // No depth asked and none left: none is applied all through.
        [&](int, int, const ChainSlice::Chunk& chunk) {
            // Must stay the exact opposite of the test in apply(); if it held while apply() still
            // attenuated, that attenuation would be missing from the reading.
            return !(chunk.depths.extraBreathDb > 0.0 || gain.appliedAttenuation() > 0.0);
        },
        [&] { return gain.appliedAttenuation(); });
}

} // namespace zel::oneknob
