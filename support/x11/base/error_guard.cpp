/*
 * Installs one static handler for all guards and links them through outer_, so handle can walk
 * from the innermost outwards. Nested guards must end in reverse order, since each destructor
 * restores what its constructor found.
 */
#include "support/x11/base/error_guard.h"

namespace zel::x11 {

namespace {

// The innermost guard; all guards live on the UI thread.
ErrorGuard* innermost = nullptr;

} // namespace

ErrorGuard::ErrorGuard(Display* display, Start start)
    : display_(display), previous_(XSetErrorHandler(&ErrorGuard::handle)), outer_(innermost) {
    innermost = this;
    if (start == Start::settled && display_ != nullptr) {
        XSync(display_, False);
        // The sync above may have counted errors of earlier requests.
        errors_ = 0;
    }
}

ErrorGuard::~ErrorGuard() {
    if (display_ != nullptr) {
        // Must precede the restore below, or late errors would reach the previous handler.
        XSync(display_, False);
    }
    innermost = outer_;
    XSetErrorHandler(previous_);
}

bool ErrorGuard::failed() {
    if (display_ != nullptr) {
        XSync(display_, False);
    }
    return errors_ != 0;
}

int ErrorGuard::handle(Display* display, XErrorEvent* error) {
    bool ours = false;
    for (ErrorGuard* g = innermost; g != nullptr; g = g->outer_) {
        if (g->display_ == display) {
            ++g->errors_; // the request failed quietly
            ours = true;
        }
    }
    if (ours) {
        return 0;
    }
    // Only the outermost guard's previous_ leads out of this class; an inner one holds handle
    // itself, which would recurse.
    ErrorGuard* g = innermost;
    while (g != nullptr && g->outer_ != nullptr) {
        g = g->outer_;
    }
    if (g != nullptr && g->previous_ != nullptr && g->previous_ != &ErrorGuard::handle) {
        return g->previous_(display, error);
    }
    return 0;
}

} // namespace zel::x11
