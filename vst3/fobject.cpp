/*
 * Answers queries for FUnknown and deletes the object when its count reaches zero.
 */
#include "vst3/fobject.h"

namespace zel::vst {

tresult FObject::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<FUnknown>(this, iid, obj)) {
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 FObject::addRef() {
    return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 FObject::release() {
    // Acquire-release lets the deleting thread see other threads' earlier writes; `left` stays
    // readable after the delete.
    const uint32 left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

} // namespace zel::vst
