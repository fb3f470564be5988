/*
 * Finds the loaded image that contains this code and opens it once more by its file name, so that
 * the loader keeps it mapped.
 */
#include "support/image_pin.h"

#include <dlfcn.h>

namespace {

bool pinImage() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&zelBrennicKeepRequestImageMapped), &info) == 0) {
        return false;
    }
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return false;
    }
    // Never closed: the extra reference and RTLD_NODELETE keep the image.
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    return handle != nullptr;
}

} // namespace

bool zelBrennicKeepRequestImageMapped() {
    // The static's initializer runs once, so a failure is remembered and not tried again.
    static const bool pinned = pinImage();
    return pinned;
}
