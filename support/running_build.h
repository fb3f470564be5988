// The identity of this build and the platform it runs on, as the update
// check hands them to the manifest selection.
#pragma once

#include <string_view>

#include "support/manifest.h"

namespace zel::updates {

// product "brennic", the version of this build, sequence 2, stable channel.
Identity thisBuild();

// os "linux", format "vst3", arch "x86_64" and the kernel release.
Target runningTarget();

// The first three dot-separated numbers of a kernel release such as
// "6.1.0-18-amd64"; 0 where missing, each cut to 32 bits.
Triplet kernelVersion(std::string_view release);

} // namespace zel::updates
