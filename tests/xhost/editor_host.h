// EditorHost: one effect instance with its "editor" view open in a top-level
// window of the test host, the way a Linux host shows a plug-in editor: the
// view gets a HostFrame (with its run loop) and the window's ID as parent.
#pragma once

#include "tests/host/host_module.h"
#include "tests/host/plugin_instance.h"
#include "tests/xhost/host_frame.h"
#include "tests/xhost/x_host.h"

#include <memory>
#include <string>

namespace zel::xhost {

class EditorHost {
public:
    // Makes and initialises an instance of the module's audio effect class and
    // its editor view, in a new window at (x, y). Null on failure (*error).
    static std::unique_ptr<EditorHost> open(XHost& x, const testhost::Module& module, int x0,
                                            int y0, std::string* error = nullptr);
    // Removes the view when attached, releases it, ends the instance.
    ~EditorHost();
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    // setFrame, then attached with the window as an X11 embed parent.
    tresult attach();
    tresult remove();
    bool isAttached() const { return attached_; }

    IPlugView* view() const { return view_.get(); }
    HostFrame& frame() const { return *frame_; }
    testhost::PluginInstance& plugin() const { return *plugin_; }
    Window window() const { return window_; }
    XHost& x() const { return x_; }

    // The amount as the host reads it (the normalised parameter 1).
    double amount() const;
    // The editor's window inside the host window, 0 when there is none.
    Window editorWindow() const;
    // A screenshot of the host window once the editor has drawn.
    Image capture();
    // Lets the editor handle what is pending (events, timers) for a while.
    void settle(int milliseconds = 120) { frame_->runFor(milliseconds); }

private:
    EditorHost(XHost& x, std::unique_ptr<testhost::PluginInstance> plugin, IPtr<IPlugView> view,
               Window window);

    XHost& x_;
    std::unique_ptr<testhost::PluginInstance> plugin_;
    IPtr<IPlugView> view_;
    Window window_;
    IPtr<HostFrame> frame_;
    bool attached_ = false;
};

} // namespace zel::xhost
