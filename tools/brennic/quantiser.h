// Floating-point samples to the integer steps of an output's bit depth:
// rounded to the nearest step, with optional TPDF dither of one step,
// held at full scale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::render {

class Quantiser {
public:
    // `bits` of the output (8 to 32); `seed` makes the dither repeatable.
    void prepare(int bits, bool dither, std::uint32_t seed);
    bool dithers() const { return dither_; }
    // Each sample as a 32-bit integer with the output's steps in its top
    // bits, as libsndfile's integer writes take them.
    void toIntegers(const float* x, std::size_t n, std::int32_t* out);
    // Only the dither, for encoders that do their own rounding (A-law, ADPCM,
    // ...); for a quantiser that dithers.
    void ditherOnly(const float* x, std::size_t n, float* out);

private:
    double triangular();
    double uniform();

    double steps_ = 32768.0; // steps from zero to full scale
    int shift_ = 16;         // from the output's steps to 32 bits
    bool dither_ = false;
    std::uint32_t state_ = 1;
};

} // namespace zel::render
