// Moving the enabled port, or jumping the amount port between its ends, at
// every block start never clicks: the engine's ramps spread the jump between
// the dry and the repaired signal over 5 ms, whatever the block size.
#include "tests/common/clicks.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zel::oneknob::lv2::test {
namespace {

constexpr std::uint32_t kSettle = 11 * 4096; // past the latency, detectors settled
constexpr std::uint32_t kSizes[] = {1, 2, 3, 7, 16, 64, 100, 441, 512, 1000, 2048, 2049, 4096};

struct Mode {
    const char* name;
    float Host::*port;
    float a;
    float b;
};

// Runs every block size in turn, switching the port at each block start.
std::unique_ptr<Host> toggled(const Mode& mode) {
    auto host = std::make_unique<Host>();
    host->amount = 100.0f;
    host->run(kSettle, 4096);
    bool flip = false;
    for (const std::uint32_t size : kSizes) {
        const std::uint32_t blocks = std::max<std::uint32_t>(4, (4410 + size - 1) / size);
        for (std::uint32_t k = 0; k < blocks; ++k) {
            (*host).*mode.port = flip ? mode.b : mode.a;
            host->step(size);
            flip = !flip;
        }
    }
    return host;
}

// The same stretch with the port held at one value.
std::unique_ptr<Host> held(const Mode& mode, float value, std::size_t total) {
    auto host = std::make_unique<Host>();
    host->amount = 100.0f;
    (*host).*mode.port = value;
    host->run(static_cast<std::int64_t>(total), 4096);
    return host;
}

TEST(Lv2Clicks, SwitchingAtEveryBlockStaysSmooth) {
    const Mode modes[] = {{"enabled", &Host::enabled, 0.0f, 1.0f},
                          {"amount", &Host::amount, -100.0f, 100.0f}};
    for (const Mode& mode : modes) {
        auto host = toggled(mode);
        const std::size_t end = host->out[0].size();
        auto a = held(mode, mode.a, end);
        auto b = held(mode, mode.b, end);
        zel::test::expectNoClicks(host->out, a->out, b->out, kSettle, mode.name);
    }
}

} // namespace
} // namespace zel::oneknob::lv2::test
