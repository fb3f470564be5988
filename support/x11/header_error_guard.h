// Keeps X errors of the header's own display connection from reaching the
// process's error handler (whose default ends the host) while it lives;
// errors of other connections go on to the handler that was set before.
#pragma once

#include <X11/Xlib.h>

namespace zel::issue_ui::x11 {

class ErrorGuard {
public:
    explicit ErrorGuard(Display* display);
    // Waits for the replies, so the errors of the requests made meanwhile
    // are in, then puts the previous handler back.
    ~ErrorGuard();
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;

private:
    static int handle(Display* display, XErrorEvent* error);

    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
    ErrorGuard* outer_;
};

} // namespace zel::issue_ui::x11
