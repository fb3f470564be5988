// Renders one sound file through the repair engine: latency compensated,
// exactly as long as the input, written atomically beside the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zel::oneknob {
class Engine;
}

namespace zel::render {

struct RenderOptions {
    double amount = 0.5; // normalised, as the plug-in's knob
    bool bypass = false;
    bool force = false;   // replace an existing output
    std::string plotPath; // draw the spectrogram plot here when not empty
};

struct RenderStats {
    std::int64_t frames = 0;
    int rate = 0;
    int channels = 0;
    int processingRate = 0;             // differs from `rate` when the file was converted
    double peakIn = 0.0, peakOut = 0.0; // linear
    double rmsIn = 0.0, rmsOut = 0.0;   // linear, over all channels
    std::int64_t clipped = 0;           // samples beyond full scale in an integer output
    bool integerOutput = false;
};

enum class RenderStatus { ok, failed, interrupted };

struct RenderResult {
    RenderStatus status = RenderStatus::failed;
    std::string error;
    RenderStats stats;
};

// Refuses what must never happen before any work starts: the input as the
// output, or an existing output without `force`. Returns an empty string when
// the pair is fine.
std::string checkTarget(const std::string& input, const std::string& output, bool force);

// Renders `input` into `output` with `engine` (prepared here for the file).
// `progress` (optional) counts input frames done; a set `stop` interrupts the
// render, which then leaves no file behind.
RenderResult renderFile(const std::string& input, const std::string& output,
                        const RenderOptions& options, zel::oneknob::Engine& engine,
                        std::atomic<std::int64_t>* progress = nullptr,
                        const std::atomic<bool>* stop = nullptr);

} // namespace zel::render
