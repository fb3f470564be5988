/*
 * Converts text between UTF-8 and UTF-16, copies strings into fixed buffers, and turns numbers
 * into text and back. Both UTF-8 readers take their code points from decodeUtf8, which moves at
 * least one byte forward on every path, so their loops end; the way back goes through appendUtf8.
 * Functions that fill a fixed buffer keep one unit for the terminator and return early when the
 * buffer is null or has no room. No state is kept between calls.
 */
#include "vst3/ustring.h"

#include <charconv>
#include <cmath>

namespace zel::vst {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at `i`, advancing it; malformed input yields
// U+FFFD and skips one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The last byte needed is at i + extra and must lie inside the view: a three-byte lead at
    // index 5 of 7 bytes needs index 7 and is rejected before any read past the end.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and encoded surrogates. C0 80 decodes
    // to 0, below the minimum 0x80; since only C0 is skipped, 80 is then read as a bad lead and
    // gives a second U+FFFD.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Expects a code point up to 0x10FFFF that is no surrogate; utf16ToUtf8 replaces lone surrogates
// before calling.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isBlank(char16 c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Copies src (null reads as empty) into dst, up to dstSize - 1 units, and
// returns how many; the caller writes the terminator.
template <class Char> int32 copyPrefix(Char* dst, int32 dstSize, const Char* src) {
    // Callers have checked dstSize >= 1, so the index returned is at most dstSize - 1 and can hold
    // the terminator.
    int32 n = 0;
    if (src != nullptr) {
        while (n < dstSize - 1 && src[n] != 0) {
            dst[n] = src[n];
            ++n;
        }
    }
    return n;
}

} // namespace

int32 length16(const char16* s, int32 max) {
    if (s == nullptr) {
        return 0;
    }
    int32 n = 0;
    // The bound is tested before the read, so an unterminated field is fine when max is its size.
    while (n < max && s[n] != 0) {
        ++n;
    }
    return n;
}

bool equals16(const char16* a, const char16* b) {
    const char16 empty = 0;
    const char16* x = a != nullptr ? a : &empty;
    const char16* y = b != nullptr ? b : &empty;
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    // The loop stops at the first difference or at the end of x; "ab" against "abc" compares 0
    // with 'c' here and is unequal.
    return *x == *y;
}

void copyString16(char16* dst, int32 dstSize, const char16* src) {
    if (dst == nullptr || dstSize < 1) {
        return;
    }
    // A count above 0 implies src is not null, which lets the check below read src[n]; a nonzero
    // unit there means the copy was cut short.
    int32 n = copyPrefix(dst, dstSize, src);
    // Do not leave half a surrogate pair at the end.
    if (n > 0 && src[n] != 0 && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF) {
        --n;
    }
    dst[n] = 0;
}

void copyString8(char8* dst, int32 dstSize, const char8* src) {
    if (dst == nullptr || dstSize < 1) {
        return;
    }
    dst[copyPrefix(dst, dstSize, src)] = 0;
}

void utf8ToUtf16(std::string_view src, char16* dst, int32 dstSize) {
    if (dst == nullptr || dstSize < 1) {
        return;
    }
    int32 n = 0;
    std::size_t i = 0;
    // An embedded zero byte ends the text here, whereas the std::u16string overload keeps it and
    // converts on.
    while (i < src.size() && src[i] != 0) {
        const char32_t cp = decodeUtf8(src, i);
        const int32 units = cp >= 0x10000 ? 2 : 1;
        // Room is checked for the whole character, so a surrogate pair is written complete or not
        // at all.
        if (n + units > dstSize - 1) {
            break;
        }
        if (units == 2) {
            const char32_t v = cp - 0x10000;
            dst[n++] = static_cast<char16>(0xD800 + (v >> 10));
            dst[n++] = static_cast<char16>(0xDC00 + (v & 0x3FF));
        } else {
            dst[n++] = static_cast<char16>(cp);
        }
    }
    dst[n] = 0;
}

std::u16string utf8ToUtf16(std::string_view src) {
    std::u16string out;
    std::size_t i = 0;
    while (i < src.size()) {
        const char32_t cp = decodeUtf8(src, i);
        if (cp >= 0x10000) {
            // U+1F600 gives v = 0xF600, hence the units 0xD83D and 0xDE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view src) {
    std::string out;
    for (std::size_t i = 0; i < src.size(); ++i) {
        char32_t cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < src.size() && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
                // The low surrogate is already used up; without this step the loop would read it
                // again as unpaired.
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string utf16ToUtf8(const char16* src, int32 maxUnits) {
    const int32 n = length16(src, maxUnits);
    return utf16ToUtf8(std::u16string_view(src != nullptr ? src : u"", std::size_t(n)));
}

bool printFloat(double value, int32 precision, char16* dst, int32 dstSize) {
    if (dst == nullptr || dstSize < 1) {
        return false;
    }
    // Set first so that every later failure leaves an empty string.
    dst[0] = 0;
    if (!std::isfinite(value)) {
        return false;
    }
    if (precision < 0) {
        precision = 0;
    }
    if (precision > 30) {
        precision = 30;
    }
    // Large enough for the longest result: a sign, 309 integer digits, the point and 30 decimals
    // make 341 characters.
    char text[400];
    const auto res =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, precision);
    if (res.ec != std::errc()) {
        return false;
    }
    const auto n = static_cast<int32>(res.ptr - text);
    // Too long a text is refused, not cut, since a shortened number would read as another value.
    // "0.500" needs dstSize 6.
    if (n > dstSize - 1) {
        return false;
    }
    for (int32 k = 0; k < n; ++k) {
        dst[k] = static_cast<char16>(text[k]);
    }
    dst[n] = 0;
    return true;
}

bool scanFloat(const char16* src, double& value) {
    if (src == nullptr) {
        return false;
    }
    constexpr int32 kMax = 256;
    char text[kMax + 1];
    int32 n = 0;
    const char16* p = src;
    while (isBlank(*p)) {
        ++p;
    }
    while (*p != 0 && !isBlank(*p)) {
        // Non-ASCII units are refused before the narrowing cast, which could otherwise turn them
        // into digits.
        if (*p > 0x7F || n >= kMax) {
            return false;
        }
        text[n++] = static_cast<char>(*p);
        ++p;
    }
    while (isBlank(*p)) {
        ++p;
    }
    // Text left after the trailing blanks, as in "1 2", or no text at all is a failure.
    if (*p != 0 || n == 0) {
        return false;
    }
    const char* begin = text;
    // std::from_chars accepts a minus sign but no leading plus.
    if (text[0] == '+') {
        ++begin;
    }
    double v = 0.0;
    const auto res = std::from_chars(begin, text + n, v);
    // The parse has to use up all characters: "1.5x" stops at the x and fails, leaving value as it
    // was.
    if (res.ec != std::errc() || res.ptr != text + n) {
        return false;
    }
    value = v;
    return true;
}

} // namespace zel::vst
