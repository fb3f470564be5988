// CPluginView: a counted IPlugView that keeps the view rectangle, the parent
// window the host attached it to (the system window) and the host's frame.
#pragma once

#include "vst3/fobject.h"
#include "vst3/view.h"

namespace zel::vst {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    ~CPluginView() override;

    tresult queryInterface(const TUID iid, void** obj) override; // IPlugView, FUnknown
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    const ViewRect& getRect() const { return rect; }
    void setRect(const ViewRect& r) { rect = r; }
    bool isAttached() const { return systemWindow != nullptr; }
    void* getSystemWindow() const { return systemWindow; }
    IPlugFrame* getFrame() const { return plugFrame.get(); }

    // Called by the default attached/removed.
    virtual void attachedToParent() {}
    virtual void removedFromParent() {}

    // --- IPlugView defaults
    tresult isPlatformTypeSupported(FIDString type) override; // kNotImplemented
    // Records the parent as the system window, calls attachedToParent; kResultOk.
    tresult attached(void* parent, FIDString type) override;
    // Clears the system window, calls removedFromParent; kResultOk.
    tresult removed() override;
    tresult onWheel(float distance) override;                               // kResultFalse
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override; // kResultFalse
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;   // kResultFalse
    tresult getSize(ViewRect* size) override;     // the rectangle; kInvalidArgument for null
    tresult onSize(ViewRect* newSize) override;   // stores it; kInvalidArgument for null
    tresult onFocus(TBool state) override;        // kResultFalse
    tresult setFrame(IPlugFrame* frame) override; // keeps a counted reference
    tresult canResize() override;                 // kResultFalse
    tresult checkSizeConstraint(ViewRect* rect) override; // kResultFalse

protected:
    ViewRect rect;
    void* systemWindow = nullptr;
    IPtr<IPlugFrame> plugFrame;
};

} // namespace zel::vst
