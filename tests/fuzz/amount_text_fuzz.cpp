// Feeds arbitrary text to the amount parser, as 8-bit and as 16-bit text.
// A parse either fails leaving the value alone or yields 0..1 whose text
// parses again to the same text.
#include "knob/knob_policy.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok, double value) {
    if (!ok) {
        if (value != -7.0) {
            std::abort();
        }
        return;
    }
    if (!(value >= 0.0 && value <= 1.0)) {
        std::abort();
    }
    char text[64];
    zel::oneknob::knob_policy::format(value, text, sizeof text);
    double again = -7.0;
    if (!zel::oneknob::knob_policy::parse(text, again)) {
        std::abort();
    }
    char text2[64];
    zel::oneknob::knob_policy::format(again, text2, sizeof text2);
    if (std::strcmp(text, text2) != 0 && std::strcmp(text, "+0") != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    double value = -7.0;
    check(zel::oneknob::knob_policy::parse(narrow.c_str(), value), value);

    std::u16string wide;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    value = -7.0;
    check(zel::oneknob::knob_policy::parse(wide.c_str(), value), value);

    const char* first = narrow.data();
    double number = 0.0;
    const auto r = zel::oneknob::decimal::from_chars(first, first + narrow.size(), number);
    if (r.ptr < first || r.ptr > first + narrow.size()) {
        std::abort();
    }
    return 0;
}
