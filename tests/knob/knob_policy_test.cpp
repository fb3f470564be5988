/*
 * Pins down how a knob value from 0 to 1 turns into text from -100 to +100 and back, and how the
 * decimal reader treats prefixes, errors and range. The text shows value * 200 - 100 with at most
 * one decimal, and the exact middle reads "Auto". Tables cover the edges, a sweep then checks that
 * format and parse agree, and outputs are preset to marker values so that an unwanted write shows.
 */
#include "knob/knob_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zel::oneknob {
namespace {

std::string formatted(double value) {
    char text[64];
    knob_policy::format(value, text, sizeof text);
    return text;
}

// Traced: 0.123456 * 200 - 100 is -75.3088, shown as "-75.3". Values just beside the middle,
// 0.5001 and 0.4999, give 0.02 and -0.02 and both round to "+0", never "-0" or "Auto". Values
// outside 0 to 1 are clamped, while NaN and infinity give "Auto".
TEST(KnobPolicyFormat, Table) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "-100"},          {1.0, "+100"},
        {0.5, "Auto"},          {0.75, "+50"},
        {0.25, "-50"},          {0.5025, "+0.5"},
        {0.4975, "-0.5"},       {0.123456, "-75.3"},
        {std::nan(""), "Auto"}, {std::numeric_limits<double>::infinity(), "Auto"},
        {-1.0, "-100"},         {2.0, "+100"},
        {0.5001, "+0"},         {0.4999, "+0"},
        {0.6, "+20"},           {0.7, "+40"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatted(c.value), c.text) << c.value;
    }
}

TEST(KnobPolicyFormat, WideTypesMatchNarrow) {
    for (double v : {0.0, 0.123456, 0.4975, 0.5, 0.5025, 0.75, 1.0}) {
        const std::string narrow = formatted(v);
        char16_t u16[128];
        wchar_t w[64];
        knob_policy::format(v, u16, 128);
        knob_policy::format(v, w, 64);
        // Widening character by character is a valid comparison because the text is plain ASCII.
        EXPECT_EQ(std::u16string(u16), std::u16string(narrow.begin(), narrow.end()));
        EXPECT_EQ(std::wstring(w), std::wstring(narrow.begin(), narrow.end()));
    }
}

TEST(KnobPolicyFormat, CapacityIsRespected) {
    char text[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Capacity counts the terminator: 0 writes nothing, 1 leaves room for the terminator alone,
    // and 3 cuts "-100" to "-1". The x after the end shows that nothing was written beyond it. A
    // null buffer has to be tolerated.
    knob_policy::format(0.0, text, 0);
    EXPECT_EQ(text[0], 'x');
    knob_policy::format(0.0, static_cast<char*>(nullptr), 8);
    knob_policy::format(0.0, text, 1);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');
    knob_policy::format(0.0, text, 3);
    EXPECT_STREQ(text, "-1");
    EXPECT_EQ(text[3], 'x');
}

// The inverse mapping is (number + 100) / 200, so "25" gives 125 / 200 = 0.625. Numbers beyond the
// ends are clamped: "-150" gives 0 and "1e3" gives 1. Spaces and tabs may surround the number and
// the percent sign, and letter case does not matter.
TEST(KnobPolicyParse, Accepted) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {" Auto\t", 0.5}, {" auto\t", 0.5}, {" AUTO\t", 0.5},      {"aUtO", 0.5},
        {"+50", 0.75},    {"50", 0.75},     {"50%", 0.75},         {"50 %", 0.75},
        {"-100", 0.0},    {"-150", 0.0},    {"1e3", 1.0},          {".5", 0.5025},
        {"5.", 0.525},    {"-.5", 0.4975},  {"\t 25\t%\t", 0.625}, {"0", 0.5},
        {"-0", 0.5},      {"2.5E1", 0.625}, {"1e-300", 0.5},
    };
    for (const auto& c : cases) {
        // Lies outside the result range, so a parse that returns true without writing would be
        // noticed.
        double v = -1.0;
        EXPECT_TRUE(knob_policy::parse(c.text, v)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

// Refusal must leave the output alone. A number too large or too small for a double, such as
// "1e400" or "1e-400", is refused rather than clamped like "-150", and a newline does not count as
// a blank.
TEST(KnobPolicyParse, Refused) {
    const std::string longText(128, '1');
    const char* cases[] = {
        "",    "%",          "+",    "+-5", "++5",   "+ 5",    "5%%",           "%5",  "auto%",
        "5,5", "5e",         "0x10", "inf", "1e400", "1e-400", "nan",           "- 5", "5 5",
        "\n5", "50\xc2\xb0", ".",    "-",   "e5",    "autos",  longText.c_str()};
    for (const char* text : cases) {
        double v = 0.42;
        EXPECT_FALSE(knob_policy::parse(text, v)) << text;
        EXPECT_EQ(v, 0.42) << text;
    }
    double v = 0.42;
    EXPECT_FALSE(knob_policy::parse(static_cast<const char*>(nullptr), v));
    const char16_t nonAscii[] = {u'5', u'0', 0x00e9, 0};
    EXPECT_FALSE(knob_policy::parse(nonAscii, v));
    EXPECT_EQ(v, 0.42);
}

TEST(KnobPolicyParse, LengthLimit) {
    double v = 0.0;
    // Both texts spell the number 5, so length alone decides: 127 characters pass, 128 do not.
    const std::string at127 = std::string(126, '0') + "5";
    EXPECT_TRUE(knob_policy::parse(at127.c_str(), v));
    EXPECT_DOUBLE_EQ(v, 0.525);
    const std::string at128 = std::string(127, '0') + "5";
    EXPECT_FALSE(knob_policy::parse(at128.c_str(), v));
}

TEST(KnobPolicyParse, WideText) {
    double v = 0.0;
    EXPECT_TRUE(knob_policy::parse(u" -25 %", v));
    EXPECT_DOUBLE_EQ(v, 0.375);
    EXPECT_TRUE(knob_policy::parse(u"Auto", v));
    EXPECT_EQ(v, 0.5);
    EXPECT_FALSE(knob_policy::parse(u"1,5", v));
}

TEST(KnobPolicy, RoundTrip) {
    // Steps of 0.00005 move the shown number by 0.01, ten steps to each shown tenth, so rounding
    // is tried on both sides. Texts are compared rather than values, since formatting drops
    // digits.
    for (int i = 0; i <= 20000; ++i) {
        const double value = i / 20000.0;
        const std::string text = formatted(value);
        double back = -1.0;
        ASSERT_TRUE(knob_policy::parse(text.c_str(), back)) << text;
        // "+0" (just off the middle) reads back as the middle itself.
        EXPECT_EQ(formatted(back), text == "+0" ? "Auto" : text) << value;
    }
}

// Like std::from_chars, it reads the longest valid prefix and reports where it stopped. In "7e+"
// the exponent has no digits, so just the 7 is consumed. A leading plus or space is invalid, and
// an out-of-range number is consumed whole although no value is stored.
TEST(MacDecimal, FromChars) {
    const struct {
        const char* text;
        std::errc ec;
        int consumed;
        double value;
    } cases[] = {
        {"12.5", std::errc{}, 4, 12.5},
        {"-3e2x", std::errc{}, 4, -300.0},
        {"7e", std::errc{}, 1, 7.0},
        {"7e+", std::errc{}, 1, 7.0},
        {"1E-2", std::errc{}, 4, 0.01},
        {"0.1", std::errc{}, 3, 0.1},
        {"x", std::errc::invalid_argument, 0, 0.0},
        {"+1", std::errc::invalid_argument, 0, 0.0},
        {" 1", std::errc::invalid_argument, 0, 0.0},
        {"-.", std::errc::invalid_argument, 0, 0.0},
        {"inf", std::errc::invalid_argument, 0, 0.0},
        {"1e999", std::errc::result_out_of_range, 5, 0.0},
        {"1e-999", std::errc::result_out_of_range, 6, 0.0},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        double v = 99.0;
        const auto r = decimal::from_chars(text.data(), text.data() + text.size(), v);
        EXPECT_EQ(r.ec, c.ec) << c.text;
        EXPECT_EQ(r.ptr - text.data(), c.consumed) << c.text;
        // On any error the output must still hold the 99 set above.
        EXPECT_EQ(v, c.ec == std::errc{} ? c.value : 99.0) << c.text;
    }
}

TEST(MacDecimal, SubnormalIsAValueAndErrnoIsKept) {
    // Below the smallest normal double but still representable, so it must count as a value, not
    // as an underflow. C conversion functions may set errno for such input; the marker checks that
    // the caller's errno survives.
    const std::string text = "4e-320";
    double v = 0.0;
    errno = 1234;
    const auto r = decimal::from_chars(text.data(), text.data() + text.size(), v);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(r.ec, std::errc{});
    EXPECT_GT(v, 0.0);
    // About 1.1e127 would fit a double, so it is the number of digits, not the size, that gets
    // this refused.
    const std::string longNumber(128, '1');
    const auto r2 =
        decimal::from_chars(longNumber.data(), longNumber.data() + longNumber.size(), v);
    EXPECT_EQ(r2.ec, std::errc::result_out_of_range);
}

} // namespace
} // namespace zel::oneknob
