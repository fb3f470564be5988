/*
 * Loads a plug-in bundle's shared library, enters it, reads its class list and takes it all down
 * again. load() fills a Module step by step; on failure it returns early, and the destructor of
 * the half-built Module runs unload(), which undoes just the steps that were reached. Teardown
 * order matters: the factory goes first, then ModuleExit runs, then dlclose, because the code of
 * the first two lives in the library.
 */
#include "tests/host/host_module.h"

#include "vst3/ustring.h"

#include <dlfcn.h>
#include <filesystem>

namespace zel::testhost {

namespace {

using EntryFunc = bool (*)(void*);
using ExitFunc = bool (*)();
using FactoryFunc = IPluginFactory* (*)();

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// A fixed-size field may be full and lack its terminator, so the scan stops at `size`: four bytes
// "abcd" give "abcd", while "ab", zero, "x" give "ab".
std::string fixed(const char* s, std::size_t size) {
    std::size_t n = 0;
    while (n < size && s[n] != 0) {
        ++n;
    }
    return std::string(s, n);
}

template <class F> F lookup(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

} // namespace

std::string Module::libraryPath(const std::string& bundlePath) {
    namespace fs = std::filesystem;
    const fs::path bundle(bundlePath);
    const fs::path arch = bundle / "Contents" / "x86_64-linux";
    const fs::path named = arch / (bundle.stem().string() + ".so");
    // With an error code, a missing folder does not throw here; the iterator below starts at its
    // end and the result is empty.
    std::error_code ec;
    if (fs::exists(named, ec)) {
        return named.string();
    }
    // Some bundles name the file differently; take the only .so there.
    std::string found;
    for (const auto& entry : fs::directory_iterator(arch, ec)) {
        if (entry.path().extension() == ".so") {
            // Two candidates leave no way to choose; load() reports the empty path as no module
            // file.
            if (!found.empty()) {
                return {};
            }
            found = entry.path().string();
        }
    }
    return found;
}

std::unique_ptr<Module> Module::load(const std::string& bundlePath, std::string* error) {
    std::unique_ptr<Module> m(new Module());
    m->soPath_ = libraryPath(bundlePath);
    if (m->soPath_.empty()) {
        setError(error, "no module file in " + bundlePath);
        return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call later. RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded afterwards.
    m->handle_ = dlopen(m->soPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m->handle_ == nullptr) {
        const char* why = dlerror();
        setError(error, std::string("dlopen failed: ") + (why != nullptr ? why : "?"));
        return nullptr;
    }
    const auto entry = lookup<EntryFunc>(m->handle_, "ModuleEntry");
    const auto factoryFunc = lookup<FactoryFunc>(m->handle_, "GetPluginFactory");
    if (entry == nullptr || factoryFunc == nullptr) {
        setError(error, "ModuleEntry or GetPluginFactory missing");
        return nullptr;
    }
    if (!entry(m->handle_)) {
        setError(error, "ModuleEntry refused");
        return nullptr;
    }
    // Set only after ModuleEntry agreed, so unload() does not call ModuleExit for a module that
    // refused.
    m->entered_ = true;
    m->factory_ = IPtr<IPluginFactory>::adopt(factoryFunc());
    if (!m->factory_) {
        setError(error, "GetPluginFactory returned null");
        return nullptr;
    }
    if (m->factory_->getFactoryInfo(&m->factoryInfo_) != kResultOk) {
        setError(error, "getFactoryInfo failed");
        return nullptr;
    }
    // Declared after m and so destroyed before it: on an early return these references are gone
    // before the library is closed.
    const auto f2 = m->factory2();
    const auto f3 = m->factory3();
    const int32 count = m->factory_->countClasses();
    for (int32 i = 0; i < count; ++i) {
        ClassInfo ci;
        PClassInfo2 info2{};
        PClassInfo info{};
        // The richer record is preferred. If it is not offered or fails for this index, the plain
        // one fills just id, cardinality, category and name.
        if (f2 && f2->getClassInfo2(i, &info2) == kResultOk) {
            ci.cid = Uid::fromBytes(info2.cid);
            ci.cardinality = info2.cardinality;
            ci.category = fixed(info2.category, sizeof(info2.category));
            ci.name = fixed(info2.name, sizeof(info2.name));
            ci.classFlags = info2.classFlags;
            ci.subCategories = fixed(info2.subCategories, sizeof(info2.subCategories));
            ci.vendor = fixed(info2.vendor, sizeof(info2.vendor));
            ci.version = fixed(info2.version, sizeof(info2.version));
            ci.sdkVersion = fixed(info2.sdkVersion, sizeof(info2.sdkVersion));
        } else if (m->factory_->getClassInfo(i, &info) == kResultOk) {
            ci.cid = Uid::fromBytes(info.cid);
            ci.cardinality = info.cardinality;
            ci.category = fixed(info.category, sizeof(info.category));
            ci.name = fixed(info.name, sizeof(info.name));
        } else {
            // One unreadable class fails the whole load, so positions in classes_ match the
            // factory's indices.
            setError(error, "getClassInfo failed for class " + std::to_string(i));
            return nullptr;
        }
        PClassInfoW infoW{};
        // Optional: without it unicodeName stays empty and the class is still listed.
        if (f3 && f3->getClassInfoUnicode(i, &infoW) == kResultOk) {
            const int32 n = length16(infoW.name, PClassInfoW::kNameSize);
            ci.unicodeName.assign(infoW.name, static_cast<std::size_t>(n));
        }
        m->classes_.push_back(std::move(ci));
    }
    return m;
}

Module::~Module() {
    unload();
}

// Returns what ModuleExit answered, or false if it was not called. The cleared members make a
// second call harmless: it finds nothing to exit or close.
bool Module::unload() {
    factory_ = nullptr;
    bool ok = false;
    if (entered_) {
        entered_ = false;
        if (const auto exitFunc = lookup<ExitFunc>(handle_, "ModuleExit")) {
            ok = exitFunc();
        }
    }
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    return ok;
}

void* Module::symbol(const char* name) const {
    // The check matters because glibc's dlsym takes a null handle as RTLD_DEFAULT and would search
    // the whole program.
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

IPtr<IPluginFactory2> Module::factory2() const {
    return queryInterfaceOf<IPluginFactory2>(factory_.get());
}

IPtr<IPluginFactory3> Module::factory3() const {
    return queryInterfaceOf<IPluginFactory3>(factory_.get());
}

// The first exact match in factory order. The pointer leads into classes_, so it must not outlive
// the Module.
const ClassInfo* Module::findClass(const std::string& category) const {
    for (const auto& c : classes_) {
        if (c.category == category) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace zel::testhost
