// Issue report links and the diagnostic details text: the private report
// form, a prefilled public issue draft, the support address.
#pragma once

#include <string>
#include <string_view>

namespace zel::issues {

// The maker's plug-ins; any value other than 0 and 1 reads as vastrel.
enum class Product : int { brennic = 0, galder = 1, vastrel = 2 };

// The plug-in format; any value other than 0 and 2 reads as au.
enum class Format : int { vst3 = 0, au = 1, lv2 = 2 };

// The vendor's support e-mail address (the panel links "mailto:" + support).
extern const std::string_view support;

// "ZEL Brennic", "ZEL Galder" or "ZEL Vastrel".
std::string_view displayName(Product product);
// "brennic", "galder" or "vastrel".
std::string_view slug(Product product);
// "VST3", "AU" or "LV2".
std::string_view formatText(Format format);
// The version when it is three dot-separated runs of digits in 1 to 20
// characters, else "unknown".
std::string safeVersion(std::string_view version);

// The details text: three CR LF separated lines, no line break at the end.
std::string context(Product product, std::string_view version, Format format);
// Address of the private report form on the vendor's web site.
std::string privateForm(Product product, std::string_view version, Format format);
// Address of a prefilled new issue on the public repository.
std::string publicDraft(Product product);
// The product's page on the vendor's web site.
std::string productPage(Product product);

} // namespace zel::issues
