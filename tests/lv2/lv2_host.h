// A small LV2 host on lilv for the tests: loads the built bundle, runs one
// instance of the stereo or mono plug-in block by block through its ports,
// and reaches its state interface directly and through lilv's state.
#pragma once

#include "lv2_uris.h" // the bundle's URIs and state key

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel::oneknob::lv2::test {

// Port indices of the bundle's plug-ins.
inline constexpr std::uint32_t kAmountPort = 0;
inline constexpr std::uint32_t kEnabledPort = 1;
inline constexpr std::uint32_t kLatencyPort = 2;

// The lilv world with only the built bundle loaded, and a URID map; one per
// test process.
class World {
public:
    static World& get();

    const LilvPlugin* plugin(bool mono) const;
    LilvWorld* world() const { return world_; }
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }
    const LV2_Feature* const* features() const { return features_; }
    LV2_URID urid(const char* uri);

private:
    World();
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    LilvWorld* world_ = nullptr;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Feature mapFeature_{};
    LV2_Feature unmapFeature_{};
    const LV2_Feature* features_[3] = {nullptr, nullptr, nullptr};
};

// A state property as the plug-in stores it or as a test hands it back.
struct StateProperty {
    LV2_URID key = 0;
    std::vector<unsigned char> bytes;
    LV2_URID type = 0;
    std::uint32_t flags = 0;
    int stores = 0;
};

class Host {
public:
    // Instantiates and activates; instance() is null when instantiation failed.
    explicit Host(bool mono = false, double rate = 44100.0, std::uint32_t maxBlock = 4096);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    LilvInstance* instance() const { return instance_; }
    int channels() const { return channels_; }

    // The control ports as the host sets them.
    float amount = 0.0f;
    float enabled = 1.0f;
    float latency() const { return latency_; }

    // Fills the next n input samples with the test signal, runs them and
    // keeps the output (n at most maxBlock).
    void step(std::uint32_t n);
    // Processes `total` samples in blocks of at most `size`.
    void run(std::int64_t total, std::uint32_t size);
    // Runs n samples of whatever the input buffers hold, keeping nothing.
    void runOnly(std::uint32_t n) const;
    void fill(std::uint32_t n);

    // The state interface, called directly.
    int save(StateProperty& out) const;
    int restore(const StateProperty& in) const;
    // The plug-in's state property as 20 bytes, empty when saving failed.
    std::vector<unsigned char> stateBytes() const;

    // Through lilv: a state snapshot as Turtle, and its restore.
    std::string lilvStateText() const;
    bool restoreLilvState(const std::string& text);

    std::vector<std::vector<double>> out;
    std::int64_t pos = 0;

private:
    static const void* portValue(const char* symbol, void* user, std::uint32_t* size,
                                 std::uint32_t* type);
    static void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                             std::uint32_t type);

    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    int channels_ = 2;
    std::uint32_t maxBlock_ = 0;
    float latency_ = -1.0f;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> outBuffers_;
};

// Samples [from, to) of every channel of two runs are identical.
bool sameOutput(const Host& a, const Host& b, std::size_t from, std::size_t to);

} // namespace zel::oneknob::lv2::test
