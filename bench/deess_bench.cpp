// De-esser speed at 48 kHz stereo in blocks of 512, on alternating vowel and hiss,
// at each vector width of its filter bank.
#include "dsp/vector_width.h"
#include "tests/common/vector_width.h"
#include "vocalbox/deess_stage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr int kRate = 48000;

// One second: 150 Hz vowel harmonics for 0.25 s, then 0.25 s of hiss (noise
// through a 6 kHz resonator, which the de-esser cuts), twice.
std::vector<float> fixture(std::uint64_t seed) {
    std::vector<float> x(kRate);
    std::uint64_t s = seed | 1;
    const double w0 = 2.0 * std::numbers::pi * 6000.0 / kRate;
    const double alpha = std::sin(w0) / 2.0;
    const double b0 = alpha / (1.0 + alpha);
    const double a1 = -2.0 * std::cos(w0) / (1.0 + alpha);
    const double a2 = (1.0 - alpha) / (1.0 + alpha);
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
    for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        if ((i / (kRate / 4)) % 2 == 0) {
            for (int k = 1; k * 150 < 3500; ++k) {
                v += 0.1 / k * std::sin(2.0 * std::numbers::pi * 150.0 * k * t + k);
            }
        } else {
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            const double n =
                static_cast<double>((s * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53 - 0.5;
            const double y = b0 * n - b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = n;
            y2 = y1;
            y1 = y;
            v = y;
        }
        x[i] = static_cast<float>(v);
    }
    return x;
}

void BM_Deess(benchmark::State& state) {
    const auto left = fixture(1);
    const auto right = fixture(2);
    std::vector<float> outL(kBlock);
    std::vector<float> outR(kBlock);
    float* out[2] = {outL.data(), outR.data()};
    const auto width = static_cast<zel::dsp::VectorWidth>(state.range(0));
    zel::vocalbox::DeessStage stage;
    bool available = false;
    {
        const zel::test::ScopedVectorWidth scope(width);
        available = scope.inForce() == width;
        stage.prepare(kRate, kBlock);
    }
    if (!available) {
        state.SkipWithError("the processor lacks this vector width");
        return;
    }
    int pos = 0;
    auto block = [&] {
        const float* in[2] = {left.data() + pos, right.data() + pos};
        stage.process(in, out, kBlock, 0.5);
        pos += kBlock;
        if (pos + kBlock > kRate) {
            pos = 0;
        }
    };
    // One pass through the fixture first; the hiss must pull the gain down.
    double lowest = 1.0;
    for (int i = 0; i < kRate / kBlock; ++i) {
        block();
        lowest = std::min(lowest, stage.gain());
    }
    if (lowest > 0.9) {
        state.SkipWithError("the fixture never made the de-esser cut");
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

// The filter bank's vector widths: 0 SSE2, 1 AVX2.
BENCHMARK(BM_Deess)->ArgName("vectors")->Arg(0)->Arg(1);

} // namespace
