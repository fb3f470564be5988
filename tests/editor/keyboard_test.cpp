/*
 * Follows keys from their three sources, characters, host key codes and X11 keysyms, into one
 * internal numbering and from there through the view. The table test checks the translation alone.
 * The others send keys by handleKey, hostText or the native calls and read the result from the
 * view's focus, the open field and the fakes. On the buttons a key down only arms and the key up
 * acts, so the order of down, Escape and up decides the outcome.
 */
#include "editor/knob_keys.h"
#include "fakes.h"

using namespace zel::oneknob;
using namespace zel::oneknob::test;

TEST(KeyTables, CharactersHostCodesAndKeysyms) {
    // Several characters share a key: 3, 10 and 13 are all Return, 8 and 127 both Backspace, 9 and
    // 25 both Tab. The result 0 means that the character is no command key.
    const std::pair<char32_t, int> characters[] = {
        {3, 2},      {10, 2},      {13, 2},     {8, 11},      {127, 11},
        {9, 1},      {25, 1},      {27, 3},     {32, 4},      {0xF700, 5},
        {0xF701, 6}, {0xF702, 7},  {0xF703, 8}, {0xF704, 13}, {0xF728, 12},
        {0xF729, 9}, {0xF72B, 10}, {U'a', 0},   {0xF72A, 0},  {0, 0}};
    for (auto [c, key] : characters) {
        EXPECT_EQ(characterKey(c), key) << int(c);
    }
    const std::pair<int, int> codes[] = {{1, 11}, {2, 1},  {4, 2},   {19, 2}, {6, 3},
                                         {7, 4},  {9, 10}, {10, 9},  {11, 7}, {12, 5},
                                         {13, 8}, {14, 6}, {22, 12}, {40, 13}};
    for (auto [code, key] : codes) {
        // The character x maps to no key by itself, so each result must come from the code. Host
        // codes have their own numbering: code 1 is Backspace, while key 1 is Tab.
        EXPECT_EQ(hostKey(U'x', code), key) << code;
    }
    EXPECT_EQ(hostKey(27, 0), 3); // unknown code: the character decides
    // Code 30 is a digit on the keypad, which is text and not a command.
    EXPECT_EQ(hostKey(U'5', 30), 0);
    const std::pair<std::uint32_t, int> keysyms[] = {
        {0xff09, 1},  {0xfe20, 1},  {0xff0d, 2},  {0xff8d, 2}, {0xff1b, 3}, {0x20, 4},
        {0xff52, 5},  {0xff54, 6},  {0xff51, 7},  {0xff53, 8}, {0xff50, 9}, {0xff57, 10},
        {0xff08, 11}, {0xffff, 12}, {0xffbe, 13}, {0x61, 0}};
    for (auto [sym, key] : keysyms) {
        EXPECT_EQ(keysymKey(sym), key) << sym;
    }
    // The way back yields one character per key: Return gives 13, although 3 and 10 are read as
    // Return too. Key 13, F1, gives none.
    EXPECT_EQ(keyCharacter(2), 13u);
    EXPECT_EQ(keyCharacter(12), 0xF728u);
    EXPECT_EQ(keyCharacter(13), 0u);
}

TEST_F(ViewTest, SpaceOnThePowerButton) {
    focusKnob();
    view->handleKey(keyTab, false, true);
    ASSERT_EQ(view->focused(), 1);
    EXPECT_TRUE(view->handleKey(keySpace, false, true));
    EXPECT_EQ(view->powerKey(), keySpace);
    // Escape disarms the held key, so the release that follows is not handled and the bypass stays
    // off.
    EXPECT_TRUE(view->handleKey(keyEscape, false, true));
    EXPECT_EQ(view->powerKey(), 0);
    EXPECT_FALSE(view->handleKey(keySpace, false, false));
    EXPECT_FALSE(client.bypass);
    press(xkSpace, U' ');
    EXPECT_TRUE(client.bypass);
    EXPECT_EQ(client.count("begin 0"), 1);
    // Return acts on release too; a second key down while held changes nothing.
    EXPECT_TRUE(view->handleKey(keyReturn, false, true));
    // The second key is swallowed but does not take over: Return stays armed, the release of Space
    // is not handled, and the release of Return switches the bypass off again.
    EXPECT_TRUE(view->handleKey(keySpace, false, true));
    EXPECT_FALSE(view->handleKey(keySpace, false, false));
    EXPECT_TRUE(view->handleKey(keyReturn, false, false));
    EXPECT_FALSE(client.bypass);
}

TEST_F(ViewTest, TabCyclesTheFocus) {
    EXPECT_TRUE(view->handleKey(keyTab, false, true));
    // The full name is needed because inside the fixture focusKnob means its helper method.
    EXPECT_EQ(view->focused(), zel::oneknob::focusKnob);
    EXPECT_TRUE(view->keyboardFocus());
    // Knob, power, undo, redo, help, knob; the bar shows the focus on its buttons.
    const std::pair<int, long> cycle[] = {{focusPower, -1},
                                          {focusUndo, 2},
                                          {focusRedo, 3},
                                          {focusHelp, 4},
                                          {zel::oneknob::focusKnob, -1}};
    for (auto [target, shown] : cycle) {
        view->handleKey(keyTab, false, true);
        EXPECT_EQ(view->focused(), target);
        EXPECT_EQ(header.focus, shown);
    }
    view->handleKey(keyTab, true, true);
    EXPECT_EQ(view->focused(), focusHelp);
    EXPECT_EQ(header.focus, 4);
    // Shift-Tab from no focus goes to the last target, the help button.
    auto other = KnobView::create(platform, 262, 221, &client, &owner, ZEL_TEST_BUNDLE);
    other->handleKey(keyTab, true, true);
    EXPECT_EQ(other->focused(), focusHelp);
}

TEST_F(ViewTest, ReturnOrSpaceOnTheHelpButtonOpensTheMenu) {
    focusKnob();
    view->handleKey(keyTab, true, true);
    ASSERT_EQ(view->focused(), focusHelp);
    for (std::int32_t key : {keyReturn, keySpace}) {
        // The fake's showMenu toggles, so without this reset the second key would close the menu
        // that the first one opened.
        header.menuShown = false;
        const int toggles = header.menuToggles;
        EXPECT_TRUE(view->handleKey(key, false, true));
        EXPECT_EQ(header.pressed, 4); // drawn pressed while held
        // The press alone must not open the menu; the count goes up by one on release.
        EXPECT_EQ(header.menuToggles, toggles);
        EXPECT_TRUE(view->handleKey(key, false, false));
        EXPECT_EQ(header.pressed, 0);
        EXPECT_EQ(header.menuToggles, toggles + 1);
        EXPECT_TRUE(header.menuShown);
    }
    // Escape while held lets go without opening it.
    header.menuShown = false;
    const int toggles = header.menuToggles;
    view->handleKey(keyReturn, false, true);
    EXPECT_TRUE(view->handleKey(keyEscape, false, true));
    EXPECT_FALSE(view->handleKey(keyReturn, false, false));
    EXPECT_EQ(header.menuToggles, toggles);
    // Without a header bar the key is taken and nothing happens.
    view->setIssueHeader(nullptr);
    EXPECT_TRUE(view->handleKey(keyReturn, false, true));
    EXPECT_FALSE(view->handleKey(keyReturn, false, false));
}

TEST_F(ViewTest, ArrowsHomeAndEnd) {
    client.amountValue = 0.995;
    // A click without movement gives the knob mouse focus only and writes nothing, so 0.995 and
    // the empty undo history remain.
    view->mouseDown(133, 129, 1, 0);
    view->mouseUp(133, 129, 0);
    EXPECT_FALSE(view->handleKey(keyUp, false, true)); // mouse focus only
    focusKnob();
    EXPECT_TRUE(view->handleKey(keyUp, false, true));
    // A plain arrow steps by 0.01, and 1.005 is held at 1.0. With Shift the step is 0.001, which
    // gives 0.999 next.
    EXPECT_EQ(client.amountValue, 1.0);
    press(xkDown, 0, shiftModifier);
    EXPECT_NEAR(client.amountValue, 0.999, 1e-12);
    view->handleKey(keyLeft, false, true);
    EXPECT_NEAR(client.amountValue, 0.989, 1e-12);
    view->handleKey(keyRight, true, true);
    EXPECT_NEAR(client.amountValue, 0.990, 1e-12);
    press(xkHome);
    EXPECT_EQ(client.amountValue, 0.0);
    press(xkEnd);
    EXPECT_EQ(client.amountValue, 1.0);
    // One step for each of the six keys that changed the value: Up, Down, Left, Right, Home and
    // End. The click and the refused Up add none.
    EXPECT_EQ(view->undoHistory().size(), 6u);
    EXPECT_FALSE(view->handleKey(keyBackspace, false, true));
}

TEST_F(ViewTest, EscapeCancelsAnOpenGesture) {
    focusKnob();
    holdDrag();
    ASSERT_TRUE(client.open);
    EXPECT_TRUE(view->handleKey(keyEscape, false, true));
    // Escape has to restore the value from before the drag and still end the gesture with the
    // host, without leaving an undo step.
    EXPECT_EQ(client.amountValue, 0.5);
    EXPECT_FALSE(client.open);
    EXPECT_TRUE(view->undoHistory().empty());
    EXPECT_FALSE(view->handleKey(keyEscape, false, true)); // nothing open
}

TEST_F(ViewTest, HostF1OpensTheReport) {
    EXPECT_TRUE(view->hostText(0, 40, 0));
    EXPECT_EQ(header.reports, 1);
    // Only the key down is handled; the release of F1 is not claimed.
    EXPECT_FALSE(view->handleKey(hostKey(0, 40), false, false));
    view->setIssueHeader(nullptr);
    EXPECT_FALSE(view->hostText(0, 40, 0));
}

TEST_F(ViewTest, HostTypingIntoTheField) {
    EXPECT_FALSE(view->hostText(U'5', 0, 0)); // no field: not handled
    view->openEntry();
    ASSERT_TRUE(view->entry());
    // Keypad keys come with a code and no character, so the field must derive the text from the
    // code. The 6 replaces the selected Auto.
    EXPECT_TRUE(view->hostText(0, 30, 0)); // keypad 6
    EXPECT_EQ(view->entry()->text(), "6");
    EXPECT_TRUE(view->hostText(0, 38, 0)); // keypad decimal
    EXPECT_TRUE(view->hostText(U'5', 0, 0));
    // Removes the 5 just typed and leaves "6."; the undo further down brings it back.
    EXPECT_TRUE(view->hostText(0, 1, 0)); // KEY_BACK
    EXPECT_EQ(view->entry()->text(), "6.");
    EXPECT_TRUE(view->hostText(1, 0, 4)); // Command-A as control character 1
    EXPECT_EQ(view->entry()->selection(), (TextRange{0, 2}));
    EXPECT_TRUE(view->hostText(U'c', 0, 4));
    EXPECT_EQ(platform.clipboard, "6.");
    EXPECT_FALSE(view->hostText(U'q', 0, 4));
    // With Alternate or Control held, a digit is not typed, and the event is left to the host.
    EXPECT_FALSE(view->hostText(U'7', 0, 2)); // Alternate
    EXPECT_FALSE(view->hostText(U'7', 0, 8)); // Control
    EXPECT_TRUE(view->hostText(U'z', 0, 4));  // undo the backspace
    EXPECT_EQ(view->entry()->text(), "6.5");
    EXPECT_TRUE(view->hostText(3, 0, 15)); // character 3 is Return, whatever the modifiers
    EXPECT_FALSE(view->entry());
    // 6.5 typed gives 106.5 / 200 = 0.5325.
    EXPECT_DOUBLE_EQ(client.amountValue, (6.5 + 100) / 200);
}

TEST_F(ViewTest, NativeShortcutsInTheField) {
    view->openEntry();
    platform.clipboard = "-20";
    // On the native path Control is the shortcut modifier, where hostText takes Command, bit 4.
    // The pasted text replaces the selected Auto.
    EXPECT_TRUE(view->nativeKeyDown(U'v', U'v', controlModifier));
    EXPECT_EQ(view->entry()->text(), "-20");
    press(xkBackspace);
    EXPECT_EQ(view->entry()->text(), "-2");
    // The field has no use for F1, so the report opens while the entry stays open with its text.
    // The Return below still commits -2, which is 98 / 200 = 0.49.
    EXPECT_TRUE(view->nativeKeyDown(xkF1, 0, 0)); // goes on to the key machine
    EXPECT_EQ(header.reports, 1);
    press(xkReturn);
    EXPECT_DOUBLE_EQ(client.amountValue, 0.49);
}
