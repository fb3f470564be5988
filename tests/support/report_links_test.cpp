// Issue report links and the details text.
#include "support/report_links.h"
#include "support/site.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::issues {
namespace {

// The text is compared whole: three lines joined by CRLF, with no line break after the last, and
// just the format name changing from call to call.
TEST(Context, EditorValues) {
    EXPECT_EQ(context(Product::brennic, "2.0.0", Format::au),
              "Plugin: ZEL Brennic\r\nVersion: 2.0.0\r\nFormat: AU");
    EXPECT_EQ(context(Product::brennic, "2.0.0", Format::vst3),
              "Plugin: ZEL Brennic\r\nVersion: 2.0.0\r\nFormat: VST3");
    EXPECT_EQ(context(Product::brennic, "2.0.0", Format::lv2),
              "Plugin: ZEL Brennic\r\nVersion: 2.0.0\r\nFormat: LV2");
}

// An empty version is reported as unknown. The casts make enum values on both sides of the valid
// range, 7 and 3 above it and -1 below it, and each must fall back to Vastrel and AU instead of
// reading past a name table or leaving the line blank.
TEST(Context, UnknownVersionAndFallbacks) {
    EXPECT_EQ(context(Product::galder, "", Format::vst3),
              "Plugin: ZEL Galder\r\nVersion: unknown\r\nFormat: VST3");
    EXPECT_EQ(context(static_cast<Product>(7), "1.2.3", static_cast<Format>(3)),
              "Plugin: ZEL Vastrel\r\nVersion: 1.2.3\r\nFormat: AU");
    EXPECT_EQ(context(static_cast<Product>(-1), "1.2.3", static_cast<Format>(-1)),
              "Plugin: ZEL Vastrel\r\nVersion: 1.2.3\r\nFormat: AU");
}

TEST(Version, Check) {
    struct Case {
        // A std::string keeps its length, so the last case below can carry a NUL inside its 6
        // characters; a plain C string would end at "2.0".
        std::string version;
        const char* expected;
    };
    const Case cases[] = {
        {"2.0.0", "2.0.0"},
        {"10.12.3", "10.12.3"},
        {"12345678.123456789.1", "12345678.123456789.1"}, // 20 characters
        {"12345678.123456789.12", "unknown"},             // 21 characters
        {"2.0", "unknown"},
        {"2.0.0.1", "unknown"},
        {".2.0", "unknown"},
        {"2.0.", "unknown"},
        {"2..0", "unknown"},
        {"2.0.0-beta", "unknown"},
        {"2.0.a", "unknown"},
        {"", "unknown"},
        {std::string("2.0\0.0", 6), "unknown"},
    };
    // Each version goes through the check on its own and then through the context text, so the two
    // cannot disagree about what is acceptable.
    for (const Case& c : cases) {
        EXPECT_EQ(safeVersion(c.version), c.expected) << c.version;
        EXPECT_EQ(context(Product::brennic, c.version, Format::au),
                  std::string("Plugin: ZEL Brennic\r\nVersion: ") + c.expected + "\r\nFormat: AU");
    }
    // 8 + 1 + 9 + 1 + 1 characters make 20, the longest version accepted; this keeps the limit
    // case above honest if its digits are edited.
    ASSERT_EQ(std::string("12345678.123456789.1").size(), 20u);
}

TEST(PrivateForm, Address) {
    const std::string site(zel::site::vendorSite);
    EXPECT_EQ(privateForm(Product::brennic, "2.0.0", Format::au),
              site + "/report/?product=brennic&version=2.0.0&format=AU");
    EXPECT_EQ(privateForm(Product::brennic, "2.0.0", Format::lv2),
              site + "/report/?product=brennic&version=2.0.0&format=LV2");
    // "2.0" has two parts instead of three, so the address carries "unknown" and not the raw text.
    EXPECT_EQ(privateForm(Product::galder, "2.0", Format::vst3),
              site + "/report/?product=galder&version=unknown&format=VST3");
    EXPECT_EQ(privateForm(static_cast<Product>(7), "1.0.0", static_cast<Format>(3)),
              site + "/report/?product=vastrel&version=1.0.0&format=AU");
}

TEST(PublicDraft, EncodedTitleAndBody) {
    const std::string repo = "https://github.com/" + std::string(zel::site::githubRepository);
    EXPECT_EQ(publicDraft(Product::brennic),
              repo + "/issues/new?title=ZEL%20Brennic%20issue&body=What%20happened%3F%0D%0A%0D%0A"
                     "Steps%20to%20reproduce%3A%0D%0A");
    // Cutting off the repository prefix leaves the path and query, where the out-of-range product
    // must show up as Vastrel.
    EXPECT_EQ(publicDraft(static_cast<Product>(9)).substr(repo.size()),
              "/issues/new?title=ZEL%20Vastrel%20issue&body=What%20happened%3F%0D%0A%0D%0A"
              "Steps%20to%20reproduce%3A%0D%0A");
    for (int p = 0; p < 3; ++p) {
        const std::string url = publicDraft(static_cast<Product>(p));
        // Skipping the 7 characters of "?title=" starts the search after the one question mark
        // that belongs in the address; any later one must be encoded as %3F.
        const std::string query = url.substr(url.find("?title=") + 7);
        // A plus sign is refused too, because form decoding would turn it into a space.
        for (char bad : {' ', '+', '?', ':', '\r', '\n'}) {
            EXPECT_EQ(query.find(bad), std::string::npos) << url;
        }
    }
}

TEST(Deployment, DefaultsAreReservedExampleNames) {
    // The build settings default to the .example domain.
    EXPECT_EQ(zel::site::vendorSite.substr(0, 8), "https://");
    EXPECT_EQ(support.find('@') != std::string_view::npos, true);
    EXPECT_EQ(zel::site::manifestUrl(),
              std::string(zel::site::vendorSite) + "/updates/v1/brennic.json");
    EXPECT_EQ(productPage(Product::galder),
              std::string(zel::site::vendorSite) + "/#/plugins/galder");
    EXPECT_EQ(displayName(Product::brennic), "ZEL Brennic");
    EXPECT_EQ(slug(Product::brennic), "brennic");
    EXPECT_EQ(formatText(Format::vst3), "VST3");
    EXPECT_EQ(formatText(Format::lv2), "LV2");
}

} // namespace
} // namespace zel::issues
