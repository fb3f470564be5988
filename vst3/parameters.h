// Controller parameters: Parameter (a normalised value with its host-facing
// ParameterInfo), RangeParameter (a plain range), StringListParameter (a list
// of named entries) and ParameterContainer, which owns them.
#pragma once

#include "vst3/controller.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::vst {

// A parameter as the controller keeps it. The value is normalised (0..1).
// Plain values and text go through the virtual conversions below.
class Parameter {
public:
    Parameter();
    explicit Parameter(const ParameterInfo& info);
    Parameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
              ParamValue defaultValueNormalized = 0.0, int32 stepCount = 0,
              int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
              const TChar* shortTitle = nullptr);
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;
    virtual ~Parameter();

    const ParameterInfo& getInfo() const { return info; }
    ParameterInfo& getInfo() { return info; }
    void setUnitID(UnitID id) { info.unitId = id; }
    UnitID getUnitID() const { return info.unitId; }
    int32 getPrecision() const { return precision; }
    void setPrecision(int32 digits) { precision = digits; }

    virtual ParamValue getNormalized() const { return valueNormalized; }
    // Clamps to 0..1 (a NaN is refused); true when the value changed.
    virtual bool setNormalized(ParamValue value);

    // Writes the value's text into a String128. The default writes "On"/"Off"
    // for a two-state parameter and the number with getPrecision() digits
    // otherwise.
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    // Reads text back into a normalised value; false when it does not parse.
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;

    // Plain <-> normalised; the identity here.
    virtual ParamValue toPlain(ParamValue valueNormalized) const;
    virtual ParamValue toNormalized(ParamValue plainValue) const;

protected:
    ParameterInfo info;
    ParamValue valueNormalized = 0.0;
    int32 precision = 4;
};

// A parameter over a plain range [min, max]; with a step count above 0 the
// plain values are min + k * (max - min) / stepCount.
class RangeParameter : public Parameter {
public:
    RangeParameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
                   ParamValue minPlain = 0.0, ParamValue maxPlain = 1.0,
                   ParamValue defaultValuePlain = 0.0, int32 stepCount = 0,
                   int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
                   const TChar* shortTitle = nullptr);
    RangeParameter(const ParameterInfo& paramInfo, ParamValue minPlain, ParamValue maxPlain);
    ~RangeParameter() override;

    ParamValue getMin() const { return minPlain; }
    ParamValue getMax() const { return maxPlain; }
    void setMin(ParamValue value) { minPlain = value; }
    void setMax(ParamValue value) { maxPlain = value; }

    // The plain value as a number (an integer when stepped).
    void toString(ParamValue valueNormalized, String128 string) const override;
    // Reads a plain number and normalises it (clamped to 0..1).
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

protected:
    ParamValue minPlain;
    ParamValue maxPlain;
};

// A list parameter: entry k of n has the normalised value k / (n - 1). The
// step count follows the number of entries.
class StringListParameter : public Parameter {
public:
    StringListParameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
                        int32 flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList,
                        UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);
    StringListParameter(const ParameterInfo& paramInfo);
    ~StringListParameter() override;

    void appendString(const TChar* string);
    bool replaceString(int32 index, const TChar* string);
    int32 getEntryCount() const { return static_cast<int32>(strings_.size()); }

    // The entry's text.
    void toString(ParamValue valueNormalized, String128 string) const override;
    // Finds the entry with exactly this text.
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    // Entry index <-> normalised value.
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

private:
    std::vector<std::u16string> strings_;
};

// Owns the controller's parameters, in the order they were added.
class ParameterContainer {
public:
    ParameterContainer();
    ~ParameterContainer();
    ParameterContainer(const ParameterContainer&) = delete;
    ParameterContainer& operator=(const ParameterContainer&) = delete;

    // Reserves room for `count` parameters.
    void init(int32 count = 10);

    // Takes ownership of `p` and returns it; a null pointer or a parameter
    // whose ID is already held is refused (deleted) and yields null.
    Parameter* addParameter(Parameter* p);
    Parameter* addParameter(const ParameterInfo& info);
    Parameter* addParameter(const TChar* title, const TChar* units, int32 stepCount,
                            ParamValue defaultValueNormalized, int32 flags, ParamID tag,
                            UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);

    int32 getParameterCount() const { return static_cast<int32>(params_.size()); }
    // Null past the end.
    Parameter* getParameterByIndex(int32 index) const;
    // Null for an ID not held.
    Parameter* getParameter(ParamID tag) const;

    bool removeParameter(ParamID tag);
    void removeAll();

private:
    std::vector<std::unique_ptr<Parameter>> params_;
};

} // namespace zel::vst
