/*
 * Turns the build's settings into constants and the manifest address; a setting that is not
 * defined stops the compilation.
 */
#include "support/site.h"

#ifndef ZEL_VENDOR_SITE
#error "ZEL_VENDOR_SITE must be set by the build"
#endif
#ifndef ZEL_GITHUB_REPOSITORY
#error "ZEL_GITHUB_REPOSITORY must be set by the build"
#endif
#ifndef ZEL_SUPPORT_ADDRESS
#error "ZEL_SUPPORT_ADDRESS must be set by the build"
#endif

namespace zel::site {

const std::string_view vendorSite{ZEL_VENDOR_SITE};
const std::string_view githubRepository{ZEL_GITHUB_REPOSITORY};
const std::string_view supportAddress{ZEL_SUPPORT_ADDRESS};

std::string manifestUrl() {
    std::string url(vendorSite);
    // The path brings its own slash, so vendorSite must not end in one.
    url += "/updates/v1/brennic.json";
    return url;
}

} // namespace zel::site
