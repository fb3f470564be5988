// Cost of the gap expander and of the breath extra gain per stereo frame at
// 48 kHz on a voice-like signal.
#include "oneknob/breath_extra_gain.h"
#include "oneknob/gap_expander.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Returns `count` stereo frames, the right channel at 0.9 of the left. Both tones complete whole
// periods in half a second (80 and 240), so they begin and end at zero and a two-second buffer
// repeats without a jump.
std::vector<std::array<float, 2>> voiceLike(std::size_t count, double rate) {
    std::vector<std::array<float, 2>> out(count);
    std::uint64_t s = 88172645463325252ULL;
    for (std::size_t n = 0; n < count; ++n) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Ranges from -0.5 up to 0.5, so the quiet halves peak at 0.001, against at most 0.25 in
        // the voiced ones.
        const double noise = static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0) - 0.5;
        const double t = static_cast<double>(n) / rate;
        // Half a second of voiced tone, then half a second of quiet noise.
        const bool voiced = (n / static_cast<std::size_t>(rate / 2)) % 2 == 0;
        const double x = voiced ? 0.2 * std::sin(2.0 * 3.141592653589793 * 160.0 * t) +
                                      0.05 * std::sin(2.0 * 3.141592653589793 * 480.0 * t)
                                : 0.002 * noise;
        out[n] = {static_cast<float>(x), static_cast<float>(0.9 * x)};
    }
    return out;
}

void BM_GapExpanderPush(benchmark::State& state) {
    const double rate = 48000.0;
    zel::oneknob::GapExpander gap;
    gap.prepare(rate);
    // 96000 frames, that is two voiced and two quiet halves, built before the timed loop.
    const auto input = voiceLike(static_cast<std::size_t>(rate) * 2, rate);
    double sink = 0.0;
    for (auto _ : state) {
        for (const auto& frame : input) {
            // The expander is not reset between iterations, so its state runs on from the end of
            // the buffer into the start.
            sink += gap.push(frame);
        }
    }
    benchmark::DoNotOptimize(sink);
    // Each iteration covers the whole input, so the total is iterations times 96000 frames.
    const double frames = static_cast<double>(state.iterations()) * input.size();
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}
// The extra gain at full depth, with the quiet halves marked as breaths.
void BM_BreathExtraGainProcess(benchmark::State& state) {
    const double rate = 48000.0;
    zel::oneknob::BreathExtraGain gain;
    gain.setRates(rate);
    gain.reset();
    const auto input = voiceLike(static_cast<std::size_t>(rate) * 2, rate);
    // Must match the half-second split in voiceLike, or the weights would no longer line up with
    // the quiet halves.
    const auto half = static_cast<std::size_t>(rate / 2);
    float sink = 0.0f;
    for (auto _ : state) {
        for (std::size_t n = 0; n < input.size(); ++n) {
            // Frames 0 to 23999 get weight 0, 24000 to 47999 get 1, and so on in turn.
            const double weight = (n / half) % 2 == 0 ? 0.0 : 1.0;
            // Loaded afresh from the input for every frame, so the gain does not build up from one
            // frame or iteration to the next.
            float left = input[n][0];
            float right = input[n][1];
            gain.process(input[n], weight, zel::oneknob::BreathExtraGain::kMaxDepthDb, left, right);
            sink += left + right;
        }
    }
    // One use after the loop is enough, because `sink` depends on the output of every frame.
    benchmark::DoNotOptimize(sink);
    const double frames = static_cast<double>(state.iterations()) * input.size();
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
// Five repetitions with their minimum, since other load on the machine can only make a run slower.
BENCHMARK(BM_GapExpanderPush)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

BENCHMARK(BM_BreathExtraGainProcess)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

} // namespace
