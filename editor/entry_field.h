// The value entry field: a single-line text field drawn with cairo, with its
// own field editor (caret, selection, editing keys, clipboard, one-step undo)
// and delegate callbacks for text changes, end of editing and commands.
#pragma once

#include "editor/knob_platform.h"
#include "editor/skin.h"

#include <cairo.h>

#include <cstddef>
#include <optional>
#include <string>

namespace zel::oneknob {

enum class EntryCommand { insertNewline, cancelOperation, insertTab, insertBacktab };

class EntryField;

class EntryDelegate {
public:
    virtual void controlTextDidChange(EntryField& sender) = 0;
    virtual void controlTextDidEndEditing(EntryField& sender) = 0;
    // True when the delegate handled the command.
    virtual bool doCommandBySelector(EntryField& sender, EntryCommand command) = 0;

protected:
    ~EntryDelegate() = default;
};

struct TextRange {
    std::size_t location = 0, length = 0;
    bool operator==(const TextRange&) const = default;
};

class EntryField {
public:
    EntryField(skin::Rect frame, double fontSize);
    ~EntryField();
    EntryField(const EntryField&) = delete;
    EntryField& operator=(const EntryField&) = delete;

    static constexpr const char* name = "zel-brennic-entry";
    static constexpr const char* label = "Brennic";
    // The room kept clear at each side of the text, in font sizes, and how
    // far a text too wide for the rest shrinks before it scrolls.
    static constexpr double sidePadding = 0.3;
    static constexpr double smallestFont = 0.75;

    void setDelegate(EntryDelegate* delegate) { delegate_ = delegate; }
    EntryDelegate* delegate() const { return delegate_; }
    void setFrame(skin::Rect frame, double fontSize);
    skin::Rect frame() const { return frame_; }
    double fontSize() const { return fontSize_; }

    // UTF-8 text. Setting it puts the caret at the end.
    std::string text() const;
    void setText(const std::string& text);
    std::size_t length() const { return text_.size(); }

    // The field editor exists while the field holds the keyboard.
    bool editing() const { return editing_; }
    void setEditing(bool editing) { editing_ = editing; }

    TextRange selection() const;
    void setSelection(TextRange range);
    void selectAll();

    // Editing, as the field editor does it; each change tells the delegate.
    void insertText(const std::u32string& text);
    // A key-down of a platform character (Return, arrows, delete, ...) or a
    // printable character. True when the field acted on it.
    bool keyDown(char32_t character, bool shift);
    void copy(KnobPlatform& platform) const;
    void cut(KnobPlatform& platform);
    void paste(KnobPlatform& platform);
    // Reverts the last change.
    bool undo();

    void paint(cairo_t* context) const;

private:
    struct Snapshot {
        std::u32string text;
        std::size_t anchor, caret;
    };
    void replaceSelection(const std::u32string& with);
    void changed();
    void command(EntryCommand command);
    void moveCaret(std::size_t to, bool extend);

    skin::Rect frame_;
    double fontSize_;
    std::u32string text_;
    std::size_t anchor_ = 0, caret_ = 0;
    bool editing_ = false;
    EntryDelegate* delegate_ = nullptr;
    std::optional<Snapshot> undo_;
    cairo_font_face_t* font_ = nullptr;
};

std::string toUtf8(const std::u32string& text);
std::u32string fromUtf8(const std::string& text);

} // namespace zel::oneknob
