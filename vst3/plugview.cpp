/*
 * Gives a plug-in view its default behaviour: it remembers the rectangle, parent window and frame
 * the host hands over, and declines input, focus and resizing. A derived view builds its window in
 * attachedToParent and tears it down in removedFromParent, or overrides the calls themselves.
 */
#include "vst3/plugview.h"

namespace zel::vst {

CPluginView::CPluginView(const ViewRect* r) {
    if (r != nullptr) {
        rect = *r;
    }
}

CPluginView::~CPluginView() = default;

tresult CPluginView::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (queryAs<IPlugView>(this, iid, obj)) {
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

tresult CPluginView::isPlatformTypeSupported(FIDString /*type*/) {
    return kNotImplemented;
}

tresult CPluginView::attached(void* parent, FIDString /*type*/) {
    // Set before the hook runs, so attachedToParent can already use getSystemWindow.
    systemWindow = parent;
    attachedToParent();
    return kResultOk;
}

tresult CPluginView::removed() {
    // Cleared before the hook, so inside removedFromParent isAttached is false and getSystemWindow
    // returns null; a view that needs the window there must keep its own copy.
    systemWindow = nullptr;
    removedFromParent();
    return kResultOk;
}

tresult CPluginView::onWheel(float /*distance*/) {
    return kResultFalse;
}

tresult CPluginView::onKeyDown(char16 /*key*/, int16 /*keyCode*/, int16 /*modifiers*/) {
    return kResultFalse;
}

tresult CPluginView::onKeyUp(char16 /*key*/, int16 /*keyCode*/, int16 /*modifiers*/) {
    return kResultFalse;
}

tresult CPluginView::getSize(ViewRect* size) {
    if (size == nullptr) {
        return kInvalidArgument;
    }
    *size = rect;
    return kResultTrue;
}

tresult CPluginView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) {
        return kInvalidArgument;
    }
    // Only records the new size; a view that must lay out its contents again has to override this.
    rect = *newSize;
    return kResultTrue;
}

tresult CPluginView::onFocus(TBool /*state*/) {
    return kResultFalse;
}

tresult CPluginView::setFrame(IPlugFrame* frame) {
    plugFrame = frame;
    return kResultTrue;
}

tresult CPluginView::canResize() {
    return kResultFalse;
}

tresult CPluginView::checkSizeConstraint(ViewRect* /*rect*/) {
    return kResultFalse;
}

} // namespace zel::vst
