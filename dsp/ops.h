// The two-lane operations under the same names for one double, so that one
// template body serves a single channel and a pair, with the same operations
// in the same order (and so the same numbers) in each lane.
#pragma once

#include "dsp/flush.h"
#include "dsp/lanes.h"

namespace zel::dsp::ops {

using lanes::add;
using lanes::flush;
using lanes::mul;
using lanes::sub;

inline double add(double a, double b) {
    return a + b;
}
inline double sub(double a, double b) {
    return a - b;
}
inline double mul(double a, double b) {
    return a * b;
}
inline double flush(double v, double threshold) {
    return dsp::flush(v, threshold);
}

// v in the form of `like`: the double itself, or both lanes set to it.
inline double splatLike(double v, double) {
    return v;
}
inline lanes::V2 splatLike(double v, lanes::V2) {
    return lanes::splat(v);
}

} // namespace zel::dsp::ops
