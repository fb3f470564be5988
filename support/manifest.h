// Update manifest selection: reads a downloaded release manifest and decides
// whether a newer build exists for the running build on the running machine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zel::updates {

// Status codes of a check, shared with the header's status display.
inline constexpr int updateAvailable = 2;
inline constexpr int upToDate = 3;
inline constexpr int checkFailed = 4;

// Major, minor and patch.
using Triplet = std::array<std::uint32_t, 3>;

// The running build.
struct Identity {
    std::string_view product;
    Triplet version{};
    std::uint32_t sequence = 0;
    bool beta = false;
};

// The running platform.
struct Target {
    std::string_view os;
    std::string_view format;
    std::string_view arch;
    Triplet osVersion{};
};

// Maximum size of a manifest in bytes.
inline constexpr std::size_t maxManifestBytes = 16384;

// Returns updateAvailable, upToDate or checkFailed. Never throws: any flaw in
// the text, anywhere in it, gives checkFailed.
int select(std::string_view text, const Identity& identity, const Target& target) noexcept;

} // namespace zel::updates
