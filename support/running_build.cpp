/*
 * Supplies the product identity and the running platform for the update check; runningTarget
 * passes the release string from uname to kernelVersion and keeps 0, 0, 0 when uname fails.
 */
#include "support/running_build.h"

#include <cstdint>

#include <sys/utsname.h>

namespace zel::updates {

Identity thisBuild() {
    return Identity{"brennic", {ZEL_VERSION_MAJOR, ZEL_VERSION_MINOR, ZEL_VERSION_PATCH}, 2, false};
}

Triplet kernelVersion(std::string_view release) {
    Triplet out{0, 0, 0};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < 3; ++part) {
        if (part > 0) {
            // Parsing stops at the first break in the pattern and keeps what was read: "6.8-rc1"
            // gives 6, 8, 0, because '-' is not a dot.
            if (pos >= release.size() || release[pos] != '.') {
                break;
            }
            ++pos;
        }
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') {
            break;
        }
        std::uint32_t n = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            // Unsigned arithmetic wraps, which keeps the low 32 bits.
            n = n * 10u + static_cast<std::uint32_t>(release[pos] - '0');
            ++pos;
        }
        out[part] = n;
    }
    return out;
}

Target runningTarget() {
    Target target{"linux", "vst3", "x86_64", {0, 0, 0}};
    utsname name{};
    if (uname(&name) == 0) {
        target.osVersion = kernelVersion(name.release);
    }
    return target;
}

} // namespace zel::updates
