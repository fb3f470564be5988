// The component state stream: "ZEB1", version, bypass and amount, 20 bytes
// little-endian (version 1, 12 bytes without the amount, is still read).
#pragma once

#include <cmath>
#include <cstdint>

namespace zel::oneknob::state_stream {

// "ZEB1" in stream order, read and written as one little-endian int32.
inline constexpr std::int32_t kMagic = 0x3142455A;
inline constexpr std::int32_t kVersion = 2;
inline constexpr std::int32_t kOldVersion = 1;
inline constexpr double kOldAmount = 0.5;

struct Values {
    bool bypass = false;
    double amount = 0.5;
};

// Source: bool readInt32(int32_t&), bool readDouble(double&), and
// bool atEnd() — true when one more byte cannot be read and the stream
// reported nothing worse than plain failure. Returns false, leaving `out`
// alone, for any malformed stream.
template <typename Source> bool read(Source& source, Values& out) {
    std::int32_t magic = 0;
    std::int32_t version = 0;
    std::int32_t bypass = 0;
    if (!source.readInt32(magic) || !source.readInt32(version) || !source.readInt32(bypass)) {
        return false;
    }
    if (magic != kMagic || (version != kOldVersion && version != kVersion) ||
        (bypass != 0 && bypass != 1)) {
        return false;
    }
    double amount = kOldAmount;
    if (version == kVersion) {
        if (!source.readDouble(amount)) {
            return false;
        }
        if (!std::isfinite(amount) || amount < 0.0 || amount > 1.0) {
            return false;
        }
    }
    if (!source.atEnd()) {
        return false;
    }
    out.bypass = bypass == 1;
    out.amount = amount;
    return true;
}

// Sink: bool writeInt32(int32_t), bool writeDouble(double). Stops at the
// first failing write.
template <typename Sink> bool write(Sink& sink, const Values& values) {
    return sink.writeInt32(kMagic) && sink.writeInt32(kVersion) &&
           sink.writeInt32(values.bypass ? 1 : 0) && sink.writeDouble(values.amount);
}

} // namespace zel::oneknob::state_stream
