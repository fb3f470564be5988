/*
 * Ties a plug-in instance, its editor view and an X window together for as long as the editor is
 * open. open creates them in that order and gives up with null at the first failure, so a finished
 * EditorHost has all three. attach then connects the view to the frame and the window, and running
 * the frame's loop lets the editor handle events and draw.
 */
#include "tests/xhost/editor_host.h"

#include "vst3/controller.h"

namespace zel::xhost {

std::unique_ptr<EditorHost> EditorHost::open(XHost& x, const testhost::Module& module, int x0,
                                             int y0, std::string* error) {
    const testhost::ClassInfo* cls = module.findClass(kVstAudioEffectClass);
    if (cls == nullptr) {
        if (error != nullptr) {
            *error = "no audio effect class";
        }
        return nullptr;
    }
    auto plugin = testhost::PluginInstance::create(module, cls->cid, error);
    if (!plugin || plugin->initialize() != kResultOk) {
        if (error != nullptr && plugin) {
            *error = "initialize failed";
        }
        return nullptr;
    }
    auto view = IPtr<IPlugView>::adopt(plugin->controller()->createView("editor"));
    if (!view) {
        if (error != nullptr) {
            *error = "no editor view";
        }
        return nullptr;
    }
    // The view is asked for its size first, so the window is created to fit it.
    ViewRect size{};
    view->getSize(&size);
    const Window window = x.createWindow(x0, y0, size.getWidth(), size.getHeight(), "ZEL xhost");
    return std::unique_ptr<EditorHost>(
        new EditorHost(x, std::move(plugin), std::move(view), window));
}

EditorHost::EditorHost(XHost& x, std::unique_ptr<testhost::PluginInstance> plugin,
                       IPtr<IPlugView> view, Window window)
    : x_(x), plugin_(std::move(plugin)), view_(std::move(view)), window_(window) {
    // Both callbacks hold a bare this pointer, so the frame's loop must not be run once this
    // object is gone.
    frame_ = owned<HostFrame>([this](int w, int h) { x_.resizeWindow(window_, w, h); },
                              [this] { x_.drain(); });
}

// The order matters: the view leaves its parent window and lets go of the frame, then it is
// released before the instance that made it, and the window goes last.
EditorHost::~EditorHost() {
    if (attached_) {
        remove();
    }
    if (view_) {
        view_->setFrame(nullptr);
    }
    view_ = nullptr;
    plugin_.reset();
    x_.destroyWindow(window_);
}

tresult EditorHost::attach() {
    // The frame comes first because the view may need its run loop while it attaches.
    view_->setFrame(frame_.get());
    const tresult r =
        view_->attached(reinterpret_cast<void*>(window_), kPlatformTypeX11EmbedWindowID);
    attached_ = r == kResultOk;
    if (attached_) {
        settle();
    }
    return r;
}

tresult EditorHost::remove() {
    const tresult r = view_->removed();
    // Cleared whatever removed answered, so the destructor does not call it a second time.
    attached_ = false;
    x_.sync();
    return r;
}

double EditorHost::amount() const {
    return plugin_->controller()->getParamNormalized(1);
}

Window EditorHost::editorWindow() const {
    const auto list = x_.children(window_);
    return list.empty() ? 0 : list.front();
}

Image EditorHost::capture() {
    settle(60);
    return x_.capture(window_);
}

} // namespace zel::xhost
