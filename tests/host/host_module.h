// Module: loads a VST 3 bundle the way Linux hosts do (dlopen of
// <bundle>/Contents/x86_64-linux/<name>.so, ModuleEntry, GetPluginFactory),
// lists its classes and makes instances; unloading releases the factory,
// calls ModuleExit and dlcloses. Release every instance before the Module.
#pragma once

#include "vst3/factory.h"
#include "vst3/fobject.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::testhost {

using namespace zel::vst;

struct ClassInfo {
    Uid cid;
    int32 cardinality = 0;
    std::string category;
    std::string name;
    uint32 classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    std::u16string unicodeName; // from IPluginFactory3, when offered
};

class Module {
public:
    // Null on failure, with the reason in *error when given.
    static std::unique_ptr<Module> load(const std::string& bundlePath,
                                        std::string* error = nullptr);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The .so path inside the bundle for `bundlePath`.
    static std::string libraryPath(const std::string& bundlePath);

    const std::string& path() const { return soPath_; }
    void* handle() const { return handle_; }
    // A symbol of the module (null when missing).
    void* symbol(const char* name) const;

    IPluginFactory* factory() const { return factory_.get(); }
    IPtr<IPluginFactory2> factory2() const;
    IPtr<IPluginFactory3> factory3() const;
    const PFactoryInfo& factoryInfo() const { return factoryInfo_; }
    // The classes as the factory lists them (class info 2 when offered).
    const std::vector<ClassInfo>& classes() const { return classes_; }
    // The first class of this category ("Audio Module Class"), or null.
    const ClassInfo* findClass(const std::string& category) const;

    // Creates an instance of `cid` and asks it for interface I.
    template <class I> IPtr<I> create(const Uid& cid, tresult* result = nullptr) const {
        void* obj = nullptr;
        const tresult r = factory_ ? factory_->createInstance(cid.bytes(), I::iid.bytes(), &obj)
                                   : kNotInitialized;
        if (result != nullptr) {
            *result = r;
        }
        return r == kResultOk && obj != nullptr ? IPtr<I>::adopt(static_cast<I*>(obj)) : IPtr<I>();
    }

    // Releases the factory, calls ModuleExit and dlcloses; returns what
    // ModuleExit answered. Safe to call twice (false the second time).
    bool unload();

private:
    Module() = default;

    std::string soPath_;
    void* handle_ = nullptr;
    bool entered_ = false;
    IPtr<IPluginFactory> factory_;
    PFactoryInfo factoryInfo_{};
    std::vector<ClassInfo> classes_;
};

} // namespace zel::testhost
