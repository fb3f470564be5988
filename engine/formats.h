// What the engine and its repair chain accept: the four sample rates and the
// longest slice the chain runs at a time. The plug-ins and the renderer read
// them from here.
#pragma once

#include <array>
#include <cstdint>

namespace zel::oneknob {

inline constexpr std::array<double, 4> kSampleRates = {44100.0, 48000.0, 88200.0, 96000.0};

// Frames the chain takes at a time; longer calls run as several slices.
inline constexpr std::int32_t kMaxSliceLength = 2048;

inline constexpr bool isSupportedRate(double rate) {
    for (const double supported : kSampleRates) {
        if (rate == supported) {
            return true;
        }
    }
    return false;
}

} // namespace zel::oneknob
