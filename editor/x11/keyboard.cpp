/*
 * Turns key events into a keysym and a character, using an xkbcommon state built from the server's
 * keymap. If any step of building it fails, state_ stays null and translate falls back to Xlib's
 * own lookup. A reload after a mapping change discards everything and builds it again.
 */
#include "editor/x11/keyboard.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace zel::oneknob::x11 {

Keyboard::Keyboard(Display* display) : display_(display) {
    load();
}

Keyboard::~Keyboard() {
    unload();
}

void Keyboard::load() {
    // This is Xlib's own connection seen through XCB, so unload does not release it.
    xcb_connection_t* c = XGetXCBConnection(display_);
    if (c == nullptr || !xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                     XKB_X11_MIN_MINOR_XKB_VERSION,
                                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                                     nullptr, nullptr, nullptr)) {
        return;
    }
    device_ = xkb_x11_get_core_keyboard_device_id(c);
    if (device_ < 0) {
        return;
    }
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr) {
        return;
    }
    keymap_ = xkb_x11_keymap_new_from_device(context_, c, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ != nullptr) {
        state_ = xkb_x11_state_new_from_device(keymap_, c, device_);
    }
    // Covers a failed keymap as well as a failed state; unload then drops whatever had been made.
    if (state_ == nullptr) {
        unload();
    }
}

// Releases in reverse order of creation and nulls each pointer, so it can run again after a failed
// load or with nothing loaded.
void Keyboard::unload() {
    if (state_ != nullptr) {
        xkb_state_unref(state_);
        state_ = nullptr;
    }
    if (keymap_ != nullptr) {
        xkb_keymap_unref(keymap_);
        keymap_ = nullptr;
    }
    if (context_ != nullptr) {
        xkb_context_unref(context_);
        context_ = nullptr;
    }
}

void Keyboard::reload() {
    unload();
    load();
}

KeyInfo Keyboard::translate(XKeyEvent& event) {
    KeyInfo info;
    if (state_ != nullptr) {
        // Core events carry the modifiers and the group in their state field.
        const unsigned mods = event.state & 0xFFu;
        // Bits 13 and 14 hold the layout group. A state of 0x2001 splits into mods 1, which is
        // Shift, and group 1, the second layout.
        const unsigned group = (event.state >> 13) & 3u;
        // Each event replaces the whole modifier and layout state, so no key history has to be
        // tracked and nothing lingers from earlier events.
        xkb_state_update_mask(state_, mods, 0, 0, 0, 0, group);
        info.keysym = xkb_state_key_get_one_sym(state_, event.keycode);
        info.character = xkb_state_key_get_utf32(state_, event.keycode);
        return info;
    }
    char text[8] = {};
    KeySym keysym = NoSymbol;
    const int n = XLookupString(&event, text, sizeof text, &keysym, nullptr);
    info.keysym = static_cast<std::uint32_t>(keysym);
    if (n == 1) {
        // The cast through unsigned char keeps letters above 127 positive: é is byte 0xE9 and must
        // become 233.
        info.character = static_cast<unsigned char>(text[0]); // Latin-1
    }
    return info;
}

} // namespace zel::oneknob::x11
