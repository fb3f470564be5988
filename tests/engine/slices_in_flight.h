// Runs an engine the way the renderer's threads do: one slice in flight per
// part (the front, each section of the chain, the back), each part a slice
// behind the one before it.
#pragma once

#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zel::test {

// front(slice, block) runs the engine's front on block `block` of `blocks`,
// back(slice, block) its back once every section has run on it.
template <class Front, class Back>
void runInFlight(oneknob::Engine& engine, std::size_t blocks, Front front, Back back) {
    const auto sections = static_cast<std::size_t>(engine.chain().sectionCount());
    const std::size_t inFlight = sections + 2;
    std::vector<oneknob::EngineSlice> slices(inFlight);
    for (auto& s : slices) {
        ASSERT_TRUE(engine.prepareSlice(s));
    }
    for (std::size_t step = 0; step < blocks + inFlight - 1; ++step) {
        const auto at = [&](std::size_t behind) -> oneknob::EngineSlice* {
            return step >= behind && step - behind < blocks ? &slices[(step - behind) % inFlight]
                                                            : nullptr;
        };
        if (auto* s = at(0)) {
            front(*s, step);
        }
        for (std::size_t i = 0; i < sections; ++i) {
            if (auto* s = at(1 + i)) {
                engine.chain().runSection(static_cast<int>(i), s->chain);
            }
        }
        if (auto* s = at(inFlight - 1)) {
            back(*s, step - (inFlight - 1));
        }
    }
}

} // namespace zel::test
