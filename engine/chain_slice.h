// One slice of the signal on its way down the repair chain's table, and the
// view of it that each section gets: the signal, the frames the section
// processes, the values per frame the sections of a stage hand on, and the
// record of what the stages did, when someone reads it.
#pragma once

#include "engine/activity.h"
#include "engine/amount_map.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::oneknob {

struct ChainSlice {
    // Frames of one smoothed amount (single frames while the amount ramps).
    struct Chunk {
        int start = 0; // first frame in the slice
        int frames = 0;
        amount::Depths depths; // what the chunk's amount asks of the chain
    };

    std::vector<Chunk> chunks;
    int chunkCount = 0;
    int frames = 0;
    // liveFrom[c * stride + s]: the first frame of chunk c that section s
    // processes, past what the sections before it only primed; s = the
    // section count gives the first frame of output.
    std::vector<int> liveFrom;
    int stride = 1;
    // The signal, which every section processes in place.
    std::vector<float> left, right;
    // Values per frame that a section leaves for a later one.
    std::vector<std::vector<double>> values;
    std::vector<std::vector<std::array<float, 2>>> framePairs;
    // Frames the chain took in since its reset before this slice's first.
    std::int64_t firstFrame = 0;
    // Set by the slice's owner before runFront: the sections then fill
    // `activity`, which holds the slice's record once runBack may run.
    bool readActivity = false;
    SliceActivity activity;
};

// The values per frame the sections ask for in prepare; every slice gets them.
class SliceLayout {
public:
    void clear() {
        valueLanes_ = 0;
        frameLanes_ = 0;
    }
    // A double per frame; returns its lane.
    int addValues() { return valueLanes_++; }
    // A (left, right) pair of floats per frame; returns its lane.
    int addFramePairs() { return frameLanes_++; }

    int valueLanes() const { return valueLanes_; }
    int frameLanes() const { return frameLanes_; }

private:
    int valueLanes_ = 0;
    int frameLanes_ = 0;
};

class SliceView {
public:
    // `outputLag`: frames from the section's output to the chain's (the
    // latency of the sections after it).
    SliceView(ChainSlice& slice, int section, std::int32_t outputLag)
        : slice_(slice), section_(section), outputLag_(outputLag) {}

    float* left() { return slice_.left.data(); }
    float* right() { return slice_.right.data(); }
    const float* left() const { return slice_.left.data(); }
    const float* right() const { return slice_.right.data(); }
    double* values(int lane) { return slice_.values[static_cast<std::size_t>(lane)].data(); }
    std::array<float, 2>* framePairs(int lane) {
        return slice_.framePairs[static_cast<std::size_t>(lane)].data();
    }

    int frames() const { return slice_.frames; }
    // The record to fill, or null when nobody reads this slice.
    SliceActivity* activity() { return slice_.readActivity ? &slice_.activity : nullptr; }
    // The chain's output frame that frame k of this section's output becomes.
    std::int64_t outputFrame(int k) const { return slice_.firstFrame + k + outputLag_; }
    // The first frame this section processes; from there on it processes
    // every frame of the slice. The slice's length when it processes none.
    int firstLive() const {
        for (int c = 0; c < slice_.chunkCount; ++c) {
            const ChainSlice::Chunk& chunk = slice_.chunks[static_cast<std::size_t>(c)];
            if (liveFrom(c) < chunk.start + chunk.frames) {
                return liveFrom(c);
            }
        }
        return slice_.frames;
    }

    // run(first, end, chunk) on the frames of each chunk this section processes.
    template <class Run> void forEachChunk(Run&& run) const {
        for (int c = 0; c < slice_.chunkCount; ++c) {
            const ChainSlice::Chunk& chunk = slice_.chunks[static_cast<std::size_t>(c)];
            const int first = liveFrom(c);
            const int end = chunk.start + chunk.frames;
            if (first < end) {
                run(first, end, chunk);
            }
        }
    }

    // run(first, end) on the frames this section processes, neighbouring
    // chunks' frames as one stretch.
    template <class Run> void forEachRun(Run&& run) const {
        int first = 0;
        int end = 0;
        for (int c = 0; c < slice_.chunkCount; ++c) {
            const ChainSlice::Chunk& chunk = slice_.chunks[static_cast<std::size_t>(c)];
            const int from = liveFrom(c);
            const int to = chunk.start + chunk.frames;
            if (from >= to) {
                continue;
            }
            if (from != end) {
                if (first < end) {
                    run(first, end);
                }
                first = from;
            }
            end = to;
        }
        if (first < end) {
            run(first, end);
        }
    }

private:
    int liveFrom(int chunk) const {
        return slice_.liveFrom[static_cast<std::size_t>(chunk * slice_.stride + section_)];
    }

    ChainSlice& slice_;
    int section_;
    std::int32_t outputLag_;
};

} // namespace zel::oneknob
