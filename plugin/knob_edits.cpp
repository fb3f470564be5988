// The effect's KnobClient side: editor gestures reported to the host as
// begin, perform and end of edit, and guarded undo and redo steps.
#include "plugin/effect.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob {

using namespace zel::vst;

double Effect::amount() {
    return cells.amount();
}

bool Effect::bypassed() {
    return cells.bypassed();
}

// openGesture takes the handler here once, and the whole gesture uses it. If the host sets another
// handler during a drag, perform and end still reach the one that saw beginEdit.
void Effect::refreshGestureHandler() {
    IComponentHandler* current = getComponentHandler();
    if (current != gestureHandler.get()) {
        gestureHandler = current;
    }
}

void Effect::openGesture(int32 param) {
    gestureOpen = true;
    gestureParam = param;
    refreshGestureHandler();
    // The local IPtr holds its own reference, so the handler outlives the call even if the host
    // re-enters and the gesture ends inside it.
    if (IPtr<IComponentHandler> handler = gestureHandler) {
        handler->beginEdit(static_cast<ParamID>(param));
    }
}

void Effect::beginKnobEdit() {
    // A begin during an open gesture is ignored, whichever parameter that gesture is for.
    // beginPowerEdit instead ends the open one first.
    if (gestureOpen) {
        return;
    }
    openGesture(static_cast<int32>(kAmountId));
}

void Effect::setKnobAmount(double value) {
    if (!gestureOpen || gestureParam != static_cast<int32>(kAmountId) || !std::isfinite(value) ||
        parameters.getParameter(kAmountId) == nullptr) {
        return;
    }
    // Non-finite values were turned away above because clamp would let a NaN through. A drag to
    // 1.2 is stored as 1.0.
    const double stored = std::clamp(value, 0.0, 1.0);
    const std::uint64_t e = cells.lockWriters();
    cells.writeAmount(stored);
    cells.unlockWriters(e);
    // The cells already hold the new amount here. On failure the host gets no performEdit and the
    // state is not marked dirty.
    if (setParameterObject(kAmountId, stored) != kResultOk) {
        return;
    }
    if (IPtr<IComponentHandler> handler = gestureHandler) {
        handler->performEdit(kAmountId, cells.amount());
    }
    setDirty(true);
}

void Effect::endKnobEdit() {
    if (!gestureOpen) {
        return;
    }
    // The gesture is closed and the handler taken out before endEdit, so a call back from the host
    // finds no gesture open.
    gestureOpen = false;
    IPtr<IComponentHandler> handler = std::move(gestureHandler);
    gestureHandler = nullptr;
    if (handler) {
        handler->endEdit(static_cast<ParamID>(gestureParam));
    }
}

void Effect::beginPowerEdit() {
    endKnobEdit();
    openGesture(static_cast<int32>(kBypassId));
}

void Effect::setPowerBypass(bool on) {
    if (!gestureOpen || gestureParam != static_cast<int32>(kBypassId) ||
        parameters.getParameter(kBypassId) == nullptr) {
        return;
    }
    const std::uint64_t e = cells.lockWriters();
    cells.writeBypass(on);
    cells.unlockWriters(e);
    if (setParameterObject(kBypassId, on ? 1.0 : 0.0) != kResultOk) {
        return;
    }
    if (IPtr<IComponentHandler> handler = gestureHandler) {
        handler->performEdit(kBypassId, cells.bypassed() ? 1.0 : 0.0);
    }
    setDirty(true);
}

void Effect::endPowerEdit() {
    endKnobEdit();
}

std::uint64_t Effect::historyRevision(bool power) {
    return power ? cells.bypassRevision.load() : cells.amountRevision.load();
}

// Applies an undo or redo step only if the parameter still has the expected value and revision.
// False tells the caller that the step did not hold.
bool Effect::setHistoryValue(bool power, double expected, std::uint64_t revision, double value) {
    const ParamID id = power ? kBypassId : kAmountId;
    if (!gestureOpen || !std::isfinite(value) || gestureParam != static_cast<int32>(id)) {
        return false;
    }
    std::atomic<std::uint64_t>& counter = power ? cells.bypassRevision : cells.amountRevision;
    const auto current = [&] { return power ? (cells.bypassed() ? 1.0 : 0.0) : cells.amount(); };

    const std::uint64_t e = cells.lockWriters();
    // Tested under the writer lock, so no other locked writer can slip in between the test and the
    // write.
    if (counter.load() != revision || changedValue(current(), expected)) {
        cells.abandonWriters(e);
        return false;
    }
    if (power) {
        cells.writeBypass(value >= 0.5);
    } else {
        cells.writeAmount(value);
    }
    cells.unlockWriters(e);
    setParameterObject(id, value);

    // The lock is released by now, so another change may have arrived. A moved revision ends the
    // step before the host is told.
    if (counter.load() != revision) {
        return false;
    }
    const double again = current();
    if (changedValue(again, value)) {
        return false;
    }
    if (IPtr<IComponentHandler> handler = gestureHandler) {
        handler->performEdit(id, value);
    }
    setDirty(true);
    // performEdit runs host code that may change the parameter, so the revision is compared once
    // more before success is reported.
    return counter.load() == revision && !changedValue(again, value);
}

} // namespace zel::oneknob
