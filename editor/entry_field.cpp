/*
 * Edits and draws one line of text held as UTF-32, so the caret, the selection and deletions count
 * code points, while UTF-8 is used towards the caller, the clipboard and cairo. The selection lies
 * between anchor_ and caret_, either of which may come first. Typing, deleting, cutting and
 * pasting all meet in replaceSelection, which takes the undo snapshot, edits the text and then
 * tells the delegate. Return, Escape and Tab become commands that the delegate sees first, and it
 * may destroy the field while handling them.
 */
#include "editor/entry_field.h"

#include "editor/knob_keys.h"
#include "support/header_widgets.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>

namespace zel::oneknob {

namespace {

// The plate's text is drawn with strokes of medium weight: a book face.
cairo_font_face_t* plateFont() {
    // Returns a face the caller must destroy, or null when no font can be had; paint then leaves
    // the context's face as it is.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:book"));
    if (!pattern) {
        return nullptr;
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        return nullptr;
    }
    // The face keeps its own hold on the pattern, so match is released at once. Cairo reports
    // failure through an error face instead of null, hence the status test.
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    return face;
}

} // namespace

// Packs six bits into each continuation byte and the rest into the lead byte: U+00E9 becomes C3
// A9.
std::string toUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes byte by byte; a byte that starts no complete sequence becomes U+FFFD and decoding
// resumes at the next one, so C3 41 gives U+FFFD and then A.
std::u32string fromUtf8(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes the lead byte announces; -1 marks a stray continuation
        // byte (80 to BF) and must be tested before it is added to i.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // The shift leaves just the lead byte's payload bits: mask 1F for two bytes, 0F for three,
        // 07 for four.
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += c;
        i += extra + 1;
    }
    return out;
}

EntryField::EntryField(skin::Rect frame, double fontSize)
    : frame_(frame), fontSize_(fontSize), font_(plateFont()) {}

EntryField::~EntryField() {
    if (font_) {
        cairo_font_face_destroy(font_);
    }
}

void EntryField::setFrame(skin::Rect frame, double fontSize) {
    frame_ = frame;
    fontSize_ = fontSize;
}

std::string EntryField::text() const {
    return toUtf8(text_);
}

// Drops the undo snapshot and does not tell the delegate. KnobView relies on that silence when it
// refreshes an open field, since a notice would mark the text as typed by the user.
void EntryField::setText(const std::string& text) {
    text_ = fromUtf8(text);
    anchor_ = caret_ = text_.size();
    undo_.reset();
}

// Anchor 5 with caret 2 gives location 2, length 3.
TextRange EntryField::selection() const {
    const std::size_t lo = std::min(anchor_, caret_);
    return {lo, std::max(anchor_, caret_) - lo};
}

// Holds both ends inside the text: location 3 with length 9 in five characters selects the last
// two. The caret goes to the far end.
void EntryField::setSelection(TextRange range) {
    anchor_ = std::min(range.location, text_.size());
    caret_ = std::min(anchor_ + range.length, text_.size());
}

void EntryField::selectAll() {
    anchor_ = 0;
    caret_ = text_.size();
}

// The snapshot is taken before the edit and includes the selection, so undo brings both back.
// There is one slot, and each edit overwrites it. The delegate is told last, when text and caret
// agree again.
void EntryField::replaceSelection(const std::u32string& with) {
    undo_ = Snapshot{text_, anchor_, caret_};
    const TextRange r = selection();
    text_.replace(r.location, r.length, with);
    anchor_ = caret_ = r.location + with.size();
    changed();
}

void EntryField::changed() {
    if (delegate_) {
        delegate_->controlTextDidChange(*this);
    }
}

void EntryField::insertText(const std::u32string& text) {
    replaceSelection(text);
}

void EntryField::command(EntryCommand c) {
    // The delegate may have destroyed this field by the time it returns true, as KnobView does
    // through closeEntry, so no member may be touched on that path.
    if (delegate_ && delegate_->doCommandBySelector(*this, c)) {
        return;
    }
    // Unhandled newline and tab end editing, as a text field does.
    if (c != EntryCommand::cancelOperation && editing_) {
        editing_ = false;
        if (delegate_) {
            delegate_->controlTextDidEndEditing(*this);
        }
    }
}

// Clamps at the end of the text but not at the start: a caller moving left must test for 0 first,
// or the unsigned subtraction wraps and the caret lands at the end.
void EntryField::moveCaret(std::size_t to, bool extend) {
    caret_ = std::min(to, text_.size());
    if (!extend) {
        anchor_ = caret_;
    }
}

bool EntryField::keyDown(char32_t c, bool shift) {
    const TextRange r = selection();
    switch (c) {
    case 3:
    case 10:
    case 13:
        command(EntryCommand::insertNewline);
        return true;
    case 27:
        command(EntryCommand::cancelOperation);
        return true;
    case 9:
        command(shift ? EntryCommand::insertBacktab : EntryCommand::insertTab);
        return true;
    case 25:
        command(EntryCommand::insertBacktab);
        return true;
    case 8:
    case 127:
        // With nothing selected, the character before the caret is selected first, so deletion
        // takes the same path as for a selection and undo brings the character back selected. At
        // the start of the text nothing changes and the snapshot is kept.
        if (r.length == 0 && r.location > 0) {
            anchor_ = r.location - 1;
            caret_ = r.location;
        }
        if (selection().length > 0) {
            replaceSelection(U"");
        }
        return true;
    case charDeleteForward:
        if (r.length == 0 && r.location < text_.size()) {
            anchor_ = r.location;
            caret_ = r.location + 1;
        }
        if (selection().length > 0) {
            replaceSelection(U"");
        }
        return true;
    case charLeftArrow:
        // Without Shift an arrow collapses a selection to its near end instead of moving on: from
        // location 1, length 2, left goes to 1 and right to 3.
        if (!shift && r.length > 0) {
            moveCaret(r.location, false);
        } else {
            moveCaret(caret_ > 0 ? caret_ - 1 : 0, shift);
        }
        return true;
    case charRightArrow:
        if (!shift && r.length > 0) {
            moveCaret(r.location + r.length, false);
        } else {
            moveCaret(caret_ + 1, shift);
        }
        return true;
    case charUpArrow:
    case charHome:
        moveCaret(0, shift);
        return true;
    case charDownArrow:
    case charEnd:
        moveCaret(text_.size(), shift);
        return true;
    default:
        break;
    }
    // Control characters without a case above and codes from 0xF700 up, such as charF1, are
    // refused, so the caller can use them.
    if (c < 32 || c == 127 || c >= 0xF700) {
        return false;
    }
    insertText(std::u32string(1, c));
    return true;
}

void EntryField::copy(KnobPlatform& platform) const {
    const TextRange r = selection();
    if (r.length > 0) {
        platform.setClipboardText(toUtf8(text_.substr(r.location, r.length)));
    }
}

void EntryField::cut(KnobPlatform& platform) {
    // Leaving early keeps the undo snapshot and the clipboard when nothing is selected.
    if (selection().length == 0) {
        return;
    }
    copy(platform);
    replaceSelection(U"");
}

void EntryField::paste(KnobPlatform& platform) {
    std::u32string text = fromUtf8(platform.clipboardText());
    // A single-line field keeps only the first line.
    const std::size_t end = text.find_first_of(U"\r\n");
    if (end != std::u32string::npos) {
        text.resize(end);
    }
    replaceSelection(text);
}

// Swaps the current state with the snapshot, so a second undo puts the undone change back.
bool EntryField::undo() {
    if (!undo_) {
        return false;
    }
    Snapshot previous = std::move(*undo_);
    undo_ = Snapshot{text_, anchor_, caret_};
    text_ = std::move(previous.text);
    anchor_ = previous.anchor;
    caret_ = previous.caret;
    changed();
    return true;
}

void EntryField::paint(cairo_t* cr) const {
    cairo_save(cr);
    cairo_rectangle(cr, frame_.x, frame_.y, frame_.width, frame_.height);
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.965);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.47, 0.45);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Clips one unit inside the frame so that later drawing leaves the border alone.
    cairo_rectangle(cr, frame_.x + 1, frame_.y + 1, frame_.width - 2, frame_.height - 2);
    cairo_clip(cr);
    if (font_) {
        cairo_set_font_face(cr, font_);
    }
    const std::string all = toUtf8(text_);
    const double padding = sidePadding * fontSize_;
    const double room = frame_.width - 2 * padding;
    // A text too wide for the room is drawn smaller, down to a limit; past
    // that it scrolls.
    cairo_set_font_size(cr, fontSize_);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, all.c_str(), &extents);
    if (extents.x_advance > room && room > 0) {
        // A little spare: hinted advances do not shrink quite in step.
        const double fit = 0.97 * room / extents.x_advance;
        cairo_set_font_size(cr, fontSize_ * std::max(smallestFont, fit));
        cairo_text_extents(cr, all.c_str(), &extents);
    }
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // Digits centred upright in the field, as the plate centres its value.
    cairo_text_extents_t digit;
    // Measuring a fixed digit keeps the baseline still while the text changes. y_bearing is
    // negative above the baseline: in a field 23 high, a digit 10 tall gets its baseline at 16.5
    // and spans 6.5 to 16.5.
    cairo_text_extents(cr, "0", &digit);
    const double baseline = frame_.y + frame_.height / 2 - digit.y_bearing - digit.height / 2;
    const double top = std::max(frame_.y + 1, baseline - font.ascent);
    const double bottom = std::min(frame_.y + frame_.height - 1, baseline + font.descent);
    // Measures at the context's current font size, so it must be called after the shrinking above.
    const auto advanceTo = [&](std::size_t n) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, toUtf8(text_.substr(0, n)).c_str(), &e);
        return e.x_advance;
    };
    // Centred; a text wider than the room between the side paddings starts
    // at the left padding and scrolls by whole characters so that the caret
    // stays in view and the first character shown is whole.
    double left = frame_.x + (frame_.width - extents.x_advance) / 2;
    if (extents.x_advance > room) {
        const double caretAt = advanceTo(caret_);
        std::size_t first = 0;
        // With characters 10 wide, room 60 and the caret after the eighth, first stops at 2, where
        // the caret is exactly 60 along.
        while (first < caret_ && caretAt - advanceTo(first) > room) {
            ++first;
        }
        left = frame_.x + padding - advanceTo(first);
    }
    const TextRange r = selection();
    cairo_save(cr);
    cairo_rectangle(cr, frame_.x + padding, frame_.y, std::max(0.0, room), frame_.height);
    cairo_clip(cr);
    if (editing_ && r.length > 0) {
        const double x0 = left + advanceTo(r.location);
        const double x1 = left + advanceTo(r.location + r.length);
        cairo_rectangle(cr, x0, top, x1 - x0, bottom - top);
        cairo_set_source_rgb(cr, 0.70, 0.84, 1.0);
        cairo_fill(cr);
    }
    cairo_move_to(cr, left, baseline);
    issue_ui::setColour(cr, skin::plateInk);
    cairo_show_text(cr, all.c_str());
    // Lifts the clip to the padded room before the caret is drawn, so a caret at the very end of
    // the room is not cut off.
    cairo_restore(cr);
    if (editing_ && r.length == 0) {
        // A bar of whole pixels just past the glyph before it.
        double x = left + advanceTo(caret_), y = top;
        double width = std::max(1.0, fontSize_ / 12), height = bottom - top;
        // Position and size are taken to device pixels and rounded there, under an identity
        // matrix, so the bar has sharp edges at any scale and is at least one pixel wide.
        cairo_user_to_device(cr, &x, &y);
        cairo_user_to_device_distance(cr, &width, &height);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_rectangle(cr, std::round(x), std::round(y), std::max(1.0, std::round(width)),
                        std::round(height));
        issue_ui::setColour(cr, skin::plateInk);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

} // namespace zel::oneknob
