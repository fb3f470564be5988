// The LV2 plug-ins in a lilv host: their maker and editor as hosts read
// them, which rates instantiate, the latency they report, and that run() is
// the engine itself, with the control ports taken at block starts however
// the host splits its blocks.
#include "engine/engine.h"
#include "tests/common/signals.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zel::oneknob::lv2::test {
namespace {

// Hosts list the maker from doap:maintainer, and keep the editor's window at
// its size when the editor asks for no user resizing.
TEST(Lv2Plugin, NamesItsMakerAndAFixedSizeEditor) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "stereo");
        const LilvPlugin* plugin = World::get().plugin(mono);
        ASSERT_NE(plugin, nullptr);
        LilvNode* author = lilv_plugin_get_author_name(plugin);
        ASSERT_NE(author, nullptr);
        EXPECT_STREQ(lilv_node_as_string(author), "Zelvane");
        lilv_node_free(author);

        // The collection belongs to this test and the editor's entry belongs to the collection, so
        // the questions about the editor come before lilv_uis_free.
        LilvWorld* world = World::get().world();
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        ASSERT_EQ(lilv_uis_size(uis), 1u);
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        LilvNode* optional = lilv_new_uri(world, LV2_CORE__optionalFeature);
        LilvNode* fixed = lilv_new_uri(world, LV2_UI__noUserResize);
        // Asks the loaded description for one statement: this editor, as subject, lists
        // noUserResize among its optional features.
        EXPECT_TRUE(lilv_world_ask(world, lilv_ui_get_uri(ui), optional, fixed));
        lilv_node_free(fixed);
        lilv_node_free(optional);
        lilv_uis_free(uis);
    }
}

// Latency is in samples and a float because the port carries one. All the figures lie below 2^24,
// so a float holds them exactly and the test can compare with EXPECT_EQ.
struct RateCase {
    double rate;
    float latency;
};

TEST(Lv2Plugin, InstantiatesAtTheFourRatesWithTheirLatency) {
    // The figures don't scale with the rate: 48000 Hz reports 27103, not the 29457 that 27064
    // times 48000 / 44100 would give. The doubled rates report twice their base plus one, such as
    // 2 * 27064 + 1 = 54129.
    const RateCase cases[] = {
        {44100.0, 27064.0f}, {48000.0, 27103.0f}, {88200.0, 54129.0f}, {96000.0, 54207.0f}};
    for (const bool mono : {false, true}) {
        for (const RateCase& c : cases) {
            Host host(mono, c.rate);
            ASSERT_NE(host.instance(), nullptr) << c.rate;
            host.runOnly(0); // a host may run no frames just to read the latency
            EXPECT_EQ(host.latency(), c.latency) << c.rate << " mono " << mono;
        }
    }
}

TEST(Lv2Plugin, RefusesOtherRates) {
    // 44100.5 shows that a near miss isn't rounded to a supported rate, -48000 that the sign
    // counts, and NaN that a value which compares unequal to everything is refused too.
    for (const double rate :
         {0.0, 22050.0, 44100.5, 192000.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(Host(false, rate).instance(), nullptr) << rate;
        EXPECT_EQ(Host(true, rate).instance(), nullptr) << rate;
    }
}

TEST(Lv2Plugin, WithoutUridMapTheAudioRunsAndTheStateAnswersNoFeature) {
    // Two ways of offering nothing: a list that holds just its null terminator, and no list at
    // all.
    const LV2_Feature* none[] = {nullptr};
    for (const LV2_Feature* const* features : {none, static_cast<const LV2_Feature**>(nullptr)}) {
        LilvInstance* instance =
            lilv_plugin_instantiate(World::get().plugin(false), 44100.0, features);
        ASSERT_NE(instance, nullptr);
        const auto* state = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        ASSERT_NE(state, nullptr);
        // Both callbacks capture nothing, so they convert to the C function pointers the state
        // interface takes. This one reports success, so an error from save() can't have come from
        // it.
        auto store = [](LV2_State_Handle, std::uint32_t, const void*, std::size_t, std::uint32_t,
                        std::uint32_t) { return LV2_STATE_SUCCESS; };
        // Null means that the property wasn't found. The test expects the missing-feature code
        // instead, which tells the two failures apart.
        auto retrieve = [](LV2_State_Handle, std::uint32_t, std::size_t*, std::uint32_t*,
                           std::uint32_t*) -> const void* { return nullptr; };
        LV2_Handle handle = lilv_instance_get_handle(instance);
        EXPECT_EQ(state->save(handle, store, nullptr, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
        EXPECT_EQ(state->restore(handle, retrieve, nullptr, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
        lilv_instance_free(instance);
    }
}

// The engine driven directly with the test signal, blocks of `size`.
std::vector<std::vector<double>> engineOutput(int channels, std::int64_t total, double amount,
                                              bool bypass) {
    // Positions count from zero and the signal is computed from them, so a host that starts at
    // zero feeds the same input whatever its block sizes. A failed prepare() is only an EXPECT,
    // since ASSERT can't be used in a function that returns a value.
    Engine engine;
    EXPECT_TRUE(engine.prepare(44100.0, 2048, channels));
    constexpr std::int32_t kBlock = 4096;
    std::vector<std::vector<float>> in(2, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    std::vector<std::vector<double>> result(static_cast<std::size_t>(channels));
    for (std::int64_t pos = 0; pos < total; pos += kBlock) {
        // The last block is cut to what is left: 132300 frames make 32 blocks of 4096 and one of
        // 1228.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, total - pos));
        for (int c = 0; c < channels; ++c) {
            for (std::int32_t i = 0; i < n; ++i) {
                in[c][i] = static_cast<float>(zel::test::testSignal(pos + i, c));
            }
        }
        // Two pointers are passed for mono as well. The second input then stays at zero and the
        // second output isn't collected.
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        engine.process(ins, outs, n, amount, bypass);
        for (int c = 0; c < channels; ++c) {
            result[c].insert(result[c].end(), out[c].begin(), out[c].begin() + n);
        }
    }
    return result;
}

// Pairs what a host writes with what the engine is given. The amount is (port + 100) / 200, so -50
// gives 0.25, and the enabled port is the inverse of bypass.
struct EngineCase {
    const char* name;
    float amountPort;
    float enabledPort;
    double amount;
    bool bypass;
};

TEST(Lv2Plugin, RunIsTheEngineSampleForSample) {
    const EngineCase cases[] = {
        {"left end", -100.0f, 1.0f, 0.0, false}, {"half dry", -50.0f, 1.0f, 0.25, false},
        {"auto", 0.0f, 1.0f, 0.5, false},        {"right half", 50.0f, 1.0f, 0.75, false},
        {"right end", 100.0f, 1.0f, 1.0, false}, {"bypassed", 100.0f, 0.0f, 1.0, true},
    };
    // Three seconds are 132300 frames, which leaves 105236 to compare after the 27064 of latency.
    constexpr std::int64_t kTotal = 3 * 44100;
    // Irregular blocks, as hosts that split at their own events send them.
    const std::uint32_t sizes[] = {1, 511, 2048, 2049, 4096, 37, 1000};
    for (const bool mono : {false, true}) {
        for (const EngineCase& c : cases) {
            Host host(mono);
            host.amount = c.amountPort;
            host.enabled = c.enabledPort;
            // One round of sizes is 9742 frames. After thirteen rounds and four more blocks 1045
            // frames remain, so the next 4096 is cut to that.
            for (std::size_t k = 0; host.pos < kTotal; ++k) {
                host.step(static_cast<std::uint32_t>(
                    std::min<std::int64_t>(sizes[k % std::size(sizes)], kTotal - host.pos)));
            }
            const auto expected = engineOutput(mono ? 1 : 2, kTotal, c.amount, c.bypass);
            for (int ch = 0; ch < host.channels(); ++ch) {
                ASSERT_EQ(host.out[ch].size(), expected[ch].size());
                for (std::size_t n = 0; n < expected[ch].size(); ++n) {
                    // Exact equality is meant: widening a float to a double loses nothing, so any
                    // difference comes from the processing. ASSERT stops at the first one rather
                    // than printing thousands.
                    ASSERT_EQ(host.out[ch][n], expected[ch][n])
                        << c.name << " mono " << mono << " channel " << ch << " sample " << n;
                }
            }
        }
    }
}

// Moves the amount port every `every` samples, running blocks of `size`
// that never straddle a move.
void automate(Host& host, std::int64_t total, std::int64_t every, std::uint32_t size) {
    // The list starts and ends with 100, so the step from the last entry back to the first moves
    // nothing.
    const float values[] = {100.0f, -100.0f, 20.0f, 0.0f, -70.0f, 100.0f};
    while (host.pos < total) {
        host.amount = values[(host.pos / every) % std::size(values)];
        // Frames left until the next move. With moves every 4410 and blocks of 4096, the second
        // block is cut to 314, so the new value is in place when the third starts.
        const std::int64_t toMove = every - host.pos % every;
        host.step(static_cast<std::uint32_t>(
            std::min<std::int64_t>({static_cast<std::int64_t>(size), toMove, total - host.pos})));
    }
}

TEST(Lv2Plugin, SplittingBlocksBetweenPortMovesChangesNothing) {
    constexpr std::int64_t kTotal = 2 * 44100;
    constexpr std::int64_t kEvery = 4410;
    for (const bool mono : {false, true}) {
        Host whole(mono);
        automate(whole, kTotal, kEvery, 4096);
        // 441 divides the 4410 frames between moves evenly, while 64 leaves a last block of 58 and
        // 1000 one of 410.
        for (const std::uint32_t size : {1u, 64u, 441u, 1000u}) {
            Host split(mono);
            automate(split, kTotal, kEvery, size);
            EXPECT_TRUE(sameOutput(whole, split, 0, kTotal)) << size << " mono " << mono;
        }
    }
}

TEST(Lv2Plugin, PortValuesOutsideTheRangeClampAndNonFiniteOnesAreIgnored) {
    constexpr std::int64_t kTotal = 44100;
    Host reference;
    reference.amount = 100.0f;
    reference.run(kTotal, 512);

    Host hostile;
    hostile.amount = 100.0f;
    // One good block first, so that +100 has been taken by a run() and there is a value for NaN
    // and infinity to leave in place.
    hostile.step(512);
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        hostile.amount = bad; // NaN and inf keep +100; 1e30 clamps to it
        // The two non-finite values go to the enabled port as well, where they must leave the
        // effect on.
        hostile.enabled = std::isfinite(bad) ? 1.0f : bad;
        hostile.step(512);
    }
    // The amount port still holds 1e30 here, so the clamp is tested over the remaining 42052
    // frames too.
    hostile.run(kTotal - hostile.pos, 512);
    EXPECT_TRUE(sameOutput(reference, hostile, 0, kTotal));
}

// A host that runs the plug-in, deactivates and activates it (as hosts do
// around a latency measurement or an export) hears a fresh instance.
TEST(Lv2Plugin, ReactivatedInstanceRunsAsAFreshOne) {
    constexpr std::int64_t kTotal = 2 * 44100;
    for (const bool mono : {false, true}) {
        Host fresh(mono);
        fresh.amount = 100.0f;
        fresh.run(kTotal, 512);
        Host used(mono);
        used.amount = 100.0f;
        // 44100 frames are more than the 27064 of latency, so the instance is full of signal when
        // it is deactivated. Anything left over would show in the second run.
        used.run(kTotal / 2, 1000);
        lilv_instance_deactivate(used.instance());
        lilv_instance_activate(used.instance());
        // This and the clearing below rewind the test host alone: the signal starts again at zero
        // and the output lines up with the fresh host's.
        used.pos = 0;
        for (auto& channel : used.out) {
            channel.clear();
        }
        used.run(kTotal, 512);
        EXPECT_TRUE(sameOutput(fresh, used, 0, kTotal)) << "mono " << mono;
    }
}

TEST(Lv2Plugin, DisconnectedInputReadsAsSilence) {
    Host host;
    host.amount = 100.0f;
    // Ports 3 and 4 are the stereo plug-in's two inputs. They are taken away after the host is set
    // up and before the first run().
    lilv_instance_connect_port(host.instance(), 3, nullptr);
    lilv_instance_connect_port(host.instance(), 4, nullptr);
    // Long enough to matter: with 27064 frames of latency, the last 17036 would carry the signal
    // if it were still read.
    host.run(44100, 1024);
    for (const auto& channel : host.out) {
        for (const double x : channel) {
            ASSERT_EQ(x, 0.0);
        }
    }
}

} // namespace
} // namespace zel::oneknob::lv2::test
