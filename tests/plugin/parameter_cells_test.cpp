/*
 * Drives the shared amount and bypass values from a single thread and looks at the raw counters
 * behind them. Writers take the lock or go through the host, restore and write-back calls, while
 * readers take a snapshot that tells whether it is consistent. A sequence is odd while a writer is
 * inside and even at rest, and a write-back counts only if nothing was written since its snapshot.
 * Revisions are kept apart from sequences: they count changes of value, or a restore, not every
 * write.
 */
#include "frame/parameter_cells.h"

#include <gtest/gtest.h>

namespace zel::oneknob {
namespace {

TEST(ParameterCells, StartsAtDefaults) {
    ParameterCells cells;
    EXPECT_EQ(cells.amount(), 0.5);
    EXPECT_FALSE(cells.bypassed());
    const auto s = cells.snapshot();
    EXPECT_TRUE(s.consistent);
    EXPECT_EQ(s.amount, 0.5);
    EXPECT_FALSE(s.bypass);
}

TEST(ParameterCells, HostWriteCountsOnlyRealChanges) {
    ParameterCells cells;
    cells.hostWrite(false, 0.7);
    cells.hostWrite(false, 0.7);
    EXPECT_EQ(cells.amountRevision.load(), 1u);
    EXPECT_EQ(cells.amount(), 0.7);

    cells.hostWrite(false, 0.7 + 1e-12); // equal as float: stored, not counted
    // The full double is kept even though the revision stands still, so a reader can see a value
    // that no revision announced.
    EXPECT_EQ(cells.amount(), 0.7 + 1e-12);
    EXPECT_EQ(cells.amountRevision.load(), 1u);

    // The first argument picks the parameter: true for bypass, false for amount. Each has its own
    // revision, so the amount's stays at 1 below.
    cells.hostWrite(true, 1.0);
    cells.hostWrite(true, 1.0);
    EXPECT_TRUE(cells.bypassed());
    EXPECT_EQ(cells.bypassRevision.load(), 1u);
    cells.hostWrite(true, 0.0);
    EXPECT_FALSE(cells.bypassed());
    EXPECT_EQ(cells.bypassRevision.load(), 2u);
    EXPECT_EQ(cells.amountRevision.load(), 1u);
}

TEST(ParameterCells, BypassWordCarriesAWriteCounter) {
    ParameterCells cells;
    cells.writeBypass(true);
    // The lowest bit is the bypass state and the bits above count writes: 1 * 2 + 1 = 3, 2 * 2 + 1
    // = 5, then 3 * 2 + 0 = 6. Writing the same state again still changes the word.
    EXPECT_EQ(cells.bypassCell.load(), 3u);
    cells.writeBypass(true);
    EXPECT_EQ(cells.bypassCell.load(), 5u);
    cells.writeBypass(false);
    EXPECT_EQ(cells.bypassCell.load(), 6u);
}

TEST(ParameterCells, SequencesAdvanceByTwoPerWrite) {
    ParameterCells cells;
    const auto e = cells.lockWriters();
    EXPECT_EQ(cells.editSequence.load(), 1u);
    cells.writeAmount(0.2);
    EXPECT_EQ(cells.amountSequence.load(), 2u);
    cells.unlockWriters(e);
    EXPECT_EQ(cells.editSequence.load(), 2u);
    const auto e2 = cells.lockWriters();
    // Abandoning puts the sequence back to 2 instead of moving it on to 4, as if no writer had
    // entered.
    cells.abandonWriters(e2);
    EXPECT_EQ(cells.editSequence.load(), 2u);
}

TEST(ParameterCells, SnapshotIsInconsistentWhileAWriterIsInside) {
    ParameterCells cells;
    const auto e = cells.lockWriters();
    EXPECT_FALSE(cells.snapshot().consistent);
    cells.unlockWriters(e);
    EXPECT_TRUE(cells.snapshot().consistent);
    // Imitates a writer stopped halfway through the amount while the lock is free. The odd value
    // alone must spoil the snapshot, and readForSave must give up instead of waiting for it to
    // turn even.
    cells.amountSequence.store(1);
    EXPECT_FALSE(cells.snapshot().consistent);
    bool bypass = false;
    double amount = 0.0;
    EXPECT_FALSE(cells.readForSave(bypass, amount));
}

TEST(ParameterCells, WriteBackAppliesValuesAndRevisions) {
    ParameterCells cells;
    const auto s = cells.snapshot();
    cells.writeBack(s, 0.9, true, true, true);
    EXPECT_EQ(cells.amount(), 0.9);
    EXPECT_TRUE(cells.bypassed());
    EXPECT_EQ(cells.amountRevision.load(), 1u);
    EXPECT_EQ(cells.bypassRevision.load(), 1u);
    EXPECT_EQ(cells.editSequence.load(), 2u);
    EXPECT_EQ(cells.amountSequence.load(), 2u);
}

TEST(ParameterCells, WriteBackLosesToAnEditorHoldingTheLock) {
    ParameterCells cells;
    const auto s = cells.snapshot();
    const auto e = cells.lockWriters();
    cells.writeAmount(0.3);
    // If this call waited for the lock, the test would hang, since the unlock comes after it on
    // the same thread.
    cells.writeBack(s, 0.9, true, true, true); // must not wait
    cells.unlockWriters(e);
    EXPECT_EQ(cells.amount(), 0.3);
    EXPECT_FALSE(cells.bypassed());
    // Still 0 although the amount moved from 0.5 to 0.3: writeAmount by itself counts no revision.
    EXPECT_EQ(cells.amountRevision.load(), 0u);
    EXPECT_EQ(cells.bypassRevision.load(), 0u);
    const auto next = cells.snapshot();
    EXPECT_TRUE(next.consistent);
    EXPECT_EQ(next.amount, 0.3);
}

TEST(ParameterCells, WriteBackAfterAnotherWriteIsDropped) {
    ParameterCells cells;
    const auto s = cells.snapshot();
    cells.hostWrite(false, 0.1);
    // The lock is free here, so it is the outdated snapshot that gets the write refused. The one
    // revision below comes from hostWrite.
    cells.writeBack(s, 0.9, false, true, false);
    EXPECT_EQ(cells.amount(), 0.1);
    EXPECT_EQ(cells.amountRevision.load(), 1u);
}

TEST(ParameterCells, RestoreAlwaysAdvancesBothRevisions) {
    ParameterCells cells;
    // These are the values the cells already hold, and both revisions still go to 1. A restore is
    // thus noticed even when it changes nothing.
    cells.restore(false, 0.5);
    EXPECT_EQ(cells.amountRevision.load(), 1u);
    EXPECT_EQ(cells.bypassRevision.load(), 1u);
    cells.restore(true, 0.25);
    EXPECT_TRUE(cells.bypassed());
    EXPECT_EQ(cells.amount(), 0.25);
    bool bypass = false;
    double amount = 0.0;
    ASSERT_TRUE(cells.readForSave(bypass, amount));
    EXPECT_TRUE(bypass);
    EXPECT_EQ(amount, 0.25);
}

TEST(ParameterCells, ChangedValueRule) {
    EXPECT_FALSE(changedValue(0.5, 0.5));
    // The comparison is made in float, where neighbours of 0.5 lie some 6e-8 apart, so a
    // difference of 1e-12 vanishes.
    EXPECT_FALSE(changedValue(0.5, 0.5 + 1e-12));
    EXPECT_TRUE(changedValue(0.5, 0.5001));
    EXPECT_TRUE(changedValue(0.0, 1.0));
}

} // namespace
} // namespace zel::oneknob
