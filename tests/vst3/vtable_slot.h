// The vtable slot of a virtual method, for the layout tests.
#pragma once

#include <cstddef>
#include <cstring>

namespace zel::vst::test {

// Slot index of a virtual method in the Itanium ABI: the pointer-to-member
// holds 1 + the slot's byte offset.
template <class C, class F> std::size_t slot(F C::*method) {
    struct Repr {
        std::size_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(method) == sizeof(Repr));
    Repr r;
    std::memcpy(&r, &method, sizeof(r));
    return (r.ptr - 1) / sizeof(void*);
}

} // namespace zel::vst::test
