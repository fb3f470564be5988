// Deterministic test signals: tones, noise, and simple measurements.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zel::test {

// A small, fixed-seed generator so fixtures are identical on every run.
class Noise {
public:
    explicit Noise(std::uint64_t seed = 0x2545F4914F6CDD1DULL) : state_(seed | 1) {}
    // Uniform in [-1, 1).
    double uniform() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const std::uint64_t r = state_ * 0x2545F4914F6CDD1DULL;
        return static_cast<double>(r >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state_;
};

inline std::vector<float> sine(double freqHz, double amplitude, double rate, std::size_t count,
                               double phase = 0.0) {
    std::vector<float> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        out[n] = static_cast<float>(
            amplitude *
            std::sin(2.0 * std::numbers::pi * freqHz * static_cast<double>(n) / rate + phase));
    }
    return out;
}

inline std::vector<float> whiteNoise(double amplitude, std::size_t count, std::uint64_t seed = 1) {
    Noise noise(seed);
    std::vector<float> out(count);
    for (auto& v : out) {
        v = static_cast<float>(amplitude * noise.uniform());
    }
    return out;
}

// Complex values with both parts uniform in [-1, 1), for transform tests.
inline std::vector<std::complex<double>> complexNoise(int count, std::uint64_t seed) {
    Noise noise(seed);
    std::vector<std::complex<double>> out(static_cast<std::size_t>(count));
    for (auto& v : out) {
        v = {noise.uniform(), noise.uniform()};
    }
    return out;
}

// RMS level in dBFS of [begin, end); -inf for silence.
inline double rmsDb(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t n = begin; n < end && n < x.size(); ++n) {
        sum += static_cast<double>(x[n]) * x[n];
    }
    const double count = static_cast<double>(end > begin ? end - begin : 1);
    return 10.0 * std::log10(sum / count);
}

} // namespace zel::test
