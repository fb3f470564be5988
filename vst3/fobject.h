// Reference counting for our VST 3 objects: FObject (a counted FUnknown),
// IPtr (a counted smart pointer) and helpers for queryInterface.
#pragma once

#include "vst3/base.h"

#include <atomic>
#include <utility>

namespace zel::vst {

// Answers a queryInterface for interface `I` of `self`: when `iid` names I,
// stores the I pointer in *obj, adds a reference and returns true.
template <class I, class T> bool queryAs(T* self, const TUID iid, void** obj) {
    if (I::iid.matches(iid)) {
        I* p = static_cast<I*>(self);
        p->addRef();
        *obj = p;
        return true;
    }
    return false;
}

// A counted object: starts with one reference, deletes itself when the last
// one is released. Classes that add interfaces override queryInterface (falling
// back to FObject::queryInterface) and forward addRef/release here with
// ZEL_VST_REFCOUNT_METHODS(FObject).
class FObject : public FUnknown {
public:
    FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;
    virtual ~FObject() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // Current count, for tests.
    uint32 getRefCount() const { return refCount_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32> refCount_{1};
};

#define ZEL_VST_REFCOUNT_METHODS(Base)                                                             \
    ::zel::vst::uint32 addRef() override {                                                         \
        return Base::addRef();                                                                     \
    }                                                                                              \
    ::zel::vst::uint32 release() override {                                                        \
        return Base::release();                                                                    \
    }

// Owns one reference to an interface pointer.
template <class I> class IPtr {
public:
    IPtr() = default;
    IPtr(std::nullptr_t) {}
    // Takes a new reference to `p`.
    IPtr(I* p) : p_(p) {
        if (p_ != nullptr) {
            p_->addRef();
        }
    }
    IPtr(const IPtr& other) : IPtr(other.p_) {}
    IPtr(IPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~IPtr() { reset(); }

    IPtr& operator=(const IPtr& other) {
        IPtr copy(other);
        swap(copy);
        return *this;
    }
    IPtr& operator=(IPtr&& other) noexcept {
        IPtr moved(std::move(other));
        swap(moved);
        return *this;
    }
    IPtr& operator=(I* p) {
        IPtr copy(p);
        swap(copy);
        return *this;
    }
    IPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Adopts `p` without adding a reference (for pointers that come with one).
    static IPtr adopt(I* p) {
        IPtr r;
        r.p_ = p;
        return r;
    }

    // Gives up ownership of the reference without releasing it.
    I* detach() { return std::exchange(p_, nullptr); }

    void reset() {
        if (I* p = std::exchange(p_, nullptr)) {
            p->release();
        }
    }
    void swap(IPtr& other) noexcept { std::swap(p_, other.p_); }

    I* get() const { return p_; }
    I* operator->() const { return p_; }
    I& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    operator I*() const { return p_; }

private:
    I* p_ = nullptr;
};

// Asks `unknown` (may be null) for interface I; null when refused.
template <class I> IPtr<I> queryInterfaceOf(FUnknown* unknown) {
    if (unknown == nullptr) {
        return {};
    }
    void* obj = nullptr;
    if (unknown->queryInterface(I::iid.bytes(), &obj) == kResultOk && obj != nullptr) {
        return IPtr<I>::adopt(static_cast<I*>(obj));
    }
    return {};
}

// The same for our own counted objects, whose FUnknown base is ambiguous.
template <class I> IPtr<I> queryInterfaceOf(FObject* object) {
    return queryInterfaceOf<I>(static_cast<FUnknown*>(object));
}

// Makes a new counted object, owned by the returned pointer.
template <class T, class... Args> IPtr<T> owned(Args&&... args) {
    return IPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace zel::vst
