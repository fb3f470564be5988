/*
 * Turns finished renders into text: one JSON object per file, and a fixed-width table for a batch.
 * reportLine builds a line from a render's stats; ReportFile::add accepts such lines in whatever
 * order, holds each until its index comes up, and writes it to the descriptor that open chose.
 * open has to come before add, since that descriptor starts at -1, and commit comes last because
 * it hands back the first write failure add ran into.
 */
#include "tools/brennic/report.h"

#include "tools/brennic/sound_format.h"
#include "tools/brennic/write_all.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace zel::render {

namespace {

using nlohmann::ordered_json;

// A level or time rounded to `digits` decimals; null for what is not finite
// (the level of silence), which JSON cannot hold.
ordered_json number(double x, int digits = 2) {
    if (!std::isfinite(x)) {
        return nullptr;
    }
    // With two digits, -23.456 becomes -2345.6, rounds to -2346 and returns -23.46. A tiny -0.004
    // becomes -0.4, rounds to negative zero and is returned as 0.0.
    const double scale = std::pow(10.0, digits);
    const double r = std::round(x * scale) / scale;
    return r == 0.0 ? 0.0 : r; // no "-0.0"
}

ordered_json levels(const Loudness& l) {
    return {{"peak_dbfs", number(l.samplePeakDb)},
            {"true_peak_dbtp", number(l.truePeakDb)},
            {"integrated_lufs", number(l.integratedLufs)},
            {"loudness_range_lu", number(l.rangeLu)}};
}

ordered_json events(const std::vector<FoundEvent>& list) {
    // Starting from array() makes an empty list print as []; a default-constructed value would
    // print as null.
    ordered_json all = ordered_json::array();
    for (const FoundEvent& e : list) {
        all.push_back({{"start", number(e.start, 3)},
                       {"end", number(e.end, 3)},
                       {"level_dbfs", number(e.levelDb, 1)}});
    }
    return all;
}

ordered_json stage(const StageTotals& t) {
    return {{"seconds", number(t.actedSeconds, 3)},
            {"mean_cut_db", number(t.meanCutDb())},
            {"largest_cut_db", number(t.largestCutDb)}};
}

} // namespace

std::string reportLine(const ReportedFile& file, const RenderOptions& options,
                       const RenderResult& result) {
    const RenderStats& s = result.stats;
    const ActivityLog& a = s.activity;
    ordered_json j;
    j["input"] = file.input;
    j["output"] = file.output;
    j["rate"] = s.rate;
    j["channels"] = s.channels;
    j["frames"] = s.frames;
    // The cast keeps the fraction: 72000 frames at 48000 Hz give 1.5. A rate of 0 reports 0
    // seconds instead of dividing by zero.
    j["seconds"] = number(s.rate > 0 ? static_cast<double>(s.frames) / s.rate : 0.0, 3);
    j["format"] = describeFormat(s.format);
    j["amount"] = options.bypass ? "bypass" : options.amountText;
    j["dither"] = s.dithered;
    j["processing_rate"] = s.processingRate;
    j["before"] = levels(s.before);
    j["after"] = levels(s.after);
    // The key is present either way, as an object or as null. reached_lufs repeats the integrated
    // loudness already given under "after".
    if (s.gain.asked) {
        j["loudness"] = {{"target_lufs", number(s.gain.targetLufs)},
                         {"ceiling_dbtp", number(s.gain.ceilingDbtp)},
                         {"gain_db", number(s.gain.gainDb)},
                         {"reached_lufs", number(s.after.integratedLufs)},
                         {"stopped_at_ceiling", s.gain.stoppedAtCeiling}};
    } else {
        j["loudness"] = nullptr;
    }
    // Fetched once, so the count under "stages" and the list under "breaths" agree.
    const std::vector<FoundEvent> breaths = a.audibleBreaths();
    ordered_json stages;
    for (int i = 0; i < kStageCount; ++i) {
        // The cast needs Stage's values to run from 0 to kStageCount - 1 without a gap.
        const auto st = static_cast<Stage>(i);
        ordered_json one;
        if (st == Stage::plosive) {
            one["events"] = a.plosives().size();
        } else if (st == Stage::breath) {
            one["events"] = breaths.size();
        }
        // update merges the shared keys behind "events", since ordered_json keeps the order of
        // insertion.
        one.update(stage(a.totals(st)));
        if (st == Stage::rumble) {
            one["engaged_seconds"] = number(a.rumbleEngagedSeconds(), 3);
            one["mean_cutoff_hz"] = number(a.rumbleMeanCutoffHz(), 1);
        }
        stages[stageName(st)] = std::move(one);
    }
    j["stages"] = std::move(stages);
    j["breaths"] = events(breaths);
    j["plosives"] = events(a.plosives());
    j["clipped_samples"] = s.clipped;
    // An indent of -1 keeps the object on one line, which the line-per-file report depends on.
    // File names may hold bytes that are not UTF-8; `replace` substitutes them where the default
    // handler would throw.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string checkReport(const std::string& path, const std::vector<ReportedFile>& files,
                        const RenderOptions& options) {
    for (const ReportedFile& f : files) {
        if (path == "-") {
            if (f.output == "-") {
                return "the report cannot go to standard output: the sound goes there";
            }
            continue;
        }
        // Pointers are compared here so that the message can tell an input from a target. Equal
        // names match by their text alone, before sameFile is asked.
        for (const std::string* other :
             {&f.input, &f.output, &options.plotPath, &options.removedPath}) {
            if (!other->empty() && *other != "-" && (*other == path || sameFile(*other, path))) {
                return "the report " + path + " is also " +
                       (other == &f.input ? "an input" : "a file the render writes") +
                       "; choose another report";
            }
        }
    }
    // Both streams on one terminal are accepted; both sent to one file or pipe are refused, as
    // messages would land among the JSON lines.
    if (path == "-") {
        return sameStreams(STDOUT_FILENO, STDERR_FILENO) && ::isatty(STDOUT_FILENO) == 0
                   ? "the report cannot go to standard output: it is standard error"
                   : std::string();
    }
    return checkTarget(path, options.force);
}

bool ReportFile::open(const std::string& path, std::string& error) {
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    if (!file_.create(path, error)) {
        return false;
    }
    fd_ = file_.fd();
    return true;
}

// Expects mutex_ to be held, as add does. The reason for a failure stays in failure_ until commit
// returns it.
bool ReportFile::write(const std::string& text) {
    if (const int e = writeAll(fd_, text.data(), text.size()); e != 0) {
        failure_ = "cannot write the report " + (path_ == "-" ? "to standard output" : path_) +
                   ": " + std::strerror(e);
        return false;
    }
    return true;
}

void ReportFile::add(std::size_t index, std::string line) {
    const std::lock_guard lock(mutex_);
    waiting_[index] = std::move(line);
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
        // After a failed write the later lines are dropped, but next_ still advances and the map
        // still empties.
        if (!it->second.empty() && failure_.empty()) {
            write(it->second + "\n");
        }
        waiting_.erase(it);
        ++next_;
    }
}

bool ReportFile::commit(bool force, std::string& error) {
    const std::lock_guard lock(mutex_);
    if (!failure_.empty()) {
        error = failure_;
        return false;
    }
    if (path_ == "-") {
        return true;
    }
    // The target is only touched once finish has succeeded, so an incomplete report does not
    // replace an existing one.
    return file_.finish(error) && file_.commit(force, error);
}

std::string batchTable(const std::vector<std::pair<ReportedFile, RenderResult>>& files) {
    std::string table;
    char line[512];
    std::snprintf(line, sizeof line, "%-28s %8s %8s %8s %8s %8s %7s %8s %7s\n", "file", "seconds",
                  "peak in", "peak out", "LUFS out", "dBTP out", "breaths", "plosives", "clipped");
    table += line;
    for (const auto& [file, r] : files) {
        // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
        // name.
        std::string name = file.input.substr(file.input.find_last_of('/') + 1);
        if (name.size() > 28) {
            name = name.substr(0, 27) + "~";
        }
        if (r.status != RenderStatus::ok) {
            std::snprintf(line, sizeof line, "%-28s %s\n", name.c_str(),
                          r.status == RenderStatus::failed ? "failed" : "not written");
            table += line;
            continue;
        }
        const RenderStats& s = r.stats;
        // The strings decibelText returns live until the end of this full expression, so their
        // c_str() pointers hold during the call. A dash marks levels that were not measured, as
        // distinct from silence.
        std::snprintf(line, sizeof line, "%-28s %8.1f %8s %8s %8s %8s %7zu %8zu %7lld%s\n",
                      name.c_str(), s.rate > 0 ? static_cast<double>(s.frames) / s.rate : 0.0,
                      decibelText(decibels(s.peakIn)).c_str(),
                      decibelText(decibels(s.peakOut)).c_str(),
                      s.measured ? decibelText(s.after.integratedLufs).c_str() : "-",
                      s.measured ? decibelText(s.after.truePeakDb).c_str() : "-",
                      s.activity.audibleBreaths().size(), s.activity.plosives().size(),
                      static_cast<long long>(s.clipped),
                      s.gain.stoppedAtCeiling ? "  gain stopped at the ceiling" : "");
        table += line;
    }
    return table;
}

} // namespace zel::render
