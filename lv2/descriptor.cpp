// The C entry points hosts call: instantiation, ports, run and the state
// interface, each a thin call into the Instance.
#include "lv2/descriptor.h"

#include "lv2/instance.h"
#include "lv2_uris.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

namespace zel::oneknob::lv2 {
namespace {

// The instance together with the URIDs its state uses.
struct Handle {
    Instance instance;
    // Zero is never a valid URID, so it marks an instance whose host gave no map.
    LV2_URID stateKey = 0;
    LV2_URID chunkType = 0;
};

const LV2_URID_Map* findMap(const LV2_Feature* const* features) {
    if (features == nullptr) {
        return nullptr;
    }
    // The host ends the feature array with a null pointer, not a count. The returned map stays the
    // host's property.
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, LV2_URID__map) == 0) {
            return static_cast<const LV2_URID_Map*>((*f)->data);
        }
    }
    return nullptr;
}

LV2_Handle instantiate(double rate, std::int32_t channels, const LV2_Feature* const* features) {
    // An exception must not cross the C interface, so a failed allocation becomes the null handle
    // that tells the host instantiation failed.
    auto* handle = new (std::nothrow) Handle;
    if (handle == nullptr) {
        return nullptr;
    }
    // The state needs the map; hosts that pass no features at all (file
    // renderers) still get the audio, with a state that answers "no feature".
    const LV2_URID_Map* map = findMap(features);
    if (map != nullptr && map->map != nullptr) {
        handle->stateKey = map->map(map->handle, ZEL_LV2_STATE_KEY);
        handle->chunkType = map->map(map->handle, LV2_ATOM__Chunk);
    }
    if (!handle->instance.prepare(rate, channels)) {
        // The host gets null and so has no handle to pass to cleanup; the object has to be freed
        // here.
        delete handle;
        return nullptr;
    }
    return handle;
}

LV2_Handle instantiateStereo(const LV2_Descriptor*, double rate, const char*,
                             const LV2_Feature* const* features) {
    return instantiate(rate, 2, features);
}

LV2_Handle instantiateMono(const LV2_Descriptor*, double rate, const char*,
                           const LV2_Feature* const* features) {
    return instantiate(rate, 1, features);
}

Handle& handleOf(LV2_Handle h) {
    // Valid only for a pointer that instantiate returned: the void pointer addresses the Handle,
    // not the Instance inside it.
    return *static_cast<Handle*>(h);
}

void connectPort(LV2_Handle h, std::uint32_t port, void* data) {
    handleOf(h).instance.connect(port, data);
}

void activate(LV2_Handle h) {
    handleOf(h).instance.activate();
}

void run(LV2_Handle h, std::uint32_t frames) {
    handleOf(h).instance.run(frames);
}

void cleanup(LV2_Handle h) {
    delete static_cast<Handle*>(h);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle state,
                      std::uint32_t, const LV2_Feature* const*) {
    Handle& handle = handleOf(h);
    if (handle.stateKey == 0) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    unsigned char bytes[Instance::kStateBytes];
    if (!handle.instance.saveState(bytes)) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    // The host copies the value during this call, so a stack buffer is enough. The bytes hold no
    // pointers and have a fixed little-endian order, which is what the two flags promise.
    return store(state, handle.stateKey, bytes, sizeof bytes, handle.chunkType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         std::uint32_t, const LV2_Feature* const*) {
    Handle& handle = handleOf(h);
    if (handle.stateKey == 0) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* data = retrieve(state, handle.stateKey, &size, &type, &flags);
    if (data == nullptr) {
        return LV2_STATE_ERR_NO_PROPERTY;
    }
    // The type is checked before a byte is read. The size is left to restoreState, which rejects
    // streams that are too short or too long.
    if (type != handle.chunkType) {
        return LV2_STATE_ERR_BAD_TYPE;
    }
    return handle.instance.restoreState(data, size) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

// Hosts keep using this table after extensionData returns, so it needs static storage.
const LV2_State_Interface kStateInterface = {save, restore};

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) {
        return &kStateInterface;
    }
    return nullptr;
}

// The position in this array is the index hosts ask for, so reordering the entries changes which
// variant an index gives. The null entry is deactivate, which LV2 lets a plug-in leave out.
const LV2_Descriptor kDescriptors[] = {
    {ZEL_LV2_URI, instantiateStereo, connectPort, activate, run, nullptr, cleanup, extensionData},
    {ZEL_LV2_MONO_URI, instantiateMono, connectPort, activate, run, nullptr, cleanup,
     extensionData},
};

} // namespace

const LV2_Descriptor* descriptor(std::uint32_t index) {
    // Hosts count up from 0 until they get null, so index 2 ends the listing.
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}

} // namespace zel::oneknob::lv2
