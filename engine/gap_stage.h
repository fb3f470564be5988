// The gap stage: the gap expander's analysis of the signal ahead of the breath
// detector, and the attenuation it asks for applied at the end of the chain to
// the frames it was asked for. It lives beside the chain because its two
// sections run at both ends of it.
#pragma once

#include "dsp/history_ring.h"
#include "engine/chain_section.h"
#include "oneknob/gap_expander.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::oneknob {

class GapStage {
public:
    // The two rows of the table: the analysis early, the gain late.
    ChainSection& analysis() { return analysis_; }
    ChainSection& gain() { return gain_; }

    std::int32_t lead() const { return lead_; }
    std::size_t historyLength() const { return requests_.length(); }
    double appliedAttenuation() const { return expander_.appliedAttenuation(); }

private:
    // Each frame into the expander; its requests come back out as the depth
    // of the frame the gain section sees at the same place in the slice.
    class Analysis final : public ChainSection {
    public:
        explicit Analysis(GapStage& stage) : stage_(stage) {}
        bool prepare(const ChainSetup& setup) override;
        void reset() override;
        void process(SliceView& slice) override;

    private:
        GapStage& stage_;
    };

    // The depth scaled by the amount, smoothed by the expander and applied.
    class Gain final : public ChainSection {
    public:
        explicit Gain(GapStage& stage) : stage_(stage) {}
        bool prepare(const ChainSetup& setup) override;
        void reset() override;
        void process(SliceView& slice) override;

    private:
        // The gain on frames first .. end - 1 at one depth factor. The only
        // place the gain is applied, read or not, so the loop it runs in
        // stays one.
        [[gnu::noinline]] void apply(SliceView& slice, int first, int end, double factor);

        GapStage& stage_;
    };

    // No attenuation is applied to frames first .. end - 1, for none is in
    // force and none is asked for.
    bool silentRun(SliceView& slice, int first, int end) const;

    GapExpander expander_;
    // The analysis section's: the expander's requests by frame.
    dsp::HistoryRing<double> requests_;
    // Frames from the analysis to the gain section (the latency between
    // them), and how much sooner than that a request is applied (8 ms), so
    // that the gain is down when a gap starts.
    std::int32_t delay_ = 0;
    std::int32_t lead_ = 0;
    std::int32_t analysisLatencyBefore_ = 0;
    // Where the analysis leaves each frame's depth.
    int depthLane_ = 0;
    // The gain section's: the gain of the last attenuation applied.
    double gainFor_ = 0.0;
    double gainValue_ = 1.0;

    Analysis analysis_{*this};
    Gain gain_{*this};
};

} // namespace zel::oneknob
