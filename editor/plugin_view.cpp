/*
 * Puts the knob editor into a window the host owns on X11: opens its own display connection,
 * embeds a child window in the host's parent and stacks a header strip above the knob view.
 * makeKnobView creates the object, attached builds the parts and removed takes them down. Host
 * input, timer ticks and socket wakeups run inside turn, which also handles queued events and
 * paints. Parts removed during a turn wait in graveyard_ until the outermost turn ends. In a host
 * whose frame offers no run loop, setFactoryHostContext has to come before attached.
 */
#include "editor/plugin_view.h"

#include "editor/knob_keys.h"
#include "editor/knob_view.h"
#include "editor/plugin_view_header.h"
#include "editor/plugin_view_probe.h"
#include "editor/x11/connection.h"
#include "editor/x11/embed_window.h"
#include "support/x11/base/run_loop.h"
#include "vst3/plugview.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace zel::oneknob {

using namespace zel::vst;

namespace {

constexpr int32 baseWidth = static_cast<int32>(KnobView::baseWidth);
// With baseWidth this fixes the editor's shape, 157 by 150. onSize and layout repeat these numbers
// as literals, so a change here has to be made there too.
constexpr int32 baseHeight = 150;

// Built on first use, so it exists whenever it is asked for. setFactoryHostContext fills it and
// findRunLoop reads it when the frame has no run loop to offer.
IPtr<FUnknown>& factoryContext() {
    static IPtr<FUnknown> context;
    return context;
}

// The knob view's counted reference on the effect.
class OwnerReference final : public KnobOwner {
public:
    explicit OwnerReference(FUnknown* owner) : owner_(owner) {}
    void addRef() override { owner_->addRef(); }
    void release() override { owner_->release(); }

private:
    // A plain pointer that holds no count of its own. It stays valid because NativeKnobView
    // declares owner_ before ownerReference_ and so destroys owner_ later.
    FUnknown* owner_;
};

class NativeKnobView final : public CPluginView,
                             public IPlugViewContentScaleSupport,
                             public KnobPlatform,
                             public x11::WindowHandler {
public:
    // Remembers the creating thread, since attached refuses every other one. The rect starts at
    // the base size, so attachTo and setContentScaleFactor have a size to work from before the
    // host sends one.
    NativeKnobView(KnobClient& client, FUnknown* owner, std::string bundle, issues::Format format)
        : CPluginView(nullptr), client_(client), owner_(owner), ownerReference_(owner),
          bundle_(std::move(bundle)), format_(format), uiThread_(std::this_thread::get_id()) {
        rect = ViewRect{0, 0, baseWidth, baseHeight};
    }

    ~NativeKnobView() override {
        // Needed even if the host drops the view while it is attached: left to themselves the
        // members would end in reverse order of declaration, bridge_ and connection_ before the
        // header and window built on them.
        removed();
        graveyard_.clear();
    }

    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (queryAs<IPlugViewContentScaleSupport>(this, iid, obj)) {
            return kResultOk;
        }
        return CPluginView::queryInterface(iid, obj);
    }
    // The interface bases share the one count kept by CPluginView, so a reference taken through
    // one of them can be released through another.
    uint32 addRef() override { return CPluginView::addRef(); }
    uint32 release() override { return CPluginView::release(); }

    // ---------------------------------------------------------------- IPlugView

    tresult isPlatformTypeSupported(FIDString type) override {
        return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0
                   ? kResultTrue
                   : kResultFalse;
    }

    tresult attached(void* parent, FIDString type) override {
        // A second attach would overwrite live parts, and one made from inside removed would build
        // new parts halfway through the teardown.
        if (parent == nullptr || knobView_ || removing_) {
            return kResultFalse;
        }
        if (std::this_thread::get_id() != uiThread_ || type == nullptr ||
            std::strcmp(type, kPlatformTypeX11EmbedWindowID) != 0) {
            return kResultFalse;
        }
        // No exception may cross into the host. removed then ends whatever attachTo had already
        // stored in the members.
        try {
            return attachTo(reinterpret_cast<unsigned long>(parent), parent);
        } catch (...) {
            removed();
            return kResultFalse;
        }
    }

    tresult removed() override {
        if (removing_) {
            return kResultOk;
        }
        // If a call below leads back into removed, the flag makes the inner call return at once.
        // It is cleared at the end, so the view can be attached again.
        removing_ = true;
        Parts parts;
        // The members are emptied before anything is shut down, so a callback made by dismiss or
        // detach finds no window: redraw, for one, then does nothing.
        parts.knob = std::move(knobView_);
        parts.header = std::move(header_);
        parts.container = std::move(container_);
        parts.connection = std::move(connection_);
        parts.bridge = std::move(bridge_);
        systemWindow = nullptr;
        if (parts.header) {
            parts.header->dismiss();
        }
        if (parts.knob) {
            parts.knob->detach();
        }
        if (parts.bridge) {
            // Nothing of the bridge runs again; it ends with the parts.
            parts.bridge->stopTimer(timer_);
            parts.bridge->unwatch(watch_);
        }
        timer_ = watch_ = 0;
        if (turns_ > 0) {
            // A call of ours is still on the stack: end the parts after it.
            graveyard_.push_back(std::move(parts));
        } else {
            parts.end();
        }
        removing_ = false;
        return kResultOk;
    }

    tresult onWheel(float distance) override {
        return hostInput([&] {
            hideTip();
            return knobView_ && knobView_->hostWheel(static_cast<double>(distance));
        });
    }

    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override {
        return hostInput([&] {
            hideTip();
            return knobView_ && knobView_->hostText(key, keyCode, modifiers);
        });
    }

    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override {
        return hostInput([&] {
            // The key and its code become the one number handleKey takes. Bit 0 of the modifiers
            // goes on as shift, and the final false marks a release.
            return knobView_ &&
                   knobView_->handleKey(hostKey(key, keyCode), (modifiers & 1) != 0, false);
        });
    }

    tresult onSize(ViewRect* newSize) override {
        if (newSize == nullptr) {
            return kInvalidArgument;
        }
        const int32 w = newSize->right - newSize->left;
        const int32 h = newSize->bottom - newSize->top;
        // The limits are half and four times the base size: 78.5 cut to 78 and 628 for the width,
        // 75 and 600 for the height.
        if (w < 78 || w > 628 || h < 75 || h > 600) {
            return kResultFalse;
        }
        // Allows for rounding to whole pixels but not for another shape. Width 236 asks for
        // 225.48, so a height of 225 passes and 227, off by 1.52, is refused.
        if (std::fabs(h - static_cast<double>(w * 150) / 157) > 1.1) {
            return kResultFalse;
        }
        // Set before layout because painting and mouse handling work out the header's height from
        // rect. Before attaching, layout returns at once and attachTo later uses the size kept
        // here.
        rect = *newSize;
        turn([&] { layout(w, h); });
        return kResultOk;
    }

    tresult onFocus(TBool state) override {
        if (!knobView_) {
            return kResultFalse;
        }
        turn([&] {
            if (knobView_) {
                knobView_->hostFocus(state != 0);
            }
        });
        return kResultOk;
    }

    // The size follows the content scale, not the user's dragging; onSize still takes any size
    // within its limits.
    tresult canResize() override { return kResultFalse; }

    tresult checkSizeConstraint(ViewRect* r) override {
        if (r == nullptr) {
            return kInvalidArgument;
        }
        r->right = r->left + baseWidth;
        r->bottom = r->top + baseHeight;
        return kResultOk;
    }

    // ---------------------------------------------------------------- content scale

    tresult setContentScaleFactor(ScaleFactor factor) override {
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(factor >= 1.0f && factor <= 4.0f)) {
            return kResultFalse;
        }
        // A factor of 1.5 gives 235.5 by 225, rounded to 236 by 225, which onSize accepts.
        ViewRect r{0, 0, static_cast<int32>(std::lround(baseWidth * static_cast<double>(factor))),
                   static_cast<int32>(std::lround(baseHeight * static_cast<double>(factor)))};
        // The size already fits, so the host is not asked to resize; only the scale the header
        // draws at may still differ.
        if (r.getWidth() == rect.getWidth() && r.getHeight() == rect.getHeight()) {
            setScale(static_cast<double>(factor));
            return kResultOk;
        }
        tresult result = kResultFalse;
        if (IPlugFrame* frame = getFrame()) {
            // The host resizes its window and then applies the size with onSize.
            result = frame->resizeView(this, &r) == kResultOk ? kResultOk : kResultFalse;
        } else {
            result = onSize(&r);
        }
        // The scale changes only once the size was accepted; after a refusal the header keeps
        // drawing at the old one.
        if (result == kResultOk) {
            setScale(static_cast<double>(factor));
        }
        return result;
    }

    // ---------------------------------------------------------------- KnobPlatform

    void redraw() override {
        // Only marks the window as out of date. The painting comes at the end of a turn, so
        // several changes in one turn can share it.
        if (container_) {
            container_->invalidate();
        }
    }
    bool inWindow() override { return container_ != nullptr; }
    void startTimer(double seconds) override {
        // Ends the earlier timer first: timer_ holds a single id, and a second timer would leave
        // the first one running with no way to stop it.
        stopTimer();
        if (!bridge_) {
            return;
        }
        timer_ = bridge_->startRepeating(seconds, [this] {
            turn([this] {
                pumpEvents();
                // Tested after the events were pumped, since handling one of them can end with the
                // host removing the view.
                if (knobView_) {
                    knobView_->syncHost();
                }
            });
        });
    }
    void stopTimer() override {
        if (bridge_ && timer_ != 0) {
            bridge_->stopTimer(timer_);
        }
        timer_ = 0;
    }
    void responderChanged(Responder responder) override {
        // An open field needs the keys, even in a host that does not forward
        // them; it gives them back when it closes.
        if (container_ && responder == Responder::entry) {
            container_->claimKeyboard();
        } else if (container_ && responder_ == Responder::entry) {
            container_->returnKeyboard();
        }
        // Replaced only now, because the test above needs the former responder to see that the
        // entry field is giving up the keyboard.
        responder_ = responder;
        redraw();
    }
    std::string clipboardText() override { return container_ ? container_->clipboard() : ""; }
    void setClipboardText(const std::string& text) override {
        if (container_) {
            container_->setClipboard(text, CurrentTime);
        }
    }
    // Only unmaps the window; the window object and the connection live on until removed.
    void removeFromParent() override {
        if (container_ && connection_) {
            XUnmapWindow(connection_->display(), container_->id());
        }
    }

    // ---------------------------------------------------------------- window events

    void paint(cairo_t* cr) override {
        const double w = rect.getWidth(), h = rect.getHeight();
        const double top = HeaderStrip::heightFor(w);
        cairo_set_source_rgb(cr, 0.075, 0.078, 0.082);
        cairo_paint(cr);
        if (knobView_) {
            cairo_save(cr);
            // Moves the origin below the header, so the knob view draws from its own 0,0. The clip
            // keeps it from painting over the header strip.
            cairo_translate(cr, 0, top);
            cairo_rectangle(cr, 0, 0, w, h - top);
            cairo_clip(cr);
            knobView_->paint(cr);
            cairo_restore(cr);
        }
        if (header_) {
            header_->paint(cr);
        }
    }

    void mouseDown(double x, double y, int clicks, unsigned modifiers) override {
        const double top = HeaderStrip::heightFor(rect.getWidth());
        hideTip();
        // The area where the press began owns the whole gesture. A drag started on the knob still
        // reaches it when the pointer moves up over the header, with a negative y.
        mouseInKnob_ = y >= top;
        if (knobView_ && mouseInKnob_) {
            knobView_->mouseDown(x, y - top, clicks, modifiers);
        } else if (header_ && !mouseInKnob_) {
            mouseInHeader_ = true;
            header_->mouseDown(x, y);
        }
    }
    void mouseDragged(double x, double y, unsigned modifiers) override {
        if (knobView_ && mouseInKnob_) {
            knobView_->mouseDragged(x, y - HeaderStrip::heightFor(rect.getWidth()), modifiers);
        }
    }
    void mouseUp(double x, double y, unsigned modifiers) override {
        if (knobView_ && mouseInKnob_) {
            knobView_->mouseUp(x, y - HeaderStrip::heightFor(rect.getWidth()), modifiers);
        }
        mouseInKnob_ = false;
        if (header_ && mouseInHeader_) {
            mouseInHeader_ = false;
            header_->mouseUp(x, y);
        }
    }
    void wheel(double x, double y, double delta, unsigned modifiers) override {
        const double top = HeaderStrip::heightFor(rect.getWidth());
        hideTip();
        // Over the header the wheel only hides the tip and leaves the knob alone.
        if (knobView_ && y >= top) {
            knobView_->scrollWheel(x, y - top, delta, modifiers);
        }
    }
    void keyDown(std::uint32_t keysym, char32_t character, unsigned modifiers) override {
        hideTip();
        if (knobView_) {
            knobView_->nativeKeyDown(keysym, character, modifiers);
        }
    }
    void keyUp(std::uint32_t keysym, unsigned modifiers) override {
        if (knobView_) {
            knobView_->nativeKeyUp(keysym, modifiers);
        }
    }
    void mouseMoved(double x, double y) override {
        if (!header_) {
            return;
        }
        // The pointer can pass from the header to the knob without leaving the window, so the
        // header is told here that it was left.
        if (y < HeaderStrip::heightFor(rect.getWidth())) {
            header_->mouseMoved(x, y);
        } else {
            header_->mouseExited();
        }
    }
    void mouseExited() override {
        if (header_) {
            header_->mouseExited();
        }
    }
    void focusChanged(x11::Focus focus) override {
        if (!knobView_) {
            return;
        }
        // Gaining the window focus only repaints; keyboard focus is granted when the embedder
        // gives it. Losing either one takes it away.
        switch (focus) {
        case x11::Focus::windowIn:
            redraw();
            break;
        case x11::Focus::windowOut:
            knobView_->windowResigned();
            break;
        case x11::Focus::embedderIn:
            knobView_->hostFocus(true);
            break;
        case x11::Focus::embedderOut:
            knobView_->hostFocus(false);
            break;
        }
    }

    AttachedView attached() const { return {knobView_.get(), container_ ? container_->id() : 0UL}; }

private:
    // What an attached view builds; ended knob view first, connection last.
    struct Parts {
        std::unique_ptr<KnobView> knob;
        std::unique_ptr<HeaderStrip> header;
        std::unique_ptr<x11::EmbedWindow> container;
        std::unique_ptr<x11::Connection> connection;
        std::unique_ptr<zel::x11::RunLoopBridge> bridge;
        // The order is spelled out because default destruction would run backwards, bridge first,
        // while the header was built on the bridge and the window on the connection. Running it
        // twice does no harm, as the pointers are null by then, so the destructor can call it too.
        void end() {
            knob.reset();
            header.reset();
            if (container && connection) {
                x11::ErrorGuard guard(connection->display(), x11::ErrorGuard::Start::settled);
                container.reset();
            }
            container.reset();
            connection.reset();
            bridge.reset();
        }
        Parts() = default;
        Parts(Parts&&) noexcept = default;
        Parts& operator=(Parts&&) noexcept = default;
        ~Parts() { end(); }
    };

    void hideTip() {
        if (header_) {
            header_->hideTip();
        }
    }
    // The content scale the header's menu, panel and tips draw at.
    void setScale(double scale) {
        scale_ = scale;
        if (header_) {
            header_->setContentScale(scale_);
        }
    }

    // Asks the plug-in frame first and falls back on the factory's host context. Without a run
    // loop attachTo gives up, as nothing would deliver events or timer ticks.
    IPtr<IRunLoop> findRunLoop() const {
        if (auto loop = queryInterfaceOf<IRunLoop>(static_cast<FUnknown*>(getFrame()))) {
            return loop;
        }
        return queryInterfaceOf<IRunLoop>(factoryContext().get());
    }

    tresult attachTo(unsigned long parentId, void* parent) {
        auto connection = x11::Connection::open();
        // These checks use only locals, so a refusal up to here leaves no member to clean up. From
        // the next assignments on, failures go through removed.
        if (!connection || !connection->windowExists(parentId)) {
            return kResultFalse;
        }
        IPtr<IRunLoop> loop = findRunLoop();
        if (!loop) {
            return kResultFalse;
        }
        const int32 w = rect.getWidth(), h = rect.getHeight();
        const double top = HeaderStrip::heightFor(w);
        // Both come before the window and the knob view: the window is created on the connection,
        // and startTimer does nothing while bridge_ is null.
        connection_ = std::move(connection);
        bridge_ = std::make_unique<zel::x11::RunLoopBridge>(loop.get());
        container_ = x11::EmbedWindow::create(*connection_, parentId, w, h, *this);
        if (container_) {
            knobView_ = KnobView::create(*this, w, h - top, &client_, &ownerReference_, bundle_);
        }
        if (container_) {
            header_ = std::make_unique<HeaderStrip>(*bridge_, container_->id(), w, top, format_,
                                                    [this] { redraw(); });
            header_->setContentScale(scale_);
        }
        // Covers a failed window and a failed knob view together; removed also ends a header built
        // in the meantime.
        if (!container_ || !knobView_) {
            removed();
            return kResultFalse;
        }
        // Runs a turn when the connection's socket has something to read. An id of 0 means the
        // watch was not set up, and the editor would then miss its events.
        watch_ = bridge_->watch(connection_->fd(), [this] { turn([this] { pumpEvents(); }); });
        if (watch_ == 0) {
            removed();
            return kResultFalse;
        }
        systemWindow = parent;
        // The header and the knob view hold pointers to each other, so both must exist before they
        // are linked, and the history is synced only after that.
        knobView_->setIssueHeader(header_.get());
        header_->setHistoryTarget(knobView_.get());
        knobView_->syncHistory();
        turn([&] { layout(w, h); });
        return kResultOk;
    }

    void layout(int32 w, int32 h) {
        if (!container_) {
            return;
        }
        // The header takes 17 of every 157 units of width and the knob view the rest: 157 by 150
        // gives 17 and 133, 236 by 225 gives about 25.6 and 199.4.
        const double k = h - (w / 157.0) * 17;
        container_->resize(w, h);
        if (knobView_) {
            knobView_->setFrameSize(w, k);
        }
        if (header_) {
            header_->setFrameSize(w, h - k);
        }
        container_->invalidate();
    }

    void pumpEvents() {
        if (container_) {
            container_->processEvents();
        }
    }

    // One call into the editor: runs `work`, then handles the events read
    // meanwhile (they would not wake the run loop) and paints what changed,
    // with X errors kept from the host. Parts removed meanwhile end after it.
    // A host input event: refused without a knob view, else `handle` runs in
    // one turn and tells whether the view took it.
    template <class Handle> tresult hostInput(Handle&& handle) {
        if (!knobView_) {
            return kResultFalse;
        }
        bool handled = false;
        turn([&] { handled = handle(); });
        return handled ? kResultTrue : kResultFalse;
    }

    // Turns nest when the host calls back into the view during one. Each level takes its own
    // reference and raises turns_, and only the outermost one empties the graveyard.
    template <class Work> void turn(Work&& work) {
        // The host may let go of the view from inside a call the editor makes.
        addRef();
        ++turns_;
        {
            // Scoped so that it ends before the graveyard is cleared: if the work removed the
            // view, the guard's display is still open at that point.
            std::unique_ptr<x11::ErrorGuard> guard;
            if (connection_) {
                guard = std::make_unique<x11::ErrorGuard>(connection_->display(),
                                                          x11::ErrorGuard::Start::settled);
            }
            work();
            // QueuedAlready counts only events Xlib has already read, for which the socket would
            // not wake the run loop. Four rounds at most, so a steady stream of events cannot hold
            // up the host.
            for (int round = 0; round < 4 && container_ &&
                                XEventsQueued(connection_->display(), QueuedAlready) > 0;
                 ++round) {
                container_->processEvents();
            }
            if (container_) {
                container_->paintIfNeeded();
            }
        }
        if (--turns_ == 0) {
            graveyard_.clear();
        }
        // May be the last reference and delete the object, so nothing after this may touch a
        // member, in the callers of turn as well.
        release();
    }

    KnobClient& client_;
    IPtr<FUnknown> owner_;
    OwnerReference ownerReference_;
    std::string bundle_;
    issues::Format format_;
    std::thread::id uiThread_;
    std::unique_ptr<KnobView> knobView_;
    std::unique_ptr<x11::EmbedWindow> container_;
    std::unique_ptr<HeaderStrip> header_;
    bool removing_ = false;

    std::unique_ptr<x11::Connection> connection_;
    std::unique_ptr<zel::x11::RunLoopBridge> bridge_;
    // Ids handed out by bridge_; 0 means none is active.
    std::uint64_t watch_ = 0, timer_ = 0;
    double scale_ = 1;
    Responder responder_ = Responder::none;
    bool mouseInKnob_ = false;
    bool mouseInHeader_ = false;
    int turns_ = 0;
    // Parts taken down while turns_ was above 0, kept so that code still on the stack does not
    // return into a destroyed object.
    std::vector<Parts> graveyard_;
};

// Gives null for a null view and for a view of some other class, so attachedView can be asked
// about any of them.
NativeKnobView* nativeOf(IPlugView* view) {
    return view != nullptr ? dynamic_cast<NativeKnobView*>(view) : nullptr;
}

} // namespace

IPlugView* makeKnobView(KnobClient& client, FUnknown* owner) {
    if (owner == nullptr) {
        return nullptr;
    }
    try {
        return makeKnobView(client, owner, bundleOfThisImage());
    } catch (...) {
        return nullptr;
    }
}

IPlugView* makeKnobView(KnobClient& client, FUnknown* owner, const std::string& bundle,
                        issues::Format format) {
    // OwnerReference calls through this pointer without testing it, so a view is not built without
    // an owner.
    if (owner == nullptr) {
        return nullptr;
    }
    try {
        auto* view = new NativeKnobView(client, owner, bundle, format);
        return static_cast<IPlugView*>(view);
    } catch (...) {
        return nullptr;
    }
}

void setFactoryHostContext(FUnknown* context) {
    factoryContext() = context;
}

std::string bundleOfThisImage() {
    Dl_info info{};
    // Looks up the address of this very function, which finds the shared library holding this code
    // and not the host's executable.
    if (dladdr(reinterpret_cast<void*>(&bundleOfThisImage), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    // Resolves symbolic links, so a linked library still leads to the folder it really lies in.
    // The error code form reports a failure without throwing.
    const std::filesystem::path image = std::filesystem::canonical(info.dli_fname, error);
    if (error) {
        return {};
    }
    // <bundle>/Contents/<architecture>/<name>.so
    const std::filesystem::path contents = image.parent_path().parent_path();
    // For /p/K/Contents/arch/k.so two steps up give /p/K/Contents, and its parent /p/K is
    // returned. In any other layout the result is empty.
    if (contents.filename() != "Contents") {
        return {};
    }
    return contents.parent_path().string();
}

AttachedView attachedView(IPlugView* view) {
    NativeKnobView* native = nativeOf(view);
    return native != nullptr ? native->attached() : AttachedView{};
}

} // namespace zel::oneknob
