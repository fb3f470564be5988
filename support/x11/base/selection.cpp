/*
 * Builds the answer to a selection request from the request's own fields and sends it to the
 * requestor.
 */
#include "support/x11/base/selection.h"

namespace zel::x11 {

XSelectionEvent selectionReply(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None means refusal, so a caller that delivers data must set the property before sending.
    reply.property = None;
    return reply;
}

void sendSelectionReply(Display* display, const XSelectionEvent& reply) {
    XEvent event{};
    event.xselection = reply;
    XSendEvent(display, reply.requestor, False, NoEventMask, &event);
}

} // namespace zel::x11
