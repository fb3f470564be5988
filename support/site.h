// The vendor's deployment values: web site, public repository and support
// address. They are build settings; nothing is read at run time.
#pragma once

#include <string>
#include <string_view>

namespace zel::site {

// Scheme and host of the vendor's web site, without a trailing slash.
extern const std::string_view vendorSite;
// "owner/repository" of the public repository on GitHub.
extern const std::string_view githubRepository;
// The support e-mail address.
extern const std::string_view supportAddress;

// Address of the update manifest on the vendor's web site.
std::string manifestUrl();

} // namespace zel::site
