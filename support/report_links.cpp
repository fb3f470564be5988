/*
 * Builds the addresses and the details text for reporting an issue with a product. Product and
 * format values are first mapped to fixed words, and the version passes through safeVersion, so
 * out-of-range or malformed input still gives a well-formed result. Free text for the public draft
 * is percent-encoded instead.
 */
#include "support/report_links.h"

#include "support/site.h"

namespace zel::issues {

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be local to this file.
const std::string_view support{ZEL_SUPPORT_ADDRESS};

namespace {

// The enum has a fixed underlying type and can hold any int, so the switch works on the number and
// its default catches the rest.
Product normal(Product product) {
    switch (static_cast<int>(product)) {
    case 0:
        return Product::brennic;
    case 1:
        return Product::galder;
    default:
        return Product::vastrel;
    }
}

bool validVersion(std::string_view v) {
    // With no dot at either end and no two in a row, exactly two dots mean three non-empty runs:
    // "1.2.3" passes, "1.2" and "1..2" fail.
    if (v.empty() || v.size() > 20 || v.front() == '.' || v.back() == '.') {
        return false;
    }
    int dots = 0;
    char prev = 0;
    for (char c : v) {
        if (c == '.') {
            if (prev == '.') {
                return false;
            }
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
        prev = c;
    }
    return dots == 2;
}

// Percent-encodes every byte but the unreserved ones, with upper-case hex.
std::string encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Where char is signed, a byte above 0x7F would be negative and index outside the hex
        // table. A space, 0x20, becomes "%20".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string_view displayName(Product product) {
    switch (normal(product)) {
    case Product::brennic:
        return "ZEL Brennic";
    case Product::galder:
        return "ZEL Galder";
    default:
        return "ZEL Vastrel";
    }
}

std::string_view slug(Product product) {
    switch (normal(product)) {
    case Product::brennic:
        return "brennic";
    case Product::galder:
        return "galder";
    default:
        return "vastrel";
    }
}

std::string_view formatText(Format format) {
    switch (static_cast<int>(format)) {
    case 0:
        return "VST3";
    case 2:
        return "LV2";
    default:
        return "AU";
    }
}

std::string safeVersion(std::string_view version) {
    return validVersion(version) ? std::string(version) : std::string("unknown");
}

std::string context(Product product, std::string_view version, Format format) {
    std::string out = "Plugin: ";
    out += displayName(product);
    out += "\r\nVersion: ";
    out += safeVersion(version);
    out += "\r\nFormat: ";
    out += formatText(format);
    return out;
}

// Needs no encoding: the slug, version and format hold only letters, digits and dots.
std::string privateForm(Product product, std::string_view version, Format format) {
    std::string out(site::vendorSite);
    out += "/report/?product=";
    out += slug(product);
    out += "&version=";
    out += safeVersion(version);
    out += "&format=";
    out += formatText(format);
    return out;
}

std::string publicDraft(Product product) {
    std::string title(displayName(product));
    title += " issue";
    std::string out = "https://github.com/";
    out += site::githubRepository;
    out += "/issues/new?title=";
    out += encode(title);
    out += "&body=";
    // The CR LF pairs become "%0D%0A", keeping the line breaks inside the query.
    out += encode("What happened?\r\n\r\nSteps to reproduce:\r\n");
    return out;
}

std::string productPage(Product product) {
    std::string out(site::vendorSite);
    // What follows "#" is a fragment, which browsers do not send to the server.
    out += "/#/plugins/";
    out += slug(product);
    return out;
}

} // namespace zel::issues
