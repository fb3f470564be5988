/*
 * Scales samples to an output's steps, adds optional noise from a seeded generator and rounds to
 * 32-bit integers, or adds the noise alone; the generator's state runs on from call to call, so
 * splitting a stream into blocks changes nothing.
 */
#include "tools/brennic/quantiser.h"

#include <algorithm>
#include <cmath>

namespace zel::render {

void Quantiser::prepare(int bits, bool dither, std::uint32_t seed) {
    bits = std::clamp(bits, 8, 32);
    steps_ = std::ldexp(1.0, bits - 1);
    shift_ = 32 - bits;
    dither_ = dither;
    // Xorshift can never leave zero, so a zero seed becomes 1.
    state_ = seed != 0 ? seed : 1;
}

double Quantiser::uniform() {
    // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 4294967296.0;
}

// Two uniform draws apart: triangular over -1 .. +1 steps, mean zero.
double Quantiser::triangular() {
    return uniform() - uniform();
}

void Quantiser::toIntegers(const float* x, std::size_t n, std::int32_t* out) {
    const double lowest = -steps_;
    const double highest = steps_ - 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Not finite is silence, as the meters and the engine take it.
        double v = std::isfinite(x[i]) ? static_cast<double>(x[i]) * steps_ : 0.0;
        if (dither_) {
            v += triangular();
        }
        v = std::clamp(std::nearbyint(v), lowest, highest);
        // The 64-bit product moves the step to the top bits: at 16 bits, 1 becomes 65536.
        out[i] =
            static_cast<std::int32_t>(static_cast<std::int64_t>(v) * (std::int64_t{1} << shift_));
    }
}

void Quantiser::ditherOnly(const float* x, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(x[i] + triangular() / steps_);
    }
}

} // namespace zel::render
