// The ports both the plug-ins and their editor use: indices, and the amount
// port's plain value against the normalised amount.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zel::oneknob::lv2 {

// The three controls, then the inputs, then the outputs.
inline constexpr std::uint32_t kAmountPort = 0;
inline constexpr std::uint32_t kEnabledPort = 1;
inline constexpr std::uint32_t kLatencyPort = 2;
inline constexpr std::uint32_t kFirstAudioPort = 3;

// The amount port shows the plain value −100..+100, 0 being "Auto".
inline constexpr double kAmountLow = -100.0;
inline constexpr double kAmountHigh = 100.0;

// Normalised amount 0..1 of the amount port's plain value.
inline double normalisedAmount(double plain) {
    return std::clamp((plain - kAmountLow) / (kAmountHigh - kAmountLow), 0.0, 1.0);
}

// The amount port's plain value of a normalised amount.
inline float plainAmount(double normalised) {
    return static_cast<float>(normalised * (kAmountHigh - kAmountLow) + kAmountLow);
}

} // namespace zel::oneknob::lv2
