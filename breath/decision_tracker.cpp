/*
 * Finds the cheapest breath/other path through the window on every push. A frame costs breathCost
 * * score as breath and 1 - score as other, and a change of state costs twice the weight of the
 * frame it enters. The forward pass records predecessors, the backward pass turns them into
 * decisions_, and the next push reads those to tie its path to the previous one.
 */
#include "breath/decision_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel::breath::detail {

void DecisionTracker::reset() {
    entries_.fill(Entry{});
    decisions_.fill(0);
    count_ = 0;
    full_ = false;
    carried_ = 0;
}

bool DecisionTracker::push(double score, double weight, double sensitivity) {
    if (count_ == kWindow) {
        // Must be read before decisions_ is rewritten: entry 1 is about to become the oldest.
        carried_ = decisions_[1];
        full_ = true;
        for (int k = 0; k + 1 < kWindow; ++k) {
            entries_[static_cast<std::size_t>(k)] = entries_[static_cast<std::size_t>(k + 1)];
        }
        count_ = kWindow - 1;
    }
    // Sensitivity 0.5 gives 0.6, 0 gives about 1.9 and 1 about 0.19. It is stored per entry, so a
    // later change leaves earlier frames alone.
    const double breathCost = 0.6 * std::pow(10.0, (10.0 - 20.0 * sensitivity) / 20.0);
    entries_[static_cast<std::size_t>(count_)] = Entry{score, weight, breathCost};
    count_ += 1;

    // Predecessor of each entry per state: 0 breath, 1 other.
    std::array<std::array<std::uint8_t, 2>, kWindow> from{};
    const double inf = std::numeric_limits<double>::infinity();
    double a = entries_[0].breathCost * entries_[0].score;
    double b = 1.0 - entries_[0].score;
    if (full_) {
        // An infinite cost bars the path from starting in the state that was not carried.
        if (carried_ == 0) {
            b = inf;
        } else {
            a = inf;
        }
    }
    for (int k = 1; k < count_; ++k) {
        const Entry& e = entries_[static_cast<std::size_t>(k)];
        const double t = 2.0 * e.weight;
        double nextA = a;
        std::uint8_t fromA = 0;
        if (b + t < a) {
            nextA = b + t;
            fromA = 1;
        }
        double nextB = a + t;
        std::uint8_t fromB = 0;
        if (b < a + t) {
            nextB = b;
            fromB = 1;
        }
        from[static_cast<std::size_t>(k)] = {fromA, fromB};
        a = nextA + e.breathCost * e.score;
        b = nextB + (1.0 - e.score);
        // Only the difference between the costs matters, so 0.12 and 0.8 become 0 and 0.68.
        const double least = std::min(a, b);
        a -= least;
        b -= least;
    }
    // Equal costs end in breath.
    decisions_[static_cast<std::size_t>(count_ - 1)] = b < a ? 1 : 0;
    for (int k = count_ - 1; k >= 1; --k) {
        const std::uint8_t state = decisions_[static_cast<std::size_t>(k)];
        decisions_[static_cast<std::size_t>(k - 1)] = from[static_cast<std::size_t>(k)][state];
    }
    return decisions_[0] == 0;
}

} // namespace zel::breath::detail
