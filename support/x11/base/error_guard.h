// Keeps X errors of one of our own display connections from reaching the
// process's error handler (whose default ends the host) while it lives and
// counts them; errors of other connections go on to the handler that was
// set before.
#pragma once

#include <X11/Xlib.h>

namespace zel::x11 {

class ErrorGuard {
public:
    // `settled`: first waits for the replies of earlier requests, so that
    // failed() tells only of requests made under this guard.
    enum class Start { asIs, settled };
    explicit ErrorGuard(Display* display, Start start = Start::asIs);
    // Waits for the replies, so the errors of the requests made meanwhile
    // are in, then puts the previous handler back.
    ~ErrorGuard();
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;

    // Waits for the replies and tells whether a request on this display
    // failed while the guard lived.
    bool failed();

private:
    static int handle(Display* display, XErrorEvent* error);

    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
    ErrorGuard* outer_;
    int errors_ = 0;
};

} // namespace zel::x11
