/*
 * Stores automation points in queues that are made ahead of time and reused. ParameterChanges
 * treats the first used_ entries of queues_ as the live list, with nullSlot_ marking those to be
 * answered as null. Adding a parameter takes the next spare queue and resets it, and clear() moves
 * used_ back to zero without freeing a queue. The interface calls ParamValueQueue::addPoint and
 * addParameterData refuse once the room is used up, while add and addQueue enlarge it. A reported
 * count changes what the count getters answer, not what is stored.
 */
#include "tests/host/parameter_changes.h"

#include "vst3/fobject.h"

namespace zel::testhost {

ParamValueQueue::ParamValueQueue(ParamID id, int32 capacity) : id_(id), capacity_(capacity) {
    points_.reserve(static_cast<std::size_t>(capacity > 0 ? capacity : 0));
}

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IParamValueQueue>(this, iid, obj) || queryAs<FUnknown>(this, iid, obj)) {
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

int32 ParamValueQueue::getPointCount() {
    return hasReported_ ? reportedCount_ : static_cast<int32>(points_.size());
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    // Bounds come from the stored points, not from getPointCount, so a false reported count cannot
    // lead to a read outside the vector. On refusal both outputs keep their old values.
    if (index < 0 || index >= static_cast<int32>(points_.size()) || index == failIndex_) {
        return kResultFalse;
    }
    sampleOffset = points_[static_cast<std::size_t>(index)].first;
    value = points_[static_cast<std::size_t>(index)].second;
    return kResultTrue;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (static_cast<int32>(points_.size()) >= capacity_) {
        return kResultFalse;
    }
    index = static_cast<int32>(points_.size());
    points_.emplace_back(sampleOffset, value);
    return kResultTrue;
}

void ParamValueQueue::reset(ParamID id) {
    id_ = id;
    points_.clear();
    hasReported_ = false;
    reportedCount_ = 0;
    failIndex_ = -1;
}

void ParamValueQueue::add(int32 sampleOffset, ParamValue value) {
    // A full queue gains room for exactly one more point, so the addPoint below cannot refuse:
    // with 64 points and capacity 64, the capacity becomes 65.
    if (static_cast<int32>(points_.size()) >= capacity_) {
        capacity_ = static_cast<int32>(points_.size()) + 1;
    }
    int32 index = 0;
    addPoint(sampleOffset, value, index);
}

ParameterChanges::ParameterChanges(int32 queueCapacity, int32 pointCapacity)
    : pointCapacity_(pointCapacity) {
    const auto n = static_cast<std::size_t>(queueCapacity > 0 ? queueCapacity : 0);
    queues_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        queues_.push_back(std::make_unique<ParamValueQueue>(0, pointCapacity));
    }
    // Kept at the same length as queues_, since both are indexed by slot.
    nullSlot_.assign(n, false);
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IParameterChanges>(this, iid, obj) || queryAs<FUnknown>(this, iid, obj)) {
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

int32 ParameterChanges::getParameterCount() {
    return hasReported_ ? reportedCount_ : static_cast<int32>(used_);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    return queueAt(index);
}

ParamValueQueue* ParameterChanges::queueAt(int32 index) const {
    // Slots at or past used_ still own a queue, left from construction or from before clear(), but
    // count as absent. With two live queues and a reported count of 5, indexes 2 to 4 therefore
    // give null.
    if (index < 0 || static_cast<std::size_t>(index) >= used_ ||
        nullSlot_[static_cast<std::size_t>(index)]) {
        return nullptr;
    }
    return queues_[static_cast<std::size_t>(index)].get();
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // An ID already in the list gets its existing queue, even when no spare is left. Null slots
    // are skipped, because their queue has ID 0 and would otherwise match a real parameter 0.
    for (std::size_t k = 0; k < used_; ++k) {
        if (!nullSlot_[k] && queues_[k]->getParameterId() == id) {
            index = static_cast<int32>(k);
            return queues_[k].get();
        }
    }
    if (used_ >= queues_.size()) {
        return nullptr;
    }
    ParamValueQueue* q = queues_[used_].get();
    q->reset(id);
    nullSlot_[used_] = false;
    index = static_cast<int32>(used_);
    ++used_;
    return q;
}

ParamValueQueue& ParameterChanges::addQueue(ParamID id) {
    if (used_ >= queues_.size()) {
        // Growing may move the unique_ptrs but not the queues they own, so queue pointers handed
        // out earlier stay valid.
        queues_.push_back(std::make_unique<ParamValueQueue>(0, pointCapacity_));
        nullSlot_.push_back(false);
    }
    ParamValueQueue& q = *queues_[used_];
    q.reset(id);
    nullSlot_[used_] = false;
    ++used_;
    return q;
}

void ParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    ParamValueQueue* q = find(id);
    if (q == nullptr) {
        q = &addQueue(id);
    }
    q->add(sampleOffset, value);
}

void ParameterChanges::addNullQueue() {
    addQueue(0);
    // The slot still counts in getParameterCount. The mark lasts until addQueue or
    // addParameterData takes the slot again.
    nullSlot_[used_ - 1] = true;
}

ParamValueQueue* ParameterChanges::find(ParamID id) const {
    for (std::size_t k = 0; k < used_; ++k) {
        if (!nullSlot_[k] && queues_[k]->getParameterId() == id) {
            return queues_[k].get();
        }
    }
    return nullptr;
}

void ParameterChanges::clear() {
    for (std::size_t k = 0; k < used_; ++k) {
        // Drops just the points; ID, reported count and failing index stay until reset() runs when
        // the slot is reused.
        queues_[k]->clear();
    }
    used_ = 0;
    hasReported_ = false;
}

} // namespace zel::testhost
