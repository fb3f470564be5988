// The vocal repair chain: a fixed table of stage sections (plosive softening,
// rumble removal, breath lowering, de-essing, extra breath attenuation and
// gap expansion) run in order on a stereo float signal, with the stages'
// latencies aligned and the amount smoothed.
#pragma once

#include "engine/chain_section.h"
#include "engine/chain_slice.h"

#include <cstdint>
#include <memory>

namespace zel::test {
struct ChainSeam;
} // namespace zel::test

namespace zel::oneknob {

struct ChainSnapshot;

class Chain {
public:
    Chain();
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // Accepts the rates of engine/formats.h and a block size above 0; false
    // (and unprepared) otherwise or when a section cannot be prepared.
    bool prepare(double sampleRate, int maxBlock);
    void reset();
    std::int32_t latency() const;
    std::int32_t tail() const;

    // Two input and two output channels of `frames` samples; `amount` is the
    // normalised knob, 0..1 (the chain runs at the middle over its left
    // half). Null channels read as silence / are not written.
    void process(const float* const* in, float* const* out, int frames, double amount);

    // The chain slice by slice, for running each section on its own thread:
    // on every slice, runFront, then runSection for each row of the table in
    // order, then runBack, is `process`. A section touches only its own
    // stage's state and the slice.
    int sliceLength() const;
    bool prepareSlice(ChainSlice& slice) const;
    // Takes up to `frames` input frames (all of them when `frames` <=
    // sliceLength()) into the slice and returns how many it took.
    int runFront(ChainSlice& slice, const float* const* in, int frames, double amount);
    int sectionCount() const;
    const char* sectionName(int section) const;
    double sectionWeight(int section) const;
    void runSection(int section, ChainSlice& slice);
    // Writes the slice's frames to `out` (null channels are not written).
    void runBack(const ChainSlice& slice, float* const* out) const;

private:
    struct Impl;
    // Puts `row` into the table before row `at`; the chain is then unprepared.
    void insertRow(int at, const ChainRow& row);
    // The tests' read-only view (engine/chain_probe.h) and their way of
    // adding a row to the table.
    friend ChainSnapshot snapshot(const Chain& chain);
    friend struct zel::test::ChainSeam;

    std::unique_ptr<Impl> impl_;
};

} // namespace zel::oneknob
