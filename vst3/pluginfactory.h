// CPluginFactory: the module's counted IPluginFactory3. Classes are
// registered with their record and a create function; createInstance makes
// one and asks it for the requested interface.
#pragma once

#include "vst3/factory.h"
#include "vst3/fobject.h"

#include <vector>

namespace zel::vst {

// Makes a new instance with one reference, or null.
using FUnknownCreateFunction = FUnknown* (*)(void* context);

class CPluginFactory : public FObject, public IPluginFactory3 {
public:
    explicit CPluginFactory(const PFactoryInfo& info);
    ~CPluginFactory() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // False for a null record or function, or a class ID already registered.
    bool registerClass(const PClassInfo* info, FUnknownCreateFunction createFunc,
                       void* context = nullptr);
    bool registerClass(const PClassInfo2* info, FUnknownCreateFunction createFunc,
                       void* context = nullptr);
    bool registerClass(const PClassInfoW* info, FUnknownCreateFunction createFunc,
                       void* context = nullptr);
    bool isClassRegistered(const char* cid) const;
    void removeAllClasses() { classes_.clear(); }

    // --- IPluginFactory
    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    // kNoInterface for an unknown class, a failed create or a refused
    // interface (*obj null then).
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    // --- IPluginFactory2
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    // --- IPluginFactory3
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override; // kNotImplemented

private:
    struct Entry {
        PClassInfo2 info8;
        PClassInfoW infoW;
        FUnknownCreateFunction create;
        void* context;
    };
    const Entry* entry(int32 index) const;

    PFactoryInfo factoryInfo_;
    std::vector<Entry> classes_;
};

// The module's factory, set by GetPluginFactory and cleared when that factory
// is destroyed.
extern IPluginFactory* gPluginFactory;

} // namespace zel::vst
