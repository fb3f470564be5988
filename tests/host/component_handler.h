// RecordingComponentHandler: the host's IComponentHandler (and, unless
// switched off, IComponentHandler2) that records every call in order.
#pragma once

#include "vst3/controller.h"
#include "vst3/fobject.h"

#include <mutex>
#include <string>
#include <vector>

namespace zel::testhost {

using namespace zel::vst;

struct HandlerCall {
    enum Kind {
        kBeginEdit,
        kPerformEdit,
        kEndEdit,
        kRestartComponent,
        kSetDirty,
        kRequestOpenEditor,
        kStartGroupEdit,
        kFinishGroupEdit,
    };
    Kind kind;
    ParamID id = 0;       // edits
    ParamValue value = 0; // performEdit
    int32 flags = 0;      // restartComponent; setDirty: 0 or 1
    std::string name;     // requestOpenEditor

    friend bool operator==(const HandlerCall&, const HandlerCall&) = default;
};

class RecordingComponentHandler : public FObject,
                                  public IComponentHandler,
                                  public IComponentHandler2 {
public:
    // With `offerHandler2` false, queryInterface refuses IComponentHandler2.
    explicit RecordingComponentHandler(bool offerHandler2 = true);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;

    tresult setDirty(TBool state) override;
    tresult requestOpenEditor(FIDString name) override;
    tresult startGroupEdit() override;
    tresult finishGroupEdit() override;

    std::vector<HandlerCall> calls() const;
    // Calls of one kind only.
    std::vector<HandlerCall> calls(HandlerCall::Kind kind) const;
    std::size_t count(HandlerCall::Kind kind) const;
    void clear();
    // Every call answers this result (kResultOk unless set).
    void setResult(tresult result);

private:
    tresult record(HandlerCall call);

    bool offerHandler2_;
    tresult result_ = kResultOk;
    mutable std::mutex mutex_;
    std::vector<HandlerCall> calls_;
};

} // namespace zel::testhost
