/*
 * Translates key presses from three sources, namely platform characters, host key codes and X11
 * keysyms, into one set of key numbers, so that later code can handle them alike. hostKey falls
 * back on characterKey, while keysymKey stands alone. keyCharacter goes the other way, from key
 * number to character.
 */
#include "editor/knob_keys.h"

namespace zel::oneknob {

// Several characters share a key, so the mapping loses detail: 9 and 25 both give keyTab, and the
// direction must come from elsewhere. Printable characters other than space give keyNone.
std::int32_t characterKey(char32_t c) {
    switch (c) {
    case 3:
    case 10:
    case 13:
        return keyReturn;
    case 8:
    case 127:
        return keyBackspace;
    case 9:
    case 25:
        return keyTab;
    case 27:
        return keyEscape;
    case 32:
        return keySpace;
    case charUpArrow:
        return keyUp;
    case charDownArrow:
        return keyDown;
    case charLeftArrow:
        return keyLeft;
    case charRightArrow:
        return keyRight;
    case charF1:
        return keyF1;
    case charDeleteForward:
        return keyForwardDelete;
    case charHome:
        return keyHome;
    case charEnd:
        return keyEnd;
    default:
        return keyNone;
    }
}

// A known code wins over the character, which counts only for the other codes. The two numberings
// clash: 13 is keyRight as a code but keyReturn as a character, so never pass one for the other.
std::int32_t hostKey(char32_t character, std::int32_t code) {
    switch (code) {
    case 1:
        return keyBackspace;
    case 2:
        return keyTab;
    case 4:
    case 19:
        return keyReturn;
    case 6:
        return keyEscape;
    case 7:
        return keySpace;
    case 9:
        return keyEnd;
    case 10:
        return keyHome;
    case 11:
        return keyLeft;
    case 12:
        return keyUp;
    case 13:
        return keyRight;
    case 14:
        return keyDown;
    case 22:
        return keyForwardDelete;
    case 40:
        return keyF1;
    default:
        return characterKey(character);
    }
}

// There is no fallback here: a keysym not listed gives keyNone.
std::int32_t keysymKey(std::uint32_t keysym) {
    switch (keysym) {
    case 0xff09: // Tab
    case 0xfe20: // ISO_Left_Tab
        return keyTab;
    case 0xff0d: // Return
    case 0xff8d: // KP_Enter
        return keyReturn;
    case 0xff1b:
        return keyEscape;
    case 0x0020:
        return keySpace;
    case 0xff52:
        return keyUp;
    case 0xff54:
        return keyDown;
    case 0xff51:
        return keyLeft;
    case 0xff53:
        return keyRight;
    case 0xff50:
        return keyHome;
    case 0xff57:
        return keyEnd;
    case 0xff08:
        return keyBackspace;
    case 0xffff:
        return keyForwardDelete;
    case 0xffbe:
        return keyF1;
    default:
        return keyNone;
    }
}

// The key number is the index, so the order of the rows matters: 3 gives 27 and 11 gives 127. A
// new row needs a larger table and a higher bound below.
char32_t keyCharacter(std::int32_t key) {
    static constexpr char32_t table[13] = {0,
                                           9,
                                           13,
                                           27,
                                           32,
                                           charUpArrow,
                                           charDownArrow,
                                           charLeftArrow,
                                           charRightArrow,
                                           charHome,
                                           charEnd,
                                           127,
                                           charDeleteForward};
    // The range test guards the array access; keys outside 1 to 12 give 0, meaning no character.
    return key >= 1 && key <= 12 ? table[key] : 0;
}

} // namespace zel::oneknob
