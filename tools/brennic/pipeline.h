// Runs a stream of blocks down a row of steps, neighbouring steps grouped on
// their own threads, the blocks handed on through a ring of preallocated slots.
#pragma once

#include <functional>
#include <vector>

namespace zel::render {

// Splits steps of the given shares of the work into at most `threads` groups
// of neighbours whose heaviest group is as light as it can be, and no more
// groups than that takes. Returns the index of each group's first step.
std::vector<int> groupSteps(const std::vector<double>& weights, int threads);

// The first step fills a slot with the next block and returns false once the
// stream has ended; that slot still goes down the row, marked last. The other
// steps return false on failure. `groups` (from groupSteps) puts the steps on
// threads: the first group runs on the calling thread, and with one group no
// thread starts. Every step sees the blocks in order, each block after the
// step before it. After a failure no step runs again and no block is asked
// for. Returns the index of the step that failed first, or -1.
using FirstStep = std::function<bool(int slot)>;
using NextStep = std::function<bool(int slot, bool last)>;
int runPipeline(int slots, const FirstStep& first, const std::vector<NextStep>& next,
                const std::vector<int>& groups);

} // namespace zel::render
