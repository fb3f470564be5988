// The tests' way of adding a row to a repair chain's table, and a stage that
// passes the signal on unchanged while it counts what it was given: with it
// in the table, every caller must run it and give the same output.
#pragma once

#include "engine/chain.h"
#include "engine/chain_section.h"

#include <cmath>
#include <cstdint>

namespace zel::test {

struct ChainSeam {
    // Puts `row` into the table before row `at`; the owner prepares again.
    static void insert(oneknob::Chain& chain, int at, const oneknob::ChainRow& row) {
        chain.insertRow(at, row);
    }
};

class PassThroughSection final : public oneknob::ChainSection {
public:
    bool prepare(const oneknob::ChainSetup& setup) override {
        prepares += 1;
        sampleRate = setup.sampleRate;
        latencyBefore = setup.latencyBefore;
        return true;
    }
    void reset() override { resets += 1; }
    void process(oneknob::SliceView& slice) override {
        slices += 1;
        slice.forEachRun([&](int first, int end) {
            frames += end - first;
            for (int k = first; k < end; ++k) {
                energy += static_cast<double>(slice.left()[k]) * slice.left()[k] +
                          static_cast<double>(slice.right()[k]) * slice.right()[k];
            }
        });
    }

    int prepares = 0;
    int resets = 0;
    double sampleRate = 0.0;
    std::int32_t latencyBefore = -1;
    std::int64_t slices = 0;
    std::int64_t frames = 0;
    // The energy of what it saw, so a test knows it saw the signal.
    double energy = 0.0;
};

} // namespace zel::test
