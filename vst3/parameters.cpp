/*
 * Converts parameter values between the stored normalised form, plain numbers and text, and keeps
 * the parameters in a container. In the range and list classes the text conversions go through the
 * virtual toPlain and toNormalized, so overriding those changes the text too. Conversions are
 * const and leave the stored value alone; after construction, setNormalized is what changes it.
 * The container finds a parameter by scanning for its ID and checks that ID before adding another.
 */
#include "vst3/parameters.h"

#include "vst3/ustring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel::vst {

namespace {

// Zeroes the whole record first, so the unused tail of each text array holds no stray bytes when
// the record is copied out.
ParameterInfo makeInfo(const TChar* title, ParamID tag, const TChar* units,
                       ParamValue defaultValueNormalized, int32 stepCount, int32 flags,
                       UnitID unitID, const TChar* shortTitle) {
    ParameterInfo info;
    std::memset(&info, 0, sizeof(info));
    info.id = tag;
    copyString16(info.title, 128, title);
    copyString16(info.shortTitle, 128, shortTitle);
    copyString16(info.units, 128, units);
    info.stepCount = stepCount;
    info.defaultNormalizedValue = defaultValueNormalized;
    info.unitId = unitID;
    info.flags = flags;
    return info;
}

ParamValue clamp01(ParamValue v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

} // namespace

// --- Parameter ---

Parameter::Parameter() : info(makeInfo(nullptr, 0, nullptr, 0.0, 0, 0, kRootUnitId, nullptr)) {}

Parameter::Parameter(const ParameterInfo& paramInfo)
    : info(paramInfo), valueNormalized(paramInfo.defaultNormalizedValue) {}

Parameter::Parameter(const TChar* title, ParamID tag, const TChar* units,
                     ParamValue defaultValueNormalized, int32 stepCount, int32 flags, UnitID unitID,
                     const TChar* shortTitle)
    : info(makeInfo(title, tag, units, defaultValueNormalized, stepCount, flags, unitID,
                    shortTitle)),
      valueNormalized(defaultValueNormalized) {}

Parameter::~Parameter() = default;

bool Parameter::setNormalized(ParamValue value) {
    // A NaN fails both comparisons in clamp01 and would be stored; since NaN differs from itself,
    // every later call would then report a change.
    if (std::isnan(value)) {
        return false;
    }
    value = clamp01(value);
    if (value != valueNormalized) {
        valueNormalized = value;
        return true;
    }
    return false;
}

void Parameter::toString(ParamValue normalized, String128 string) const {
    if (string == nullptr) {
        return;
    }
    // Two-state values skip the number format. Exactly 0.5 reads as "Off", because the comparison
    // is strict.
    if (info.stepCount == 1) {
        copyString16(string, 128, normalized > 0.5 ? u"On" : u"Off");
        return;
    }
    if (!printFloat(normalized, precision, string, 128)) {
        string[0] = 0;
    }
}

bool Parameter::fromString(const TChar* string, ParamValue& normalized) const {
    return scanFloat(string, normalized);
}

ParamValue Parameter::toPlain(ParamValue normalized) const {
    return normalized;
}

ParamValue Parameter::toNormalized(ParamValue plain) const {
    return plain;
}

// --- RangeParameter ---

RangeParameter::RangeParameter(const TChar* title, ParamID tag, const TChar* units,
                               ParamValue minValue, ParamValue maxValue,
                               ParamValue defaultValuePlain, int32 stepCount, int32 flags,
                               UnitID unitID, const TChar* shortTitle)
    : Parameter(title, tag, units, 0.0, stepCount, flags, unitID, shortTitle), minPlain(minValue),
      maxPlain(maxValue) {
    // The base is built with 0.0 because the conversion needs minPlain and maxPlain, which are set
    // only after it. For a range of -12 to 12, a plain default of 0 becomes 0.5 in both the record
    // and the current value.
    info.defaultNormalizedValue = valueNormalized = RangeParameter::toNormalized(defaultValuePlain);
}

// Here the record's default is already normalised, so it is taken as it stands and the range does
// not alter it.
RangeParameter::RangeParameter(const ParameterInfo& paramInfo, ParamValue minValue,
                               ParamValue maxValue)
    : Parameter(paramInfo), minPlain(minValue), maxPlain(maxValue) {}

RangeParameter::~RangeParameter() = default;

ParamValue RangeParameter::toPlain(ParamValue normalized) const {
    const ParamValue span = maxPlain - minPlain;
    if (info.stepCount > 0) {
        const ParamValue steps = info.stepCount;
        // Splits 0..1 into steps + 1 equal parts, one for each plain value. With 4 steps over
        // 0..100, 0.5 gives floor(2.5) = 2 and so 50. At 1.0 the floor is 5, one too many, and min
        // brings it back to 4.
        const ParamValue k = std::min(steps, std::floor(clamp01(normalized) * (steps + 1.0)));
        return minPlain + span * (k / steps);
    }
    return normalized * span + minPlain;
}

ParamValue RangeParameter::toNormalized(ParamValue plain) const {
    const ParamValue span = maxPlain - minPlain;
    // An empty range would divide by zero, so every plain value maps to 0. A reversed range still
    // works: from 10 to 0, plain 5 gives -5 / -10 = 0.5. The result is not snapped to a step;
    // toPlain does that.
    if (span == 0.0) {
        return 0.0;
    }
    return clamp01((plain - minPlain) / span);
}

void RangeParameter::toString(ParamValue normalized, String128 string) const {
    if (string == nullptr) {
        return;
    }
    const ParamValue plain = toPlain(normalized);
    if (!printFloat(plain, info.stepCount > 0 ? 0 : precision, string, 128)) {
        string[0] = 0;
    }
}

bool RangeParameter::fromString(const TChar* string, ParamValue& normalized) const {
    ParamValue plain = 0.0;
    // Infinity would otherwise be clamped to an end of the range, and NaN would pass through the
    // clamp. Parsing into a local leaves the caller's value untouched on failure.
    if (!scanFloat(string, plain) || !std::isfinite(plain)) {
        return false;
    }
    normalized = toNormalized(plain);
    return true;
}

// --- StringListParameter ---

StringListParameter::StringListParameter(const TChar* title, ParamID tag, const TChar* units,
                                         int32 flags, UnitID unitID, const TChar* shortTitle)
    : Parameter(title, tag, units, 0.0, -1, flags, unitID, shortTitle) {
    // An empty list has a step count of -1, which keeps the rule of entries minus one from the
    // start. The conversions treat any count of 0 or less as having no choice to make.
    info.stepCount = -1;
}

StringListParameter::StringListParameter(const ParameterInfo& paramInfo) : Parameter(paramInfo) {
    // Overrides the count in the given record, since no entries exist yet; appendString builds it
    // up again.
    info.stepCount = -1;
}

StringListParameter::~StringListParameter() = default;

// Three entries give a step count of 2. A null string still takes a place, as an empty entry, so
// later indexes do not shift. Appending also changes the normalised value of existing entries:
// entry 1 of 2 is at 1.0, but at 0.5 once there are 3.
void StringListParameter::appendString(const TChar* string) {
    strings_.emplace_back(string != nullptr ? string : u"");
    info.stepCount = static_cast<int32>(strings_.size()) - 1;
}

bool StringListParameter::replaceString(int32 index, const TChar* string) {
    if (index < 0 || index >= getEntryCount()) {
        return false;
    }
    strings_[static_cast<std::size_t>(index)] = string != nullptr ? string : u"";
    return true;
}

ParamValue StringListParameter::toPlain(ParamValue normalized) const {
    if (info.stepCount <= 0) {
        return 0.0;
    }
    const ParamValue steps = info.stepCount;
    // Inverts toNormalized for each valid index. With 3 entries, entry 1 is stored as 0.5 and
    // comes back as floor(1.5) = 1; 1.0 gives 3 and is capped at 2.
    return std::min(steps, std::floor(clamp01(normalized) * (steps + 1.0)));
}

ParamValue StringListParameter::toNormalized(ParamValue plain) const {
    // A single entry has a step count of 0, which would divide by zero.
    if (info.stepCount <= 0) {
        return 0.0;
    }
    return clamp01(plain / static_cast<ParamValue>(info.stepCount));
}

void StringListParameter::toString(ParamValue normalized, String128 string) const {
    if (string == nullptr) {
        return;
    }
    const auto index = static_cast<std::size_t>(toPlain(normalized));
    // An empty list also yields index 0 from toPlain, so the bound must be checked before reading.
    if (index < strings_.size()) {
        copyString16(string, 128, strings_[index].c_str());
    } else {
        string[0] = 0;
    }
}

bool StringListParameter::fromString(const TChar* string, ParamValue& normalized) const {
    if (string == nullptr) {
        return false;
    }
    // With duplicate texts the first entry wins. A match at index 2 of 5 entries yields 2 / 4 =
    // 0.5.
    for (std::size_t k = 0; k < strings_.size(); ++k) {
        if (equals16(strings_[k].c_str(), string)) {
            normalized = toNormalized(static_cast<ParamValue>(k));
            return true;
        }
    }
    return false;
}

// --- ParameterContainer ---

ParameterContainer::ParameterContainer() = default;
ParameterContainer::~ParameterContainer() = default;

// Only reserves memory; the parameter count stays the same and more than `count` can still be
// added.
void ParameterContainer::init(int32 count) {
    if (count > 0) {
        params_.reserve(static_cast<std::size_t>(count));
    }
}

Parameter* ParameterContainer::addParameter(Parameter* p) {
    // Ownership is taken before the checks, so a refused parameter is deleted on return and the
    // caller must not touch it again. The null test comes first because the ID check reads through
    // the pointer.
    std::unique_ptr<Parameter> owned(p);
    if (!owned || getParameter(owned->getInfo().id) != nullptr) {
        return nullptr;
    }
    params_.push_back(std::move(owned));
    // Still valid after the move: the vector holds the pointer, and the parameter itself stays
    // where it is as the vector grows.
    return p;
}

Parameter* ParameterContainer::addParameter(const ParameterInfo& info) {
    return addParameter(new Parameter(info));
}

Parameter* ParameterContainer::addParameter(const TChar* title, const TChar* units, int32 stepCount,
                                            ParamValue defaultValueNormalized, int32 flags,
                                            ParamID tag, UnitID unitID, const TChar* shortTitle) {
    return addParameter(new Parameter(title, tag, units, defaultValueNormalized, stepCount, flags,
                                      unitID, shortTitle));
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const {
    if (index < 0 || index >= getParameterCount()) {
        return nullptr;
    }
    return params_[static_cast<std::size_t>(index)].get();
}

// Reads the ID from each parameter on every call, so there is no index to update when an ID is
// changed through getInfo.
Parameter* ParameterContainer::getParameter(ParamID tag) const {
    for (const auto& p : params_) {
        if (p->getInfo().id == tag) {
            return p.get();
        }
    }
    return nullptr;
}

// Destroys the parameter, so pointers to it obtained earlier become invalid. Those after it move
// down by one index.
bool ParameterContainer::removeParameter(ParamID tag) {
    for (auto it = params_.begin(); it != params_.end(); ++it) {
        if ((*it)->getInfo().id == tag) {
            params_.erase(it);
            return true;
        }
    }
    return false;
}

void ParameterContainer::removeAll() {
    params_.clear();
}

} // namespace zel::vst
