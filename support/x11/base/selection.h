// The answer to a selection request, shared by the clipboards of the editor's
// window and the header's windows.
#pragma once

#include <X11/Xlib.h>

namespace zel::x11 {

// A SelectionNotify for `request` that refuses it (property None) until the
// owner fills in the property it converted.
XSelectionEvent selectionReply(const XSelectionRequestEvent& request);

// Sends `reply` to the window that asked.
void sendSelectionReply(Display* display, const XSelectionEvent& reply);

} // namespace zel::x11
