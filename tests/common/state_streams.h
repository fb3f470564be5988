// State streams for the tests of both plug-in formats: the bytes of a given
// stream, and the malformed streams every restore must refuse.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zel::test {

// Magic, version, bypass and (when given) the amount, little-endian.
inline std::vector<std::uint8_t> stateBytes(std::int32_t version, std::int32_t bypass,
                                            const double* amount, const char* magic = "ZEB1") {
    std::uint8_t raw[20];
    std::memcpy(raw, magic, 4);
    std::memcpy(raw + 4, &version, 4);
    std::memcpy(raw + 8, &bypass, 4);
    std::size_t size = 12;
    if (amount != nullptr) {
        std::memcpy(raw + 12, amount, 8);
        size = 20;
    }
    return std::vector<std::uint8_t>(raw, raw + size);
}

inline std::vector<std::uint8_t> stateV2(std::int32_t bypass, double amount,
                                         const char* magic = "ZEB1", std::int32_t version = 2) {
    return stateBytes(version, bypass, &amount, magic);
}

// Out-of-range amounts, unknown versions and bypass words, wrong magics,
// short streams and streams with a byte too many.
inline std::vector<std::vector<std::uint8_t>> refusedStateStreams() {
    std::vector<std::vector<std::uint8_t>> bad = {
        stateV2(0, 1.0000001),
        stateV2(0, -1e-300),
        stateV2(0, std::numeric_limits<double>::quiet_NaN()),
        stateV2(0, std::numeric_limits<double>::infinity()),
        stateV2(0, 0.5, "ZEB1", 3),
        stateV2(0, 0.5, "ZEB1", 0),
        stateV2(2, 0.5),
        stateV2(-1, 0.5),
        stateV2(0, 0.5, "ZEB2"),
        stateV2(0, 0.5, "1BEZ"),
        stateBytes(2, 0, nullptr), // version 2 without its amount
        {},
        {'Z', 'E', 'B'},
    };
    auto missing = stateV2(0, 0.5);
    missing.pop_back();
    bad.push_back(missing);
    auto extra = stateV2(0, 0.5);
    extra.push_back(0);
    bad.push_back(extra);
    auto v1Extra = stateBytes(1, 0, nullptr);
    v1Extra.push_back(0);
    bad.push_back(v1Extra);
    return bad;
}

} // namespace zel::test
