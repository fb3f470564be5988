// ModuleEntry and ModuleExit, the Linux entry points every module exports.
// The first entry keeps the host's handle and runs InitModule; the matching
// last exit runs DeinitModule.
#include "vst3/module.h"

#include <mutex>

namespace {
std::mutex gEntryMutex;
int gEntryCount = 0;
} // namespace

ZEL_VST_EXPORT bool ModuleEntry(void* sharedLibraryHandle) {
    const std::lock_guard<std::mutex> lock(gEntryMutex);
    if (gEntryCount > 0) {
        ++gEntryCount;
        return true;
    }
    zel::vst::setModuleHandle(sharedLibraryHandle);
    if (!zel::vst::InitModule()) {
        zel::vst::setModuleHandle(nullptr);
        return false;
    }
    gEntryCount = 1;
    return true;
}

ZEL_VST_EXPORT bool ModuleExit() {
    const std::lock_guard<std::mutex> lock(gEntryMutex);
    if (gEntryCount <= 0) {
        return false;
    }
    if (--gEntryCount > 0) {
        return true;
    }
    const bool ok = zel::vst::DeinitModule();
    zel::vst::setModuleHandle(nullptr);
    return ok;
}
