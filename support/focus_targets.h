// The editor's keyboard focus targets in Tab order, numbered once for the
// knob view, which moves the focus, and the header bar, which shows it on
// its buttons.
#pragma once

#include <cstdint>

namespace zel::issue_ui {

// The knob, the power button and the header bar's buttons; none before the
// first focus.
enum FocusTarget : std::int32_t {
    focusNone = -1,
    focusKnob = 0,
    focusPower = 1,
    focusUndo = 2,
    focusRedo = 3,
    focusHelp = 4,
};
inline constexpr std::int32_t focusTargets = 5;

} // namespace zel::issue_ui
