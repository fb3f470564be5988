/*
 * Swallows X errors of displays that have a live guard and passes the rest to the handler found
 * before the first guard. Guards form a stack through outer_, so they must end in reverse order of
 * creation.
 */
#include "support/x11/header_error_guard.h"

namespace zel::issue_ui::x11 {

namespace {

// The innermost guard; all guards live on the UI thread.
ErrorGuard* innermost = nullptr;

} // namespace

ErrorGuard::ErrorGuard(Display* display)
    : display_(display), previous_(XSetErrorHandler(&ErrorGuard::handle)), outer_(innermost) {
    innermost = this;
}

ErrorGuard::~ErrorGuard() {
    if (display_ != nullptr) {
        XSync(display_, False);
    }
    innermost = outer_;
    XSetErrorHandler(previous_);
}

int ErrorGuard::handle(Display* display, XErrorEvent* error) {
    for (ErrorGuard* g = innermost; g != nullptr; g = g->outer_) {
        if (g->display_ == display) {
            return 0; // ours: the request failed quietly
        }
    }
    ErrorGuard* g = innermost;
    while (g != nullptr && g->outer_ != nullptr) {
        g = g->outer_;
    }
    // Inner guards have saved handle itself as previous_; calling that would recurse without end.
    if (g != nullptr && g->previous_ != nullptr && g->previous_ != &ErrorGuard::handle) {
        return g->previous_(display, error);
    }
    return 0;
}

} // namespace zel::issue_ui::x11
