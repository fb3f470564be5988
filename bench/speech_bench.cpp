// The engine on realistic speech (the demo's faults and a room-noise floor,
// made by scripts/bench-signal.sh) at Auto and +100, 48 and 96 kHz, blocks of
// 512 and 64 frames, in ns per stereo frame.
#include "engine/engine.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/resampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::oneknob::Engine;

// The generated file, or the one named by BRENNIC_BENCH_SPEECH.
std::string speechPath() {
    const char* env = std::getenv("BRENNIC_BENCH_SPEECH");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(ZEL_BENCH_SPEECH);
}

// The speech as two channels at `rate`: left as recorded, right 0.9 of it.
struct Speech {
    std::vector<float> left, right;
    std::string error;
};

const Speech& speech(int rate) {
    static std::map<int, Speech> cache;
    auto found = cache.find(rate);
    if (found != cache.end()) {
        return found->second;
    }
    Speech& s = cache[rate];
    zel::render::InputFile in;
    if (!in.open(speechPath(), s.error)) {
        s.error += " (build the bench target or run scripts/bench-signal.sh)";
        return s;
    }
    const int ch = in.channels();
    std::vector<float> raw(static_cast<std::size_t>(in.frames()) * static_cast<std::size_t>(ch));
    const std::int64_t got = in.read(raw.data(), in.frames(), s.error);
    if (got <= 0) {
        s.error = "no audio in " + speechPath();
        return s;
    }
    std::vector<float> mono(static_cast<std::size_t>(got));
    for (std::size_t f = 0; f < mono.size(); ++f) {
        mono[f] = raw[f * static_cast<std::size_t>(ch)];
    }
    if (in.rate() != rate) {
        std::vector<float> converted;
        zel::render::Resampler rs;
        if (!rs.prepare(in.rate(), rate, 1, s.error) ||
            !rs.process(mono.data(), static_cast<std::int64_t>(mono.size()), converted, s.error) ||
            !rs.process(nullptr, 0, converted, s.error)) {
            return s;
        }
        mono.swap(converted);
    }
    s.left = mono;
    s.right.resize(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        s.right[i] = static_cast<float>(0.9 * mono[i]);
    }
    return s;
}

// The arguments both benchmarks take: amount in percent of the normalised
// range, rate and block; and the speech at that rate, or null with the
// benchmark skipped when it could not be made.
struct Setting {
    double amount;
    int rate;
    std::int32_t block;
    const Speech* speech;
};

Setting settingOf(benchmark::State& state) {
    Setting setting{static_cast<double>(state.range(0)) / 100.0, static_cast<int>(state.range(1)),
                    static_cast<std::int32_t>(state.range(2)), nullptr};
    const Speech& s = speech(setting.rate);
    if (s.error.empty()) {
        setting.speech = &s;
    } else {
        state.SkipWithError(s.error.c_str());
    }
    return setting;
}

// One block per iteration, going round the speech from its start.
void runSpeech(benchmark::State& state) {
    const auto [amount, rate, block, found] = settingOf(state);
    if (found == nullptr) {
        return;
    }
    const Speech& s = *found;
    auto engine = std::make_unique<Engine>();
    if (!engine->prepare(rate, block, 2)) {
        state.SkipWithError("prepare failed");
        return;
    }
    std::vector<float> outL(static_cast<std::size_t>(block)), outR(outL.size());
    float* out[2] = {outL.data(), outR.data()};
    const std::size_t blocks = s.left.size() / static_cast<std::size_t>(block);
    std::size_t n = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::size_t pos = (n % blocks) * static_cast<std::size_t>(block);
        const float* in[2] = {s.left.data() + pos, s.right.data() + pos};
        engine->process(in, out, block, amount, false);
        benchmark::DoNotOptimize(outL.data());
        ++n;
        frames += block;
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}

double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Arguments: amount in percent of the normalised range (50 is Auto, 100 is
// +100), rate, block.
BENCHMARK(runSpeech)
    ->Name("BM_Speech")
    ->ArgNames({"amount", "rate", "block"})
    ->ArgsProduct({{50, 100}, {48000, 96000}, {512, 64}})
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

// The first twenty seconds once per repetition with the same arguments: a
// fixed amount of work, for instruction counts and for the fastest of several
// runs on a busy machine.
void BM_SpeechTwentySeconds(benchmark::State& state) {
    const auto [amount, rate, block, found] = settingOf(state);
    if (found == nullptr) {
        return;
    }
    const Speech& s = *found;
    const std::size_t frames =
        std::min<std::size_t>(s.left.size(), 20 * static_cast<std::size_t>(rate));
    std::vector<float> outL(static_cast<std::size_t>(block)), outR(outL.size());
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state) {
        auto engine = std::make_unique<Engine>();
        engine->prepare(rate, block, 2);
        for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= frames;
             pos += static_cast<std::size_t>(block)) {
            const float* in[2] = {s.left.data() + pos, s.right.data() + pos};
            engine->process(in, out, block, amount, false);
            benchmark::DoNotOptimize(outL.data());
        }
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpeechTwentySeconds)
    ->ArgNames({"amount", "rate", "block"})
    ->ArgsProduct({{50, 100}, {48000, 96000}, {512, 64}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
