/*
 * Keeps a table of classes that a host can list and create. Each registration stores the class
 * record in a narrow and a wide form, converted once, so the later info calls only copy. A host
 * typically counts the classes, reads a record by index to learn its class ID, and passes that ID
 * to createInstance, which runs the stored create function. IDs are compared as raw bytes, and
 * registration refuses one already present, so a lookup has at most one match.
 */
#include "vst3/pluginfactory.h"

#include "vst3/ustring.h"

#include <cstring>
#include <string>

namespace zel::vst {

// Holds no reference of its own; the factory's destructor clears it so that it does not dangle.
IPluginFactory* gPluginFactory = nullptr;

namespace {

// Ends every string of a class record (narrow or wide) inside its array.
template <class ClassInfo> void endStrings(ClassInfo& info) {
    // Overwrites the last element of each array, which shortens a string only if it filled the
    // array with no terminator. The narrow and wide records share this code because both name
    // their sizes alike.
    info.category[ClassInfo::kCategorySize - 1] = 0;
    info.name[ClassInfo::kNameSize - 1] = 0;
    info.subCategories[ClassInfo::kSubCategoriesSize - 1] = 0;
    info.vendor[ClassInfo::kVendorSize - 1] = 0;
    info.version[ClassInfo::kVersionSize - 1] = 0;
    info.sdkVersion[ClassInfo::kVersionSize - 1] = 0;
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo_(info) {}

CPluginFactory::~CPluginFactory() {
    // Clears the pointer only if it still names this factory, so destroying one factory leaves
    // another's entry in place. The cast compares the IPluginFactory part of the object, which
    // need not share the object's own address.
    if (gPluginFactory == static_cast<IPluginFactory*>(this)) {
        gPluginFactory = nullptr;
    }
}

tresult CPluginFactory::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    // The pointer returned must belong to the interface asked for, so each version is tried by its
    // own type. What is not matched here is left to FObject.
    if (queryAs<IPluginFactory3>(this, iid, obj) || queryAs<IPluginFactory2>(this, iid, obj) ||
        queryAs<IPluginFactory>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

bool CPluginFactory::registerClass(const PClassInfo* info, FUnknownCreateFunction createFunc,
                                   void* context) {
    if (info == nullptr) {
        return false;
    }
    PClassInfo2 info2;
    // The short record has no flags, subcategories, vendor or versions; zeroing leaves those empty
    // in the longer one. The overload called below then checks for a null function and a duplicate
    // ID.
    std::memset(&info2, 0, sizeof(info2));
    std::memcpy(info2.cid, info->cid, sizeof(TUID));
    info2.cardinality = info->cardinality;
    copyString8(info2.category, PClassInfo2::kCategorySize, info->category);
    copyString8(info2.name, PClassInfo2::kNameSize, info->name);
    return registerClass(&info2, createFunc, context);
}

// Takes a narrow record and derives the wide one. The whole record is copied in, so the caller's
// may go away after the call; `context` is kept only as a pointer and must stay valid for as long
// as instances can be created.
bool CPluginFactory::registerClass(const PClassInfo2* info, FUnknownCreateFunction createFunc,
                                   void* context) {
    if (info == nullptr || createFunc == nullptr || isClassRegistered(info->cid)) {
        return false;
    }
    Entry e;
    std::memset(&e.infoW, 0, sizeof(e.infoW));
    e.info8 = *info;
    // Records come from fixed arrays; make sure every string ends inside them.
    endStrings(e.info8);
    // The conversions read from the entry's copy, not from `info`, because only the copy has had
    // its strings ended.
    std::memcpy(e.infoW.cid, info->cid, sizeof(TUID));
    e.infoW.cardinality = e.info8.cardinality;
    copyString8(e.infoW.category, PClassInfoW::kCategorySize, e.info8.category);
    utf8ToUtf16(e.info8.name, e.infoW.name, PClassInfoW::kNameSize);
    e.infoW.classFlags = e.info8.classFlags;
    copyString8(e.infoW.subCategories, PClassInfoW::kSubCategoriesSize, e.info8.subCategories);
    utf8ToUtf16(e.info8.vendor, e.infoW.vendor, PClassInfoW::kVendorSize);
    utf8ToUtf16(e.info8.version, e.infoW.version, PClassInfoW::kVersionSize);
    utf8ToUtf16(e.info8.sdkVersion, e.infoW.sdkVersion, PClassInfoW::kVersionSize);
    e.create = createFunc;
    e.context = context;
    classes_.push_back(e);
    return true;
}

// Mirrors the overload above, with the wide record as the source. Category and subcategories are
// narrow in both forms and are copied without conversion.
bool CPluginFactory::registerClass(const PClassInfoW* info, FUnknownCreateFunction createFunc,
                                   void* context) {
    if (info == nullptr || createFunc == nullptr || isClassRegistered(info->cid)) {
        return false;
    }
    Entry e;
    std::memset(&e.info8, 0, sizeof(e.info8));
    e.infoW = *info;
    endStrings(e.infoW);
    std::memcpy(e.info8.cid, info->cid, sizeof(TUID));
    e.info8.cardinality = e.infoW.cardinality;
    copyString8(e.info8.category, PClassInfo2::kCategorySize, e.infoW.category);
    // The temporary UTF-8 string lives until the end of the statement, long enough for the copy. A
    // name can need more bytes in UTF-8 than it had UTF-16 units, hence the limit of the target
    // array.
    copyString8(e.info8.name, PClassInfo2::kNameSize, utf16ToUtf8(e.infoW.name).c_str());
    e.info8.classFlags = e.infoW.classFlags;
    copyString8(e.info8.subCategories, PClassInfo2::kSubCategoriesSize, e.infoW.subCategories);
    copyString8(e.info8.vendor, PClassInfo2::kVendorSize, utf16ToUtf8(e.infoW.vendor).c_str());
    copyString8(e.info8.version, PClassInfo2::kVersionSize, utf16ToUtf8(e.infoW.version).c_str());
    copyString8(e.info8.sdkVersion, PClassInfo2::kVersionSize,
                utf16ToUtf8(e.infoW.sdkVersion).c_str());
    e.create = createFunc;
    e.context = context;
    classes_.push_back(e);
    return true;
}

bool CPluginFactory::isClassRegistered(const char* cid) const {
    if (cid == nullptr) {
        return false;
    }
    for (const Entry& e : classes_) {
        // A class ID is binary and may contain zero bytes, so a string comparison could stop
        // early. Both record forms hold the same ID, so checking one is enough.
        if (std::memcmp(e.info8.cid, cid, sizeof(TUID)) == 0) {
            return true;
        }
    }
    return false;
}

// The pointer is good only until the table changes: registering another class may move the
// entries, and removing all of them destroys them.
const CPluginFactory::Entry* CPluginFactory::entry(int32 index) const {
    if (index < 0 || index >= static_cast<int32>(classes_.size())) {
        return nullptr;
    }
    return &classes_[static_cast<std::size_t>(index)];
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (info == nullptr) {
        return kInvalidArgument;
    }
    *info = factoryInfo_;
    return kResultOk;
}

int32 CPluginFactory::countClasses() {
    return static_cast<int32>(classes_.size());
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    const Entry* e = entry(index);
    if (info == nullptr || e == nullptr) {
        return kInvalidArgument;
    }
    // The oldest record form is shorter than the stored ones, so its fields are filled one by one
    // over zeroed memory.
    std::memset(info, 0, sizeof(*info));
    std::memcpy(info->cid, e->info8.cid, sizeof(TUID));
    info->cardinality = e->info8.cardinality;
    copyString8(info->category, PClassInfo::kCategorySize, e->info8.category);
    copyString8(info->name, PClassInfo::kNameSize, e->info8.name);
    return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    const Entry* e = entry(index);
    if (info == nullptr || e == nullptr) {
        return kInvalidArgument;
    }
    *info = e->info8;
    return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    const Entry* e = entry(index);
    if (info == nullptr || e == nullptr) {
        return kInvalidArgument;
    }
    *info = e->infoW;
    return kResultOk;
}

// Both IDs arrive typed as strings but are read as raw ID bytes. `*obj` is cleared before they are
// checked and set again only on success, so every failure after that point leaves it null.
tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    if (cid == nullptr || iid == nullptr) {
        return kInvalidArgument;
    }
    for (const Entry& e : classes_) {
        if (std::memcmp(e.info8.cid, cid, sizeof(TUID)) != 0) {
            continue;
        }
        // No exception may reach the host.
        try {
            FUnknown* instance = e.create(e.context);
            if (instance == nullptr) {
                return kNoInterface;
            }
            void* result = nullptr;
            const tresult r = instance->queryInterface(iid, &result);
            // Drops the reference from the create function. After a successful query the count
            // goes from 2 to 1, and the caller owns the one left; after a refused query it goes
            // from 1 to 0 and the instance is destroyed.
            instance->release();
            if (r != kResultOk || result == nullptr) {
                return kNoInterface;
            }
            *obj = result;
            return kResultOk;
        } catch (...) {
            return kInternalError;
        }
    }
    return kNoInterface;
}

tresult CPluginFactory::setHostContext(FUnknown* /*context*/) {
    return kNotImplemented;
}

} // namespace zel::vst
