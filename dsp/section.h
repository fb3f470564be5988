// A second-order section in transposed direct form II, written once for one
// channel (double) and for two side by side (lanes::V2).
#pragma once

#include "dsp/lanes.h"
#include "dsp/ops.h"

namespace zel::dsp {

// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct SectionCoefficients {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// The coefficients of two sections side by side, one in each lane.
struct PairSectionCoefficients {
    lanes::V2 b0, b1, b2, a1, a2;
};

// left's coefficients in the low lane, right's in the high one.
inline PairSectionCoefficients pairOf(const SectionCoefficients& left,
                                      const SectionCoefficients& right) {
    return {lanes::make(left.b0, right.b0), lanes::make(left.b1, right.b1),
            lanes::make(left.b2, right.b2), lanes::make(left.a1, right.a1),
            lanes::make(left.a2, right.a2)};
}

// Both lanes with the one set.
inline PairSectionCoefficients splat(const SectionCoefficients& c) {
    return pairOf(c, c);
}

// One sample x through the section with states z1, z2; returns the output.
// Coefficients: SectionCoefficients with double, PairSectionCoefficients
// with lanes::V2.
template <class Coefficients, class T>
inline T sectionStep(const Coefficients& c, T& z1, T& z2, T x) {
    using namespace ops;
    const T y = add(mul(c.b0, x), z1);
    z1 = add(sub(mul(c.b1, x), mul(c.a1, y)), z2);
    z2 = sub(mul(c.b2, x), mul(c.a2, y));
    return y;
}

} // namespace zel::dsp
