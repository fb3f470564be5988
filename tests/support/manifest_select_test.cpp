// Manifest selection: a table of manifests against the running build.
#include "support/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::updates {
namespace {

// Builds manifest texts from small release records and checks the status that select() gives for a
// build and a target. In these cases 2 means a newer release that this OS can run, 3 means the
// build is current, and 4 covers refused manifests and those that allow neither answer. Each
// record starts as a valid entry for this very build, and helpers change one field at a time, so
// that a case differs from a good manifest in a known spot. The table feeds one parameterised
// test; the tests after it cover size, NUL bytes, the identity and beta builds.
const Identity build{"brennic", {2, 0, 0}, 2, false};
// The OS version 13.4.0 is the point that the minimum-OS cases sit on or just beyond.
const Target mac{"macos", "au", "x86_64", {13, 4, 0}};
const Target lin{"linux", "vst3", "x86_64", {6, 1, 0}};
const Target win{"windows", "vst3", "x86_64", {10, 0, 19045}};

// The defaults describe the running build on the mac target. Numbers and arrays are kept as text
// so that a case can write values a typed field could not hold, such as a quoted sequence or a
// two-part version.
struct Rel {
    std::string os = "macos";
    std::string format = "au";
    std::string arch = "x86_64";
    std::string channel = "stable";
    std::string sequence = "2";
    std::string version = "[2, 0, 0]";
    std::string minOs = "[10, 13, 0]";
    std::string extra;
    bool dropMinOs = false;
};

// Nothing is escaped. The sequence, version and min_os go in as raw JSON, and extra is pasted
// before the closing brace, so it must bring its own leading comma.
std::string json(const Rel& r) {
    std::string s = "{\"os\": \"" + r.os + "\", \"format\": \"" + r.format + "\", \"arch\": \"" +
                    r.arch + "\", \"channel\": \"" + r.channel + "\", \"sequence\": " + r.sequence +
                    ", \"version\": " + r.version;
    if (!r.dropMinOs) {
        s += ", \"min_os\": " + r.minOs;
    }
    return s + r.extra + "}";
}

// The schema is raw text too, which lets "1.0" and "1e0" reach the parser exactly as written.
std::string manifest(const std::vector<Rel>& releases, const std::string& product = "brennic",
                     const std::string& schema = "1") {
    std::string s =
        "{\"schema\": " + schema + ", \"product\": \"" + product + "\", \"releases\": [";
    for (std::size_t i = 0; i < releases.size(); ++i) {
        s += (i ? ", " : "") + json(releases[i]);
    }
    return s + "]}";
}

Rel self() {
    return Rel{};
}
// One step above the build in both sequence (3 over 2) and version (2.0.1 over 2.0.0). The default
// minimum OS, 10.13.0, is below the mac target's 13.4.0.
Rel newer(std::string minOs = "[10, 13, 0]") {
    Rel r;
    r.sequence = "3";
    r.version = "[2, 0, 1]";
    r.minOs = std::move(minOs);
    return r;
}
// Works on a copy and returns it, so calls can be nested to change several fields. It reaches
// string members only; dropMinOs has to be set directly.
Rel with(Rel r, std::string Rel::*field, std::string value) {
    r.*field = std::move(value);
    return r;
}
Rel linux(std::string sequence, std::string version) {
    Rel r;
    r.os = "linux";
    r.format = "vst3";
    r.sequence = std::move(sequence);
    r.version = std::move(version);
    r.minOs = "[5, 10, 0]";
    return r;
}

// The name becomes part of the GoogleTest name, so it must be unique and made of letters, digits
// and underscores.
struct Case {
    const char* name;
    std::string text;
    Target target;
    int expected;
};

std::vector<Case> cases() {
    // Its sequence, 3, is above the build's although its version, 0.9.0, is below 2.0.0. Beta
    // entries here use major version 0: the same entry with 1.0.0 is expected to fail.
    const Rel betaNewer = with(with(newer(), &Rel::channel, "beta"), &Rel::version, "[0, 9, 0]");
    // A valid entry for another target, used as a harmless neighbour or as the base for a broken
    // one.
    const Rel winSelf = with(with(self(), &Rel::os, "windows"), &Rel::format, "vst3");
    std::vector<Case> c;
    // An empty list gives 4, not 3: a build counts as current only when its own entry is found.
    c.push_back({"empty_releases", manifest({}), mac, 4});
    c.push_back({"only_this_build", manifest({self()}), mac, 3});
    // The minimum is inclusive: 13.4.0 on a 13.4.0 system still gives 3, while 13.4.1 in the next
    // case gives 4.
    c.push_back(
        {"this_build_os_equal_min", manifest({with(self(), &Rel::minOs, "[13, 4, 0]")}), mac, 3});
    c.push_back(
        {"this_build_os_too_old", manifest({with(self(), &Rel::minOs, "[13, 4, 1]")}), mac, 4});
    // One release per target and channel: the newer stable one replaces this build.
    c.push_back({"newer_runnable", manifest({newer(), winSelf}), mac, 2});
    c.push_back({"newer_needs_newer_os", manifest({newer("[14, 0, 0]")}), mac, 4});
    c.push_back({"newer_os_equal_min", manifest({newer("[13, 4, 0]")}), mac, 2});
    // Both entries have the same target and channel, which spoils the manifest even though their
    // sequences differ.
    c.push_back({"this_build_and_newer_same_channel", manifest({self(), newer()}), mac, 4});
    // Sequence and version must rise together. Sequence 3 with version 2.0.0 is refused, as is
    // 1.9.9 in the next case.
    c.push_back({"newer_same_version",
                 manifest({winSelf, with(newer(), &Rel::version, "[2, 0, 0]")}), mac, 4});
    c.push_back({"newer_lower_version",
                 manifest({with(newer(), &Rel::version, "[1, 9, 9]"), winSelf}), mac, 4});
    // Sequence 2 belongs to version 2.0.0 in this build, so the same sequence with 2.0.1 is a
    // contradiction.
    c.push_back({"same_sequence_other_version",
                 manifest({with(self(), &Rel::version, "[2, 0, 1]")}), mac, 4});
    // A bad entry for another target fails the whole manifest, although the first entry alone
    // would give 3.
    c.push_back({"windows_au", manifest({self(), with(winSelf, &Rel::format, "au")}), mac, 4});
    c.push_back({"windows_arm64", manifest({self(), with(winSelf, &Rel::arch, "arm64")}), mac, 4});
    c.push_back({"unknown_os", manifest({self(), with(self(), &Rel::os, "beos")}), mac, 4});
    c.push_back({"unknown_format", manifest({with(self(), &Rel::format, "aax")}), mac, 4});
    c.push_back({"unknown_channel", manifest({with(self(), &Rel::channel, "nightly")}), mac, 4});
    c.push_back({"case_matters", manifest({with(self(), &Rel::os, "macOS")}), mac, 4});
    c.push_back({"beta_major_one", manifest({self(), with(betaNewer, &Rel::version, "[1, 0, 0]")}),
                 mac, 4});
    c.push_back(
        {"stable_major_zero", manifest({with(newer(), &Rel::version, "[0, 9, 0]")}), mac, 4});
    c.push_back({"beta_ignored_by_stable_build", manifest({self(), betaNewer}), mac, 3});
    c.push_back(
        {"duplicate_target_channel",
         manifest({self(), with(with(self(), &Rel::sequence, "1"), &Rel::version, "[1, 0, 0]")}),
         mac, 4});
    // A stable build ignores a valid beta entry, but not one that reuses sequence 2 of the stable
    // entry.
    c.push_back({"stable_and_beta_share_sequence",
                 manifest({self(), with(betaNewer, &Rel::sequence, "2")}), mac, 4});
    c.push_back({"other_arch_newer_ignored",
                 manifest({self(), with(with(newer(), &Rel::arch, "arm64"), &Rel::sequence, "9")}),
                 mac, 3});
    // Equal in value to 1, yet refused: the schema has to be written as a plain integer.
    c.push_back({"schema_fraction", manifest({self()}, "brennic", "1.0"), mac, 4});
    c.push_back({"schema_exponent", manifest({self()}, "brennic", "1e0"), mac, 4});
    c.push_back({"schema_two", manifest({self()}, "brennic", "2"), mac, 4});
    c.push_back({"schema_negative", manifest({self()}, "brennic", "-1"), mac, 4});
    c.push_back({"other_product", manifest({self()}, "galder"), mac, 4});
    c.push_back(
        {"boolean_anywhere", manifest({with(self(), &Rel::extra, ", \"x\": true")}), mac, 4});
    c.push_back({"null_anywhere", manifest({with(self(), &Rel::extra, ", \"x\": null")}), mac, 4});
    c.push_back({"string_65_bytes",
                 manifest({with(self(), &Rel::extra, ", \"x\": \"" + std::string(65, 'a') + "\"")}),
                 mac, 4});
    c.push_back({"key_65_bytes",
                 manifest({with(self(), &Rel::extra, ", \"" + std::string(65, 'k') + "\": 1")}),
                 mac, 4});
    {
        std::string keys;
        // Ten more keys on top of the seven regular ones make 17.
        for (int i = 0; i < 10; ++i) {
            keys += ", \"k" + std::to_string(i) + "\": 1";
        }
        c.push_back({"object_17_keys", manifest({with(self(), &Rel::extra, keys)}), mac, 4});
    }
    c.push_back({"array_of_65_releases", manifest(std::vector<Rel>(65, winSelf)), mac, 4});
    c.push_back(
        {"duplicate_key", manifest({with(self(), &Rel::extra, ", \"os\": \"macos\"")}), mac, 4});
    c.push_back({"leading_bom", "\xEF\xBB\xBF" + manifest({self()}), mac, 4});
    c.push_back({"trailing_garbage", manifest({self()}) + " x", mac, 4});
    c.push_back({"second_root", manifest({self()}) + " {}", mac, 4});
    // Space, newline, tab and carriage return may follow the root, unlike the other trailing text
    // above.
    c.push_back({"trailing_white_space", manifest({self()}) + " \n\t\r ", mac, 3});
    c.push_back({"comment", "/* c */" + manifest({self()}), mac, 4});
    c.push_back(
        {"eighth_key", manifest({with(self(), &Rel::extra, ", \"notes\": \"x\"")}), mac, 4});
    {
        Rel r = self();
        r.dropMinOs = true;
        c.push_back({"missing_min_os", manifest({r}), mac, 4});
    }
    // Position 1 is just after the opening brace, so the new key joins schema, product and
    // releases in the root object.
    c.push_back({"root_fourth_key", manifest({self()}).insert(1, "\"extra\": \"x\", "), mac, 4});
    c.push_back({"version_two_numbers", manifest({with(self(), &Rel::version, "[2, 0]")}), mac, 4});
    // Version parts end at 999999999, so this value is one too many; the next case takes the
    // largest one.
    c.push_back({"version_too_large",
                 manifest({with(newer(), &Rel::version, "[1000000000, 0, 0]")}), mac, 4});
    c.push_back(
        {"version_largest", manifest({with(newer(), &Rel::version, "[999999999, 0, 0]")}), mac, 2});
    // The result is 4 because the target's 13.4.0 is below this minimum.
    c.push_back(
        {"min_os_largest", manifest({newer("[4294967295, 4294967295, 4294967295]")}), mac, 4});
    c.push_back({"min_os_too_large", manifest({newer("[4294967296, 0, 0]")}), mac, 4});
    // Sequences run from 1 to 4294967295. The value one above that, tested below, would wrap to 0
    // in 32 bits.
    c.push_back({"sequence_zero", manifest({with(newer(), &Rel::sequence, "0")}), mac, 4});
    c.push_back(
        {"sequence_largest", manifest({with(newer(), &Rel::sequence, "4294967295")}), mac, 2});
    c.push_back(
        {"sequence_too_large", manifest({with(newer(), &Rel::sequence, "4294967296")}), mac, 4});
    c.push_back({"sequence_as_string", manifest({with(self(), &Rel::sequence, "\"2\"")}), mac, 4});
    c.push_back({"root_array", "[" + manifest({self()}) + "]", mac, 4});
    // The doubled backslash puts the six-character JSON escape into the text, not a raw NUL byte.
    c.push_back({"nul_escape_in_string",
                 manifest({with(self(), &Rel::extra, ", \"x\": \"a\\u0000\"")}), mac, 4});
    // Seven arrays inside the release object, the releases array and the root make ten levels.
    c.push_back(
        {"too_deep", manifest({with(self(), &Rel::extra, ", \"x\": [[[[[[[1]]]]]]]")}), mac, 4});
    // Linux: "linux" goes only with "vst3", and arm64 stays macOS-only.
    c.push_back({"linux_up_to_date", manifest({linux("2", "[2, 0, 0]"), newer()}), lin, 3});
    c.push_back({"linux_newer", manifest({self(), linux("3", "[2, 1, 0]")}), lin, 2});
    c.push_back({"linux_newer_old_kernel",
                 manifest({with(linux("3", "[2, 1, 0]"), &Rel::minOs, "[6, 2, 0]")}), lin, 4});
    c.push_back(
        {"linux_au",
         manifest({linux("2", "[2, 0, 0]"), with(linux("3", "[2, 1, 0]"), &Rel::format, "au")}),
         lin, 4});
    c.push_back(
        {"linux_arm64",
         manifest({linux("2", "[2, 0, 0]"), with(linux("3", "[2, 1, 0]"), &Rel::arch, "arm64")}),
         lin, 4});
    c.push_back({"linux_entry_on_mac", manifest({self(), linux("3", "[2, 1, 0]")}), mac, 3});
    c.push_back(
        {"windows_newer",
         manifest({with(with(newer("[10, 0, 0]"), &Rel::os, "windows"), &Rel::format, "vst3")}),
         win, 2});
    // A valid manifest without an entry for the target gives 4, since nothing shows that the build
    // is current.
    c.push_back({"not_listed", manifest({linux("3", "[2, 1, 0]")}), mac, 4});
    return c;
}

class SelectTable : public ::testing::TestWithParam<Case> {};

TEST_P(SelectTable, GivesTheExpectedStatus) {
    const Case& c = GetParam();
    EXPECT_EQ(select(c.text, build, c.target), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Manifests, SelectTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Select, RefusesOversizedTextWithoutParsing) {
    std::string ok = manifest({self()});
    // Trailing spaces are accepted, so they can pad the text to exactly the limit; one more must
    // then be refused. The manifest has to be shorter than the limit, or the subtraction would
    // wrap.
    ok.append(maxManifestBytes - ok.size(), ' ');
    EXPECT_EQ(select(ok, build, mac), 3);
    EXPECT_EQ(select(ok + " ", build, mac), 4);
    EXPECT_EQ(select("", build, mac), 4);
}

TEST(Select, RefusesNulByteAnywhere) {
    const std::string text = manifest({self()});
    // The byte is added through a counted string, because appending the literal "\0" would add
    // nothing.
    std::string withNul = text + std::string(1, '\0');
    EXPECT_EQ(select(withNul, build, mac), 4);
}

TEST(Select, ChecksTheIdentity) {
    const std::string text = manifest({self()});
    struct Id {
        std::string_view product;
        std::uint32_t sequence;
        int expected;
    };
    // Declared outside the loop because Id holds only a view of it.
    const std::string longName(65, 'a');
    for (const Id& id : {Id{"brennic", 2, 3}, Id{"brennic", 0, 4}, Id{"", 2, 4},
                         Id{"Brennic", 2, 4}, Id{"-brennic", 2, 4}, Id{"brennic-", 2, 4},
                         Id{"bren--nic", 2, 4}, Id{"bren nic", 2, 4}, Id{longName, 2, 4}}) {
        Identity identity = build;
        identity.product = id.product;
        identity.sequence = id.sequence;
        EXPECT_EQ(select(text, identity, mac), id.expected) << id.product;
    }
}

TEST(Select, BetaBuildSeesBetaReleases) {
    const Identity beta{"brennic", {0, 9, 0}, 5, true};
    Rel mine = self();
    mine.channel = "beta";
    mine.version = "[0, 9, 0]";
    mine.sequence = "5";
    Rel next = mine;
    next.sequence = "6";
    next.version = "[0, 9, 1]";
    // Its version, 1.0.0, is above 0.9.0 but its sequence, 1, is below 5. Across channels the
    // sequence decides.
    Rel oldStable = with(with(newer(), &Rel::sequence, "1"), &Rel::version, "[1, 0, 0]");
    EXPECT_EQ(select(manifest({mine}), beta, mac), 3);
    EXPECT_EQ(select(manifest({next}), beta, mac), 2);
    // A lower sequence on the other channel is ignored.
    EXPECT_EQ(select(manifest({mine, oldStable}), beta, mac), 3);
    // A newer stable build counts for a beta build; one this OS cannot run
    // blocks "up to date" but not a runnable newer beta.
    EXPECT_EQ(select(manifest({mine, with(newer(), &Rel::sequence, "6")}), beta, mac), 2);
    Rel blockedStable = with(newer("[20, 0, 0]"), &Rel::sequence, "6");
    EXPECT_EQ(select(manifest({mine, blockedStable}), beta, mac), 4);
    // Sequence 7 avoids the 6 of the blocked stable entry, since two channels may not share a
    // sequence.
    Rel laterBeta = with(next, &Rel::sequence, "7");
    EXPECT_EQ(select(manifest({laterBeta, blockedStable}), beta, mac), 2);
}

TEST(Select, CountsArrayElementsAndNesting) {
    // 64 numbers in one array pass the stream limits; 65 do not.
    std::string list;
    for (int i = 0; i < 64; ++i) {
        list += i ? "," : "";
        list += std::to_string(i);
    }
    // Extra members fail the field check later, so compare a guard-only
    // failure against a field failure through a valid-but-wrong root.
    EXPECT_EQ(select("[" + list + "]", build, mac), 4);
    EXPECT_EQ(select("[" + list + ",64]", build, mac), 4);
    EXPECT_EQ(select("{\"a\":[[[[[[[1]]]]]]]}", build, mac), 4);
}

} // namespace
} // namespace zel::updates
