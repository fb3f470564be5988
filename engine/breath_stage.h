// The breath stage: the adaptive sensitivity and the breath detector on the
// signal after the rumble stage, and the extra breath gain at the end of the
// chain, with the detector's input delayed by the latency in between as the
// gain's reference. It lives beside the chain because its sections run at
// both ends of it.
#pragma once

#include "breath/processor.h"
#include "dsp/history_ring.h"
#include "engine/activity_tally.h"
#include "engine/chain_section.h"
#include "oneknob/breath_extra_gain.h"
#include "vocalbox/breath_sensitivity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::oneknob {

class BreathStage {
public:
    // The three rows of the table, in their order.
    ChainSection& sensitivity() { return sensitivity_; }
    ChainSection& detector() { return detector_; }
    ChainSection& extraGain() { return extraGain_; }

    std::int32_t detectorLatency() const { return detectorLatency_; }
    std::size_t referenceLength() const { return reference_.length(); }
    int sensitivitySteps() const { return estimator_.quantizedFactor(); }
    double extraAttenuation() const { return gain_.appliedAttenuation(); }
    double extraWeight() const { return gain_.smoothedWeight(); }

private:
    using Frame = std::array<float, 2>;

    // The detector's sensitivity, frame by frame.
    class Sensitivity final : public ChainSection {
    public:
        explicit Sensitivity(BreathStage& stage) : stage_(stage) {}
        bool prepare(const ChainSetup& setup) override;
        void reset() override;
        void process(SliceView& slice) override;

    private:
        BreathStage& stage_;
    };

    // The detector in runs of one sensitivity, keeping its input, delayed
    // to line up with the extra gain, and the breath weight of every frame.
    class Detector final : public ChainSection {
    public:
        explicit Detector(BreathStage& stage) : stage_(stage) {}
        bool prepare(const ChainSetup& setup) override;
        void reset() override;
        std::int32_t latency() const override { return stage_.detectorLatency_; }
        void process(SliceView& slice) override;

    private:
        // The slice through the detector; apart from the reading, which
        // would otherwise crowd its loops.
        [[gnu::noinline]] void run(SliceView& slice);
        // Frames first .. end - 1 through the detector at one sensitivity.
        void detect(SliceView& slice, int first, int end, double sensitivity);
        // The breath gain and the breaths of a slice that is read; apart
        // from the detector's loops.
        [[gnu::noinline]] void read(SliceView& slice, SliceActivity& activity);

        BreathStage& stage_;
    };

    // The extra attenuation the amount asks for, on the frames the detector
    // marked, held back by the reference's voice protection.
    class ExtraGain final : public ChainSection {
    public:
        explicit ExtraGain(BreathStage& stage) : stage_(stage) {}
        bool prepare(const ChainSetup& setup) override;
        void reset() override;
        void process(SliceView& slice) override;

    private:
        // The gain on frames first .. end - 1. The only place the gain is
        // applied, read or not, so the loop it runs in stays one.
        [[gnu::noinline]] void apply(SliceView& slice, int first, int end, double extraDb);

        BreathStage& stage_;
    };

    vocalbox::BreathSensitivity estimator_;
    breath::Processor breathDetector_;
    BreathExtraGain gain_;
    // The detector's input by frame.
    dsp::HistoryRing<Frame> reference_;
    // Frames from the detector's input to the extra gain's.
    std::int32_t referenceDelay_ = 0;
    std::int32_t detectorLatency_ = 0;
    std::int32_t detectorLatencyBefore_ = 0;
    // Lanes of the slice: the sensitivity, the breath weight and the reference.
    int sensitivityLane_ = 0;
    int weightLane_ = 0;
    int referenceLane_ = 0;
    // For reading: the share of a breath the detector takes away, and where
    // the breaths are.
    double breathRemoval_ = 0.0;
    EventTracker breaths_;

    Sensitivity sensitivity_{*this};
    Detector detector_{*this};
    ExtraGain extraGain_{*this};
};

} // namespace zel::oneknob
