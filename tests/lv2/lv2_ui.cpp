// The LV2 editor in a test host under X: it embeds in the host's parent
// window and looks exactly like the VST 3 editor, shows port events, and
// sends its edits as touches and port writes, with the editor's undo.
#include "tests/editor_x11/x11_fixture.h" // gtest and X11 in the right order

#include "lv2/ports.h"
#include "tests/lv2/lv2_host.h"
#include "tests/xhost/editor_host.h"
#include "tests/xhost/x_host.h"

#include <X11/keysym.h>
#include <dlfcn.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace zel::oneknob::lv2::test {
namespace {

using zel::oneknob::test::shotPath;

// The editor's binary and bundle as the plug-in's description names them.
struct UiFiles {
    std::string binary;
    std::string bundle;
    std::string uri;
};

// Reads the paths from the stereo plug-in's description, so the tests load the editor that a host
// would find. dlopen needs a path and lilv gives a file URI, hence the parsing; the parsed strings
// are copied before lilv_free releases them.
UiFiles uiFiles() {
    UiFiles files;
    LilvUIs* uis = lilv_plugin_get_uis(World::get().plugin(false));
    LILV_FOREACH(uis, i, uis) {
        const LilvUI* ui = lilv_uis_get(uis, i);
        files.uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
        files.binary = binary;
        files.bundle = bundle;
        lilv_free(binary);
        lilv_free(bundle);
    }
    lilv_uis_free(uis);
    return files;
}

// One LV2 editor in a top-level window of the test host.
class UiHost {
public:
    // Plays the host's part by hand: load the binary, find its descriptor, offer the features and
    // instantiate. A step that fails returns early and leaves handle_ null, which open() reports.
    UiHost(xhost::XHost& x, int x0, int y0) : x_(x) {
        window_ = x.createWindow(x0, y0, 157, 150, "LV2 editor");
        const UiFiles files = uiFiles();
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
        // RTLD_LOCAL keeps the editor's symbols from other libraries loaded later.
        library_ = dlopen(files.binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            return;
        }
        auto entry =
            reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
        descriptor_ = entry != nullptr ? entry(0) : nullptr;
        if (descriptor_ == nullptr) {
            return;
        }
        uri = descriptor_->URI;
        // The callbacks are plain C functions, so each finds its host through the handle stored
        // beside it. The structs are members because the editor calls them long after this
        // constructor returns.
        resize_ = {this, [](LV2UI_Feature_Handle h, int w, int hgt) {
                       static_cast<UiHost*>(h)->sizes.push_back({w, hgt});
                       return 0;
                   }};
        touch_ = {this, [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
                      static_cast<UiHost*>(h)->touches.push_back({port, grabbed});
                  }};
        // An X window is a number, and the parent feature carries it in the data pointer itself,
        // not behind it.
        parentFeature_ = {LV2_UI__parent, reinterpret_cast<void*>(window_)};
        resizeFeature_ = {LV2_UI__resize, &resize_};
        touchFeature_ = {LV2_UI__touch, &touch_};
        idleFeature_ = {LV2_UI__idleInterface, nullptr};
        const LV2_Feature* features[] = {&parentFeature_, &resizeFeature_, &touchFeature_,
                                         &idleFeature_, nullptr};
        // The features must be filled in by now, as the editor may ask for its size while it is
        // being created. Passing this as the controller is how write() gets back to the host.
        handle_ = descriptor_->instantiate(descriptor_, ZEL_LV2_URI, files.bundle.c_str(), write,
                                           this, &widget, features);
        idle_ = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
    }
    ~UiHost() {
        // The order matters: the editor is cleaned up while its parent window still exists, and
        // the library is closed last because the cleanup code lives in it.
        if (handle_ != nullptr) {
            descriptor_->cleanup(handle_);
        }
        x_.destroyWindow(window_);
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }
    // The editor holds pointers into this object, so a copy would leave them pointing at the wrong
    // host.
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    // Without the idle interface runUntil() couldn't drive the editor, so a missing one counts as
    // not open.
    bool open() const { return handle_ != nullptr && idle_ != nullptr; }
    Window window() const { return window_; }

    // Format 0 is LV2's plain float control value. The handle must exist, so callers check open()
    // first.
    void portEvent(std::uint32_t port, float value) {
        descriptor_->port_event(handle_, port, sizeof value, 0, &value);
    }
    // The host's idle calls at about 100 Hz until `done` or the time is up.
    bool runUntil(const std::function<bool()>& done, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // The condition is tested before the clock, so one that came true during the last sleep
        // still counts as met.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            idle_->idle(handle_);
            x_.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void settle(int milliseconds = 200) {
        // The condition is never met, so this idles for the whole time and the false result means
        // nothing.
        runUntil([] { return false; }, milliseconds);
    }
    // The last value the editor wrote to `port`, NaN when none.
    float written(std::uint32_t port) const {
        // NaN equals nothing, so waiting for written(port) == 100 can't succeed before the first
        // write.
        float value = std::nanf("");
        for (const auto& w : writes) {
            if (w.first == port) {
                value = w.second;
            }
        }
        return value;
    }

    std::string uri;
    LV2UI_Widget widget = nullptr;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    std::vector<std::pair<std::uint32_t, float>> writes;

private:
    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                      std::uint32_t format, const void* buffer) {
        auto* host = static_cast<UiHost*>(controller);
        // Other formats and sizes are ignored. The value is recorded before the echo, which enters
        // the editor again from within its own write call.
        if (format == 0 && size == sizeof(float)) {
            float value = 0.0f;
            std::memcpy(&value, buffer, sizeof value);
            host->writes.push_back({port, value});
            host->portEvent(port, value); // hosts echo what the editor wrote
        }
    }

    xhost::XHost& x_;
    Window window_ = 0;
    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    LV2UI_Resize resize_{};
    LV2UI_Touch touch_{};
    LV2_Feature parentFeature_{}, resizeFeature_{}, touchFeature_{}, idleFeature_{};
};

class Lv2Ui : public ::testing::Test {
protected:
    void SetUp() override {
        ZEL_NEED_DISPLAY();
        x = xhost::XHost::open();
        ASSERT_TRUE(x) << "cannot open the display";
        ui = std::make_unique<UiHost>(*x, 220, 20);
        ASSERT_TRUE(ui->open());
        // Gives the editor its starting values as a host does after opening it: amount in the
        // middle and the effect on. The undo test relies on this 0 as the value to return to.
        ui->portEvent(kAmountPort, 0.0f);
        ui->portEvent(kEnabledPort, 1.0f);
    }
    void TearDown() override {
        // The editor's host goes first, since its destructor still uses the X connection.
        ui.reset();
        x.reset();
    }
    // Key presses are sent without naming a window, so tests wait here until the editor's own
    // window has the focus.
    bool waitForFocus() {
        return ui->runUntil(
            [&] {
                const Window focus = x->inputFocus();
                return focus != 0 && focus == reinterpret_cast<Window>(ui->widget);
            },
            3000);
    }

    std::unique_ptr<xhost::XHost> x;
    std::unique_ptr<UiHost> ui;
};

TEST_F(Lv2Ui, EmbedsInTheParentAndLooksLikeTheVst3Editor) {
    EXPECT_EQ(ui->uri, ZEL_LV2_UI_URI);
    ASSERT_FALSE(ui->sizes.empty());
    EXPECT_EQ(ui->sizes.back(), std::make_pair(157, 150));
    ASSERT_NE(ui->widget, nullptr);
    EXPECT_EQ(x->children(ui->window()).size(), 1u);
    EXPECT_EQ(x->windowSize(reinterpret_cast<Window>(ui->widget)), std::make_pair(157, 150));

    std::string error;
    auto module = testhost::Module::load(ZEL_BRENNIC_BUNDLE, &error);
    ASSERT_TRUE(module) << error;
    // At x = 20 and 157 wide this window ends at 177, clear of the LV2 editor's at 220, so neither
    // covers the other in a capture.
    auto vst3 = xhost::EditorHost::open(*x, *module, 20, 20, &error);
    ASSERT_TRUE(vst3) << error;
    ASSERT_EQ(vst3->attach(), zel::vst::kResultOk);
    vst3->settle(300);
    const xhost::Image expected = vst3->capture();

    xhost::Image shot;
    // The result is dropped because the checks below say more when it times out: they show the
    // size and how many pixels differ.
    ui->runUntil(
        [&] {
            shot = x->capture(ui->window());
            return shot.width == 157 && shot.differences(expected, 0, 0, 157, 150) == 0;
        },
        3000);
    ASSERT_EQ(shot.width, 157);
    ASSERT_EQ(shot.height, 150);
    EXPECT_EQ(shot.differences(expected, 0, 0, 157, 150), 0);
    ASSERT_TRUE(shot.savePng(shotPath("lv2_editor_157x150")));
    // Both show the header bar and the drawn knob, not two empty windows.
    EXPECT_GT(shot.colours(0, 0, 157, 16), 5);
    EXPECT_GT(shot.colours(0, 17, 157, 133), 50);
}

TEST_F(Lv2Ui, PortEventsShowInTheEditor) {
    ui->settle();
    // Taken after settling, so that late first drawing isn't mistaken for the effect of the port
    // event.
    const xhost::Image before = x->capture(ui->window());
    ui->portEvent(kAmountPort, 100.0f);
    xhost::Image after;
    EXPECT_TRUE(ui->runUntil(
        [&] {
            after = x->capture(ui->window());
            // Compares the 133 rows below the header, where the knob is drawn.
            return after.differences(before, 0, 17, 157, 133) > 0;
        },
        3000));
    EXPECT_TRUE(ui->writes.empty()); // showing is not editing
}

TEST_F(Lv2Ui, ADragWritesThePortInOneTouchAndUndoWritesItBack) {
    ui->settle();
    // The knob's centre in window pixels (design point 133, 129 of 262 x 221
    // below the 17-pixel header).
    const int kx = static_cast<int>(133 * 157 / 262.0 + 0.5);
    // The window is 157 by 150 with the knob area below the header, so the centre comes to (80,
    // 95), each rounded to the nearest pixel. The drag ends 90 pixels higher, at y = 5, which
    // takes the knob from 0 to its upper end.
    const int ky = static_cast<int>(17 + 129 * 133 / 221.0 + 0.5);
    x->drag(ui->window(), kx, ky, ky - 90);
    ASSERT_TRUE(ui->runUntil([&] { return ui->written(kAmountPort) == 100.0f; }, 3000))
        << ui->written(kAmountPort);
    ASSERT_GE(ui->touches.size(), 2u);
    // The port must be grabbed before the other touch calls and released after them.
    EXPECT_EQ(ui->touches.front(), std::make_pair(kAmountPort, true));
    EXPECT_EQ(ui->touches.back(), std::make_pair(kAmountPort, false));

    // Tab twice reaches the undo button; Return presses it.
    ASSERT_TRUE(waitForFocus());
    x->key(XK_Tab);
    x->key(XK_Tab);
    x->key(XK_Return);
    // Undo arrives as an ordinary write of the value from before the drag, the 0 sent in SetUp.
    EXPECT_TRUE(ui->runUntil([&] { return ui->written(kAmountPort) == 0.0f; }, 3000))
        << ui->written(kAmountPort);
}

TEST_F(Lv2Ui, AForeignChangeMakesTheUndoStale) {
    ui->settle();
    const int kx = static_cast<int>(133 * 157 / 262.0 + 0.5);
    const int ky = static_cast<int>(17 + 129 * 133 / 221.0 + 0.5);
    x->drag(ui->window(), kx, ky, ky - 90);
    ASSERT_TRUE(ui->runUntil([&] { return ui->written(kAmountPort) == 100.0f; }, 3000));
    ASSERT_TRUE(waitForFocus());
    // Sent straight to the editor and not through write(), with a value unlike the 100 just
    // written, so it can't pass for the echo of an edit.
    ui->portEvent(kAmountPort, 40.0f); // host automation moved the knob
    ui->settle();
    // Writes up to here belong to the drag. What the keys cause is looked for after this index.
    const std::size_t writes = ui->writes.size();
    x->key(XK_Tab);
    x->key(XK_Tab);
    x->key(XK_Return);
    // That nothing happens can't be waited for, so the editor gets a fixed time in which a wrong
    // write would show.
    ui->settle(400);
    for (std::size_t k = writes; k < ui->writes.size(); ++k) {
        // With the undo stale, the keys may reach another control and write its port; just the
        // amount must stay untouched.
        EXPECT_NE(ui->writes[k].first, kAmountPort) << ui->writes[k].second;
    }
}

} // namespace
} // namespace zel::oneknob::lv2::test
