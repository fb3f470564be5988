// A std::vector whose storage starts on a cache line, for the buffers the
// 512-bit passes load and store: a load that straddles two lines costs
// twice, and where a buffer lands on the heap must not decide the speed.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace zel::dsp {

template <class T> struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <class U> CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }

    template <class U> bool operator==(const CacheLineAllocator<U>&) const noexcept { return true; }
};

template <class T> using AlignedVector = std::vector<T, CacheLineAllocator<T>>;

} // namespace zel::dsp
