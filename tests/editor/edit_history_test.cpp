/*
 * Checks that edits to the amount and the power switch can be stepped back and forth. An edit made
 * through the view pushes an entry on its undo stack; undoEdit writes the old value to FakeClient
 * and moves the step to the redo stack, and redoEdit goes the other way. The fake accepts such a
 * step only while its value and revision still match what the entry recorded, which the tests on
 * outside changes and refused writes rely on. FakeHeader holds what the view last reported for the
 * undo and redo buttons.
 */
#include "fakes.h"

using namespace zel::oneknob;
using namespace zel::oneknob::test;

TEST_F(ViewTest, UndoAndRedoADrag) {
    drag(150, 96); // 0.5 -> 0.8
    ASSERT_NEAR(client.amountValue, 0.8, 1e-12);
    const double after = client.amountValue;
    view->undoEdit();
    EXPECT_EQ(client.amountValue, 0.5);
    EXPECT_TRUE(view->undoHistory().empty());
    ASSERT_EQ(view->redoHistory().size(), 1u);
    // A redo entry mirrors the undo entry: kind 0 for the amount, the value to write, the value
    // expected to be there now, and the amount revision, still 7 because the view's own edits do
    // not advance it.
    EXPECT_EQ(view->redoHistory()[0], (History{0, after, 0.5, 7}));
    EXPECT_TRUE(header.redoEnabled);
    EXPECT_FALSE(header.undoEnabled);
    view->redoEdit();
    EXPECT_EQ(client.amountValue, after);
    EXPECT_EQ(view->undoHistory().size(), 1u);
    EXPECT_TRUE(view->redoHistory().empty());
    EXPECT_FALSE(client.open);
}

TEST_F(ViewTest, PowerTogglesUndoInOrder) {
    view->togglePower();
    view->togglePower();
    EXPECT_FALSE(client.bypass);
    EXPECT_EQ(view->undoHistory().size(), 2u);
    view->undoEdit();
    EXPECT_TRUE(client.bypass);
    view->undoEdit();
    EXPECT_FALSE(client.bypass);
    view->redoEdit();
    EXPECT_TRUE(client.bypass);
    // Two toggles, two undos and one redo make five gestures: a history step opens and closes one
    // of its own.
    EXPECT_EQ(client.count("begin 0"), 5);
    EXPECT_EQ(client.count("end 0"), 5);
}

TEST_F(ViewTest, StackKeepsTheLast128) {
    for (int i = 1; i <= 130; ++i) {
        view->changeAmount(i / 200.0);
    }
    ASSERT_EQ(view->undoHistory().size(), 128u);
    // Entry i holds the value from before edit i, which is (i - 1) / 200 from the second on. With
    // 130 edits and room for 128, entries 1 and 2 fall off the bottom, so the front is entry 3
    // with 2 / 200.
    EXPECT_DOUBLE_EQ(view->undoHistory().front().value, 2 / 200.0);
    // The last 12 calls find the stack empty and must change nothing.
    for (int i = 0; i < 140; ++i) {
        view->undoEdit();
    }
    EXPECT_DOUBLE_EQ(client.amountValue, 2 / 200.0); // the two oldest cannot be undone
    EXPECT_EQ(view->redoHistory().size(), 128u);
}

TEST_F(ViewTest, NewEditEmptiesRedo) {
    view->changeAmount(0.7);
    view->undoEdit();
    EXPECT_EQ(view->redoHistory().size(), 1u);
    view->changeAmount(0.6);
    EXPECT_TRUE(view->redoHistory().empty());
}

TEST_F(ViewTest, OutsideChangePurgesStaleEntries) {
    view->changeAmount(0.7);
    view->togglePower();
    view->changeAmount(0.9);
    view->undoEdit(); // amount back to 0.7, one amount entry on redo
    // Raises the amount revision from 7 to 8, so amount entries on both stacks stop matching. The
    // power entry is checked against its own revision and still applies.
    client.hostAmount(0.3);
    client.log.clear();
    view->undoEdit(); // the power entry is on top: applies
    EXPECT_FALSE(client.bypass);
    view->undoEdit(); // stale amount entry: dropped with every amount entry
    EXPECT_EQ(client.amountValue, 0.3);
    EXPECT_TRUE(view->undoHistory().empty());
    // The purge reaches the redo stack too: the amount entry left by the first undo is gone, and
    // the power entry, kind 1, remains.
    ASSERT_EQ(view->redoHistory().size(), 1u);
    EXPECT_EQ(view->redoHistory()[0].which, 1);
    EXPECT_EQ(client.count("perform 1"), 0);
}

TEST_F(ViewTest, DragEndingWhereItBeganRecordsNothing) {
    holdDrag();
    // Returning to the press height cancels the 29 units up, so the amount is back where the
    // gesture found it. The effect has seen a begin, but there is no difference to undo.
    view->mouseDragged(133, 129, 0);
    view->mouseUp(133, 129, 0);
    EXPECT_EQ(client.count("begin 1"), 1);
    EXPECT_TRUE(view->undoHistory().empty());
    // Nor does a drag during which automation moved the amount.
    holdDrag();
    client.hostAmount(0.2);
    view->mouseDragged(133, 90, 0);
    view->mouseUp(133, 90, 0);
    EXPECT_TRUE(view->undoHistory().empty());
}

TEST_F(ViewTest, UndoWithTheFieldOpenDiscardsTheText) {
    view->changeAmount(0.7);
    view->openEntry();
    type("-100");
    // The step has to act on 0.7. Committing -100 first would write 0 and add an entry of its own.
    view->undoEdit();
    EXPECT_FALSE(view->entry());
    EXPECT_EQ(client.amountValue, 0.5);
    EXPECT_EQ(view->redoHistory().size(), 1u);
}

TEST_F(ViewTest, UndoRollsBackAnOpenGesture) {
    view->changeAmount(0.7);
    // Lifts the amount from 0.7 by 29 / 180 to about 0.861. The undo must put 0.7 back before it
    // steps, since the entry on the stack expects that value.
    holdDrag();
    EXPECT_TRUE(client.open);
    view->undoEdit();
    EXPECT_FALSE(client.open);
    EXPECT_EQ(client.amountValue, 0.5);
    EXPECT_TRUE(view->undoHistory().empty());
    EXPECT_EQ(view->redoHistory().size(), 1u);
}

// A key press on the undo or redo button only arms it; the step runs on release. Focus and pressed
// use 2 for undo and 3 for redo, and pressed is 0 when no key is held.
TEST_F(ViewTest, HeldKeyOnTheUndoButton) {
    view->changeAmount(0.7);
    focusKnob();
    view->handleKey(keyTab, false, true);
    view->handleKey(keyTab, false, true); // undo button
    EXPECT_EQ(header.focus, 2);
    EXPECT_TRUE(view->handleKey(keyReturn, false, true));
    EXPECT_EQ(header.pressed, 2);
    EXPECT_TRUE(view->handleKey(keyEscape, false, true));
    EXPECT_EQ(header.pressed, 0);
    EXPECT_FALSE(view->handleKey(keyReturn, false, false)); // released after Escape
    EXPECT_EQ(client.amountValue, 0.7);
    EXPECT_TRUE(view->handleKey(keySpace, false, true));
    EXPECT_TRUE(view->handleKey(keySpace, false, false));
    EXPECT_EQ(client.amountValue, 0.5);
    EXPECT_EQ(header.pressed, 0);
    // The redo button; an empty stack holds no key.
    view->handleKey(keyTab, false, true);
    EXPECT_EQ(header.focus, 3);
    EXPECT_TRUE(view->handleKey(keyReturn, false, true));
    EXPECT_EQ(header.pressed, 3);
    view->handleKey(keyReturn, false, false);
    EXPECT_EQ(client.amountValue, 0.7);
    view->handleKey(keyTab, true, true); // back to undo
    EXPECT_TRUE(view->handleKey(keyReturn, false, true));
    view->mouseDown(10, 10, 1, 0); // a click drops the held key
    EXPECT_EQ(header.pressed, 0);
    EXPECT_EQ(view->historyKey(), 0);
}

TEST_F(ViewTest, FailedStepIsPurged) {
    view->changeAmount(0.7);
    // The effect refuses the write (the value moved without a revision change).
    client.amountValue = 0.71;
    // The entry expects 0.7 and the fake holds 0.71, so setHistoryValue returns false although the
    // revision is still 7. The refused entry ends up on neither stack.
    view->undoEdit();
    EXPECT_EQ(client.amountValue, 0.71);
    EXPECT_TRUE(view->undoHistory().empty());
    EXPECT_TRUE(view->redoHistory().empty());
}
