// zel_xhost: opens the editor of a built bundle in an X window, the way a
// Linux host does, for looking at it by hand or taking a screenshot.
//   zel_xhost [--bundle DIR] [--scale F] [--instances N] [--seconds S]
//             [--screenshot FILE.png]
// Without --seconds it runs until the window is closed or interrupted.
#include "tests/xhost/editor_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef ZEL_XHOST_BUNDLE
// A build can define the default bundle path; --bundle replaces it at run time.
#define ZEL_XHOST_BUNDLE ""
#endif

namespace {

// This is the type that a signal handler may portably write while the main code reads it.
volatile std::sig_atomic_t stopRequested = 0;

// The handler just sets the flag. The loops in main look at it and leave normally, so the editors
// are still closed in order.
void requestStop(int) {
    stopRequested = 1;
}

int usage() {
    std::fprintf(stderr, "usage: zel_xhost [--bundle DIR] [--scale F] [--instances N] "
                         "[--seconds S] [--screenshot FILE.png]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace zel;
    std::string bundle = ZEL_XHOST_BUNDLE, screenshot;
    // A negative time stands for no time limit, and a scale of 1 leaves the view's scale alone.
    double scale = 1, seconds = -1;
    int instances = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // All options take a value, so a last argument without one, such as a lone --help, ends in
        // the usage text.
        if (i + 1 >= argc) {
            return usage();
        }
        const char* value = argv[++i];
        if (arg == "--bundle") {
            bundle = value;
        } else if (arg == "--scale") {
            scale = std::atof(value);
        } else if (arg == "--instances") {
            instances = std::atoi(value);
        } else if (arg == "--seconds") {
            seconds = std::atof(value);
        } else if (arg == "--screenshot") {
            screenshot = value;
        } else {
            return usage();
        }
    }
    // This also catches text that is not a number, since atoi turns it into 0.
    if (instances < 1 || instances > 8) {
        return usage();
    }
    auto x = xhost::XHost::open();
    if (!x) {
        std::fprintf(stderr, "zel_xhost: no X display (is DISPLAY set?)\n");
        return 1;
    }
    std::string error;
    auto module = testhost::Module::load(bundle, &error);
    if (!module) {
        std::fprintf(stderr, "zel_xhost: cannot load %s: %s\n", bundle.c_str(), error.c_str());
        return 1;
    }
    int status = 0;
    {
        // The block around this vector ends the editors before the module is reset, because their
        // release still runs code from the module. The early returns keep that order too, as
        // locals are destroyed last to first, and the display connection, opened first, outlives
        // them all.
        std::vector<std::unique_ptr<xhost::EditorHost>> editors;
        for (int i = 0; i < instances; ++i) {
            // Windows are placed 340 pixels apart: the third one starts at 20 + 2 * 340 = 700.
            auto editor = xhost::EditorHost::open(*x, *module, 20 + i * 340, 20, &error);
            if (!editor) {
                std::fprintf(stderr, "zel_xhost: %s\n", error.c_str());
                return 1;
            }
            if (editor->attach() != vst::kResultOk) {
                std::fprintf(stderr, "zel_xhost: the view refused to attach\n");
                return 1;
            }
            // The scale is an optional interface of the view, so a view without it, or one that
            // refuses the factor, gets a message and the run goes on.
            if (scale != 1) {
                auto support =
                    vst::queryInterfaceOf<vst::IPlugViewContentScaleSupport>(editor->view());
                if (!support ||
                    support->setContentScaleFactor(static_cast<float>(scale)) != vst::kResultOk) {
                    std::fprintf(stderr, "zel_xhost: scale %g refused\n", scale);
                }
            }
            editors.push_back(std::move(editor));
        }
        // Installed once the editors are open; until then the signals keep their default action
        // and end the program.
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        auto& loop = editors.front()->frame();
        // True once a stop was requested, which is why it serves as runUntil's end condition and
        // is negated in the loop below.
        const auto running = [&] { return stopRequested != 0; };
        if (seconds >= 0) {
            // A value of 2.5 gives 2500 ms; a signal ends the wait sooner.
            loop.runUntil(running, static_cast<int>(seconds * 1000));
        } else {
            // Every editor has a run loop of its own, so they take turns of up to 10 ms, and a
            // round over eight editors may wait about 80 ms. The first window decides when the
            // program ends.
            while (!running() && x->viewable(editors.front()->window())) {
                for (auto& e : editors) {
                    e->frame().iterate(10);
                }
            }
        }
        for (auto& e : editors) {
            e->settle(60);
        }
        if (!screenshot.empty()) {
            const auto image = editors.front()->capture();
            if (!image.savePng(screenshot)) {
                std::fprintf(stderr, "zel_xhost: cannot write %s\n", screenshot.c_str());
                status = 1;
            }
        }
    }
    module.reset();
    return status;
}
