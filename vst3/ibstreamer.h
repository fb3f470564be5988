// IBStreamer: typed reads and writes over an IBStream in a chosen byte order.
#pragma once

#include "vst3/base.h"

namespace zel::vst {

inline constexpr int16 kLittleEndian = 0;
inline constexpr int16 kBigEndian = 1;

// Every call returns true only when all bytes of the value went through; a
// failed read leaves the value 0. The streamer does not own the stream.
class IBStreamer {
public:
    explicit IBStreamer(IBStream* stream, int16 byteOrder = kLittleEndian);

    IBStream* getStream() const { return stream_; }
    int16 getByteOrder() const { return byteOrder_; }
    void setByteOrder(int16 byteOrder) { byteOrder_ = byteOrder; }

    bool writeInt8(int8 value);
    bool readInt8(int8& value);
    bool writeInt8u(uint8 value);
    bool readInt8u(uint8& value);
    bool writeInt16(int16 value);
    bool readInt16(int16& value);
    bool writeInt16u(uint16 value);
    bool readInt16u(uint16& value);
    bool writeInt32(int32 value);
    bool readInt32(int32& value);
    bool writeInt32u(uint32 value);
    bool readInt32u(uint32& value);
    bool writeInt64(int64 value);
    bool readInt64(int64& value);
    bool writeInt64u(uint64 value);
    bool readInt64u(uint64& value);
    bool writeFloat(float value);
    bool readFloat(float& value);
    bool writeDouble(double value);
    bool readDouble(double& value);

    // Raw bytes, no reordering; return the count that went through.
    int32 writeRaw(const void* buffer, int32 size);
    int32 readRaw(void* buffer, int32 size);

    // Stream position; false when the stream refuses.
    bool seek(int64 pos, int32 mode, int64* result = nullptr);
    int64 tell();

private:
    bool writeBytes(uint64 bits, int32 size);
    bool readBytes(uint64& bits, int32 size);

    IBStream* stream_;
    int16 byteOrder_;
};

} // namespace zel::vst
