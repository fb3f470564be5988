// The last values of a stream by frame number, for reading one back a fixed
// number of frames later: a power-of-two ring indexed by a running counter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::dsp {

template <class T> class HistoryRing {
public:
    // Room for reading back up to `longestDelay` frames: the smallest power of
    // two above it. Allocates.
    void prepare(std::int32_t longestDelay) {
        std::uint64_t length = 1;
        while (length <= static_cast<std::uint64_t>(longestDelay)) {
            length <<= 1;
        }
        values_.assign(length, T{});
        mask_ = length - 1;
        counter_ = 0;
    }

    // Every value T{}, the counter at 0.
    void clear() {
        std::fill(values_.begin(), values_.end(), T{});
        counter_ = 0;
    }

    // Stores v as the newest value and returns the one `delay` frames older
    // (T{} before the stream reached that far back).
    T push(const T& v, std::int32_t delay) {
        values_[counter_ & mask_] = v;
        const T older = values_[(counter_ - static_cast<std::uint64_t>(delay)) & mask_];
        counter_ += 1;
        return older;
    }

    std::size_t length() const { return values_.size(); }

private:
    std::vector<T> values_;
    std::uint64_t mask_ = 0;
    std::uint64_t counter_ = 0;
};

} // namespace zel::dsp
