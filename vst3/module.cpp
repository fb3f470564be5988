/*
 * Keeps the host's module handle in one atomic, and finds the module's file and bundle folder by
 * asking the loader which file holds this code.
 */
#include "vst3/module.h"

#include <atomic>
#include <dlfcn.h>

namespace zel::vst {

namespace {
std::atomic<void*> gModuleHandle{nullptr};
} // namespace

void* moduleHandle() {
    return gModuleHandle.load();
}

void setModuleHandle(void* handle) {
    gModuleHandle.store(handle);
}

std::string modulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

// Steps back over three slashes: for /p/a.vst3/Contents/arch/a.so, cut[2] is the slash before
// Contents, so the result is /p/a.vst3. Too few slashes, or another folder name there, gives "".
std::string bundlePath() {
    const std::string file = modulePath();
    // <bundle>/Contents/<arch>/<file>
    std::string::size_type end = file.size();
    std::string::size_type cut[3] = {};
    for (int level = 0; level < 3; ++level) {
        // At end 0, end - 1 would wrap round and rfind would search the whole path again.
        const auto slash = end == 0 ? std::string::npos : file.rfind('/', end - 1);
        if (slash == std::string::npos) {
            return {};
        }
        cut[level] = slash;
        end = slash;
    }
    if (file.compare(cut[2] + 1, cut[1] - cut[2] - 1, "Contents") != 0) {
        return {};
    }
    return file.substr(0, cut[2]);
}

} // namespace zel::vst
