/*
 * Keeps bus descriptions and copies them into BusInfo records. The audio and event versions of
 * getInfo set the channel count, then leave name, type and flags to Bus::getInfo. BusList owns the
 * buses and hands out plain pointers.
 */
#include "vst3/buses.h"

#include "vst3/ustring.h"

namespace zel::vst {

Bus::Bus(const TChar* name, BusType busType, int32 flags)
    : name_(name != nullptr ? name : u""), busType_(busType), flags_(flags),
      active_((flags & BusInfo::kDefaultActive) != 0) {}

Bus::~Bus() = default;

void Bus::setName(const TChar* name) {
    name_ = name != nullptr ? name : u"";
}

bool Bus::getInfo(BusInfo& info) const {
    copyString16(info.name, 128, name_.c_str());
    info.busType = busType_;
    info.flags = static_cast<uint32>(flags_);
    return true;
}

AudioBus::AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr)
    : Bus(name, busType, flags), arrangement_(arr) {}

bool AudioBus::getInfo(BusInfo& info) const {
    info.channelCount = SpeakerArr::getChannelCount(arrangement_);
    return Bus::getInfo(info);
}

EventBus::EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount)
    : Bus(name, busType, flags), channelCount_(channelCount) {}

bool EventBus::getInfo(BusInfo& info) const {
    info.channelCount = channelCount_;
    return Bus::getInfo(info);
}

Bus* BusList::at(int32 index) const {
    if (index < 0 || index >= size()) {
        return nullptr;
    }
    return buses_[static_cast<std::size_t>(index)].get();
}

// The cast is unchecked, so a kAudio list must hold only AudioBus objects.
AudioBus* BusList::audioAt(int32 index) const {
    return type_ == kAudio ? static_cast<AudioBus*>(at(index)) : nullptr;
}

// The returned pointer survives later appends, because growth moves the unique_ptrs, not the
// buses.
Bus* BusList::append(std::unique_ptr<Bus> bus) {
    if (!bus) {
        return nullptr;
    }
    buses_.push_back(std::move(bus));
    return buses_.back().get();
}

} // namespace zel::vst
