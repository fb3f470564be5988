// Toggling bypass, or jumping the amount between its ends, at every block
// boundary never clicks: the ramps spread the jump between the dry and the
// repaired signal over 5 ms, whatever the block size.
#include "tests/common/clicks.h"
#include "tests/plugin/runner.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zel::oneknob::test {
namespace {

constexpr int32 kSettle = 11 * 4096; // past the latency, detectors settled
constexpr int32 kSizes[] = {1, 2, 3, 7, 16, 64, 100, 441, 512, 1000, 2048, 2049, 4096};

struct Mode {
    const char* name;
    ParamID id;
    double a;
    double b;
};

// Runs every block size in turn, switching the parameter at each block start.
std::unique_ptr<Runner> toggled(const Mode& mode) {
    auto r = std::make_unique<Runner>();
    r->inst.controller()->setParamNormalized(kAmountId, 1.0);
    r->run(kSettle, 4096);
    ParameterChanges first;
    first.addPoint(mode.id, 0, mode.a);
    ParameterChanges second;
    second.addPoint(mode.id, 0, mode.b);
    bool flip = false;
    for (int32 size : kSizes) {
        const int32 blocks = std::max<int32>(4, (4410 + size - 1) / size);
        for (int32 k = 0; k < blocks; ++k) {
            EXPECT_EQ(r->step(size, flip ? &second : &first), kResultOk);
            flip = !flip;
        }
    }
    return r;
}

// The same stretch with the parameter held at one value.
std::unique_ptr<Runner> held(const Mode& mode, double value, std::size_t total) {
    auto r = std::make_unique<Runner>();
    r->inst.controller()->setParamNormalized(kAmountId, 1.0);
    r->inst.controller()->setParamNormalized(mode.id, value);
    r->run(static_cast<std::int64_t>(total), 4096);
    return r;
}

TEST(EffectClicks, SwitchingAtEveryBlockStaysSmooth) {
    const Mode modes[] = {{"bypass", kBypassId, 1.0, 0.0}, {"amount", kAmountId, 0.0, 1.0}};
    for (const Mode& mode : modes) {
        auto r = toggled(mode);
        const std::size_t end = r->out[0].size();
        auto dry = held(mode, mode.id == kBypassId ? 1.0 : 0.0, end);
        auto wet = held(mode, mode.id == kBypassId ? 0.0 : 1.0, end);
        zel::test::expectNoClicks(r->out, dry->out, wet->out, kSettle, mode.name);
    }
}

} // namespace
} // namespace zel::oneknob::test
