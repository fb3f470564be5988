/*
 * Checks how parameters store, convert and print their values. A normalized value from 0 to 1 goes
 * into a parameter, comes back clamped, and is mapped to a plain value, a text or a list entry;
 * texts are also parsed back. The later tests repeat this for ranges and string lists, then cover
 * how the container looks up, refuses and removes its parameters. Every test builds its own
 * objects, so none depends on another having run.
 */
#include "vst3/parameters.h"
#include "vst3/ustring.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace zel::vst;

// The buffer starts zeroed, so it is terminated even if toString writes nothing, and the result is
// then an empty string.
std::string text(const Parameter& p, ParamValue v) {
    String128 s{};
    p.toString(v, s);
    return utf16ToUtf8(s);
}

TEST(VstParameter, KeepsItsInfoAndClampsTheValue) {
    Parameter p(u"Level", 7, u"dB", 0.25, 0, ParameterInfo::kCanAutomate, kRootUnitId, u"Lvl");
    const ParameterInfo& info = p.getInfo();
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(utf16ToUtf8(info.title), "Level");
    EXPECT_EQ(utf16ToUtf8(info.shortTitle), "Lvl");
    EXPECT_EQ(utf16ToUtf8(info.units), "dB");
    EXPECT_EQ(info.defaultNormalizedValue, 0.25);
    EXPECT_EQ(p.getNormalized(), 0.25);
    // setNormalized answers whether the stored value changed, not whether the input was in range:
    // 2.0 is clamped to 1.0 and counts as a change from 0.25, while setting 1.0 again does not.
    EXPECT_TRUE(p.setNormalized(2.0));
    EXPECT_EQ(p.getNormalized(), 1.0);
    EXPECT_FALSE(p.setNormalized(1.0));
    EXPECT_TRUE(p.setNormalized(-1.0));
    EXPECT_EQ(p.getNormalized(), 0.0);
    // NaN is refused and the stored 0.0 stays, since NaN has no place in the range to be clamped
    // to.
    EXPECT_FALSE(p.setNormalized(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(p.getNormalized(), 0.0);
    EXPECT_EQ(text(p, 0.5), "0.5000");
    p.setPrecision(1);
    EXPECT_EQ(text(p, 0.25), "0.2"); // round half to even in the last digit
    ParamValue v = 0;
    EXPECT_TRUE(p.fromString(u"0.75", v));
    EXPECT_EQ(v, 0.75);
    EXPECT_FALSE(p.fromString(u"loud", v));
    EXPECT_EQ(p.toPlain(0.3), 0.3);
    // With a step count of 1 the text is On or Off instead of a number. The midpoint 0.5 still
    // reads Off here, unlike the two-entry string list further down, where 0.5 is already the
    // second entry.
    Parameter toggle(u"Mute", 1, nullptr, 0.0, 1);
    EXPECT_EQ(text(toggle, 1.0), "On");
    EXPECT_EQ(text(toggle, 0.5), "Off");
}

TEST(VstRangeParameter, MapsThePlainRange) {
    RangeParameter amount(u"Amount", 1, u"", -100.0, 100.0, 0.0);
    // The default is given as a plain value and kept normalized: (0 - -100) / 200 = 0.5.
    EXPECT_EQ(amount.getInfo().defaultNormalizedValue, 0.5);
    EXPECT_EQ(amount.getNormalized(), 0.5);
    EXPECT_EQ(amount.getInfo().stepCount, 0);
    EXPECT_EQ(amount.getInfo().flags, ParameterInfo::kCanAutomate);
    // Plain is min + norm * (max - min): -100 + 0.75 * 200 = 50. The way back gives (-50 + 100) /
    // 200 = 0.25, and 500 is clamped to 1.0.
    EXPECT_DOUBLE_EQ(amount.toPlain(0.75), 50.0);
    EXPECT_DOUBLE_EQ(amount.toNormalized(-50.0), 0.25);
    EXPECT_EQ(amount.toNormalized(500.0), 1.0);
    amount.setPrecision(1);
    EXPECT_EQ(text(amount, 0.75), "50.0");
    ParamValue v = 0;
    EXPECT_TRUE(amount.fromString(u"-100", v));
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(amount.fromString(u"inf", v));

    // Three steps mean four values, 0 to 3, so the default 1 sits at 1/3.
    RangeParameter steps(u"Mode", 2, nullptr, 0.0, 3.0, 1.0, 3);
    EXPECT_DOUBLE_EQ(steps.getNormalized(), 1.0 / 3.0);
    // The expected values follow min(3, floor(norm * 4)), which gives the four values equal shares
    // of the range: 0.24 * 4 = 0.96 gives 0 and 0.26 * 4 = 1.04 gives 1. Rounding norm * 3 would
    // turn 0.24 into 1 instead. At 1.0 the product is 4, so the cap matters.
    const struct {
        double norm;
        double plain;
    } cases[] = {{0.0, 0.0}, {0.24, 0.0}, {0.26, 1.0}, {0.6, 2.0}, {0.99, 3.0}, {1.0, 3.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(steps.toPlain(c.norm), c.plain) << c.norm;
    }
    EXPECT_EQ(text(steps, 0.6), "2");
}

TEST(VstStringListParameter, NamesItsEntries) {
    StringListParameter bypass(u"Bypass", 0, nullptr,
                               ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    // The step count is the number of entries minus one, hence -1 while the list is empty and 1
    // after two entries.
    EXPECT_EQ(bypass.getInfo().stepCount, -1);
    bypass.appendString(u"Off");
    bypass.appendString(u"On");
    EXPECT_EQ(bypass.getInfo().stepCount, 1);
    EXPECT_EQ(bypass.getInfo().flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    EXPECT_EQ(bypass.getNormalized(), 0.0);
    EXPECT_EQ(text(bypass, 0.0), "Off");
    // With two entries the switch falls at 0.5: 0.49 * 2 stays below 1, 0.5 * 2 reaches entry 1.
    EXPECT_EQ(text(bypass, 0.49), "Off");
    EXPECT_EQ(text(bypass, 0.5), "On");
    EXPECT_EQ(text(bypass, 1.0), "On");
    ParamValue v = -1;
    EXPECT_TRUE(bypass.fromString(u"On", v));
    EXPECT_EQ(v, 1.0);
    // Entries match by exact case.
    EXPECT_FALSE(bypass.fromString(u"on", v));
    EXPECT_EQ(bypass.toPlain(1.0), 1.0);
    EXPECT_EQ(bypass.toNormalized(1.0), 1.0);
    EXPECT_TRUE(bypass.replaceString(1, u"Yes"));
    EXPECT_FALSE(bypass.replaceString(2, u"No"));
    EXPECT_EQ(text(bypass, 1.0), "Yes");
    StringListParameter defaults(u"List", 3);
    // kIsList comes from the default flags; flags passed explicitly replace it, as the bypass
    // parameter above shows.
    EXPECT_EQ(defaults.getInfo().flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
}

TEST(VstParameterContainer, OwnsParametersInOrder) {
    ParameterContainer c;
    // The IDs run opposite to the indexes (ID 1 at index 0, ID 0 at index 1), so a lookup that
    // mixes up the two fails here.
    auto* amount = c.addParameter(new RangeParameter(u"Amount", 1, u"", -100, 100, 0));
    auto* bypass = c.addParameter(new StringListParameter(u"Bypass", 0));
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(c.getParameterCount(), 2);
    EXPECT_EQ(c.getParameterByIndex(0), amount);
    EXPECT_EQ(c.getParameterByIndex(1), bypass);
    EXPECT_EQ(c.getParameterByIndex(2), nullptr);
    EXPECT_EQ(c.getParameterByIndex(-1), nullptr);
    EXPECT_EQ(c.getParameter(0), bypass);
    EXPECT_EQ(c.getParameter(5), nullptr);
    EXPECT_EQ(c.addParameter(new Parameter(u"Again", 1)), nullptr); // duplicate ID
    EXPECT_EQ(c.addParameter(static_cast<Parameter*>(nullptr)), nullptr);
    EXPECT_EQ(c.getParameterCount(), 2);
    EXPECT_NE(c.addParameter(u"Plain", nullptr, 0, 0.5, 0, 9), nullptr);
    EXPECT_TRUE(c.removeParameter(1));
    EXPECT_FALSE(c.removeParameter(1));
    // Removing ID 1 closes the gap, so the next parameter moves down to index 0 and indexes must
    // not be kept across a removal.
    EXPECT_EQ(c.getParameterByIndex(0), bypass);
    c.removeAll();
    EXPECT_EQ(c.getParameterCount(), 0);
}

} // namespace
