// The ring of slots between the pipeline's threads: one counter of blocks done
// per group, which the next group (and the first, for free slots) waits on.
#include "tools/brennic/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

namespace zel::render {

namespace {

// The heaviest group when `weights` are split into `groups` groups as evenly
// as can be; `starts` gets each group's first index.
double bestSplit(const std::vector<double>& weights, int groups, std::vector<int>& starts) {
    const int n = static_cast<int>(weights.size());
    // cost[g][i]: the heaviest of g groups over the first i weights.
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity marks splits that can't be made, such as three groups over two weights. Only
    // cost[0][0] starts at zero, so a finite cost always means g groups with at least one weight
    // each.
    std::vector<std::vector<double>> cost(
        static_cast<std::size_t>(groups) + 1,
        std::vector<double>(static_cast<std::size_t>(n) + 1, inf));
    std::vector<std::vector<int>> cut(cost.size(), std::vector<int>(cost[0].size(), 0));
    cost[0][0] = 0.0;
    for (int g = 1; g <= groups; ++g) {
        for (int i = g; i <= n; ++i) {
            double sum = 0.0;
            // The last group is weights j to i - 1 and grows leftwards, so `sum` needs one
            // addition a turn. Weights 3, 1, 2 in two groups: j = 2 costs max(4, 2) = 4, j = 1
            // costs max(3, 3) = 3, so the starts are 0 and 1.
            for (int j = i - 1; j >= g - 1; --j) {
                sum += weights[static_cast<std::size_t>(j)];
                const double c = std::max(cost[g - 1][j], sum);
                if (c < cost[g][i]) {
                    cost[g][i] = c;
                    cut[g][i] = j;
                }
            }
        }
    }
    starts.assign(static_cast<std::size_t>(groups), 0);
    // Walks the cuts back from the end: each group's start is where the group before it ends.
    for (int g = groups, i = n; g > 0; --g) {
        i = cut[g][i];
        starts[static_cast<std::size_t>(g - 1)] = i;
    }
    return cost[groups][n];
}

// A cache line each, so threads raising neighbouring counters don't slow one another.
struct alignas(64) Counter {
    std::atomic<std::uint32_t> done{0};
};

// The acquire load pairs with the release store of `done`: whoever sees the new count also sees
// the slot's contents and its lastOf entry.
void awaitChange(const std::atomic<std::uint32_t>& a, std::uint32_t from) {
    for (std::uint32_t v = a.load(std::memory_order_acquire); v == from;
         v = a.load(std::memory_order_acquire)) {
        a.wait(v, std::memory_order_acquire);
    }
}

} // namespace

std::vector<int> groupSteps(const std::vector<double>& weights, int threads) {
    const int most = std::clamp(threads, 1, std::max(1, static_cast<int>(weights.size())));
    std::vector<int> best;
    const double heaviest = bestSplit(weights, most, best);
    // Weights 4, 1, 1 on three threads: the heaviest is 4, one group gives 6, two give 4, so the
    // third thread would gain nothing.
    for (int g = 1; g < most; ++g) {
        std::vector<int> starts;
        if (bestSplit(weights, g, starts) <= heaviest) {
            return starts;
        }
    }
    return best;
}

int runPipeline(int slots, const FirstStep& first, const std::vector<NextStep>& next,
                const std::vector<int>& groups) {
    const int groupCount = std::max(1, static_cast<int>(groups.size()));
    const auto ring = static_cast<std::uint32_t>(std::max(1, slots));
    const std::unique_ptr<Counter[]> counters(new Counter[static_cast<std::size_t>(groupCount)]);
    const std::unique_ptr<bool[]> lastOf(new bool[ring]());
    std::atomic<int> failed{-1};
    const int stepCount = static_cast<int>(next.size()) + 1;

    const auto fail = [&](int step) {
        int none = -1;
        // Swaps only from -1, so later failures don't replace the first.
        failed.compare_exchange_strong(none, step);
    };
    // The steps after the first of group g, on one block.
    const auto runGroup = [&](int g, int slot, bool last) {
        // Step 0 is `first`, which the caller's loop runs itself, so group 0 begins at step 1,
        // held in next[0].
        const int begin = std::max(1, groups.empty() ? 0 : groups[static_cast<std::size_t>(g)]);
        const int end = g + 1 < groupCount ? groups[static_cast<std::size_t>(g) + 1] : stepCount;
        for (int s = begin; s < end && failed.load(std::memory_order_relaxed) < 0; ++s) {
            bool ok = false;
            try {
                ok = next[static_cast<std::size_t>(s) - 1](slot, last);
            } catch (const std::exception&) {
                ok = false;
            }
            if (!ok) {
                fail(s);
            }
        }
    };
    const auto follow = [&](int g) {
        for (std::uint32_t n = 0;; ++n) {
            awaitChange(counters[g - 1].done, n);
            const auto slot = static_cast<int>(n % ring);
            // Copied before the counter goes up, because the last group's count lets the caller
            // refill this slot.
            const bool last = lastOf[slot];
            runGroup(g, slot, last);
            // Raised even after a failure, or the threads waiting on this group would never wake
            // to see the last block.
            counters[g].done.store(n + 1, std::memory_order_release);
            counters[g].done.notify_one();
            if (last) {
                return;
            }
        }
    };

    std::vector<std::thread> threads;
    for (int g = 1; g < groupCount; ++g) {
        threads.emplace_back(follow, g);
    }
    std::atomic<std::uint32_t>& freed = counters[groupCount - 1].done;
    for (std::uint32_t n = 0;; ++n) {
        if (groupCount > 1) {
            // n - v is the number of blocks still under way. With three slots, block 3 waits until
            // block 0 has left the last group.
            for (std::uint32_t v = freed.load(std::memory_order_acquire); n - v >= ring;
                 v = freed.load(std::memory_order_acquire)) {
                freed.wait(v, std::memory_order_acquire);
            }
        }
        const auto slot = static_cast<int>(n % ring);
        bool more = false;
        // After a failure `more` stays false, so this block goes out marked last and every thread
        // ends.
        if (failed.load(std::memory_order_relaxed) < 0) {
            try {
                more = first(slot);
            } catch (const std::exception&) {
                fail(0);
            }
        }
        lastOf[slot] = !more;
        runGroup(0, slot, !more);
        counters[0].done.store(n + 1, std::memory_order_release);
        counters[0].done.notify_one();
        if (!more) {
            break;
        }
    }
    // The threads use this function's locals by reference, so they must end before it returns.
    for (auto& t : threads) {
        t.join();
    }
    return failed.load();
}

} // namespace zel::render
