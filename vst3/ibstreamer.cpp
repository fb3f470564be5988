/*
 * Reads and writes fixed-width numbers on a host stream in a chosen byte order. Each typed write
 * turns its value into an unsigned bit pattern, which writeBytes splits into bytes for writeRaw;
 * reads run the same path backwards and end in finish. The raw calls turn a missing stream or a
 * failed call into a count of 0, and the typed calls turn any short count into false. Nothing is
 * rewound after a partial transfer.
 */
#include "vst3/ibstreamer.h"

#include <bit>

namespace zel::vst {

IBStreamer::IBStreamer(IBStream* stream, int16 byteOrder)
    : stream_(stream), byteOrder_(byteOrder) {}

// `size` must be at most 8, the length of the local buffer.
bool IBStreamer::writeBytes(uint64 bits, int32 size) {
    unsigned char bytes[8];
    for (int32 k = 0; k < size; ++k) {
        // For 0x1234 in two bytes, big-endian shifts by 8 then 0 and stores 12 34; any other
        // byteOrder_ value gives 34 12.
        const int32 shift = byteOrder_ == kBigEndian ? 8 * (size - 1 - k) : 8 * k;
        bytes[k] = static_cast<unsigned char>((bits >> shift) & 0xFFu);
    }
    return writeRaw(bytes, size) == size;
}

bool IBStreamer::readBytes(uint64& bits, int32 size) {
    unsigned char bytes[8] = {};
    // Cleared first, so a failed read leaves 0 and the loop can OR bytes in.
    bits = 0;
    if (readRaw(bytes, size) != size) {
        return false;
    }
    for (int32 k = 0; k < size; ++k) {
        const int32 shift = byteOrder_ == kBigEndian ? 8 * (size - 1 - k) : 8 * k;
        bits |= static_cast<uint64>(bytes[k]) << shift;
    }
    return true;
}

int32 IBStreamer::writeRaw(const void* buffer, int32 size) {
    if (stream_ == nullptr || size < 0 || (buffer == nullptr && size > 0)) {
        return 0;
    }
    int32 written = 0;
    // The interface takes a non-const buffer even for writing, hence the const_cast.
    if (stream_->write(const_cast<void*>(buffer), size, &written) != kResultOk) {
        return 0;
    }
    // The count comes from the host, so it is clamped to 0..size before callers rely on it.
    return written < 0 ? 0 : (written > size ? size : written);
}

int32 IBStreamer::readRaw(void* buffer, int32 size) {
    if (stream_ == nullptr || size < 0 || (buffer == nullptr && size > 0)) {
        return 0;
    }
    int32 read = 0;
    if (stream_->read(buffer, size, &read) != kResultOk) {
        return 0;
    }
    return read < 0 ? 0 : (read > size ? size : read);
}

bool IBStreamer::seek(int64 pos, int32 mode, int64* result) {
    return stream_ != nullptr && stream_->seek(pos, mode, result) == kResultOk;
}

int64 IBStreamer::tell() {
    int64 pos = 0;
    if (stream_ == nullptr || stream_->tell(&pos) != kResultOk) {
        // -1 marks failure, as 0 is a valid position.
        return -1;
    }
    return pos;
}

bool IBStreamer::writeInt8(int8 value) {
    // Negative values go out as two's complement: -1 becomes FF.
    return writeBytes(static_cast<uint8>(value), 1);
}
bool IBStreamer::writeInt8u(uint8 value) {
    return writeBytes(value, 1);
}
bool IBStreamer::writeInt16(int16 value) {
    return writeBytes(static_cast<uint16>(value), 2);
}
bool IBStreamer::writeInt16u(uint16 value) {
    return writeBytes(value, 2);
}
bool IBStreamer::writeInt32(int32 value) {
    return writeBytes(static_cast<uint32>(value), 4);
}
bool IBStreamer::writeInt32u(uint32 value) {
    return writeBytes(value, 4);
}
bool IBStreamer::writeInt64(int64 value) {
    return writeBytes(static_cast<uint64>(value), 8);
}
bool IBStreamer::writeInt64u(uint64 value) {
    return writeBytes(value, 8);
}
bool IBStreamer::writeFloat(float value) {
    // Stores the bit pattern, not a converted number: 1.0f is 0x3F800000.
    return writeBytes(std::bit_cast<uint32>(value), 4);
}
bool IBStreamer::writeDouble(double value) {
    return writeBytes(std::bit_cast<uint64>(value), 8);
}

namespace {
// U is the unsigned type as wide as T, as bit_cast requires. Narrowing to U first restores the
// sign: 0xFFFE read as int16 gives -2. On failure the value becomes zero, so callers must check
// the result to tell that from a stored 0.
template <class T, class U> bool finish(bool ok, uint64 bits, T& value) {
    value = ok ? std::bit_cast<T>(static_cast<U>(bits)) : T{};
    return ok;
}
} // namespace

bool IBStreamer::readInt8(int8& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 1);
    return finish<int8, uint8>(ok, bits, value);
}
bool IBStreamer::readInt8u(uint8& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 1);
    return finish<uint8, uint8>(ok, bits, value);
}
bool IBStreamer::readInt16(int16& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 2);
    return finish<int16, uint16>(ok, bits, value);
}
bool IBStreamer::readInt16u(uint16& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 2);
    return finish<uint16, uint16>(ok, bits, value);
}
bool IBStreamer::readInt32(int32& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 4);
    return finish<int32, uint32>(ok, bits, value);
}
bool IBStreamer::readInt32u(uint32& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 4);
    return finish<uint32, uint32>(ok, bits, value);
}
bool IBStreamer::readInt64(int64& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 8);
    return finish<int64, uint64>(ok, bits, value);
}
bool IBStreamer::readInt64u(uint64& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 8);
    return finish<uint64, uint64>(ok, bits, value);
}
bool IBStreamer::readFloat(float& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 4);
    return finish<float, uint32>(ok, bits, value);
}
// All eight bytes must arrive; seven give false and 0.0.
bool IBStreamer::readDouble(double& value) {
    uint64 bits = 0;
    const bool ok = readBytes(bits, 8);
    return finish<double, uint64>(ok, bits, value);
}

} // namespace zel::vst
