// The amount and bypass values shared by the audio, host and editor threads:
// lock-free cells with a writers' sequence lock, a sequence-locked amount,
// a bypass word carrying its own write counter, and two revision counters.
#pragma once

#include <atomic>
#include <cstdint>

namespace zel::oneknob {

// True when a and b differ both as doubles and as floats.
inline bool changedValue(double a, double b) {
    return a != b && static_cast<float>(a) != static_cast<float>(b);
}

class ParameterCells {
public:
    // What the audio thread read at the start of a block.
    struct Snapshot {
        bool consistent = false;
        double amount = 0.5;          // v
        bool bypass = false;          // bit 0 of b
        std::uint64_t edit = 0;       // e
        std::uint64_t bypassWord = 0; // b
        std::uint64_t amountSeq = 0;  // a
    };

    // Plain reads, no sequence check.
    double amount() const { return amountValue.load(std::memory_order_relaxed); }
    bool bypassed() const { return (bypassCell.load(std::memory_order_acquire) & 1u) != 0; }

    // Writers' lock for every writer outside the audio thread. lockWriters
    // returns the even value it replaced; unlockWriters publishes a change,
    // abandonWriters gives the lock back publishing nothing.
    std::uint64_t lockWriters();
    void unlockWriters(std::uint64_t e) { editSequence.store(e + 2, std::memory_order_release); }
    void abandonWriters(std::uint64_t e) { editSequence.store(e, std::memory_order_release); }

    // Inside the writers' lock.
    void writeAmount(double value);
    void writeBypass(bool on);

    // The host controller's write of a mapped value (amount 0..1, bypass 0
    // or 1): counts a revision when the value changes.
    void hostWrite(bool bypassParam, double mapped);
    // A state restore: both revisions advance, both values are written.
    void restore(bool bypass, double amount);

    // Reads both values for saving without waiting; false when a writer was
    // active meanwhile.
    bool readForSave(bool& bypass, double& amount) const;

    // Audio thread, start of block.
    Snapshot snapshot() const;
    // Audio thread, end of block: single attempts, never spins; dropped when
    // another writer acted since the snapshot.
    void writeBack(const Snapshot& snap, double finalAmount, bool finalBypass, bool amountChanged,
                   bool bypassChanged);

    std::atomic<std::uint64_t> bypassCell{0};
    std::atomic<double> amountValue{0.5};
    std::atomic<std::uint64_t> amountSequence{0};
    std::atomic<std::uint64_t> editSequence{0};
    std::atomic<std::uint64_t> amountRevision{0};
    std::atomic<std::uint64_t> bypassRevision{0};
};

} // namespace zel::oneknob
