/*
 * Joins the host's ports to the engine and moves the parameters between ports, shared cells and
 * the saved state. A run overlays control ports that have moved on a snapshot of the cells,
 * processes the audio with the result, offers it back to the cells and only then records the port
 * values as taken. Saving makes the same overlay without recording it, so it can go on beside a
 * run. prepare comes first, because the channel count decides how connect routes the audio ports.
 */
#include "lv2/instance.h"

#include "engine/formats.h"
#include "frame/state_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zel::oneknob::lv2 {
namespace {

// Reads the state stream from a byte range in little-endian order.
class ByteSource {
public:
    ByteSource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool readInt32(std::int32_t& value) {
        std::uint32_t bits = 0;
        if (!take(bits)) {
            return false;
        }
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    bool readDouble(double& value) {
        std::uint64_t bits = 0;
        if (!take(bits)) {
            return false;
        }
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    bool atEnd() const { return pos_ == size_; }

private:
    template <typename Word> bool take(Word& word) {
        // pos_ never passes size_, so the subtraction cannot wrap as pos_ + sizeof(Word) might. A
        // short read leaves the position where it was.
        if (size_ - pos_ < sizeof(Word)) {
            return false;
        }
        word = 0;
        for (std::size_t k = 0; k < sizeof(Word); ++k) {
            // The byte is widened before the shift, since a plain int could not be shifted by 56
            // for a double's top byte. Bytes 5A 45 42 31 give 0x3142455A on a host of either byte
            // order.
            word |= static_cast<Word>(data_[pos_ + k]) << (8 * k);
        }
        pos_ += sizeof(Word);
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes the state stream into a fixed buffer in little-endian order.
class ByteSink {
public:
    explicit ByteSink(unsigned char (&bytes)[Instance::kStateBytes]) : bytes_(bytes) {}

    bool writeInt32(std::int32_t value) { return put(static_cast<std::uint32_t>(value)); }
    bool writeDouble(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return put(bits);
    }

private:
    template <typename Word> bool put(Word word) {
        // Three int32 values and one double take 4 + 4 + 4 + 8 = 20 bytes, which fills the buffer
        // exactly; one more write would fail.
        if (Instance::kStateBytes - pos_ < sizeof(Word)) {
            return false;
        }
        for (std::size_t k = 0; k < sizeof(Word); ++k) {
            bytes_[pos_ + k] = static_cast<unsigned char>(word >> (8 * k));
        }
        pos_ += sizeof(Word);
        return true;
    }

    unsigned char (&bytes_)[Instance::kStateBytes];
    std::size_t pos_ = 0;
};

// A save that meets a writer tries again this often before giving up: the
// only other writer is the audio thread's short write-back.
constexpr int kSaveAttempts = 64;

// The host promises no more than a float's ordinary alignment, so atomic_ref must not ask for
// more.
static_assert(std::atomic_ref<float>::required_alignment == alignof(float));

// A control port's value; the host may write it from one thread while a save
// reads it on another.
float loadPort(const float* buffer) {
    // The cast only satisfies atomic_ref; the buffer is loaded and never written.
    return std::atomic_ref<float>(*const_cast<float*>(buffer)).load(std::memory_order_relaxed);
}

} // namespace

bool Instance::prepare(double sampleRate, std::int32_t channels) {
    channels_ = channels;
    // Runs of any length go to the engine, which slices them as it must.
    return engine_.prepare(sampleRate, kMaxSliceLength, channels);
}

void Instance::connect(std::uint32_t port, void* data) {
    if (port == kAmountPort) {
        amountPort_.buffer.store(static_cast<const float*>(data), std::memory_order_relaxed);
    } else if (port == kEnabledPort) {
        enabledPort_.buffer.store(static_cast<const float*>(data), std::memory_order_relaxed);
    } else if (port == kLatencyPort) {
        latencyPort_ = static_cast<float*>(data);
    } else if (port < portCount()) {
        // Inputs come before outputs: in stereo, audio 0 and 1 are inputs and 2 and 3 outputs; in
        // mono, 0 is the input and 1 the output.
        const std::uint32_t audio = port - kFirstAudioPort;
        const auto channels = static_cast<std::uint32_t>(channels_);
        if (audio < channels) {
            inputs_[audio] = static_cast<const float*>(data);
        } else {
            outputs_[audio - channels] = static_cast<float*>(data);
        }
    }
}

// Only the engine's signal state is cleared; the cells and the taken port values stay, so a state
// restored earlier survives activation.
void Instance::activate() {
    engine_.reset();
}

// A port counts only when it differs from the value last taken. One resting at 0 therefore does
// not overwrite an amount restored as 0.8. A missing buffer, NaN or infinity is no move.
Instance::PortMove Instance::moveOf(const ControlPort& port, float seen) {
    const float* buffer = port.buffer.load(std::memory_order_relaxed);
    if (buffer == nullptr) {
        return {};
    }
    const float value = loadPort(buffer);
    if (!std::isfinite(value) || value == seen) {
        return {};
    }
    return {true, value};
}

// The enabled port is the inverse of bypass: 1 gives false, 0 gives true, and exactly 0.5 still
// counts as enabled. Flags of unmoved ports are not written, so callers start them at false.
void Instance::applyMoves(const PortMove& amountMove, const PortMove& enabledMove, double& amount,
                          bool& bypass, bool& amountChanged, bool& bypassChanged) {
    if (enabledMove.moved) {
        const bool next = enabledMove.value < 0.5f;
        bypassChanged = next != bypass;
        bypass = next;
    }
    if (amountMove.moved) {
        const double next = normalisedAmount(static_cast<double>(amountMove.value));
        amountChanged = changedValue(next, amount);
        amount = next;
    }
}

void Instance::run(std::uint32_t frames) {
    if (latencyPort_ != nullptr) {
        *latencyPort_ = static_cast<float>(std::max(engine_.latency(), 0));
    }

    const ParameterCells::Snapshot snap = cells_.snapshot();
    // Without a consistent snapshot, the values of the previous run stand in, so the audio thread
    // need not wait for a writer.
    double amount = snap.consistent ? snap.amount : processedAmount_;
    bool bypass = snap.consistent ? snap.bypass : processedBypass_;
    bool amountChanged = false;
    bool bypassChanged = false;
    // Only run() writes `seen`.
    const PortMove amountMove =
        moveOf(amountPort_, amountPort_.seen.load(std::memory_order_relaxed));
    const PortMove enabledMove =
        moveOf(enabledPort_, enabledPort_.seen.load(std::memory_order_relaxed));
    applyMoves(amountMove, enabledMove, amount, bypass, amountChanged, bypassChanged);

    // One missing output skips the audio altogether, but the parameters are still taken below. A
    // missing input is passed on as null.
    bool outputsConnected = true;
    for (std::int32_t c = 0; c < channels_; ++c) {
        outputsConnected = outputsConnected && outputs_[c] != nullptr;
    }
    if (outputsConnected) {
        // The engine counts frames in int32: 3,000,000,000 frames go as 2,147,483,647 and then
        // 852,516,353.
        constexpr std::uint32_t kLongest = std::numeric_limits<std::int32_t>::max();
        for (std::uint32_t pos = 0; pos < frames;) {
            const std::uint32_t n = std::min(frames - pos, kLongest);
            const float* in[2] = {nullptr, nullptr};
            float* out[2] = {nullptr, nullptr};
            for (std::int32_t c = 0; c < channels_; ++c) {
                in[c] = inputs_[c] != nullptr ? inputs_[c] + pos : nullptr;
                out[c] = outputs_[c] + pos;
            }
            engine_.process(in, out, static_cast<std::int32_t>(n), amount, bypass);
            pos += n;
        }
    }

    processedAmount_ = amount;
    processedBypass_ = bypass;
    // The direct amount comparison also catches a change too small to show as a float, for which
    // amountChanged stays false.
    if (snap.consistent &&
        (bypass != snap.bypass || amount != snap.amount || amountChanged || bypassChanged)) {
        cells_.writeBack(snap, amount, bypass, amountChanged, bypassChanged);
    }
    // After the write-back: a save that sees the new `seen` sees the cells
    // that hold what was taken.
    if (amountMove.moved) {
        amountPort_.seen.store(amountMove.value, std::memory_order_release);
    }
    if (enabledMove.moved) {
        enabledPort_.seen.store(enabledMove.value, std::memory_order_release);
    }
}

bool Instance::saveState(unsigned char (&bytes)[kStateBytes]) const {
    // `seen` first, then the cells, then the ports (see run()).
    const float seenAmount = amountPort_.seen.load(std::memory_order_acquire);
    // Read after the cells, these could already include a move that a run took in between, and the
    // save would find it in neither place.
    const float seenEnabled = enabledPort_.seen.load(std::memory_order_acquire);
    state_stream::Values values;
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        if (cells_.readForSave(values.bypass, values.amount)) {
            bool amountChanged = false, bypassChanged = false;
            // Starts afresh from the cells just read; the change flags are not needed here. The
            // bytes are untouched until a read succeeds.
            applyMoves(moveOf(amountPort_, seenAmount), moveOf(enabledPort_, seenEnabled),
                       values.amount, values.bypass, amountChanged, bypassChanged);
            ByteSink sink(bytes);
            return state_stream::write(sink, values);
        }
    }
    return false;
}

bool Instance::restoreState(const void* data, std::size_t size) {
    if (data == nullptr) {
        return false;
    }
    ByteSource source(static_cast<const unsigned char*>(data), size);
    state_stream::Values values;
    if (!state_stream::read(source, values)) {
        return false;
    }
    // Reached only once the whole stream has been checked. The taken port values are left alone,
    // so a port moved since the last run still overrides the restored value at the next one.
    cells_.restore(values.bypass, values.amount);
    return true;
}

} // namespace zel::oneknob::lv2
