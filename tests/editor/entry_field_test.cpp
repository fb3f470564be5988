/*
 * Exercises the text field that opens over the knob's value, first through the view and then as an
 * EntryField alone. A typed number n becomes the amount (n + 100) / 200, and 0.5 reads as Auto.
 * The view opens the field with its text selected, passes native keys to it, and on closing either
 * commits the text as one undo step or drops it. Whether the text was typed into decides if
 * closing may write and if a host change may still replace the text.
 */
#include "fakes.h"

using namespace zel::oneknob;
using namespace zel::oneknob::test;

TEST_F(ViewTest, EntryOpensWithAutoSelected) {
    view->mouseDown(133, 190, 2, 0);
    EntryField* field = view->entry();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Auto");
    // A range is start and length, so {0, 4} covers the whole word and the first typed character
    // replaces it.
    EXPECT_EQ(field->selection(), (TextRange{0, 4}));
    EXPECT_TRUE(field->editing());
    EXPECT_EQ(platform.responder, Responder::entry);
    EXPECT_FALSE(view->keyboardFocus());
    const skin::Rect frame = view->entryFrame();
    EXPECT_DOUBLE_EQ(frame.x, 98);
    EXPECT_DOUBLE_EQ(frame.width, 70);
    EXPECT_DOUBLE_EQ(field->fontSize(), 12);
}

TEST_F(ViewTest, TypingAValueAndReturnCommitsOneStep) {
    focusKnob();
    view->handleKey(keyReturn, false, true);
    ASSERT_TRUE(view->entry());
    type("25");
    EXPECT_EQ(view->entry()->text(), "25");
    press(xkReturn);
    EXPECT_FALSE(view->entry());
    // (25 + 100) / 200 = 0.625.
    EXPECT_DOUBLE_EQ(client.amountValue, 0.625);
    EXPECT_EQ(view->undoHistory().size(), 1u);
    EXPECT_EQ(client.count("begin 1"), 1);
    EXPECT_TRUE(view->keyboardFocus()); // the ring is back on the knob
    EXPECT_EQ(view->focused(), 0);
    EXPECT_EQ(platform.responder, Responder::view);
}

TEST_F(ViewTest, UnparsableTextOrEscapeChangesNothing) {
    struct Case {
        const char* typed;
        std::uint32_t close;
    };
    // Three closes that must not write: text that is no number, a valid number dropped by Escape,
    // and Return with nothing typed. The empty log means that not even a begin and end pair
    // reaches the effect.
    for (const Case& c : {Case{"abc", xkReturn}, Case{"25", xkEscape}, Case{"", xkReturn}}) {
        view->openEntry();
        ASSERT_TRUE(view->entry());
        type(c.typed);
        press(c.close);
        EXPECT_FALSE(view->entry()) << c.typed;
        EXPECT_EQ(client.amountValue, 0.5) << c.typed;
        EXPECT_TRUE(client.log.empty()) << c.typed;
    }
}

TEST_F(ViewTest, ReturnWithoutTypingWritesNothingAfterAutomation) {
    view->openEntry();
    client.hostAmount(0.75);
    // The field still shows Auto. Committing it would put 0.5 over the host's 0.75.
    press(xkReturn);
    EXPECT_TRUE(client.log.empty());
    EXPECT_EQ(client.amountValue, 0.75);
}

TEST_F(ViewTest, UntouchedEntryFollowsAutomation) {
    view->openEntry();
    client.hostAmount(0.75);
    view->syncHost();
    ASSERT_TRUE(view->entry());
    // 0.75 * 200 - 100 = 50. The old text was fully selected, so the new one is too, now 3
    // characters instead of 4.
    EXPECT_EQ(view->entry()->text(), "+50");
    EXPECT_EQ(view->entry()->selection(), (TextRange{0, 3}));
    // A partial selection is kept within the new text.
    view->entry()->setSelection({1, 2});
    client.hostAmount(1.0);
    view->syncHost();
    EXPECT_EQ(view->entry()->text(), "+100");
    EXPECT_EQ(view->entry()->selection(), (TextRange{1, 2}));
    // Once typed into, the text stays.
    type("9");
    client.hostAmount(0.25);
    view->syncHost();
    // The 9 replaced the selected 10 of +100. The host's 0.25 would read -50, which must not
    // overwrite typed text.
    EXPECT_EQ(view->entry()->text(), "+90");
}

TEST_F(ViewTest, TabAndShiftTabCommitAndFocusThePower) {
    // Both directions land on the power button, so Shift-Tab out of the field does not go round to
    // the redo button. Resetting the amount gives the second pass a change to commit.
    for (std::uint32_t tab : {xkTab, xkLeftTab}) {
        client.amountValue = 0.5;
        view->openEntry();
        type("-50");
        view->nativeKeyDown(tab, 0, tab == xkLeftTab ? unsigned(shiftModifier) : 0u);
        EXPECT_FALSE(view->entry());
        EXPECT_DOUBLE_EQ(client.amountValue, 0.25);
        EXPECT_EQ(view->focused(), 1);
        EXPECT_TRUE(view->keyboardFocus());
    }
}

TEST_F(ViewTest, ClickElsewhereCommitsFirst) {
    view->openEntry();
    type("+100");
    // The commit runs before the drag starts, so the drag begins from 1.0. Released without
    // moving, it adds nothing to the one undo entry of the commit.
    view->mouseDown(133, 110, 1, 0);
    EXPECT_FALSE(view->entry());
    EXPECT_DOUBLE_EQ(client.amountValue, 1.0);
    EXPECT_TRUE(view->dragging());
    view->mouseUp(133, 110, 0);
    EXPECT_EQ(view->undoHistory().size(), 1u);
}

TEST_F(ViewTest, WheelOverTheOpenEntryIsIgnored) {
    view->openEntry();
    EXPECT_TRUE(view->scrollWheel(133, 190, 1, 0));
    EXPECT_TRUE(view->entry());
    // Nothing was typed, so closing writes nothing and the step starts from 0.5.
    EXPECT_TRUE(view->scrollWheel(133, 129, 1, 0)); // over the knob: closes, then steps
    EXPECT_FALSE(view->entry());
    EXPECT_NEAR(client.amountValue, 0.51, 1e-12);
}

TEST_F(ViewTest, EntryNeedsAWindow) {
    platform.window = false;
    view->openEntry();
    EXPECT_FALSE(view->entry());
}

// Losing the responder still commits, (50 + 100) / 200 = 0.75, but unlike Return it does not bring
// the focus ring back to the knob.
TEST_F(ViewTest, LosingTheKeyboardCommitsQuietly) {
    view->openEntry();
    type("50");
    view->makeFirstResponder(Responder::none);
    EXPECT_FALSE(view->entry());
    EXPECT_DOUBLE_EQ(client.amountValue, 0.75);
    EXPECT_FALSE(view->keyboardFocus());
}

TEST(EntryFieldEditing, KeysClipboardAndUndo) {
    FakePlatform platform;
    EntryField field({0, 0, 70, 23}, 12);
    field.setEditing(true);
    field.setText("+12.5");
    // setText leaves the caret behind the last character with nothing selected.
    EXPECT_EQ(field.selection(), (TextRange{5, 0}));
    field.keyDown(127, false); // backspace
    EXPECT_EQ(field.text(), "+12.");
    field.keyDown(0xF702, false); // left
    field.keyDown(0xF702, true);  // extend left
    // From caret 4 the first left gives 3, and the extending left selects the character at index
    // 2. The 9 therefore replaces the 2 of +12.
    EXPECT_EQ(field.selection(), (TextRange{2, 1}));
    field.insertText(U"9");
    EXPECT_EQ(field.text(), "+19.");
    EXPECT_TRUE(field.undo());
    EXPECT_EQ(field.text(), "+12.");
    field.selectAll();
    field.copy(platform);
    EXPECT_EQ(platform.clipboard, "+12.");
    field.cut(platform);
    EXPECT_EQ(field.text(), "");
    // Paste stops at the line break, so the field stays on one line.
    platform.clipboard = "-30\nrest";
    field.paste(platform);
    EXPECT_EQ(field.text(), "-30");
    field.keyDown(0xF729, false); // Home
    field.keyDown(0xF728, false); // forward delete
    EXPECT_EQ(field.text(), "30");
    EXPECT_FALSE(field.keyDown(5, false));
    // The bytes c3 a9 form one character; decoding and encoding must give the same bytes back.
    EXPECT_EQ(toUtf8(fromUtf8("a\xc3\xa9z")), "a\xc3\xa9z");
}

// The field drawn alone: its pixels.
std::vector<unsigned char> fieldPixels(const EntryField& field) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 70, 23);
    cairo_t* cr = cairo_create(surface);
    field.paint(cr);
    cairo_destroy(cr);
    // Cairo needs a flush before its pixels are read directly. They are then copied, because the
    // memory belongs to the surface destroyed below.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> pixels(data, data + stride * 23);
    cairo_surface_destroy(surface);
    return pixels;
}

// Text wider than the field scrolls so that the caret, and what was just
// typed before it, stays in view.
TEST(EntryFieldEditing, TheCaretOfALongTextStaysInView) {
    EntryField field({0, 0, 70, 23}, 12);
    field.setEditing(true);
    // The next two texts differ in the last digit alone, so their pictures differ only if the
    // field has scrolled to its end.
    field.setText("1234567890123456789012345678");
    const auto eight = fieldPixels(field);
    field.setText("1234567890123456789012345679");
    EXPECT_NE(fieldPixels(field), eight); // the last digit shows
    field.keyDown(0xF729, false);         // Home: now the first digit shows
    const auto one = fieldPixels(field);
    field.setText("2234567890123456789012345679");
    // setText moved the caret to the end again, so Home is needed before comparing the first
    // digit.
    field.keyDown(0xF729, false);
    EXPECT_NE(fieldPixels(field), one);
}

TEST_F(ViewTest, EntryFollowsTheViewSize) {
    // 157 / 262 is about 0.599 and 133 / 221 about 0.602. Positions scale along their own axis,
    // while the font takes the smaller factor: 12 * 0.599 is about 7.19.
    view->setFrameSize(157, 133);
    // A double-click on the value text, in view points.
    view->mouseDown(133 * 157 / 262.0, 190 * 133 / 221.0, 2, 0);
    ASSERT_TRUE(view->entry());
    EXPECT_DOUBLE_EQ(view->entry()->frame().x, 98 * 157 / 262.0);
    EXPECT_DOUBLE_EQ(view->entry()->fontSize(), 12 * std::min(133 / 221.0, 157 / 262.0));
    view->setFrameSize(314, 266);
    EXPECT_DOUBLE_EQ(view->entry()->frame().y, 181 * 266 / 221.0);
    EXPECT_DOUBLE_EQ(view->entry()->frame().height, 23 * 266 / 221.0);
    EXPECT_DOUBLE_EQ(view->entry()->fontSize(), 12 * std::min(266 / 221.0, 314 / 262.0));
}

// Fontconfig's one-time configuration load keeps a few blocks that the leak
// checker reports at exit; they are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its unmangled C name and reads one type:pattern rule
    // per line.
    return "leak:libfontconfig.so\n";
}
