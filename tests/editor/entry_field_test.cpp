/*
 * Checks the text field that opens over the knob's value, both inside a KnobView and on its own.
 * The view tests open it by double-click, Return or openEntry, type into it, close it by a key, a
 * click, the wheel or loss of the keyboard, and then read the amount and the gesture log from the
 * fake client. Typed numbers run from -100 to 100 and map to the amount as (number + 100) / 200,
 * so 25 gives 0.625. The field's own tests send editing keys and compare pictures drawn into cairo
 * image surfaces.
 */
#include "fakes.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace zel::oneknob;
using namespace zel::oneknob::test;

// The amount of 0.5 reads as Auto. A TextRange is a start and a length, so {0, 4} selects the
// whole word and the first key typed replaces it. While the field has the keyboard, the view no
// longer reports keyboard focus on the knob.
TEST_F(ViewTest, EntryOpensWithAutoSelected) {
    view->mouseDown(133, 190, 2, 0);
    EntryField* field = view->entry();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Auto");
    EXPECT_EQ(field->selection(), (TextRange{0, 4}));
    EXPECT_TRUE(field->editing());
    EXPECT_EQ(platform.responder, Responder::entry);
    EXPECT_FALSE(view->keyboardFocus());
    const skin::Rect frame = view->entryFrame();
    EXPECT_DOUBLE_EQ(frame.x, 98);
    EXPECT_DOUBLE_EQ(frame.width, 70);
    EXPECT_DOUBLE_EQ(field->fontSize(), KnobView::entryFontSize);
}

TEST_F(ViewTest, TypingAValueAndReturnCommitsOneStep) {
    focusKnob();
    view->handleKey(keyReturn, false, true);
    ASSERT_TRUE(view->entry());
    // Replaces the selected Auto, and (25 + 100) / 200 is 0.625.
    type("25");
    EXPECT_EQ(view->entry()->text(), "25");
    // Sends the key up as well, which reaches the view after the field has closed and must not
    // open it again.
    press(xkReturn);
    EXPECT_FALSE(view->entry());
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
        bool refused; // the value shows that the entry was refused
    };
    // The empty string types nothing, so in the last case Auto is still there untouched and Return
    // just closes the field. The order matters as well: the case after abc expects no refusal
    // left, which holds only if opening the field clears the earlier one.
    const Case cases[] = {{"abc", xkReturn, true}, {"25", xkEscape, false}, {"", xkReturn, false}};
    for (const Case& c : cases) {
        view->openEntry();
        ASSERT_TRUE(view->entry());
        type(c.typed);
        press(c.close);
        EXPECT_FALSE(view->entry()) << c.typed;
        EXPECT_EQ(client.amountValue, 0.5) << c.typed;
        // Not even a begin may be logged, or the host would see a gesture without a change.
        EXPECT_TRUE(client.log.empty()) << c.typed;
        EXPECT_EQ(view->refusedLeft(), c.refused ? KnobView::refusedPolls : 0) << c.typed;
    }
}

// A refused entry shows for a moment: the value in the refused ink inside a
// ring of it round its plate, gone after 0.8 s of polls; an accepted entry,
// or a field opened again, shows nothing.
TEST_F(ViewTest, ARefusedEntryShowsBriefly) {
    view->setFrameSize(157, 133);
    const auto picture = [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 157, 133);
        cairo_t* cr = cairo_create(s);
        view->paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        std::vector<std::uint32_t> pixels(157 * 133);
        for (int y = 0; y < 133; ++y) {
            // Rows are copied one at a time because cairo chooses the stride, which need not equal
            // the width times four.
            std::memcpy(&pixels[y * 157], data + y * cairo_image_surface_get_stride(s), 157 * 4);
        }
        cairo_surface_destroy(s);
        return pixels;
    };
    const auto reddish = [](const std::vector<std::uint32_t>& pixels) {
        int n = 0;
        for (std::uint32_t p : pixels) {
            // An RGB24 pixel is a 32-bit word in native byte order with red in bits 16 to 23, so
            // the shifts hold on either byte order.
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            n += r > 150 && g < 100 && b < 100 ? 1 : 0;
        }
        return n;
    };
    // As after a field closed by Escape: the focus ring on the knob.
    view->openEntry();
    press(xkEscape);
    // The baseline for the comparison at the end of each round. It has no reddish pixel, so any
    // counted later belongs to the refusal sign.
    const auto plain = picture();
    EXPECT_EQ(reddish(plain), 0);
    // The second text is 128 digits long; it is refused just as letters are.
    for (const std::string& typed : {std::string("abc"), std::string(128, '1')}) {
        SCOPED_TRACE(typed.size());
        view->openEntry();
        type(typed);
        press(xkReturn);
        ASSERT_EQ(view->refusedLeft(), KnobView::refusedPolls);
        // The plate's ring and the lettering: at least the ring's length.
        EXPECT_GT(reddish(picture()), 2 * (41 + 13));
        // Each poll uses up one count. Starting at 1 leaves exactly one, so the sign must still be
        // visible after the loop and vanish with the next syncHost.
        for (int poll = 1; poll < KnobView::refusedPolls; ++poll) {
            view->syncHost();
        }
        EXPECT_GT(reddish(picture()), 0);
        const int redraws = platform.redraws;
        view->syncHost();
        EXPECT_EQ(view->refusedLeft(), 0);
        // The last poll has to ask for a redraw itself, or the red picture would stay on screen
        // until something else repainted the view.
        EXPECT_GT(platform.redraws, redraws);
        EXPECT_EQ(picture(), plain);
    }
    // Opening the field again ends the sign at once.
    view->openEntry();
    type("abc");
    press(xkReturn);
    view->openEntry();
    EXPECT_EQ(view->refusedLeft(), 0);
    type("25");
    press(xkReturn);
    EXPECT_EQ(view->refusedLeft(), 0);
    EXPECT_DOUBLE_EQ(client.amountValue, 0.625);
}

TEST_F(ViewTest, ReturnWithoutTypingWritesNothingAfterAutomation) {
    view->openEntry();
    // There is no syncHost here, so the open field still shows Auto for 0.5 while the client holds
    // 0.75. Return on an untouched field must not write the stale value back over the automation.
    client.hostAmount(0.75);
    press(xkReturn);
    EXPECT_TRUE(client.log.empty());
    EXPECT_EQ(client.amountValue, 0.75);
}

TEST_F(ViewTest, UntouchedEntryFollowsAutomation) {
    view->openEntry();
    client.hostAmount(0.75);
    view->syncHost();
    ASSERT_TRUE(view->entry());
    // 0.75 * 200 - 100 is 50. The full selection follows the text from four characters to three,
    // so typing would still replace all of it.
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
    EXPECT_EQ(view->entry()->text(), "+90");
}

TEST_F(ViewTest, TabAndShiftTabCommitAndFocusThePower) {
    // Both directions lead from the field to the power button, whereas Shift-Tab on the focused
    // knob itself goes back to the help button.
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
    // One press does two things in order: it commits the field, then starts a drag on the knob.
    // The release without any movement adds no undo step, so the typed value remains the only one.
    view->mouseDown(133, 110, 1, 0);
    EXPECT_FALSE(view->entry());
    EXPECT_DOUBLE_EQ(client.amountValue, 1.0);
    EXPECT_TRUE(view->dragging());
    view->mouseUp(133, 110, 0);
    EXPECT_EQ(view->undoHistory().size(), 1u);
}

TEST_F(ViewTest, WheelOverTheOpenEntryIsIgnored) {
    view->openEntry();
    // The event is taken but neither closes the field nor moves the value. The next one, over the
    // knob, closes the untouched field without a write and then steps by 0.01.
    EXPECT_TRUE(view->scrollWheel(133, 190, 1, 0));
    EXPECT_TRUE(view->entry());
    EXPECT_TRUE(view->scrollWheel(133, 129, 1, 0)); // over the knob: closes, then steps
    EXPECT_FALSE(view->entry());
    EXPECT_NEAR(client.amountValue, 0.51, 1e-12);
}

TEST_F(ViewTest, EntryNeedsAWindow) {
    platform.window = false;
    view->openEntry();
    EXPECT_FALSE(view->entry());
}

TEST_F(ViewTest, LosingTheKeyboardCommitsQuietly) {
    view->openEntry();
    type("50");
    // The value is committed as with Return, (50 + 100) / 200 = 0.75, but the focus ring does not
    // come back, since the keyboard has gone elsewhere.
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
    // setText leaves the caret after the last character, as an empty selection at 5. The later
    // tests rely on this.
    EXPECT_EQ(field.selection(), (TextRange{5, 0}));
    field.keyDown(127, false); // backspace
    EXPECT_EQ(field.text(), "+12.");
    field.keyDown(0xF702, false); // left
    // The caret stood at 3 after the first step left; extending to 2 selects the single character
    // 2 of "+12.", which the 9 then replaces.
    field.keyDown(0xF702, true);  // extend left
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
    // Only the text before the line break may arrive, as the field holds a single line.
    platform.clipboard = "-30\nrest";
    field.paste(platform);
    EXPECT_EQ(field.text(), "-30");
    field.keyDown(0xF729, false); // Home
    field.keyDown(0xF728, false); // forward delete
    EXPECT_EQ(field.text(), "30");
    // A control character that is no editing key is reported as not handled, so the caller can
    // pass it on.
    EXPECT_FALSE(field.keyDown(5, false));
    EXPECT_EQ(toUtf8(fromUtf8("a\xc3\xa9z")), "a\xc3\xa9z");
}

// The field drawn alone: its pixels.
std::vector<unsigned char> fieldPixels(const EntryField& field) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 70, 23);
    cairo_t* cr = cairo_create(surface);
    field.paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Copied before the surface is destroyed, since the data pointer belongs to it.
    std::vector<unsigned char> pixels(data, data + stride * 23);
    cairo_surface_destroy(surface);
    return pixels;
}

// Text wider than the field scrolls so that the caret, and what was just
// typed before it, stays in view.
TEST(EntryFieldEditing, TheCaretOfALongTextStaysInView) {
    EntryField field({0, 0, 70, 23}, 12);
    field.setEditing(true);
    field.setText("1234567890123456789012345678");
    const auto eight = fieldPixels(field);
    field.setText("1234567890123456789012345679");
    // The two texts differ only in their last digit, so the pictures can differ only if that digit
    // is in view.
    EXPECT_NE(fieldPixels(field), eight); // the last digit shows
    field.keyDown(0xF729, false);         // Home: now the first digit shows
    const auto one = fieldPixels(field);
    field.setText("2234567890123456789012345679");
    // Needed again because setText has moved the caret back to the end. With both fields at Home,
    // only the first digit differs.
    field.keyDown(0xF729, false);
    EXPECT_NE(fieldPixels(field), one);
}

// The field at the editor's 1x and 2x: its text keeps clear of both sides,
// long entries included, and the caret stands clear of the glyph before it.
TEST(EntryFieldEditing, TextAndCaretKeepClearOfTheEdgesAndTheGlyphs) {
    struct Case {
        const char* name;
        double scale;
        const char* text;
    };
    const Case cases[] = {
        {"1x", 1, "-12.5"},
        {"2x", 2, "-12.5"},
        {"1x long", 1, "+100.000"},
        {"2x long", 2, "+100.000"},
        {"2x longer", 2, "-12.3456789012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field's frame and font at the knob view's size for the scale.
        const double sx = 157 * c.scale / 262, sy = 133 * c.scale / 221;
        // The field measures 70 by 23 design units in a view of 262 by 221. At 1x that is 41.95 by
        // 13.84, so the picture is 42 by 14 pixels; at 2x it is 84 by 28.
        const int w = static_cast<int>(std::ceil(70 * sx)),
                  h = static_cast<int>(std::ceil(23 * sy));
        EntryField field({0, 0, 70 * sx, 23 * sy}, KnobView::entryFontSize * std::min(sx, sy));
        field.setText(c.text);
        const auto draw = [&] {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
            cairo_t* cr = cairo_create(s);
            field.paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(s);
            std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
            for (int y = 0; y < h; ++y) {
                std::memcpy(&px[y * w],
                            cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                            static_cast<std::size_t>(w) * 4);
            }
            cairo_surface_destroy(s);
            return px;
        };
        // One pixel near the left edge at mid-height gives the background color, with the unused
        // top byte masked off. Both pictures below are measured against it, so the field must keep
        // the same background while it is being edited.
        const std::uint32_t paper = draw()[static_cast<std::size_t>(h / 2) * w + 1] & 0xFFFFFF;
        const auto inkColumns = [&](const std::vector<std::uint32_t>& px) {
            std::vector<bool> ink(w, false);
            // A column counts as inked if any of its pixels differs from the background. The outer
            // two pixels on every side are left out, so the field's border is not taken for text.
            for (int y = 2; y < h - 2; ++y) {
                for (int x = 2; x < w - 2; ++x) {
                    ink[x] = ink[x] || (px[y * w + x] & 0xFFFFFF) != paper;
                }
            }
            return ink;
        };
        field.setEditing(true); // the caret after the last character
        const auto withCaret = inkColumns(draw());
        field.setEditing(false);
        const auto glyphs = inkColumns(draw());
        // The side padding in whole pixels, less one column of tolerance.
        const int clear =
            static_cast<int>(std::floor(EntryField::sidePadding * field.fontSize()) - 1);
        for (int x = 0; x < clear; ++x) {
            EXPECT_FALSE(withCaret[x]) << "left edge, column " << x;
            EXPECT_FALSE(withCaret[w - 1 - x]) << "right edge, column " << w - 1 - x;
        }
        int caret = -1, lastGlyph = -1;
        for (int x = 0; x < w; ++x) {
            // Columns inked only in the editing picture belong to the caret, and the first of them
            // is kept. It must lie right of the last glyph column, because the caret stands at the
            // end of the text.
            caret = withCaret[x] && !glyphs[x] && caret < 0 ? x : caret;
            lastGlyph = glyphs[x] ? x : lastGlyph;
        }
        ASSERT_GE(caret, 0) << "no caret drawn";
        EXPECT_GT(caret, lastGlyph) << "the caret covers the last glyph";
    }
}

TEST_F(ViewTest, EntryFollowsTheViewSize) {
    view->setFrameSize(157, 133);
    // A double-click on the value text, in view points.
    view->mouseDown(133 * 157 / 262.0, 190 * 133 / 221.0, 2, 0);
    ASSERT_TRUE(view->entry());
    EXPECT_DOUBLE_EQ(view->entry()->frame().x, 98 * 157 / 262.0);
    // The font takes the smaller of the two ratios, here 157 / 262 = 0.599 against 133 / 221 =
    // 0.602, while the frame scales each axis by its own.
    EXPECT_DOUBLE_EQ(view->entry()->fontSize(),
                     KnobView::entryFontSize * std::min(133 / 221.0, 157 / 262.0));
    // The field stays open through the resize and must take its new frame and font at once.
    view->setFrameSize(314, 266);
    EXPECT_DOUBLE_EQ(view->entry()->frame().y, 181 * 266 / 221.0);
    EXPECT_DOUBLE_EQ(view->entry()->frame().height, 23 * 266 / 221.0);
    EXPECT_DOUBLE_EQ(view->entry()->fontSize(),
                     KnobView::entryFontSize * std::min(266 / 221.0, 314 / 262.0));
}

// Fontconfig's one-time configuration load keeps a few blocks that the leak
// checker reports at exit; they are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its C name and reads one pattern per line. A leak is
    // dropped when its allocation stack passes through the named library.
    return "leak:libfontconfig.so\n";
}
