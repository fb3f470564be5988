// Key events to keysyms and typed characters through xkbcommon-x11, with the
// core keyboard's map; falls back to Xlib's own lookup when the server has no
// XKB extension.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace zel::oneknob::x11 {

struct KeyInfo {
    std::uint32_t keysym = 0;
    char32_t character = 0; // 0 when the key types nothing
};

class Keyboard {
public:
    explicit Keyboard(Display* display);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    KeyInfo translate(XKeyEvent& event);
    // Reloads the map after the server announced a change.
    void reload();
    bool usesXkb() const { return state_ != nullptr; }

private:
    void load();
    void unload();

    Display* display_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::int32_t device_ = -1;
};

} // namespace zel::oneknob::x11
