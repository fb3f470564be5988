// Cost of the plosive stage at 48 kHz stereo in blocks of 512, per stereo frame.
#include "vocalbox/plosive_stage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Two seconds of a periodic voice, plus noise, with or without a thump every
// half second (the thumps keep the detector and the removal busy).
void makeSignal(std::vector<float>& l, std::vector<float>& r, bool thumps) {
    // Two seconds at kRate; the literal has to change along with the rate.
    const std::size_t count = 96000;
    l.resize(count);
    r.resize(count);
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double p = 2.0 * std::numbers::pi * 115.0 * t;
        double v = 0.2 * std::sin(p) + 0.1 * std::sin(2.0 * p) + 0.03 * std::sin(9.0 * p);
        // Runs from -0.25 to 0.25 in each half second, so the thumps start at 0.25, 0.75, 1.25 and
        // 1.75 s.
        const double since = std::fmod(t, 0.5) - 0.25;
        if (thumps && since >= 0.0) {
            // The sine starts at zero, so a thump begins without a step. With a 30 ms decay it has
            // fallen to about 0.0001 when the half second ends and cuts it off.
            v += 0.4 * std::exp(-since / 0.03) * std::sin(2.0 * std::numbers::pi * 55.0 * since);
        }
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        const double noise = static_cast<double>(seed >> 11) * (1.0 / 9007199254740992.0) - 0.5;
        // The noise goes in with opposite signs and the voice at different levels, so the two
        // channels are not just scaled copies of each other.
        l[n] = static_cast<float>(v + 0.01 * noise);
        r[n] = static_cast<float>(0.8 * v - 0.01 * noise);
    }
}

// Builds the signal and prepares a new stage before timing, then processes one block per
// iteration. The stage keeps its state across the wrap.
void runStage(benchmark::State& state, const zel::vocalbox::PlosiveSettings& settings,
              bool thumps = true) {
    std::vector<float> l, r;
    makeSignal(l, r, thumps);
    std::vector<float> outL(kBlock), outR(kBlock);
    zel::vocalbox::PlosiveStage stage;
    stage.prepare(kRate, kBlock);
    std::size_t pos = 0;
    for (auto _ : state) {
        // 96000 frames hold 187 whole blocks of 512. The next block would end at 96256, so the
        // position returns to 0 and the last 256 frames go unused.
        if (pos + kBlock > l.size()) {
            pos = 0;
        }
        const float* in[2] = {l.data() + pos, r.data() + pos};
        float* out[2] = {outL.data(), outR.data()};
        stage.process(in, out, kBlock, settings, nullptr);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        pos += kBlock;
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Adds an items_per_second figure in which an item is one stereo frame.
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void BM_PlosiveStageChain(benchmark::State& state) {
    runStage(state, zel::vocalbox::PlosiveSettings{});
}
BENCHMARK(BM_PlosiveStageChain);

void BM_PlosiveStageChainSteadyVoice(benchmark::State& state) {
    // Without thumps, for comparison with the run above under the same default settings.
    runStage(state, zel::vocalbox::PlosiveSettings{}, false);
}
BENCHMARK(BM_PlosiveStageChainSteadyVoice);

void BM_PlosiveStageStatic(benchmark::State& state) {
    zel::vocalbox::PlosiveSettings s;
    // Only this field departs from the defaults; the signal still has its thumps.
    s.adaptive = false;
    runStage(state, s);
}
BENCHMARK(BM_PlosiveStageStatic);

} // namespace
