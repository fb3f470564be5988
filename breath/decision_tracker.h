// Breath / other decision over a sliding window of 48 frames by a two-state
// best-path search; answers for the oldest frame of the window.
#pragma once

#include <array>
#include <cstdint>

namespace zel::breath::detail {

class DecisionTracker {
public:
    static constexpr int kWindow = 48;

    struct Entry {
        double score = 1.0;
        double weight = 0.5;
        double breathCost = 0.6;
    };

    DecisionTracker() { reset(); }

    void reset();

    // Adds a frame; true when the oldest frame of the window is a breath.
    bool push(double score, double weight, double sensitivity);

    int count() const { return count_; }
    bool full() const { return full_; }
    std::uint8_t carried() const { return carried_; }
    // 0 breath, 1 other, per entry, oldest first.
    const std::array<std::uint8_t, kWindow>& decisions() const { return decisions_; }
    const std::array<Entry, kWindow>& entries() const { return entries_; }

private:
    std::array<Entry, kWindow> entries_{};
    std::array<std::uint8_t, kWindow> decisions_{};
    int count_ = 0;
    bool full_ = false;
    std::uint8_t carried_ = 0;
};

} // namespace zel::breath::detail
