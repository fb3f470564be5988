// The amount's text: a signed number from -100 to +100 with "Auto" at the
// middle, formatted and parsed the same way for every character type.
#pragma once

#include "knob/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace zel::oneknob::knob_policy {

namespace detail {

// ASCII text of a normalised amount, zero-terminated, into a buffer of 16.
inline void formatAscii(double value, char (&out)[16]) {
    if (!std::isfinite(value)) {
        value = 0.5;
    }
    value = std::clamp(value, 0.0, 1.0);
    if (value == 0.5) {
        std::copy_n("Auto", 5, out);
        return;
    }
    double p = (value * 200.0 - 100.0) * 10.0;
    p = std::trunc(p + std::copysign(0.49999999999999994, p));
    p = p / 10.0;
    if (p == 0.0) {
        p = 0.0;
    }
    // "%+.0f" for whole numbers, "%+.1f" otherwise; to_chars never uses a
    // locale's decimal separator.
    char* first = out;
    char* const last = out + 15;
    if (!std::signbit(p)) {
        *first++ = '+';
    }
    const int precision = (p == std::trunc(p)) ? 0 : 1;
    const auto result = std::to_chars(first, last, p, std::chars_format::fixed, precision);
    *(result.ec == std::errc{} ? result.ptr : out) = '\0';
}

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace detail

// Writes the text of `value` (normalised) into `text`: at most capacity - 1
// characters and a terminating zero. Nothing when text is null or capacity 0.
template <typename CharT> void format(double value, CharT* text, std::size_t capacity) {
    if (text == nullptr || capacity == 0) {
        return;
    }
    char ascii[16];
    detail::formatAscii(value, ascii);
    std::size_t n = 0;
    for (; n + 1 < capacity && ascii[n] != '\0'; ++n) {
        text[n] = static_cast<CharT>(static_cast<unsigned char>(ascii[n]));
    }
    text[n] = CharT(0);
}

// Reads typed text ("Auto", "+12.5", "-40 %", ...). On success stores the
// normalised value and returns true; otherwise leaves `value` alone.
template <typename CharT> bool parse(const CharT* text, double& value) {
    if (text == nullptr) {
        return false;
    }
    constexpr std::size_t kCapacity = 128;
    char buffer[kCapacity];
    std::size_t length = 0;
    for (;; ++length) {
        const auto code = static_cast<unsigned long>(text[length]);
        if (code == 0) {
            break;
        }
        if (length + 1 >= kCapacity || code >= 128) {
            return false;
        }
        buffer[length] = static_cast<char>(code);
    }
    const char* first = buffer;
    const char* last = buffer + length;
    while (first != last && detail::isBlank(*first)) {
        ++first;
    }
    while (last != first && detail::isBlank(*(last - 1))) {
        --last;
    }
    if (last - first == 4) {
        static constexpr char kAuto[] = "auto";
        bool isAuto = true;
        for (int i = 0; i < 4; ++i) {
            isAuto = isAuto && detail::lower(first[i]) == kAuto[i];
        }
        if (isAuto) {
            value = 0.5;
            return true;
        }
    }
    if (last != first && *(last - 1) == '%') {
        --last;
        while (last != first && detail::isBlank(*(last - 1))) {
            --last;
        }
    }
    if (first == last) {
        return false;
    }
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') {
            return false;
        }
    }
    double number = 0.0;
    const auto result = decimal::from_chars(first, last, number);
    if (result.ec != std::errc{} || result.ptr != last || !std::isfinite(number)) {
        return false;
    }
    value = std::clamp((number + 100.0) / 200.0, 0.0, 1.0);
    return true;
}

} // namespace zel::oneknob::knob_policy
