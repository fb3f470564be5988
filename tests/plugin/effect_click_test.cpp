// Toggling bypass, or jumping the amount between its ends, at every block
// boundary never clicks: the ramps spread the jump between the dry and the
// repaired signal over 5 ms, whatever the block size.
#include "tests/plugin/runner.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zel::oneknob::test {
namespace {

constexpr int32 kSettle = 11 * 4096; // past the latency, detectors settled
constexpr int32 kSizes[] = {1, 2, 3, 7, 16, 64, 100, 441, 512, 1000, 2048, 2049, 4096};

double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n) {
        m = std::max(m, std::abs(x[n] - x[n - 1]));
    }
    return m;
}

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
        for (int c = 0; c < 2; ++c) {
            // The two signals the switch moves between really differ.
            double apart = 0.0;
            for (std::size_t n = kSettle; n < end; ++n) {
                apart = std::max(apart, std::abs(dry->out[c][n] - wet->out[c][n]));
            }
            EXPECT_GT(apart, 0.01) << mode.name;
            const double own = std::max(largestStep(dry->out[c], kSettle, end),
                                        largestStep(wet->out[c], kSettle, end));
            const double step = largestStep(r->out[c], kSettle, end);
            EXPECT_LE(step, 1.25 * own) << mode.name << " channel " << c;
        }
    }
}

} // namespace
} // namespace zel::oneknob::test
