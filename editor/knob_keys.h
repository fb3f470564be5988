// Key numbers of the knob view's key machine and the tables that map the
// platform's keysyms, characters and the host's virtual key codes onto them.
#pragma once

#include <cstdint>

namespace zel::oneknob {

enum KeyNumber : std::int32_t {
    keyNone = 0,
    keyTab = 1,
    keyReturn = 2,
    keyEscape = 3,
    keySpace = 4,
    keyUp = 5,
    keyDown = 6,
    keyLeft = 7,
    keyRight = 8,
    keyHome = 9,
    keyEnd = 10,
    keyBackspace = 11,
    keyForwardDelete = 12,
    keyF1 = 13,
};

// Platform characters of the editing keys, as the field editor sees them.
inline constexpr char32_t charUpArrow = 0xF700;
inline constexpr char32_t charDownArrow = 0xF701;
inline constexpr char32_t charLeftArrow = 0xF702;
inline constexpr char32_t charRightArrow = 0xF703;
inline constexpr char32_t charF1 = 0xF704;
inline constexpr char32_t charDeleteForward = 0xF728;
inline constexpr char32_t charHome = 0xF729;
inline constexpr char32_t charEnd = 0xF72B;

// The character table.
std::int32_t characterKey(char32_t character);
// The host key table: VST 3 virtual key code first, then the character table.
std::int32_t hostKey(char32_t character, std::int32_t code);
// X11 keysyms of the keys the view knows.
std::int32_t keysymKey(std::uint32_t keysym);
// The platform character of key numbers 1 to 12, or 0.
char32_t keyCharacter(std::int32_t key);

} // namespace zel::oneknob
