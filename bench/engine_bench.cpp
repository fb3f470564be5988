// Cost of the whole engine at 48 kHz stereo in blocks of 512 frames, at fixed
// amounts and during a continuous sweep, with and without reading what the
// stages did, and the memory a prepared engine holds.
#include "engine/activity.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

using zel::oneknob::Engine;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Four seconds of a voice-like signal: harmonic syllables, breath-like noise in
// the gaps, a little hiss.
struct Program {
    std::vector<float> left, right;
    // Builds each second as 0.7 s of tone, a short pause, noise from 0.75 to 0.95 s and another
    // pause. The hiss runs through all of it, so the input is never digital silence for long.
    Program() {
        const std::size_t n = static_cast<std::size_t>(kRate) * 4;
        left.resize(n);
        right.resize(n);
        // The xorshift steps below would stay at zero for good if they started there, so the seed
        // must not be 0.
        std::uint64_t s = 0x9E3779B97F4A7C15ULL;
        const double pi = 3.141592653589793;
        for (std::size_t i = 0; i < n; ++i) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            // The top 53 bits fit a double exactly; scaling by 2/2^53 and subtracting 1 gives a
            // value from -1 up to, but not including, 1.
            const double noise = static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
            const double t = static_cast<double>(i) / kRate;
            const double phase = std::fmod(t, 1.0);
            double v = 0.0;
            if (phase < 0.7) {
                // The half sine is zero at both ends of the syllable, so the tone starts and stops
                // without a click. The eight harmonics add up to at most 0.3 * 2.72, about 0.82,
                // which stays below full scale.
                const double env = std::sin(pi * phase / 0.7);
                for (int h = 1; h <= 8; ++h) {
                    v += env * 0.3 / h * std::sin(2.0 * pi * 150.0 * h * t);
                }
            } else if (phase > 0.75 && phase < 0.95) {
                v = 0.03 * noise * std::sin(pi * (phase - 0.75) / 0.2);
            }
            v += 0.001 * noise;
            left[i] = static_cast<float>(v);
            right[i] = static_cast<float>(0.9 * v);
        }
    }
};

// Built on the first call and then shared by the benchmarks and their repetitions. runEngine calls
// it before its timed loop, so the synthesis is not measured.
const Program& program() {
    static const Program p;
    return p;
}

// Sums what the stages did, as a renderer's report does.
class Totals final : public zel::oneknob::ActivitySink {
public:
    void take(const zel::oneknob::SliceActivity& s) override {
        acted += s.plosive.actedFrames + s.rumble.engagedFrames + s.breath.actedFrames +
                 s.deess.actedFrames + s.extraBreath.actedFrames + s.gap.actedFrames;
        events += s.plosives.count + s.breaths.count;
    }
    std::int64_t acted = 0;
    std::int64_t events = 0;
};

// Not inlined, so that an instruction count can be read for it alone.
[[gnu::noinline]] void runEngine(benchmark::State& state, double fixedAmount, bool sweep,
                                 bool reading = false) {
    const Program& p = program();
    Engine engine;
    if (!engine.prepare(kRate, kBlock, 2)) {
        state.SkipWithError("prepare failed");
        return;
    }
    Totals totals;
    if (reading) {
        engine.readActivity(&totals);
    }
    std::vector<float> outL(kBlock), outR(kBlock);
    float* out[2] = {outL.data(), outR.data()};
    const std::size_t blocks = p.left.size() / kBlock;
    std::size_t block = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::size_t pos = (block % blocks) * kBlock;
        const float* in[2] = {p.left.data() + pos, p.right.data() + pos};
        // The sweep runs from 0 to 1 and back over four seconds, a new value
        // every block.
        const double amount =
            sweep ? 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * block / blocks) : fixedAmount;
        engine.process(in, out, kBlock, amount, false);
        benchmark::DoNotOptimize(outL.data());
        ++block;
        frames += kBlock;
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(totals.acted);
}

void BM_EngineAmount0(benchmark::State& s) {
    runEngine(s, 0.0, false);
}
void BM_EngineAmount05(benchmark::State& s) {
    runEngine(s, 0.5, false);
}
void BM_EngineAmount1(benchmark::State& s) {
    runEngine(s, 1.0, false);
}
void BM_EngineSweep(benchmark::State& s) {
    runEngine(s, 0.0, true);
}
void BM_EngineAmount05Reading(benchmark::State& s) {
    runEngine(s, 0.5, false, true);
}
void BM_EngineAmount1Reading(benchmark::State& s) {
    runEngine(s, 1.0, false, true);
}
void BM_EngineSweepReading(benchmark::State& s) {
    runEngine(s, 0.0, true, true);
}
// The machine is shared: the fastest of several runs is the figure to read.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
BENCHMARK(BM_EngineAmount0)->MinTime(1.0)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_EngineAmount05)->MinTime(1.0)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_EngineAmount1)->MinTime(1.0)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_EngineSweep)->MinTime(1.0)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_EngineAmount05Reading)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_EngineAmount1Reading)->MinTime(1.0)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_EngineSweepReading)->MinTime(1.0)->Repetitions(5)->ComputeStatistics("min", fastest);
// A fixed count of blocks (16 s of the program) for counting instructions:
// valgrind --tool=callgrind --toggle-collect='*runEngine*' engine_bench
// --benchmark_filter=iterations, then divide by 1500 x 512 frames.
constexpr int kCountedBlocks = 1500;
BENCHMARK(BM_EngineAmount05)->Iterations(kCountedBlocks);
BENCHMARK(BM_EngineAmount05Reading)->Iterations(kCountedBlocks);
BENCHMARK(BM_EngineAmount1)->Iterations(kCountedBlocks);
BENCHMARK(BM_EngineAmount1Reading)->Iterations(kCountedBlocks);

// Heap bytes held by one prepared engine (the object itself included).
void BM_EngineMemory(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    double bytes = 0.0;
    for (auto _ : state) {
        // The first reading comes before the engine object is allocated and the second while it is
        // still alive, so the difference covers both the object and what prepare left allocated.
        const struct mallinfo2 before = mallinfo2();
        auto engine = std::make_unique<Engine>();
        const bool ok = engine->prepare(rate, kBlock, 2);
        const struct mallinfo2 after = mallinfo2();
        if (!ok) {
            state.SkipWithError("prepare failed");
            return;
        }
        // glibc counts blocks in its heap (uordblks) apart from large ones mapped on their own
        // (hblkhd). Both are needed, as big buffers may land in either.
        bytes = static_cast<double>((after.uordblks + after.hblkhd) -
                                    (before.uordblks + before.hblkhd));
        benchmark::DoNotOptimize(engine.get());
    }
    state.counters["MB"] = bytes / (1024.0 * 1024.0);
    state.counters["bytes"] = bytes;
}
// The result is a size and not a time, and each pass overwrites `bytes`, so one iteration is
// enough.
BENCHMARK(BM_EngineMemory)->Arg(44100)->Arg(48000)->Arg(88200)->Arg(96000)->Iterations(1);

} // namespace
