// Rumble stage speed at 48 kHz stereo in blocks of 512: idle (analysis only)
// and with the high-pass engaged, at a settled or a moving cutoff; the last
// also on 128-bit registers only.
#include "dsp/vector_width.h"
#include "tests/common/vector_width.h"
#include "vocalbox/rumble_stage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr int kRate = 48000;

// One second of a 125 Hz voiced tone, optionally over a 30 Hz rumble; both
// repeat exactly after a second, so the buffer loops without a seam.
std::vector<float> fixture(double rumbleAmp, double phase) {
    std::vector<float> x(kRate);
    for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        for (int k = 1; k <= 6; ++k) {
            v += 0.05 / k * std::sin(2.0 * std::numbers::pi * 125.0 * k * t + phase * k);
        }
        v += rumbleAmp * std::sin(2.0 * std::numbers::pi * 30.0 * t);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// `glide` alternates the strength between blocks so that the cutoff target
// moves all the time and the high-pass is retuned at every sample.
// `plain` keeps the stage on 128-bit registers where wider ones are there.
void run(benchmark::State& state, double rumbleAmp, bool expectActive, bool glide = false,
         bool plain = false) {
    const auto left = fixture(rumbleAmp, 0.0);
    const auto right = fixture(rumbleAmp, 0.3);
    std::vector<float> outL(kBlock);
    std::vector<float> outR(kBlock);
    float* out[2] = {outL.data(), outR.data()};
    zel::vocalbox::RumbleStage stage;
    {
        const zel::test::ScopedVectorWidth scope(plain ? zel::dsp::VectorWidth::sse2
                                                       : zel::dsp::vectorWidth());
        stage.prepare(kRate, kBlock);
    }
    int pos = 0;
    int count = 0;
    auto block = [&] {
        const float* in[2] = {left.data() + pos, right.data() + pos};
        const double strength = (glide && (++count & 1)) ? 0.45 : 0.5;
        stage.process(in, out, kBlock, strength);
        pos += kBlock;
        if (pos + kBlock > kRate) {
            pos = 0;
        }
    };
    // Four seconds in: rings full and, with rumble, the filter engaged.
    for (int i = 0; i < 4 * kRate / kBlock; ++i) {
        block();
    }
    if (stage.active() != expectActive) {
        state.SkipWithError("unexpected filter state");
        return;
    }
    for (auto _ : state) {
        block();
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RumbleIdle(benchmark::State& state) {
    run(state, 0.0, false);
}
void BM_RumbleEngaged(benchmark::State& state) {
    run(state, 0.02, true);
}

void BM_RumbleEngagedGliding(benchmark::State& state) {
    run(state, 0.02, true, true);
}

void BM_RumbleEngagedGlidingPlain(benchmark::State& state) {
    run(state, 0.02, true, true, true);
}

BENCHMARK(BM_RumbleIdle);
BENCHMARK(BM_RumbleEngaged);
BENCHMARK(BM_RumbleEngagedGliding);
BENCHMARK(BM_RumbleEngagedGlidingPlain);

} // namespace
