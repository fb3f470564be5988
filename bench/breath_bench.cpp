// Cost of the breath detector and the breath sensitivity per stereo frame at
// 48 kHz; the "ns_per_frame" counter is the figure to compare.
#include <benchmark/benchmark.h>

#include <vector>

#include "breath/processor.h"
#include "dsp/fft.h"
#include "dsp/vector_width.h"
#include "tests/breath/breath_signals.h"
#include "tests/common/vector_width.h"
#include "vocalbox/breath_sensitivity.h"

namespace {

// Times three pieces of signal code on synthetic input: the breath detector, the breath
// sensitivity and the pair transform. The first two loop over a stereo buffer built before timing
// starts, with a read position that wraps at its end and carries on across iterations. kLoop and
// kChunk are both multiples of 512, so neither block size, 512 or 1, straddles the wrap. The
// transform benchmark uses random data and chooses its vector width while the plan is prepared.
constexpr double kRate = 48000.0;
constexpr std::size_t kLoop = 512 * 940; // about 10 s, whole blocks
constexpr std::size_t kChunk = 512 * 94; // about 1 s

struct Signal {
    std::vector<float> left, right;
};

// Voice only, or a 0.6 s cycle of 0.4 s voice and 0.2 s breath noise.
Signal makeSignal(bool breaths) {
    Signal s;
    s.left.assign(kLoop, 0.0f);
    s.right.assign(kLoop, 0.0f);
    const std::size_t cycle = static_cast<std::size_t>(0.6 * kRate);
    const std::size_t voiced = static_cast<std::size_t>(0.4 * kRate);
    std::uint64_t seed = 1;
    for (std::size_t pos = 0; pos < kLoop; pos += cycle) {
        // With breaths, samples 0 to 19200 of a 28800-sample cycle are voice and the rest is
        // noise; without them the voice fills the cycle.
        const std::size_t end = breaths ? pos + voiced : pos + cycle;
        // A cycle is 28800 samples, which leaves 2 modulo 7, so this value runs 130, 148, 166,
        // 184, 139, 157, 175 and then repeats.
        zel::test::addVoice(s.left, pos, end, 130.0 + static_cast<double>(pos % 7) * 9.0, 0.1,
                            kRate);
        zel::test::addVoice(s.right, pos, end, 130.0 + static_cast<double>(pos % 7) * 9.0, 0.09,
                            kRate);
        if (breaths) {
            // Left takes the odd seeds and right the even ones, so no two stretches of noise share
            // a seed.
            zel::test::addBreathNoise(s.left, end, pos + cycle, 0.03, seed++);
            zel::test::addBreathNoise(s.right, end, pos + cycle, 0.03, seed++);
        }
    }
    zel::test::addBreathNoise(s.left, 0, kLoop, 1e-4, 99, 0.0);
    zel::test::addBreathNoise(s.right, 0, kLoop, 1e-4, 98, 0.0);
    return s;
}

void detector(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const bool breaths = state.range(1) != 0;
    const Signal s = makeSignal(breaths);
    zel::breath::Processor proc;
    proc.prepare(kRate, 2);
    zel::breath::Params params;
    params.mode = 0;
    params.level = -7.0;
    params.sensitivity = 0.8;
    // The warm-up writes kLoop frames in one run, so the outputs need the full length although a
    // timed run fills only kChunk.
    std::vector<float> outL(kLoop), outR(kLoop);
    std::size_t pos = 0;
    double weights = 0.0;
    long long breathSamples = 0;
    long long samples = 0;
    // Expects frames to be a multiple of block, since each call processes a whole block. Input
    // continues at pos, while output starts again at the front.
    const auto run = [&](std::size_t frames) {
        for (std::size_t done = 0; done < frames; done += static_cast<std::size_t>(block)) {
            const float* in[2] = {s.left.data() + pos, s.right.data() + pos};
            float* out[2] = {outL.data() + done, outR.data() + done};
            proc.process(in, out, 2, block, params);
            weights += proc.breathWeight();
            // The weight read after the call decides for the whole block, so at 512 frames the
            // share moves in steps of 512 samples.
            breathSamples += proc.breathWeight() > 0.5 ? block : 0;
            samples += block;
            pos = (pos + static_cast<std::size_t>(block)) % kLoop;
        }
    };
    run(kLoop); // past the latency
    // Restarting the counts keeps the warm-up out of breath_share; pos is back at 0 by now.
    breathSamples = 0;
    samples = 0;
    for (auto _ : state) {
        run(kChunk);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(weights);
    }
    // The library multiplies by the iterations, divides by the time and inverts, giving seconds
    // per frame: 1 ms for 48128 frames is about 20.8 ns.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(kChunk),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["breath_share"] =
        samples > 0 ? static_cast<double>(breathSamples) / static_cast<double>(samples) : 0.0;
}
BENCHMARK(detector)
    ->ArgNames({"block", "breaths"})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void sensitivity(benchmark::State& state) {
    const Signal s = makeSignal(true);
    zel::vocalbox::BreathSensitivity sens;
    sens.prepare(kRate);
    std::size_t pos = 0;
    double sum = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kChunk; ++i) {
            const float frame[2] = {s.left[pos], s.right[pos]};
            sum += sens.push(frame, 1.0, 0.0, true);
            pos = pos + 1 == kLoop ? 0 : pos + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(kChunk),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(sensitivity)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

void fftPair(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto width = static_cast<zel::dsp::VectorWidth>(state.range(1));
    const bool inverse = state.range(2) != 0;
    zel::dsp::FftPlan plan;
    bool available = false;
    {
        // The timed transforms run after this scope has ended, so the comparison relies on prepare
        // fixing the plan's width.
        const zel::test::ScopedVectorWidth scope(width);
        available = scope.inForce() == width;
        plan.prepare(n);
    }
    if (!available) {
        state.SkipWithError("the processor lacks these vectors");
        return;
    }
    // Two complex signals of n points take 4n doubles, 8192 for n = 2048.
    std::vector<double> data(4 * static_cast<std::size_t>(n));
    zel::test::Noise noise(5);
    for (auto& v : data) {
        v = noise.uniform();
    }
    const std::vector<double> source = data;
    for (auto _ : state) {
        // The transform overwrites its input, so each pass starts from a fresh copy; otherwise
        // results would feed back and drift in magnitude. The copy is part of the measured time.
        data = source;
        plan.transformPair(data.data(), inverse);
        benchmark::DoNotOptimize(data.data());
    }
}
// Second argument: the butterflies' width, 0 SSE2, 1 AVX2, 2 AVX-512; third:
// 1 for the inverse, which also scales by 1/n.
BENCHMARK(fftPair)
    ->ArgNames({"size", "vectors", "inverse"})
    ->ArgsProduct({{2048, 4096}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
