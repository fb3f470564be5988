// Feeds arbitrary bytes to the manifest selection for several builds and
// targets; any status but 2, 3 or 4 is a fault.
#include "support/manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using zel::updates::Identity;
using zel::updates::Target;

const Identity identities[] = {
    {"brennic", {2, 0, 0}, 2, false},
    {"brennic", {0, 9, 0}, 5, true},
};

const Target targets[] = {
    {"macos", "au", "x86_64", {13, 4, 0}},
    {"macos", "vst3", "arm64", {14, 0, 0}},
    {"linux", "vst3", "x86_64", {6, 1, 0}},
    {"windows", "vst3", "x86_64", {10, 0, 19045}},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const Identity& identity : identities) {
        for (const Target& target : targets) {
            const int status = zel::updates::select(text, identity, target);
            if (status < 2 || status > 4) {
                std::abort();
            }
        }
    }
    return 0;
}
