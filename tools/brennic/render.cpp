#include "tools/brennic/render.h"

#include "engine/engine.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/resampler.h"
#include "tools/brennic/spectrogram.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <vector>

namespace zel::render {

namespace {

constexpr std::int64_t kReadFrames = 8192;
constexpr int kEngineBlock = 2048;

struct Meter {
    double peak = 0.0;
    double sum = 0.0;
    std::int64_t count = 0;
    std::int64_t beyond = 0;
    void add(const float* x, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i];
            peak = std::max(peak, std::abs(v));
            sum += v * v;
            beyond += std::abs(v) > 1.0 ? 1 : 0;
        }
        count += static_cast<std::int64_t>(n);
    }
    double rms() const { return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0; }
};

void mixdown(const float* interleaved, std::int64_t frames, int channels,
             std::vector<float>& mono) {
    mono.resize(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        double s = 0.0;
        for (int c = 0; c < channels; ++c) {
            s += interleaved[f * channels + c];
        }
        mono[static_cast<std::size_t>(f)] = static_cast<float>(s / channels);
    }
}

} // namespace

std::string checkTarget(const std::string& input, const std::string& output, bool force) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) {
        return {};
    }
    struct stat in {};
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        return "the output " + output + " is the input; choose another output";
    }
    if (S_ISDIR(out.st_mode)) {
        return output + " is a folder";
    }
    if (!force) {
        return output + " already exists (use --force to replace it)";
    }
    return {};
}

RenderResult renderFile(const std::string& input, const std::string& output,
                        const RenderOptions& options, zel::oneknob::Engine& engine,
                        std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
    RenderResult result;
    auto fail = [&](std::string why) {
        result.status = RenderStatus::failed;
        result.error = std::move(why);
        return result;
    };
    if (std::string why = checkTarget(input, output, options.force); !why.empty()) {
        return fail(why);
    }
    InputFile in;
    std::string error;
    if (!in.open(input, error)) {
        return fail(error);
    }
    const int ch = in.channels();
    if (ch != 1 && ch != 2) {
        return fail(input + " has " + std::to_string(ch) +
                    " channels; only mono and stereo files can be rendered");
    }
    const int rate = in.rate();
    const int procRate = processingRate(rate);
    const bool convert = procRate != rate;
    const int format = outputFormat(output, input, in.format(), ch, rate);
    if (format == 0) {
        return fail("no sound file format is known for " + output +
                    " (use .wav, .aiff, .flac, .ogg, .caf, .au, .w64 or .rf64)");
    }
    if (!engine.prepare(static_cast<double>(procRate), kEngineBlock, ch)) {
        return fail("cannot prepare the engine at " + std::to_string(procRate) + " Hz");
    }
    Resampler up;
    Resampler down;
    if (convert &&
        (!up.prepare(rate, procRate, ch, error) || !down.prepare(procRate, rate, ch, error))) {
        return fail(error);
    }
    OutputFile out;
    if (!out.open(output, format, rate, ch, error)) {
        return fail(error);
    }

    RenderStats& stats = result.stats;
    stats.frames = in.frames();
    stats.rate = rate;
    stats.channels = ch;
    stats.processingRate = procRate;
    stats.integerOutput = isIntegerFormat(format);

    const bool plot = !options.plotPath.empty();
    Spectrogram specIn;
    Spectrogram specOut;
    if (plot) {
        specIn.prepare(in.frames(), rate, PlotGeometry::columns, PlotGeometry::rows);
        specOut.prepare(in.frames(), rate, PlotGeometry::columns, PlotGeometry::rows);
    }

    const auto chs = static_cast<std::size_t>(ch);
    std::vector<float> readBuf(static_cast<std::size_t>(kReadFrames) * chs);
    std::vector<float> procIn;
    std::vector<float> procOut;
    std::vector<float> finalOut;
    std::vector<float> mono;
    std::vector<float> planeIn[2] = {std::vector<float>(kEngineBlock),
                                     std::vector<float>(kEngineBlock)};
    std::vector<float> planeOut[2] = {std::vector<float>(kEngineBlock),
                                      std::vector<float>(kEngineBlock)};
    const float* inPtrs[2] = {planeIn[0].data(), planeIn[1].data()};
    float* outPtrs[2] = {planeOut[0].data(), planeOut[1].data()};
    Meter meterIn;
    Meter meterOut;
    std::int64_t toSkip = engine.latency();
    std::int64_t written = 0;
    const std::int64_t total = in.frames();

    // Runs interleaved frames at the processing rate through the engine and
    // appends the latency-compensated result to procOut.
    auto runEngine = [&](const float* x, std::int64_t frames) {
        for (std::int64_t done = 0; done < frames;) {
            const int n = static_cast<int>(std::min<std::int64_t>(kEngineBlock, frames - done));
            for (int f = 0; f < n; ++f) {
                for (int c = 0; c < ch; ++c) {
                    planeIn[c][static_cast<std::size_t>(f)] = x[(done + f) * ch + c];
                }
            }
            engine.process(inPtrs, outPtrs, n, options.amount, options.bypass);
            const int skip = static_cast<int>(std::min<std::int64_t>(toSkip, n));
            toSkip -= skip;
            for (int f = skip; f < n; ++f) {
                for (int c = 0; c < ch; ++c) {
                    procOut.push_back(planeOut[c][static_cast<std::size_t>(f)]);
                }
            }
            done += n;
        }
    };
    // Writes what is ready, at the file's rate, up to the input's length.
    auto emit = [&](std::vector<float>& frames) -> bool {
        const std::int64_t ready = static_cast<std::int64_t>(frames.size() / chs);
        const std::int64_t n = std::min(ready, total - written);
        if (n > 0) {
            meterOut.add(frames.data(), static_cast<std::size_t>(n) * chs);
            if (plot) {
                mixdown(frames.data(), n, ch, mono);
                specOut.push(mono.data(), n);
            }
            if (!out.write(frames.data(), n, error)) {
                return false;
            }
            written += n;
        }
        frames.clear();
        return true;
    };
    auto deliver = [&]() -> bool {
        if (!convert) {
            return emit(procOut);
        }
        if (procOut.empty()) {
            return true; // still inside the latency
        }
        if (!down.process(procOut.data(), static_cast<std::int64_t>(procOut.size() / chs), finalOut,
                          error)) {
            return false;
        }
        procOut.clear();
        return emit(finalOut);
    };
    auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };

    for (;;) {
        if (stopped()) {
            result.status = RenderStatus::interrupted;
            result.error = "interrupted";
            return result;
        }
        const std::int64_t got = in.read(readBuf.data(), kReadFrames, error);
        if (got < 0) {
            return fail(error);
        }
        if (got == 0) {
            break;
        }
        meterIn.add(readBuf.data(), static_cast<std::size_t>(got) * chs);
        if (plot) {
            mixdown(readBuf.data(), got, ch, mono);
            specIn.push(mono.data(), got);
        }
        if (convert) {
            if (!up.process(readBuf.data(), got, procIn, error)) {
                return fail(error);
            }
            runEngine(procIn.data(), static_cast<std::int64_t>(procIn.size() / chs));
            procIn.clear();
        } else {
            runEngine(readBuf.data(), got);
        }
        if (!deliver()) {
            return fail(error);
        }
        if (progress != nullptr) {
            progress->fetch_add(got, std::memory_order_relaxed);
        }
    }
    // Flush: what the converter holds, then the engine's latency in silence.
    if (convert) {
        if (!up.process(nullptr, 0, procIn, error)) {
            return fail(error);
        }
        runEngine(procIn.data(), static_cast<std::int64_t>(procIn.size() / chs));
        procIn.clear();
    }
    const std::vector<float> silence(static_cast<std::size_t>(kEngineBlock) * chs, 0.0f);
    for (std::int64_t left = engine.latency(); left > 0; left -= kEngineBlock) {
        runEngine(silence.data(), std::min<std::int64_t>(kEngineBlock, left));
    }
    if (!deliver()) {
        return fail(error);
    }
    if (convert) {
        if (!down.process(nullptr, 0, finalOut, error) || !emit(finalOut)) {
            return fail(error);
        }
    }
    // Rounding in the converters may leave a frame or two short.
    while (written < total) {
        finalOut.assign(
            static_cast<std::size_t>(std::min<std::int64_t>(kEngineBlock, total - written)) * chs,
            0.0f);
        if (!emit(finalOut)) {
            return fail(error);
        }
    }
    if (stopped()) {
        result.status = RenderStatus::interrupted;
        result.error = "interrupted";
        return result;
    }
    if (!out.commit(options.force, error)) {
        return fail(error);
    }
    stats.peakIn = meterIn.peak;
    stats.peakOut = meterOut.peak;
    stats.rmsIn = meterIn.rms();
    stats.rmsOut = meterOut.rms();
    stats.clipped = stats.integerOutput ? meterOut.beyond : 0;
    if (plot) {
        specIn.finish();
        specOut.finish();
        const std::string name = output.substr(output.find_last_of('/') + 1);
        if (!drawPlot(specIn, specOut, name, options.plotPath, PlotGeometry::width,
                      PlotGeometry::height, error)) {
            return fail(error);
        }
    }
    result.status = RenderStatus::ok;
    return result;
}

} // namespace zel::render
