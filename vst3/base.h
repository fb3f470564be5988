// Basic types of the VST 3 binary interface as Linux hosts see it: integer
// types, result codes, 16-byte interface IDs, FUnknown, IPluginBase and IBStream.
#pragma once

#include <cstdint>
#include <cstring>

namespace zel::vst {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = char16[128];
using CString = const char8*;
using FIDString = const char8*;

// A 16-byte class or interface ID.
using TUID = char[16];

// Result codes (no COM compatibility on Linux).
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface or class ID given as four 32-bit words; each word is stored
// big-endian, the first word first.
struct Uid {
    char data[16] = {};

    constexpr Uid() = default;
    constexpr Uid(uint32 w0, uint32 w1, uint32 w2, uint32 w3) {
        const uint32 words[4] = {w0, w1, w2, w3};
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 4; ++b) {
                data[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFFu);
            }
        }
    }

    // The ID as a TUID argument (16 bytes).
    const char* bytes() const { return data; }

    // True when the 16 bytes at `other` (may be null) are this ID.
    bool matches(const char* other) const {
        return other != nullptr && std::memcmp(data, other, sizeof(data)) == 0;
    }

    // The four words back, for printing and tests.
    constexpr uint32 word(int index) const {
        uint32 v = 0;
        for (int b = 0; b < 4; ++b) {
            v = (v << 8) | static_cast<uint8>(data[index * 4 + b]);
        }
        return v;
    }

    friend bool operator==(const Uid& a, const Uid& b) {
        return std::memcmp(a.data, b.data, sizeof(a.data)) == 0;
    }

    // Copies a TUID (16 bytes) into a Uid.
    static Uid fromBytes(const char* bytes) {
        Uid u;
        if (bytes != nullptr) {
            std::memcpy(u.data, bytes, sizeof(u.data));
        }
        return u;
    }
};

// Interfaces carry their ID as `iid`. They have no virtual destructor: the
// vtable holds exactly the published methods, in the published order.
class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

    static constexpr Uid iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};

protected:
    ~FUnknown() = default;
};

class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

    static constexpr Uid iid{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};

protected:
    ~IPluginBase() = default;
};

// A byte stream the host hands in for state save and restore.
class IBStream : public FUnknown {
public:
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;

    static constexpr Uid iid{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};

protected:
    ~IBStream() = default;
};

} // namespace zel::vst
