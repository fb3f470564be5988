// What the repair chain did to one file: the engine's slice records gathered
// into totals per stage, the breaths and plosives found, and lanes of the
// stages' depth over time for the plot, all in seconds of the file.
#pragma once

#include "engine/activity.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zel::render {

enum class Stage { plosive, rumble, breath, deess, extraBreath, gap };
inline constexpr int kStageCount = 6;

// The stage's name in the report and on the plot.
const char* stageName(Stage stage);

// A breath or plosive, in seconds of the file, with the level of what the
// stage took in over it (dBFS, -inf for silence).
struct FoundEvent {
    double start = 0.0;
    double end = 0.0;
    double levelDb = 0.0;
};

// One stage over the whole file. Cuts are in dB below unity (positive: how
// much it took off), counted where the output carries the repair.
struct StageTotals {
    double actedSeconds = 0.0;
    double cutSumDbSeconds = 0.0; // the cut summed over the acted-on time
    double largestCutDb = 0.0;
    double meanCutDb() const { return actedSeconds > 0.0 ? cutSumDbSeconds / actedSeconds : 0.0; }
};

// How deeply and how much of the time a stage acted in one column of the plot.
struct LaneCell {
    float share = 0.0f; // 0..1 of the column's time acted on
    float cutDb = 0.0f; // the largest cut in the column, dB
};

// A breath stands this far above the file's floor; the detector also takes
// in quiet stretches that hold nothing but the room.
inline constexpr double kBreathOverFloorDb = 3.0;

// The floor of a file's level: the RMS of its quietest 50 ms windows (the
// tenth of them), dBFS.
class LevelFloor {
public:
    void prepare(double rate, int channels);
    void add(const float* interleaved, std::int64_t frames);
    double floorDb() const;

private:
    std::int64_t window_ = 2400;
    int channels_ = 1;
    double sum_ = 0.0;
    std::int64_t inWindow_ = 0;
    std::vector<float> windows_; // mean squares
};

class ActivityLog final : public zel::oneknob::ActivitySink {
public:
    // For a file of `frames` frames at the processing rate `rate`, whose
    // output frame f carries input frame f - `latency`, read into `columns`
    // lane cells (0: none). `dryShare` of the output is the unrepaired
    // signal mixed in after the engine (a converted file's).
    void prepare(int latency, double rate, std::int64_t frames, int columns, double dryShare);
    void take(const zel::oneknob::SliceActivity& slice) override;
    // The file's length once known (a damaged input ends early); closes the
    // events still running.
    void finish(std::int64_t frames);

    const StageTotals& totals(Stage s) const { return totals_[static_cast<std::size_t>(s)]; }
    // The breath detector's runs a listener hears as breaths: louder than
    // the file's floor by kBreathOverFloorDb.
    std::vector<FoundEvent> audibleBreaths() const;
    const std::vector<FoundEvent>& plosives() const { return plosives_; }
    double rumbleEngagedSeconds() const { return rumbleEngaged_; }
    double rumbleMeanCutoffHz() const {
        return rumbleFrames_ > 0.0 ? rumbleCutoffSum_ / rumbleFrames_ : 0.0;
    }
    // The input's floor (see LevelFloor), -inf when not measured.
    void setFloorDb(double db) { floorDb_ = db; }
    int columns() const { return columns_; }
    const LaneCell& cell(Stage s, int column) const {
        return lanes_[static_cast<std::size_t>(s)][static_cast<std::size_t>(column)];
    }

private:
    void addGain(Stage s, const zel::oneknob::GainReading& g, double wet);
    void addEvents(std::vector<FoundEvent>& to, const zel::oneknob::EventReading& r,
                   std::int64_t& open);
    void closeEvents(std::vector<FoundEvent>& to, std::int64_t& open);
    double seconds(std::int64_t outputFrame) const;

    int latency_ = 0;
    double rate_ = 48000.0;
    std::int64_t frames_ = 0;
    int columns_ = 0;
    double dryShare_ = 0.0;
    std::array<StageTotals, kStageCount> totals_{};
    std::array<std::vector<LaneCell>, kStageCount> lanes_{};
    std::vector<double> columnActed_; // scratch: acted frames per column of one stage
    std::vector<FoundEvent> breaths_;
    std::vector<FoundEvent> plosives_;
    std::int64_t breathOpen_ = -1;
    std::int64_t plosiveOpen_ = -1;
    double rumbleEngaged_ = 0.0;
    double rumbleFrames_ = 0.0;
    double rumbleCutoffSum_ = 0.0;
    double floorDb_ = -INFINITY;
};

} // namespace zel::render
