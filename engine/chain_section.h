// The one shape of every row of the repair chain's table: a section of a
// stage, prepared, reset and run on a slice, with the latency it adds.
#pragma once

#include "engine/chain_slice.h"

#include <cstdint>

namespace zel::oneknob {

struct ChainSetup {
    double sampleRate = 0.0;
    int sliceLength = 0;
    // The latency of the sections before this one: how far the frames it
    // sees lag the chain's input.
    std::int32_t latencyBefore = 0;
    // Where the section asks for values per frame in every slice.
    SliceLayout* layout = nullptr;
};

class ChainSection {
public:
    virtual ~ChainSection() = default;

    // False when the section cannot run at this set-up; may throw a standard
    // exception, which the chain catches.
    virtual bool prepare(const ChainSetup& setup) = 0;
    // Clears the audio history; what prepare derived stays.
    virtual void reset() = 0;
    // Frames the section delays the signal by. The chain passes on none of
    // its first `latency()` output frames after a reset.
    virtual std::int32_t latency() const { return 0; }
    // Processes the slice's frames that the view gives it.
    virtual void process(SliceView& slice) = 0;
};

// A row of the table: the section, a name and its share of the chain's work
// (the renderer spreads the rows over threads by it).
struct ChainRow {
    const char* name = "";
    double weight = 1.0;
    ChainSection* section = nullptr;
};

} // namespace zel::oneknob
