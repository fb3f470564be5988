// MemoryStream: an IBStream over a byte vector, as hosts hand in for state
// save and restore, with switches that make reads or writes fail.
#pragma once

#include "vst3/base.h"
#include "vst3/fobject.h"

#include <cstdint>
#include <vector>

namespace zel::testhost {

using namespace zel::vst;

class MemoryStream : public FObject, public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    void setBytes(std::vector<std::uint8_t> bytes);
    int64 position() const { return pos_; }
    // Moves the read/write position back to the start.
    void rewind() { pos_ = 0; }

    // Every read answers `code` (and reads nothing) while it is not kResultOk.
    void setReadResult(tresult code) { readResult_ = code; }
    // A read that finds no byte left answers this (kResultOk unless set;
    // some hosts answer kResultFalse there).
    void setEndOfStreamResult(tresult code) { endResult_ = code; }
    // Writes beyond this many bytes in total are refused with kResultFalse
    // (negative: no limit).
    void setWriteLimit(int64 limit) { writeLimit_ = limit; }

private:
    std::vector<std::uint8_t> bytes_;
    int64 pos_ = 0;
    tresult readResult_ = kResultOk;
    tresult endResult_ = kResultOk;
    int64 writeLimit_ = -1;
};

} // namespace zel::testhost
