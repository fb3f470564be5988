// The host side of parameter automation: ParamValueQueue and
// ParameterChanges (IParamValueQueue / IParameterChanges) with room reserved
// up front, so that a plug-in adding output points does not allocate on the
// audio thread. Switches break them on purpose for malformed-input tests.
#pragma once

#include "vst3/processor.h"

#include <memory>
#include <utility>
#include <vector>

namespace zel::testhost {

using namespace zel::vst;

// Owned by its ParameterChanges; reference counting is a no-op, as in
// hosts that keep their queues for the life of the list.
class ParamValueQueue : public IParamValueQueue {
public:
    explicit ParamValueQueue(ParamID id, int32 capacity = 64);
    virtual ~ParamValueQueue() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override;
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    // Appends (offsets need not be ordered here); kResultFalse when full.
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    // Test conveniences.
    void add(int32 sampleOffset, ParamValue value);
    const std::vector<std::pair<int32, ParamValue>>& points() const { return points_; }
    void clear() { points_.clear(); }
    // Back to an empty, unbroken queue for `id`.
    void reset(ParamID id);
    void setId(ParamID id) { id_ = id; }
    // getPointCount answers this instead of the real count (e.g. -1).
    void setReportedPointCount(int32 count) {
        reportedCount_ = count;
        hasReported_ = true;
    }
    // getPoint(index) answers kResultFalse for this index.
    void failPoint(int32 index) { failIndex_ = index; }

private:
    ParamID id_;
    int32 capacity_;
    std::vector<std::pair<int32, ParamValue>> points_;
    int32 reportedCount_ = 0;
    bool hasReported_ = false;
    int32 failIndex_ = -1;
};

class ParameterChanges : public IParameterChanges {
public:
    explicit ParameterChanges(int32 queueCapacity = 16, int32 pointCapacity = 64);
    virtual ~ParameterChanges() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    int32 getParameterCount() override;
    IParamValueQueue* getParameterData(int32 index) override;
    // The queue for `id`, made when missing (null when full).
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;

    // Test conveniences. `addQueue` always appends a new queue, even for an ID
    // already present (to build duplicate queues).
    ParamValueQueue& addQueue(ParamID id);
    // Appends a point to the first queue for `id`, making it when missing.
    void addPoint(ParamID id, int32 sampleOffset, ParamValue value);
    // A slot that getParameterData answers with null.
    void addNullQueue();
    // The first queue for `id`, or null.
    ParamValueQueue* find(ParamID id) const;
    int32 queueCount() const { return static_cast<int32>(used_); }
    ParamValueQueue* queueAt(int32 index) const;
    // Empties the list, keeping the reserved room.
    void clear();
    // getParameterCount answers this instead of the real count (e.g. -1).
    void setReportedCount(int32 count) {
        reportedCount_ = count;
        hasReported_ = true;
    }

private:
    int32 pointCapacity_;
    std::vector<std::unique_ptr<ParamValueQueue>> queues_;
    std::vector<bool> nullSlot_;
    std::size_t used_ = 0;
    int32 reportedCount_ = 0;
    bool hasReported_ = false;
};

} // namespace zel::testhost
