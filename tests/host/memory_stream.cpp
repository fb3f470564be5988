/*
 * Keeps a byte vector and one position that reads, writes and seeks share, so a caller that writes
 * and then wants to read back must seek or rewind first. Reads are cut to the bytes left, while a
 * write is done in full or refused. Byte counts are zeroed before any check, so a failed call
 * reports 0.
 */
#include "tests/host/memory_stream.h"

#include <cstring>

namespace zel::testhost {

tresult MemoryStream::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IBStream>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

void MemoryStream::setBytes(std::vector<std::uint8_t> bytes) {
    bytes_ = std::move(bytes);
    pos_ = 0;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytesRead != nullptr) {
        *numBytesRead = 0;
    }
    if (readResult_ != kResultOk) {
        return readResult_;
    }
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) {
        return kInvalidArgument;
    }
    const int64 size = static_cast<int64>(bytes_.size());
    // seek may leave the position past the end; that counts as nothing left, not as a negative
    // amount.
    const int64 avail = pos_ < size ? size - pos_ : 0;
    const int64 n = numBytes < avail ? numBytes : avail;
    if (n > 0) {
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
    }
    if (numBytesRead != nullptr) {
        *numBytesRead = static_cast<int32>(n);
    }
    if (n == 0 && numBytes > 0) {
        return endResult_;
    }
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytesWritten != nullptr) {
        *numBytesWritten = 0;
    }
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) {
        return kInvalidArgument;
    }
    // The limit applies to where the write would end, so overwriting earlier bytes stays possible.
    if (writeLimit_ >= 0 && pos_ + numBytes > writeLimit_) {
        return kResultFalse;
    }
    // Keep a test stream (and a seek far past the end) from growing without bound.
    if (pos_ + numBytes > (int64(1) << 30)) {
        return kOutOfMemory;
    }
    const auto end = static_cast<std::size_t>(pos_ + numBytes);
    if (bytes_.size() < end) {
        // After a seek past the end, this also fills the gap with zeros.
        bytes_.resize(end);
    }
    if (numBytes > 0) {
        std::memcpy(bytes_.data() + pos_, buffer, static_cast<std::size_t>(numBytes));
    }
    pos_ += numBytes;
    if (numBytesWritten != nullptr) {
        *numBytesWritten = numBytes;
    }
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = 0;
    switch (mode) {
    case kIBSeekSet:
        base = 0;
        break;
    case kIBSeekCur:
        base = pos_;
        break;
    case kIBSeekEnd:
        base = static_cast<int64>(bytes_.size());
        break;
    default:
        return kInvalidArgument;
    }
    const int64 target = base + pos;
    // Refused before pos_ is touched, so a failed seek keeps the old position.
    if (target < 0) {
        return kResultFalse;
    }
    pos_ = target;
    if (result != nullptr) {
        *result = pos_;
    }
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos) {
    if (pos == nullptr) {
        return kInvalidArgument;
    }
    *pos = pos_;
    return kResultOk;
}

} // namespace zel::testhost
