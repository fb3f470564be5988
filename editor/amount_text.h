// The amount's text in the forms the editor needs: 32-bit characters for the
// lettering, UTF-8 for the value entry field.
#pragma once

#include "knob/knob_policy.h"

#include <cstddef>
#include <string>

namespace zel::oneknob::skin {

inline void formatAmount(double amount, char32_t* text, std::size_t capacity) {
    if (!text || capacity == 0) {
        return;
    }
    wchar_t wide[64];
    knob_policy::format<wchar_t>(amount, wide, capacity < 64 ? capacity : 64);
    std::size_t i = 0;
    for (; wide[i] != 0; ++i) {
        text[i] = static_cast<char32_t>(wide[i]);
    }
    text[i] = 0;
}

inline std::string amountText(double amount) {
    char text[64];
    knob_policy::format<char>(amount, text, 64);
    return text;
}

inline bool parseAmount(const std::string& text, double& value) {
    return knob_policy::parse<char>(text.c_str(), value);
}

} // namespace zel::oneknob::skin
