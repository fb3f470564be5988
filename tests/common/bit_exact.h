// Bit-for-bit comparison for the tests that hold a fast path to its plain
// version: one value at a time, or whole runs of samples reporting the first
// sample that differs.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <span>
#include <sstream>
#include <vector>

namespace zel::test {

// The bits compared, so -0 and +0 differ and a NaN matches only itself.
inline bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
inline bool sameBits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

namespace detail {

inline std::uint64_t bitsOf(double v) {
    return std::bit_cast<std::uint64_t>(v);
}
inline std::uint32_t bitsOf(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

} // namespace detail

// Success when both runs have the same length and the same bits; otherwise
// names the first differing sample with both values and their bits.
template <typename T>
::testing::AssertionResult sameSamples(std::span<const T> got, std::span<const T> want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << "lengths differ: " << got.size() << " vs " << want.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!sameBits(got[i], want[i])) {
            std::ostringstream text;
            text << "first difference at sample " << i << ": " << std::setprecision(17) << got[i]
                 << " (0x" << std::hex << detail::bitsOf(got[i]) << ") vs " << std::dec << want[i]
                 << " (0x" << std::hex << detail::bitsOf(want[i]) << ")";
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

template <typename T>
::testing::AssertionResult sameSamples(const std::vector<T>& got, const std::vector<T>& want) {
    return sameSamples(std::span<const T>(got), std::span<const T>(want));
}

} // namespace zel::test
