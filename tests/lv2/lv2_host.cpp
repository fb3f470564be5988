/*
 * Drives the built LV2 bundle through lilv, so tests can feed it a known signal, collect its
 * output and exchange state with it. World loads the bundle once and gives out the numeric ids for
 * URIs. Host takes its plug-in and feature list from World, connects the ports to its own members
 * and buffers, then activates. From there step() fills the inputs from the signal at pos, runs the
 * instance, appends to out and advances pos. State travels either straight through the extension
 * interface, with a StateProperty as callback handle, or as lilv snapshots whose port callbacks
 * read and write amount and enabled.
 */
#include "tests/lv2/lv2_host.h"

#include "tests/common/signals.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifndef ZEL_LV2_BUNDLE
#error "ZEL_LV2_BUNDLE must be set by the build"
#endif

namespace zel::oneknob::lv2::test {
namespace {

const char* const kUris[2] = {ZEL_LV2_URI, ZEL_LV2_MONO_URI};

// The handle is the caller's StateProperty. The bytes are copied because value need not outlive
// the call. A second store would overwrite the first, so the count in stores is what reveals it.
LV2_State_Status storeProperty(LV2_State_Handle handle, std::uint32_t key, const void* value,
                               std::size_t size, std::uint32_t type, std::uint32_t flags) {
    auto& out = *static_cast<StateProperty*>(handle);
    out.key = key;
    const auto* bytes = static_cast<const unsigned char*>(value);
    out.bytes.assign(bytes, bytes + size);
    out.type = type;
    out.flags = flags;
    out.stores += 1;
    return LV2_STATE_SUCCESS;
}

// A key other than the held one returns null and leaves the three out parameters untouched. The
// returned pointer aims into the property's own bytes, so the property must outlive the restore
// call.
const void* retrieveProperty(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                             std::uint32_t* type, std::uint32_t* flags) {
    const auto& in = *static_cast<const StateProperty*>(handle);
    if (key != in.key) {
        return nullptr;
    }
    *size = in.bytes.size();
    *type = in.type;
    *flags = in.flags;
    return in.bytes.data();
}

const LV2_State_Interface* stateInterface(LilvInstance* instance) {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
}

} // namespace

World& World::get() {
    static World world;
    return world;
}

World::World() : world_(lilv_world_new()) {
    // Both callbacks get this object back as their handle, which is how the static functions reach
    // uris_.
    map_ = {this, mapUri};
    unmap_ = {this, unmapUrid};
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    // The third entry stays null and ends the list, as LV2 expects of a feature array.
    features_[0] = &mapFeature_;
    features_[1] = &unmapFeature_;
    // A bundle URI has to end in a slash, or the files inside it would resolve against the parent
    // directory.
    const std::string path = std::string(ZEL_LV2_BUNDLE) + "/";
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, path.c_str());
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
}

LV2_URID World::urid(const char* uri) {
    return mapUri(this, uri);
}

// An id is the position in uris_ plus one: the first URI gets 1, the second 2, and a repeated URI
// gets its earlier number. Zero is never given out, since LV2 reserves it for "no id". Entries
// must not be removed or reordered, or ids already held by a plug-in would change meaning.
LV2_URID World::mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& uris = static_cast<World*>(handle)->uris_;
    const auto found = std::find(uris.begin(), uris.end(), uri);
    if (found != uris.end()) {
        return static_cast<LV2_URID>(found - uris.begin()) + 1;
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

const char* World::unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    const auto& uris = static_cast<World*>(handle)->uris_;
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

// Returns null when the loaded bundle has no plug-in of that URI; Host checks for this before
// instantiating.
const LilvPlugin* World::plugin(bool mono) const {
    LilvNode* uri = lilv_new_uri(world_, kUris[mono ? 1 : 0]);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    return p;
}

// Both early returns leave instance_ null, with no buffers made and no port connected.
Host::Host(bool mono, double rate, std::uint32_t maxBlock)
    : plugin_(World::get().plugin(mono)), channels_(mono ? 1 : 2), maxBlock_(maxBlock) {
    if (plugin_ == nullptr) {
        return;
    }
    instance_ = lilv_plugin_instantiate(plugin_, rate, World::get().features());
    if (instance_ == nullptr) {
        return;
    }
    // The buffers get their full size before the ports are connected, because the instance keeps
    // the raw pointers. Resizing them later would leave the ports pointing at freed memory.
    in_.assign(static_cast<std::size_t>(channels_), std::vector<float>(maxBlock, 0.0f));
    outBuffers_.assign(static_cast<std::size_t>(channels_), std::vector<float>(maxBlock, 0.0f));
    out.resize(static_cast<std::size_t>(channels_));
    lilv_instance_connect_port(instance_, kAmountPort, &amount);
    lilv_instance_connect_port(instance_, kEnabledPort, &enabled);
    lilv_instance_connect_port(instance_, kLatencyPort, &latency_);
    for (int c = 0; c < channels_; ++c) {
        // Audio ports follow the three control ports, inputs first. Stereo has inputs 3 and 4 and
        // outputs 5 and 6; mono has input 3 and output 4.
        const auto index = static_cast<std::uint32_t>(3 + c);
        lilv_instance_connect_port(instance_, index, in_[c].data());
        lilv_instance_connect_port(instance_, index + static_cast<std::uint32_t>(channels_),
                                   outBuffers_[c].data());
    }
    lilv_instance_activate(instance_);
}

Host::~Host() {
    if (instance_ != nullptr) {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
}

// The signal is taken at the absolute position pos + i, so a sample has the same value however the
// run is cut into blocks.
void Host::fill(std::uint32_t n) {
    for (int c = 0; c < channels_; ++c) {
        for (std::uint32_t i = 0; i < n; ++i) {
            in_[c][i] = static_cast<float>(zel::test::testSignal(pos + i, c));
        }
    }
}

// Leaves pos and out alone. The caller keeps n within maxBlock, since the length is not checked
// here.
void Host::runOnly(std::uint32_t n) const {
    lilv_instance_run(instance_, n);
}

// The length is checked before anything is written, so a refused block leaves the buffers, out and
// pos as they were.
void Host::step(std::uint32_t n) {
    if (n > maxBlock_) {
        throw std::invalid_argument("block longer than the host's buffers");
    }
    fill(n);
    lilv_instance_run(instance_, n);
    for (int c = 0; c < channels_; ++c) {
        out[c].insert(out[c].end(), outBuffers_[c].begin(), outBuffers_[c].begin() + n);
    }
    pos += n;
}

// The last block takes the remainder: 44100 samples in blocks of 1024 make 43 full blocks and one
// of 68. The size must be at least 1 for total to fall.
void Host::run(std::int64_t total, std::uint32_t size) {
    while (total > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(total, size));
        step(n);
        total -= n;
    }
}

// A missing interface gives -1, which matches no LV2 status, as those start at 0 for success.
int Host::save(StateProperty& out) const {
    const LV2_State_Interface* state = stateInterface(instance_);
    if (state == nullptr) {
        return -1;
    }
    return state->save(lilv_instance_get_handle(instance_), storeProperty, &out, 0,
                       World::get().features());
}

int Host::restore(const StateProperty& in) const {
    const LV2_State_Interface* state = stateInterface(instance_);
    if (state == nullptr) {
        return -1;
    }
    // The callback type wants a non-const handle; retrieveProperty turns it back to const and just
    // reads it.
    auto* handle = const_cast<StateProperty*>(&in);
    return state->restore(lilv_instance_get_handle(instance_), retrieveProperty, handle, 0,
                          World::get().features());
}

std::vector<unsigned char> Host::stateBytes() const {
    StateProperty property;
    if (save(property) != LV2_STATE_SUCCESS) {
        return {};
    }
    return property.bytes;
}

// Hands lilv a pointer to the live member rather than a copy. Size and type are set for a float
// first and put back to zero for a symbol that is neither of the two controls.
const void* Host::portValue(const char* symbol, void* user, std::uint32_t* size,
                            std::uint32_t* type) {
    auto* host = static_cast<Host*>(user);
    *size = sizeof(float);
    *type = World::get().urid(LV2_ATOM__Float);
    if (std::strcmp(symbol, "amount") == 0) {
        return &host->amount;
    }
    if (std::strcmp(symbol, "enabled") == 0) {
        return &host->enabled;
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

// Since the ports are connected to these members, a value written here reaches the plug-in at its
// next run. Values that are not a single float, and unknown symbols, are dropped.
void Host::setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                        std::uint32_t type) {
    auto* host = static_cast<Host*>(user);
    if (size != sizeof(float) || type != World::get().urid(LV2_ATOM__Float)) {
        return;
    }
    if (std::strcmp(symbol, "amount") == 0) {
        std::memcpy(&host->amount, value, sizeof(float));
    } else if (std::strcmp(symbol, "enabled") == 0) {
        std::memcpy(&host->enabled, value, sizeof(float));
    }
}

std::string Host::lilvStateText() const {
    World& world = World::get();
    LilvState* state = lilv_state_new_from_instance(plugin_, instance_, world.map(), nullptr,
                                                    nullptr, nullptr, nullptr, portValue,
                                                    const_cast<Host*>(this), 0, world.features());
    if (state == nullptr) {
        return {};
    }
    char* text = lilv_state_to_string(world.world(), world.map(), world.unmap(), state,
                                      "urn:zel:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    // The text and the state both belong to the caller, so the text is copied into a string before
    // they are freed.
    lilv_free(text);
    lilv_state_free(state);
    return result;
}

// True means that the text parsed, not that the plug-in accepted the state; compare stateBytes()
// afterwards to learn that.
bool Host::restoreLilvState(const std::string& text) {
    World& world = World::get();
    LilvState* state = lilv_state_new_from_string(world.world(), world.map(), text.c_str());
    if (state == nullptr) {
        return false;
    }
    lilv_state_restore(state, instance_, setPortValue, this, 0, world.features());
    lilv_state_free(state);
    return true;
}

// Compares exactly, without tolerance. at() throws if either run is shorter than the range, so a
// short run can't pass as equal.
bool sameOutput(const Host& a, const Host& b, std::size_t from, std::size_t to) {
    for (std::size_t c = 0; c < a.out.size(); ++c) {
        for (std::size_t i = from; i < to; ++i) {
            if (a.out[c].at(i) != b.out[c].at(i)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace zel::oneknob::lv2::test
