/*
 * Picks the handler for one AGWPE frame by its kind letter. Connected-mode frames go on to their
 * own functions with the shared context, while monitor rows and server messages end here as events
 * for the host.
 */
#include "receive/agw_dispatch.h"

#include "text/event_names.h"
#include "agw/monitor_event.h"
#include "station/monitor.h"

namespace vyr {

void agw_dispatch_frame(const AgwFrame& frame, AgwDispatchContext& ctx) {
    // Case matters: 'D' is data on a link, 'd' its end.
    switch (frame.kind) {
        case 'C':
            agw_connected(frame, ctx);
            return;
        case 'D':
            agw_connected_data(frame, ctx);
            return;
        case 'd':
            agw_disconnected(frame, ctx);
            return;
        case 'I':
        case 'S':
        case 'U':
        case 'T':
            if (auto row = agw_monitor_report(frame)) unproto_frame_event(ctx.host, std::move(*row));
            return;
        case 'X':
            if (auto text = agw_registered_message(frame)) ctx.host.emit(events::system_message, Json{{"text", *text}});
            return;
        case 'E':
            ctx.host.emit(events::system_message, Json{{"text", agw_error_message(frame)}});
            return;
        default:
            // An unknown kind is dropped, and the receive loop goes on.
            return;
    }
}

}  // namespace vyr
