/*
 * Keeps a log of the calls a plug-in makes to its host. Each interface method packs its arguments
 * into a HandlerCall and hands it to record(), which appends it and returns the configured result.
 * Readers copy the log out under the same mutex, so calls may arrive on another thread while a
 * test looks.
 */
#include "tests/host/component_handler.h"

namespace zel::testhost {

RecordingComponentHandler::RecordingComponentHandler(bool offerHandler2)
    : offerHandler2_(offerHandler2) {}

tresult RecordingComponentHandler::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IComponentHandler>(this, iid, obj)) {
        return kResultOk;
    }
    // When switched off, the query goes on to FObject as if the class did not implement the
    // interface.
    if (offerHandler2_ && queryAs<IComponentHandler2>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

tresult RecordingComponentHandler::record(HandlerCall call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Logged even when result_ is an error, so a refused call shows up too.
    calls_.push_back(std::move(call));
    return result_;
}

tresult RecordingComponentHandler::beginEdit(ParamID id) {
    // Fields the call has no use for stay zero or empty, which matters when a test compares whole
    // entries with ==.
    return record({HandlerCall::kBeginEdit, id, 0.0, 0, {}});
}

tresult RecordingComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    return record({HandlerCall::kPerformEdit, id, valueNormalized, 0, {}});
}

tresult RecordingComponentHandler::endEdit(ParamID id) {
    return record({HandlerCall::kEndEdit, id, 0.0, 0, {}});
}

tresult RecordingComponentHandler::restartComponent(int32 flags) {
    return record({HandlerCall::kRestartComponent, 0, 0.0, flags, {}});
}

tresult RecordingComponentHandler::setDirty(TBool state) {
    // Any non-zero state is stored as 1, so entries compare equal whatever value the caller used
    // for true.
    return record({HandlerCall::kSetDirty, 0, 0.0, state != 0 ? 1 : 0, {}});
}

tresult RecordingComponentHandler::requestOpenEditor(FIDString name) {
    // A std::string must not be built from null, so a null name is logged as an empty one.
    return record({HandlerCall::kRequestOpenEditor, 0, 0.0, 0, name != nullptr ? name : ""});
}

tresult RecordingComponentHandler::startGroupEdit() {
    return record({HandlerCall::kStartGroupEdit, 0, 0.0, 0, {}});
}

tresult RecordingComponentHandler::finishGroupEdit() {
    return record({HandlerCall::kFinishGroupEdit, 0, 0.0, 0, {}});
}

std::vector<HandlerCall> RecordingComponentHandler::calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<HandlerCall> RecordingComponentHandler::calls(HandlerCall::Kind kind) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HandlerCall> out;
    for (const auto& c : calls_) {
        if (c.kind == kind) {
            out.push_back(c);
        }
    }
    return out;
}

std::size_t RecordingComponentHandler::count(HandlerCall::Kind kind) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_) {
        n += c.kind == kind ? 1 : 0;
    }
    return n;
}

void RecordingComponentHandler::setResult(tresult result) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Applies to later calls only; clear() leaves it in place.
    result_ = result;
}

void RecordingComponentHandler::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

} // namespace zel::testhost
