/*
 * Passes the amount and bypass between threads without a mutex, using the low bit of a 64-bit
 * counter as a busy mark. Outside writers hold editSequence around their work, and writeAmount
 * takes amountSequence inside it; the audio thread takes a snapshot and later offers its result
 * through writeBack. A published write adds two to the counter, so a reader that finds the same
 * even number before and after its reads knows that no write was published between them. The
 * bypass needs no such bracket, as its bit and write count share one word.
 */
#include "frame/parameter_cells.h"

namespace zel::oneknob {
namespace {

std::uint64_t acquireSequence(std::atomic<std::uint64_t>& sequence) {
    for (;;) {
        std::uint64_t e = sequence.load(std::memory_order_relaxed);
        // An odd value means another writer holds the sequence. It must not reach the exchange: e
        // | 1 would equal e, so the exchange could succeed without owning anything.
        if ((e & 1u) != 0) {
            continue;
        }
        if (sequence.compare_exchange_weak(e, e | 1u, std::memory_order_seq_cst,
                                           std::memory_order_relaxed)) {
            // The even value from before the lock is what the caller builds its release on: 6
            // becomes 7 while held and 8 once published.
            return e;
        }
    }
}

std::uint64_t nextBypassWord(std::uint64_t b, bool on) {
    // Setting the same state again still changes the word: 5 (on) becomes 7 when set on, or 6 when
    // set off. An exchange that expects the older word then fails.
    return (b & ~std::uint64_t{1}) + (on ? 1u : 0u) + 2u;
}

} // namespace

std::uint64_t ParameterCells::lockWriters() {
    return acquireSequence(editSequence);
}

void ParameterCells::writeAmount(double value) {
    const std::uint64_t a = acquireSequence(amountSequence);
    amountValue.store(value, std::memory_order_relaxed);
    amountSequence.store(a + 2, std::memory_order_release);
}

void ParameterCells::writeBypass(bool on) {
    std::uint64_t b = bypassCell.load(std::memory_order_relaxed);
    // A failed exchange reloads b, so the next word is built from the latest count and no other
    // thread's write is lost.
    while (!bypassCell.compare_exchange_weak(b, nextBypassWord(b, on), std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
    }
}

void ParameterCells::hostWrite(bool bypassParam, double mapped) {
    const std::uint64_t e = lockWriters();
    if (bypassParam) {
        // The comparison has to come before the write below, which replaces the old value.
        const double current = bypassed() ? 1.0 : 0.0;
        if (changedValue(mapped, current)) {
            bypassRevision.fetch_add(1);
        }
        writeBypass(mapped >= 0.5);
    } else {
        if (changedValue(mapped, amount())) {
            amountRevision.fetch_add(1);
        }
        writeAmount(mapped);
    }
    unlockWriters(e);
}

void ParameterCells::restore(bool bypass, double value) {
    const std::uint64_t e = lockWriters();
    // Both counters move even when the values stay equal, so a revision remembered before the
    // restore no longer matches.
    amountRevision.fetch_add(1);
    bypassRevision.fetch_add(1);
    writeBypass(bypass);
    writeAmount(value);
    unlockWriters(e);
}

bool ParameterCells::readForSave(bool& bypass, double& value) const {
    const std::uint64_t e = editSequence.load(std::memory_order_acquire);
    const std::uint64_t a = amountSequence.load(std::memory_order_acquire);
    if (((e | a) & 1u) != 0) {
        return false;
    }
    const std::uint64_t b = bypassCell.load(std::memory_order_acquire);
    const double v = amountValue.load(std::memory_order_relaxed);
    // Without this fence the relaxed value read could slip past the re-reads, and a value from a
    // later write could be accepted.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (editSequence.load(std::memory_order_acquire) != e ||
        amountSequence.load(std::memory_order_acquire) != a) {
        return false;
    }
    bypass = (b & 1u) != 0;
    value = v;
    return true;
}

ParameterCells::Snapshot ParameterCells::snapshot() const {
    Snapshot s;
    s.edit = editSequence.load(std::memory_order_acquire);
    s.bypassWord = bypassCell.load(std::memory_order_acquire);
    s.amountSeq = amountSequence.load(std::memory_order_acquire);
    if (((s.edit | s.amountSeq) & 1u) != 0) {
        return s;
    }
    const double v = amountValue.load(std::memory_order_relaxed);
    // Keeps the value read ahead of the re-reads below.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (editSequence.load(std::memory_order_acquire) != s.edit ||
        amountSequence.load(std::memory_order_acquire) != s.amountSeq) {
        return s;
    }
    s.amount = v;
    s.bypass = (s.bypassWord & 1u) != 0;
    s.consistent = true;
    return s;
}

void ParameterCells::writeBack(const Snapshot& snap, double finalAmount, bool finalBypass,
                               bool amountChanged, bool bypassChanged) {
    // snap must be consistent, so that its edit count is even; the exchange then fails if a writer
    // holds the lock or has published since.
    std::uint64_t e = snap.edit;
    if (!editSequence.compare_exchange_strong(e, snap.edit | 1u, std::memory_order_seq_cst,
                                              std::memory_order_relaxed)) {
        return;
    }
    // The flags, not the stores below, decide the revisions: an amount that differs only beyond
    // float precision is stored uncounted.
    if (amountChanged) {
        amountRevision.fetch_add(1);
    }
    if (bypassChanged) {
        bypassRevision.fetch_add(1);
    }
    if (finalBypass != snap.bypass) {
        std::uint64_t b = snap.bypassWord;
        bypassCell.compare_exchange_strong(b, nextBypassWord(snap.bypassWord, finalBypass),
                                           std::memory_order_seq_cst, std::memory_order_relaxed);
    }
    if (finalAmount != snap.amount) {
        std::uint64_t a = snap.amountSeq;
        if (amountSequence.compare_exchange_strong(
                a, snap.amountSeq | 1u, std::memory_order_seq_cst, std::memory_order_relaxed)) {
            amountValue.store(finalAmount, std::memory_order_relaxed);
            amountSequence.store(snap.amountSeq + 2, std::memory_order_release);
        }
    }
    editSequence.store(snap.edit + 2, std::memory_order_release);
}

} // namespace zel::oneknob
