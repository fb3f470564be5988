// Linear value changes: a ramp over a fixed number of steps, and a slew that
// moves by a fixed step toward its target.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zel::dsp {

// A value that reaches a new target in equal steps; the last step lands
// exactly on the target.
class LinearRamp {
public:
    explicit LinearRamp(double v = 0.0) : value_(v), target_(v) {}

    // Holds v with no ramp running.
    void reset(double v) {
        value_ = v;
        target_ = v;
        step_ = 0.0;
        stepsLeft_ = 0;
    }

    // Starts over from the current value: steps >= 1 moves to target.
    void rampTo(double target, std::int32_t steps) {
        target_ = target;
        stepsLeft_ = steps;
        step_ = (target_ - value_) / steps;
    }

    // One step; nothing when no ramp runs.
    void advance() {
        if (stepsLeft_ > 0) {
            value_ += step_;
            stepsLeft_ -= 1;
            if (stepsLeft_ == 0) {
                value_ = target_;
            }
        }
    }

    bool running() const { return stepsLeft_ > 0; }
    double value() const { return value_; }
    double target() const { return target_; }
    std::int32_t stepsLeft() const { return stepsLeft_; }

private:
    double value_ = 0.0;
    double target_ = 0.0;
    double step_ = 0.0;
    std::int32_t stepsLeft_ = 0;
};

// value moved by step toward target, never past it.
inline double slewToward(double value, double target, double step) {
    if (value < target) {
        return std::min(target, value + step);
    }
    if (value > target) {
        return std::max(target, value - step);
    }
    return value;
}

} // namespace zel::dsp
