/*
 * Condenses the engine's per-slice readings into totals, plot columns and event lists for one
 * file, and measures the file's noise floor from its samples. ActivityLog::prepare() comes first,
 * take() follows for each slice, and finish() closes what is still running. Slices count output
 * frames, which run behind the file by the latency, so positions are shifted and trimmed before
 * they are stored. The floor reaches the log through setFloorDb() and matters only when
 * audibleBreaths() filters.
 */
#include "tools/brennic/activity_log.h"

#include <algorithm>
#include <cmath>

namespace zel::render {

const char* stageName(Stage stage) {
    // Without a default case, compilers can warn when a new Stage has no name here.
    switch (stage) {
    case Stage::plosive:
        return "plosive";
    case Stage::rumble:
        return "rumble";
    case Stage::breath:
        return "breath";
    case Stage::deess:
        return "deess";
    case Stage::extraBreath:
        return "extra_breath";
    case Stage::gap:
        return "gap";
    }
    return "";
}

namespace {

// The cut in the output of a stage gain of `db`, with `wet` of the output
// repaired and the rest the dry signal: positive dB.
double cutOf(double db, double wet) {
    // The mix is made in amplitude, not in dB: -20 dB at wet 0.5 gives 0.5 * 0.1 + 0.5 = 0.55, a
    // cut of about 5.2 dB. A boost counts as no cut.
    const double g = wet * std::pow(10.0, db / 20.0) + (1.0 - wet);
    return g > 0.0 ? std::max(0.0, -20.0 * std::log10(g)) : 0.0;
}

} // namespace

void LevelFloor::prepare(double rate, int channels) {
    // At 48000 Hz this is 2400 frames; the minimum of 1 lets windows complete at very low rates
    // too.
    window_ = std::max<std::int64_t>(1, std::llround(0.05 * rate));
    channels_ = channels;
    sum_ = 0.0;
    inWindow_ = 0;
    windows_.clear();
}

void LevelFloor::add(const float* interleaved, std::int64_t frames) {
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels_; ++c) {
            const float x = interleaved[f * channels_ + c];
            // A single NaN or infinity would spoil the whole window's sum, so such samples count
            // as silence.
            sum_ += std::isfinite(x) ? static_cast<double>(x) * x : 0.0;
        }
        // Windows carry over between calls, so block sizes do not matter. An unfinished last
        // window is never stored, and input shorter than one window has a floor of -inf.
        if (++inWindow_ == window_) {
            windows_.push_back(static_cast<float>(sum_ / static_cast<double>(window_ * channels_)));
            sum_ = 0.0;
            inWindow_ = 0;
        }
    }
}

double LevelFloor::floorDb() const {
    if (windows_.empty()) {
        return -INFINITY;
    }
    // nth_element reorders its input, so it works on a copy. With 200 windows it picks index 20;
    // with fewer than ten, the quietest one.
    std::vector<float> sorted = windows_;
    const auto tenth = sorted.begin() + static_cast<long>(sorted.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    // The values are mean squares, hence 10 and not 20 times the logarithm: 0.0001 is -40 dB.
    return *tenth > 0.0f ? 10.0 * std::log10(static_cast<double>(*tenth)) : -INFINITY;
}

void ActivityLog::prepare(int latency, double rate, std::int64_t frames, int columns,
                          double dryShare) {
    latency_ = latency;
    rate_ = rate;
    frames_ = frames;
    // An empty file gets no columns, which keeps addGain() from working with a column width of
    // zero. floorDb_ is not reset here, so a value set earlier still applies.
    columns_ = frames > 0 ? columns : 0;
    dryShare_ = dryShare;
    totals_ = {};
    for (auto& lane : lanes_) {
        lane.assign(static_cast<std::size_t>(columns_), LaneCell{});
    }
    breaths_.clear();
    plosives_.clear();
    breathOpen_ = -1;
    plosiveOpen_ = -1;
    rumbleEngaged_ = 0.0;
    rumbleFrames_ = 0.0;
    rumbleCutoffSum_ = 0.0;
}

double ActivityLog::seconds(std::int64_t outputFrame) const {
    // With a latency of 1000 at 48000 Hz, output frame 49000 is second 1.0. Clamping pulls events
    // that overlap an edge back into the file.
    return static_cast<double>(std::clamp<std::int64_t>(outputFrame - latency_, 0, frames_)) /
           rate_;
}

void ActivityLog::addGain(Stage s, const zel::oneknob::GainReading& g, double wet) {
    // Only the frames that carry the file's own, past the latency.
    const std::int64_t from = std::max<std::int64_t>(g.firstFrame, latency_);
    // With a latency of 1000, a slice of 512 frames starting at 800 keeps frames 1000 to 1312, an
    // overlap of 312.
    const std::int64_t to = std::min<std::int64_t>(g.firstFrame + g.frames, latency_ + frames_);
    if (g.actedFrames <= 0 || g.frames <= 0 || to <= from || wet <= 0.0) {
        return;
    }
    const double overlap = static_cast<double>(to - from);
    // The reading does not say which frames were acted on, so they are taken as evenly spread: 256
    // of 512 with an overlap of 312 count as 156.
    const double acted = g.actedFrames * overlap / g.frames;
    const double meanCut = cutOf(g.meanDb(), wet);
    const double largest = cutOf(g.minDb, wet);
    StageTotals& t = totals_[static_cast<std::size_t>(s)];
    t.actedSeconds += acted / rate_;
    // Weighting by time lets meanCutDb() divide by actedSeconds, so longer stretches weigh more.
    t.cutSumDbSeconds += meanCut * acted / rate_;
    t.largestCutDb = std::max(t.largestCutDb, largest);
    if (columns_ == 0) {
        return;
    }
    // Spread over the columns the frames fall in, as far as each holds them.
    std::vector<LaneCell>& lane = lanes_[static_cast<std::size_t>(s)];
    const double perColumn = static_cast<double>(frames_) / columns_;
    const double a = static_cast<double>(from - latency_);
    const double b = static_cast<double>(to - latency_);
    const int first = std::clamp(static_cast<int>(a / perColumn), 0, columns_ - 1);
    // The end is exclusive, so the last frame is b - 1; otherwise a slice ending on a column's
    // edge would also touch the next column.
    const int last = std::clamp(static_cast<int>((b - 1.0) / perColumn), 0, columns_ - 1);
    for (int c = first; c <= last; ++c) {
        const double lo = std::max(a, c * perColumn);
        const double hi = std::min(b, (c + 1) * perColumn);
        if (hi <= lo) {
            continue;
        }
        LaneCell& cell = lane[static_cast<std::size_t>(c)];
        // With 1000 frames per column, a slice over 900 to 1100 with 100 acted frames adds 100 *
        // 100 / 200 / 1000 = 0.05 to each of two columns.
        cell.share =
            static_cast<float>(std::min(1.0, cell.share + acted * (hi - lo) / overlap / perColumn));
        // Where in the slice the deepest cut fell is unknown, so every column it touches gets it.
        cell.cutDb = std::max(cell.cutDb, static_cast<float>(largest));
    }
}

void ActivityLog::addEvents(std::vector<FoundEvent>& to, const zel::oneknob::EventReading& r,
                            std::int64_t& open) {
    for (int i = 0; i < r.count; ++i) {
        const zel::oneknob::ActivityEvent& e = r.ended[static_cast<std::size_t>(i)];
        if (e.end > latency_ && e.start < latency_ + frames_) {
            to.push_back({seconds(e.start), seconds(e.end), e.levelDb});
        }
    }
    // Replaced on each slice, not gathered: an event still running is stored once, when it appears
    // among the ended ones or when finish() closes it.
    open = r.openSince;
}

void ActivityLog::closeEvents(std::vector<FoundEvent>& to, std::int64_t& open) {
    if (open >= 0 && open < latency_ + frames_) {
        // No level is known for an event that has not ended; -inf makes audibleBreaths() keep it.
        to.push_back({seconds(open), seconds(latency_ + frames_), -INFINITY});
    }
    open = -1;
}

void ActivityLog::take(const zel::oneknob::SliceActivity& slice) {
    // Both dry parts reduce the repair: a wetShare of 0.8 with a dryShare_ of 0.25 leaves 0.6.
    const double wet = std::clamp(slice.wetShare, 0.0, 1.0) * (1.0 - dryShare_);
    addGain(Stage::plosive, slice.plosive, wet);
    addGain(Stage::rumble, slice.rumble.gain, wet);
    addGain(Stage::breath, slice.breath, wet);
    addGain(Stage::deess, slice.deess, wet);
    addGain(Stage::extraBreath, slice.extraBreath, wet);
    addGain(Stage::gap, slice.gap, wet);
    addEvents(breaths_, slice.breaths, breathOpen_);
    addEvents(plosives_, slice.plosives, plosiveOpen_);
    const zel::oneknob::RumbleReading& rumble = slice.rumble;
    if (rumble.engagedFrames > 0) {
        rumbleEngaged_ += rumble.engagedFrames / rate_;
        rumbleFrames_ += rumble.engagedFrames;
        rumbleCutoffSum_ += rumble.cutoffSumHz;
    }
}

std::vector<FoundEvent> ActivityLog::audibleBreaths() const {
    std::vector<FoundEvent> kept;
    for (const FoundEvent& e : breaths_) {
        // An unknown floor or level keeps the event, as there is nothing to compare. With a floor
        // of -50 dB, breaths from -47 dB up stay.
        if (!std::isfinite(floorDb_) || !std::isfinite(e.levelDb) ||
            e.levelDb >= floorDb_ + kBreathOverFloorDb) {
            kept.push_back(e);
        }
    }
    return kept;
}

void ActivityLog::finish(std::int64_t frames) {
    // The length can only shrink, and must do so before the events are closed, since they end at
    // frames_.
    frames_ = std::min(frames_, frames);
    closeEvents(breaths_, breathOpen_);
    closeEvents(plosives_, plosiveOpen_);
}

} // namespace zel::render
