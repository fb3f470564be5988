// UTF-16 string helpers for the VST 3 string fields (String128 and friends):
// conversion from and to UTF-8, bounded copies, and number text.
#pragma once

#include "vst3/base.h"

#include <string>
#include <string_view>

namespace zel::vst {

// Length of a null-terminated UTF-16 string, reading at most `max` units;
// 0 for null.
int32 length16(const char16* s, int32 max = 0x7FFFFFFF);

// True when both strings (null reads as empty) hold the same units.
bool equals16(const char16* a, const char16* b);

// Copies `src` (null reads as empty) into `dst` of `dstSize` units, truncating
// and always terminating (nothing happens when dst is null or dstSize < 1).
void copyString16(char16* dst, int32 dstSize, const char16* src);

// The same for 8-bit strings (the factory's class records).
void copyString8(char8* dst, int32 dstSize, const char8* src);

// UTF-8 to UTF-16 into a fixed buffer, truncated at a whole character and
// terminated. Malformed bytes become U+FFFD.
void utf8ToUtf16(std::string_view src, char16* dst, int32 dstSize);
std::u16string utf8ToUtf16(std::string_view src);

// UTF-16 (null-terminated, at most `maxUnits` read) to UTF-8. Unpaired
// surrogates become U+FFFD.
std::string utf16ToUtf8(const char16* src, int32 maxUnits = 0x7FFFFFFF);
std::string utf16ToUtf8(std::u16string_view src);

// Writes `value` with `precision` digits after the point ("0.500"), in every
// locale the same. False (and an empty string) when it does not fit or the
// value is not finite.
bool printFloat(double value, int32 precision, char16* dst, int32 dstSize);

// Reads a whole decimal number, allowing blanks around it. False for
// anything else (dst untouched).
bool scanFloat(const char16* src, double& value);

} // namespace zel::vst
