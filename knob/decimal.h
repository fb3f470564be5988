// Locale-independent reader of one decimal number, so typed text means the
// same value whatever locale the user or the host has set.
#pragma once

#include <charconv>

namespace zel::oneknob::decimal {

// Reads [-]digits[.digits][e[+-]digits] (or [-].digits...) from [first, last).
// ec is std::errc{} on success, invalid_argument when no number is there
// (ptr == first), result_out_of_range on overflow, underflow to zero or a
// scanned text of 128 characters or more. value is written only on success.
std::from_chars_result from_chars(const char* first, const char* last, double& value);

} // namespace zel::oneknob::decimal
