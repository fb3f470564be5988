// The file renderer end to end: a ten-minute stereo 48 kHz file on one core,
// and a batch of one file per core rendered at once.
#include "engine/engine.h"
#include "tools/brennic/render.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <sndfile.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Measures file rendering against the bare engine on the same generated sound. Material produces
// the samples, makeFile streams them to a WAV file in a scratch directory, and the benchmarks hand
// such files to renderFile or feed the samples straight to an engine. Input is made before the
// timed loop, and files are deleted after it. Each benchmark ends in report, which turns seconds
// of audio and elapsed time into comparable figures.
constexpr int kRate = 48000;

std::string scratch() {
    // Created on the first call and then shared, so all files of one run land in the same
    // directory.
    static const std::string dir = [] {
        // mkdtemp writes the final name into this array, so it can't be a string literal. If it
        // fails, files go directly into /tmp.
        char pattern[] = "/tmp/brennic-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// Voice-like test material: a gliding harmonic tone with pauses and noise.
class Material {
public:
    // Fills `frames` interleaved stereo frames, continuing where it stopped.
    void fill(float* out, std::int64_t frames) {
        // The state lives in members, so filling in pieces of 4800 frames gives the same samples
        // as one long call.
        for (std::int64_t i = 0; i < frames; ++i, ++n_) {
            const double t = static_cast<double>(n_) / kRate;
            const double f0 = 140.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.3 * t);
            // Summing the phase step by step lets the pitch glide between 110 and 170 Hz without
            // jumps; the harmonics use multiples of this one phase and stay in tune.
            phase_ += 2.0 * std::numbers::pi * f0 / kRate;
            // Each 3 s stretch has 2.2 s of tone and 0.8 s of pause, in which only the noise
            // remains.
            const bool voiced = std::fmod(t, 3.0) < 2.2;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h) {
                v += std::sin(phase_ * h) / h;
            }
            rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
            const double noise = static_cast<double>(rng_ >> 11) / 9007199254740992.0 - 0.5;
            // The harmonic sum stays below 2.72, so the peak is under 0.2 x 2.72 + 0.005, about
            // 0.55, and the 24-bit file does not clip.
            const double s = (voiced ? 0.2 * v : 0.0) + 0.01 * noise;
            out[2 * i] = static_cast<float>(s);
            out[2 * i + 1] = static_cast<float>(s * 0.9);
        }
    }

private:
    std::int64_t n_ = 0;
    double phase_ = 0.0;
    std::uint64_t rng_ = 12345;
};

std::string makeFile(const std::string& name, double seconds) {
    const std::string path = scratch() + "/" + name;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const auto total = static_cast<std::int64_t>(seconds * kRate);
    std::vector<float> block(2 * 4800);
    Material material;
    for (std::int64_t done = 0; done < total; done += 4800) {
        // The last piece may be shorter; 600 s is 28,800,000 frames, exactly 6000 full pieces.
        const std::int64_t n = std::min<std::int64_t>(4800, total - done);
        material.fill(block.data(), n);
        // The count is in frames, not samples, hence the buffer of twice 4800 floats.
        sf_writef_float(f, block.data(), n);
    }
    sf_close(f);
    return path;
}

// Call it after the timed loop, when iterations() holds the final count. For example, 60 s of
// audio handled in 0.1 s is about 35 ns per frame and 600 times real time.
void report(benchmark::State& state, double audioSeconds) {
    const double frames = audioSeconds * kRate * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(
        audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The engine alone on the same material, in memory: the renderer's yardstick.
void BM_EngineSameMaterial(benchmark::State& state) {
    constexpr std::int64_t kSeconds = 60;
    std::vector<float> all(static_cast<std::size_t>(2 * kSeconds * kRate));
    Material material;
    // A new Material starts from the same state as in makeFile, so this equals the first minute of
    // the rendered file before its rounding to 24 bits.
    material.fill(all.data(), kSeconds * kRate);
    std::vector<float> inL(2048), inR(2048), outL(2048), outR(2048);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    auto engine = std::make_unique<zel::oneknob::Engine>();
    engine->prepare(kRate, 2048, 2);
    for (auto _ : state) {
        for (std::int64_t done = 0; done < kSeconds * kRate; done += 2048) {
            for (std::size_t i = 0; i < 2048; ++i) {
                inL[i] = all[static_cast<std::size_t>(2 * done) + 2 * i];
                inR[i] = all[static_cast<std::size_t>(2 * done) + 2 * i + 1];
            }
            engine->process(in, out, 2048, 1.0, false);
        }
        benchmark::DoNotOptimize(outL.data());
    }
    report(state, static_cast<double>(kSeconds));
}
BENCHMARK(BM_EngineSameMaterial)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_RenderTenMinutes(benchmark::State& state) {
    const std::string in = makeFile("ten-minutes.wav", 600.0);
    const std::string out = scratch() + "/ten-minutes-out.wav";
    zel::render::RenderOptions options;
    options.amount = 1.0;
    options.force = true;
    // 0: the render alone; 1: with what the stages did read (a batch's
    // table); 2: with the loudness meters too (--report); 3: with a
    // loudness target (--loudness, a second pass).
    const auto extra = state.range(0);
    // The levels add up: 2 also reads the activity, and 3 does both and sets the target. NAN
    // stands for no loudness target.
    options.readActivity = extra >= 1;
    options.measure = extra >= 2;
    options.loudness = extra >= 3 ? -16.0 : NAN;
    auto engine = std::make_unique<zel::oneknob::Engine>();
    for (auto _ : state) {
        const auto r = zel::render::renderFile(in, out, options, *engine);
        if (r.status != zel::render::RenderStatus::ok) {
            state.SkipWithError(r.error.c_str());
            // Leaving the loop rather than the function lets the clean-up below still remove the
            // files.
            break;
        }
    }
    report(state, 600.0);
    std::remove(in.c_str());
    std::remove(out.c_str());
}
BENCHMARK(BM_RenderTenMinutes)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// One minute per core, all rendered at once, one engine per worker.
void BM_RenderBatchAllCores(benchmark::State& state) {
    // hardware_concurrency may return 0 when the count is unknown; one worker is used then.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> ins;
    for (int i = 0; i < cores; ++i) {
        ins.push_back(makeFile("batch-" + std::to_string(i) + ".wav", 60.0));
    }
    zel::render::RenderOptions options;
    options.amount = 1.0;
    options.force = true;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int i = 0; i < cores; ++i) {
            // The index is captured by value because the loop changes it while workers start. The
            // references stay valid since every worker is joined within the same iteration.
            pool.emplace_back([&, i] {
                auto engine = std::make_unique<zel::oneknob::Engine>();
                zel::render::renderFile(ins[static_cast<std::size_t>(i)],
                                        ins[static_cast<std::size_t>(i)] + ".out.wav", options,
                                        *engine);
            });
        }
        for (auto& t : pool) {
            t.join();
        }
    }
    // Counts the audio of all files against one elapsed time, so the figure is the machine's
    // throughput: 8 cores at 40 ns per frame each show about 5 ns.
    report(state, 60.0 * cores);
    state.counters["cores"] = cores;
    for (const auto& in : ins) {
        std::remove(in.c_str());
        std::remove((in + ".out.wav").c_str());
    }
}
// Wall time is essential here: the benchmark's own thread mostly waits in join, so its CPU time
// would leave out the workers.
BENCHMARK(BM_RenderBatchAllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
