// Bus descriptions a component keeps: Bus, AudioBus (with its speaker
// arrangement), EventBus and BusList (the buses of one media type and
// direction).
#pragma once

#include "vst3/component.h"
#include "vst3/processor.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::vst {

class Bus {
public:
    Bus(const TChar* name, BusType busType, int32 flags);
    virtual ~Bus();

    const std::u16string& getName() const { return name_; }
    void setName(const TChar* name);
    BusType getBusType() const { return busType_; }
    int32 getFlags() const { return flags_; }
    bool isActive() const { return active_; }
    void setActive(bool state) { active_ = state; }

    // Fills the record; the caller sets media type and direction.
    virtual bool getInfo(BusInfo& info) const;

private:
    std::u16string name_;
    BusType busType_;
    int32 flags_;
    bool active_ = false;
};

class AudioBus : public Bus {
public:
    AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr);

    SpeakerArrangement getArrangement() const { return arrangement_; }
    void setArrangement(SpeakerArrangement arr) { arrangement_ = arr; }

    bool getInfo(BusInfo& info) const override;

private:
    SpeakerArrangement arrangement_;
};

class EventBus : public Bus {
public:
    EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount);

    bool getInfo(BusInfo& info) const override;

private:
    int32 channelCount_;
};

// The buses of one media type and direction, owned, in order.
class BusList {
public:
    BusList(MediaType type, BusDirection direction) : type_(type), direction_(direction) {}

    MediaType getType() const { return type_; }
    BusDirection getDirection() const { return direction_; }
    int32 size() const { return static_cast<int32>(buses_.size()); }
    bool empty() const { return buses_.empty(); }

    // Null past the end.
    Bus* at(int32 index) const;
    // The same as an audio bus (null for event lists).
    AudioBus* audioAt(int32 index) const;

    Bus* append(std::unique_ptr<Bus> bus);
    void clear() { buses_.clear(); }

private:
    MediaType type_;
    BusDirection direction_;
    std::vector<std::unique_ptr<Bus>> buses_;
};

} // namespace zel::vst
