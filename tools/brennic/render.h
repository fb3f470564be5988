// Renders one sound file through the repair engine: latency compensated,
// exactly as long as the input, written atomically beside the target.
#pragma once

#include "tools/brennic/activity_log.h"
#include "tools/brennic/loudness.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::oneknob {
class Engine;
}

namespace zel::render {

struct RenderOptions {
    double amount = 0.5;             // normalised, as the plug-in's knob
    std::string amountText = "Auto"; // the amount as the knob shows it, for the plot
    bool bypass = false;
    bool force = false;        // replace existing outputs
    std::string plotPath;      // draw the spectrogram plot here (.png, .svg, .pdf) when not empty
    std::string removedPath;   // write input minus output here when not empty
    int container = 0;         // formatForName of --format; 0: from the name, else the input's
    int bits = 0;              // 16, 24 or 32 bits, kFloatBits for floating point; 0: keep
    bool dither = true;        // TPDF dither when the bit depth goes down
    int threads = 1;           // threads the render of one file may use
    bool measure = false;      // loudness and peaks before and after, for a report
    bool readActivity = false; // what each stage did (also read for a report or a plot)
    // The integrated loudness to deliver, LUFS (NaN: none), by a gain after
    // the repair whose true peak stops at `truePeakCeiling`, dBTP.
    double loudness = NAN;
    double truePeakCeiling = -1.0;
};

constexpr int kFloatBits = -1;

// The sample rates a file may have; others are refused before rendering.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;

struct RenderStats {
    std::int64_t frames = 0;
    std::int64_t framesRead = 0;   // what the input held
    std::int64_t headerFrames = 0; // what its header claims
    bool damaged = false;          // the input's stream broke off where it was damaged
    int rate = 0;
    int channels = 0;
    int processingRate = 0;             // differs from `rate` when the file was converted
    double peakIn = 0.0, peakOut = 0.0; // linear
    double rmsIn = 0.0, rmsOut = 0.0;   // linear, over all channels
    std::int64_t clipped = 0;           // samples beyond full scale in an integer output
    bool integerOutput = false;
    int format = 0;               // the output's libsndfile format
    int inFormat = 0;             // the input's
    int removedFormat = 0;        // the removed part's, 0 without one
    int latency = 0;              // the repair chain's, in frames at the processing rate
    bool grewToRf64 = false;      // a WAV too long for its header, written as RF64
    bool dithered = false;        // the output got TPDF dither
    bool removedDithered = false; // the removed part did
    bool measured = false;        // `before` and `after` hold what was measured
    Loudness before;              // the input's
    Loudness after;               // the output's, as it went to the encoder
    LoudnessGain gain;            // the gain toward RenderOptions::loudness
    ActivityLog activity;         // what the stages did, read for a report or a plot
};

enum class RenderStatus { ok, failed, interrupted };

struct RenderResult {
    RenderStatus status = RenderStatus::failed;
    std::string error;
    RenderStats stats;
    // The files in place when the render ended; on failure, the ones a late
    // step could not take back (empty unless a rename failed part-way).
    std::vector<std::string> written;
    // For a render that succeeded: what the user should know, one line each.
    std::vector<std::string> warnings;
    bool rendered = false; // the block loop ran to its end
    // Failed before anything started because the targets or the formats
    // asked for cannot be: a usage error.
    bool refused = false;
    // Failed or stopped with part of the sound left on standard output: a
    // pipe's reader has it (a file is cut back to where the sound began).
    bool partOnStdout = false;
};

// Refuses what must never happen before any work starts: a target that is
// the input or another target, a target that exists and is not a regular
// file, an existing target without `force`, a plot in a format not drawn;
// and for "-" as the output, standard output that is a terminal, the input,
// another target or standard error, or a pipe for a format that cannot
// stream. Files and streams are told apart by inode, whatever their names.
// Returns an empty string when the set is fine.
std::string checkTargets(const std::string& input, const std::string& output,
                         const RenderOptions& options);

// True when standard error is the input (or standard input, when that is the
// input) or a named target: any message would be written into a file that
// must not change, so the render is refused without one.
bool stderrIsAFileOfTheRender(const std::string& input, const std::string& output,
                              const RenderOptions& options);

// Renders `input` into `output` ("-": standard input and output) with
// `engine` (prepared here for the file). `progress` (optional) counts input
// frames done; a set `stop` interrupts the render, which then leaves no file
// behind. Every target is created, nameless or under a hidden name, before
// the first block; all are put in place only once all are complete.
RenderResult renderFile(const std::string& input, const std::string& output,
                        const RenderOptions& options, zel::oneknob::Engine& engine,
                        std::atomic<std::int64_t>* progress = nullptr,
                        const std::atomic<bool>* stop = nullptr);

} // namespace zel::render
