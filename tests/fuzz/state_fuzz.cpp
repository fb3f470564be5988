// Feeds arbitrary bytes to the effect's state restore. A stream either is
// refused leaving everything as it was, or is accepted exactly when it is a
// well-formed state, and then saving gives the canonical 20 bytes back.
#include "plugin/effect.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace zel::vst;

// An in-memory stream that hands the fuzz input to setState and collects what getState writes. It
// owns a copy of the bytes, so the source buffer need not outlive it.
class BytesStream : public FObject, public IBStream {
public:
    BytesStream(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (queryAs<IBStream>(this, iid, obj)) {
            return kResultOk;
        }
        return FObject::queryInterface(iid, obj);
    }
    ZEL_VST_REFCOUNT_METHODS(FObject)
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        // Reading past the end is no error: the call returns kResultOk with a short count, or 0
        // once nothing is left, so the restore code must check the count to notice truncated
        // input.
        const std::size_t left = bytes_.size() - pos_;
        const std::size_t n =
            numBytes > 0 ? std::min<std::size_t>(left, static_cast<std::size_t>(numBytes)) : 0;
        if (n > 0) {
            std::memcpy(buffer, bytes_.data() + pos_, n);
        }
        pos_ += n;
        if (numBytesRead != nullptr) {
            *numBytesRead = static_cast<int32>(n);
        }
        return kResultOk;
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        // Writes go to the end and leave pos_ alone, so pos_ tracks reading alone.
        bytes_.insert(bytes_.end(), p, p + numBytes);
        if (numBytesWritten != nullptr) {
            *numBytesWritten = numBytes;
        }
        return kResultOk;
    }
    tresult seek(int64, int32, int64*) override { return kNotImplemented; }
    tresult tell(int64* pos) override {
        if (pos != nullptr) {
            *pos = static_cast<int64>(pos_);
        }
        return kResultOk;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::vector<std::uint8_t> saved(zel::oneknob::Effect& fx) {
    // A null pointer with size 0 gives an empty stream.
    BytesStream out(nullptr, 0);
    if (fx.getState(&out) != kResultOk || out.bytes().size() != 20) {
        std::abort();
    }
    return out.bytes();
}

// The expected verdict, read independently of the effect's own code.
bool wellFormed(const std::uint8_t* data, std::size_t size, bool& bypass, double& amount) {
    // The size is checked first, so the copies below stay within the data: both layouts hold at
    // least 12 bytes.
    if (size != 12 && size != 20) {
        return false;
    }
    std::int32_t version = 0;
    std::int32_t bit = 0;
    std::memcpy(&version, data + 4, 4);
    std::memcpy(&bit, data + 8, 4);
    if (std::memcmp(data, "ZEB1", 4) != 0 || (bit != 0 && bit != 1)) {
        return false;
    }
    // Version 1 is a 4-byte tag, version and bypass flag, 12 bytes in all. Version 2 adds an
    // 8-byte amount, making 20. A version 1 header with 20 bytes is refused.
    if (!((version == 1 && size == 12) || (version == 2 && size == 20))) {
        return false;
    }
    // Version 1 carries no amount, so the restore is expected to set 0.5.
    amount = 0.5;
    if (version == 2) {
        std::memcpy(&amount, data + 12, 8);
        // Negative zero passes this test, and the byte comparison at the end then requires its
        // sign bit to survive saving.
        if (!std::isfinite(amount) || amount < 0.0 || amount > 1.0) {
            return false;
        }
    }
    bypass = bit == 1;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One effect serves every input, so its state carries over from one run to the next. That is
    // why the bytes and revisions are taken afresh before each restore.
    static zel::oneknob::Effect* fx = [] {
        auto* e = new zel::oneknob::Effect();
        e->initialize(nullptr);
        return e;
    }();
    const std::vector<std::uint8_t> before = saved(*fx);
    const std::uint64_t amountRev = fx->historyRevision(false);
    const std::uint64_t bypassRev = fx->historyRevision(true);

    BytesStream in(data, size);
    const tresult r = fx->setState(&in);
    bool bypass = false;
    double amount = 0.0;
    const bool valid = wellFormed(data, size, bypass, amount);
    // The effect must agree with wellFormed in both directions, and kResultFalse is the one
    // refusal code allowed.
    if (valid != (r == kResultOk) || (r != kResultOk && r != kResultFalse)) {
        std::abort();
    }
    const std::vector<std::uint8_t> after = saved(*fx);
    if (!valid) {
        if (after != before || fx->historyRevision(false) != amountRev ||
            fx->historyRevision(true) != bypassRev) {
            std::abort();
        }
        return 0;
    }
    // Both revisions must rise by exactly one, even if the restored values equal the current ones.
    if (fx->bypassed() != bypass || fx->amount() != amount ||
        fx->historyRevision(false) != amountRev + 1 || fx->historyRevision(true) != bypassRev + 1) {
        std::abort();
    }
    BytesStream again(after.data(), after.size());
    if (fx->setState(&again) != kResultOk || saved(*fx) != after) {
        std::abort();
    }
    // A 12-byte input is left out here, because saving gives the 20-byte form.
    if (size == 20 && after != std::vector<std::uint8_t>(data, data + size)) {
        std::abort();
    }
    return 0;
}
