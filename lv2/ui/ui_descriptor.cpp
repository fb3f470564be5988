// The C entry points of the LV2 editor: the knob view embedded in the host's
// ui:parent window, port events into the editor's client, and the idle calls
// that run the view's 40 ms polling and its X events.
#include "lv2/ui/ui_descriptor.h"

#include "editor/plugin_view.h"
#include "lv2/ui/ui_client.h"
#include "lv2/ui/ui_frame.h"
#include "lv2_uris.h"

#include <X11/Xlib.h>

#include <cstring>
#include <new>
#include <string>

namespace zel::oneknob::lv2 {
namespace {

using namespace zel::vst;

// Stands for the effect as the view's owner: the LV2 editor talks to the
// plug-in only through the host's port writes.
class ViewOwner final : public FObject {
public:
    ZEL_VST_REFCOUNT_METHODS(FObject)
};

// One editor instance, handed to the host as its opaque handle. The client, frame and owner are
// built first because the view is made from the client and owner and later given the frame, so all
// three must outlive it.
struct Ui {
    Ui(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch,
       const LV2UI_Resize* resize)
        : client(write, controller, touch), frame(IPtr<UiFrame>::adopt(new UiFrame(resize))),
          owner(IPtr<ViewOwner>::adopt(new ViewOwner)) {}

    UiClient client;
    IPtr<UiFrame> frame;
    IPtr<ViewOwner> owner;
    // Null until makeKnobView returns. A bare pointer, so nothing drops its reference
    // automatically: release() has to do so before the struct is deleted.
    IPlugView* view = nullptr;
};

// Walks the host's array up to its null terminator. A null result means either that the feature is
// absent or that it carries no data, and callers treat both alike.
const void* findFeature(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) {
        return nullptr;
    }
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
    return nullptr;
}

// The X window the view made inside the parent: the last child.
unsigned long viewWindow(unsigned long parent) {
    // Opens a separate, short-lived connection just for this query; if that fails, the parent
    // itself stands in as the widget.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return parent;
    }
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    unsigned long found = parent;
    if (XQueryTree(display, parent, &root, &up, &children, &count) != 0 && count > 0) {
        // XQueryTree lists children bottom to top, so with three children index 2 is the topmost.
        found = children[count - 1];
    }
    if (children != nullptr) {
        XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// Teardown runs opposite to setup: the view detaches from the window, lets go of the frame, then
// loses its reference, all while the client and frame still exist.
void release(Ui* ui) {
    if (ui->view != nullptr) {
        ui->view->removed();
        ui->view->setFrame(nullptr);
        ui->view->release();
    }
    delete ui;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    void* parent = const_cast<void*>(findFeature(features, LV2_UI__parent));
    // Checked before anything is allocated, so there is nothing to undo. Touch and resize are
    // optional and may stay null.
    if (parent == nullptr || write == nullptr || bundlePath == nullptr || widget == nullptr) {
        return nullptr;
    }
    const auto* touch = static_cast<const LV2UI_Touch*>(findFeature(features, LV2_UI__touch));
    const auto* resize = static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize));
    Ui* ui = nullptr;
    try {
        ui = new Ui(write, controller, touch, resize);
        std::string bundle(bundlePath);
        // "/x/knob.lv2//" becomes "/x/knob.lv2", while a lone "/" is kept by the size test.
        while (bundle.size() > 1 && bundle.back() == '/') {
            bundle.pop_back();
        }
        ui->view = makeKnobView(ui->client, ui->owner.get(), bundle, issues::Format::lv2);
    } catch (...) {
        // Exceptions must not cross the C interface. The view is still null here, as its
        // assignment is the last step in the block, so a plain delete is enough; ui itself is null
        // if its construction threw.
        delete ui;
        return nullptr;
    }
    if (ui->view == nullptr || ui->view->setFrame(ui->frame.get()) != kResultOk ||
        ui->view->attached(parent, kPlatformTypeX11EmbedWindowID) != kResultOk) {
        release(ui);
        return nullptr;
    }
    ViewRect size{};
    if (resize != nullptr && resize->ui_resize != nullptr &&
        ui->view->getSize(&size) == kResultOk) {
        resize->ui_resize(resize->handle, size.getWidth(), size.getHeight());
    }
    *widget = reinterpret_cast<LV2UI_Widget>(viewWindow(reinterpret_cast<unsigned long>(parent)));
    return ui;
}

void cleanup(LV2UI_Handle handle) {
    release(static_cast<Ui*>(handle));
}

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
               const void* buffer) {
    // Format 0 is LV2's plain float control value; anything else is dropped.
    if (format != 0 || size != sizeof(float) || buffer == nullptr) {
        return;
    }
    float value = 0.0f;
    // Copied bytewise, so the host's buffer needs no particular alignment.
    std::memcpy(&value, buffer, sizeof value);
    static_cast<Ui*>(handle)->client.portEvent(port, value);
}

int idle(LV2UI_Handle handle) {
    static_cast<Ui*>(handle)->frame->idle();
    // Zero tells the host the editor is still open; a non-zero value would end the idle calls.
    return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &kIdle;
    }
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {ZEL_LV2_UI_URI, instantiate, cleanup, portEvent,
                                      extensionData};

} // namespace

const LV2UI_Descriptor* uiDescriptor(std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

} // namespace zel::oneknob::lv2
