// Everything the repair chain owns: its stages, the table of their sections,
// the amount's ramp and the slice `process` runs through.
#pragma once

#include "engine/amount_map.h"
#include "engine/breath_stage.h"
#include "engine/chain.h"
#include "engine/chain_section.h"
#include "engine/gap_stage.h"
#include "engine/repair_sections.h"

#include <cstdint>
#include <vector>

namespace zel::oneknob {

struct Chain::Impl {
    Impl();

    bool prepare(double rate, int maxBlock);
    void reset();

    PlosiveSection plosive;
    RumbleSection rumble;
    GapStage gap;
    BreathStage breath;
    DeessSection deess;

    // The table: every section in the order the signal meets them.
    std::vector<ChainRow> rows;
    // Each row's latency, and the frames it has still to prime after a reset.
    std::vector<std::int32_t> latencies;
    std::vector<std::int32_t> primingLeft;
    // Each row's lag to the output: the latency of the rows after it.
    std::vector<std::int32_t> outputLags;
    SliceLayout layout;
    amount::Ramp smoothedAmount;
    // The slice `process` runs its frames through.
    ChainSlice slice;
    // Frames taken in since the reset.
    std::int64_t framesTaken = 0;
    std::int32_t sliceLength = 0;
    std::int32_t latency = 0;
    std::int32_t tail = 0;
    bool prepared = false;
};

} // namespace zel::oneknob
